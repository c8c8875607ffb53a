#pragma once
// One reading: what one live answer says, made once by the code that decodes the live block, and read
// by every output through the field table.
#include "core/common/DeviceBlocks.h"
#include "core/common/LiveSample.h"
#include "core/reading/Fields.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

namespace ambrevo {

// The energy counters of a run, in Wh. charge is what solar and wind put in; batteryIn and batteryOut
// are the battery's balance (charge less load) split by its sign, so batteryIn - batteryOut =
// charge - load.
struct EnergyTotals {
    double solar = 0, wind = 0, charge = 0, load = 0;
    double batteryIn = 0, batteryOut = 0;
};

struct Reading {
    int64_t second = 0;     // the clock's second it was taken in (the row's RealTime when stored)
    int64_t answeredMs = 0; // when the controller's answer came in, ms since 1970
    LiveFields raw;         // the decoded fields in device units

    bool Has(Field f) const { return present_[size_t(f)]; }
    // Measure: the value x 10^decimals; State and Switch: the code. 0 for a field not present.
    int64_t Count(Field f) const { return counts_[size_t(f)]; }
    // Energy: the run's counter, Wh.
    double Energy(Field f) const { return energy_[size_t(f)]; }
    // The value in the field's unit (the state code for State, 1 or 0 for a Switch).
    double Value(Field f) const;

    // The run's counters as they stand after this reading's answer (the code that counts them adds this
    // reading's powers first).
    void SetEnergy(const EnergyTotals& energy);

    friend Reading MakeReading(const LiveFields&, int64_t, int64_t, const EnergyTotals*);
    friend Reading ReadingFromRow(const LiveSample&);

private:
    std::bitset<kReadingFieldCount> present_;
    std::array<int64_t, kReadingFieldCount> counts_{};
    std::array<double, kReadingFieldCount> energy_{};
};

// A reading of a live answer; `energy` is the run's counters after it, or null where there is no run
// (a one-off read): the energy fields are then absent.
Reading MakeReading(const LiveFields& fields, int64_t second, int64_t answeredMs, const EnergyTotals* energy);
// What a stored row holds of a reading: its seven columns and what they give; no state, outputs, level
// or energies. answeredMs is the row's second.
Reading ReadingFromRow(const LiveSample& row);

// The row a reading is stored as: its second and its seven measured fields.
LiveSample SampleOf(const Reading& r);

// A load output is on exactly when its code is 2 (the dashboard's green lamp).
constexpr bool OutputOn(int code) {
    return code == 2;
}
// The state's word, or nullptr for the codes that have none (4..7).
const char* StateWord(int code);

// The value as JSON: a number, true/false, the state's word in quotes, or null.
std::string ValueJson(const Reading& r, Field f);
// As the dashboard and the status text show it: the field's shown decimals, halfway rounded up; the
// state's word; "on"/"off".
std::string ShownText(const Reading& r, Field f);

// Every present field, in the table's order (with a renamed field's old key as well), then "raw" (the
// decoded fields), "time" (the second, local ISO) and "answer_time" (to the millisecond). One line.
std::string ReadingJson(const Reading& r);

} // namespace ambrevo
