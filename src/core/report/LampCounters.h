#pragma once
// The counters a street-lighting system keeps per luminaire, read from the
// sample history in data.db: burning hours, on/off cycles, supply losses and
// the load's energy, each counted from its own dated reset.
//
// A reset is a row of the table COUNTER_RESET (counter name, second of the
// reset); a counter never reset counts from the first stored sample. The
// counts are read from the hour and minute summaries where a whole hour or
// minute decides them (every second stored, the lamp on or off throughout,
// no reset inside) and from the samples only where it does not, so a year
// reads some ten thousand hour rows and the minutes around each dusk and dawn.
#include "core/common/Result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;

namespace ambrevo::report {

enum class Counter { BurningHours, Cycles, SupplyLosses, LoadEnergy };
inline constexpr Counter kAllCounters[] = {Counter::BurningHours, Counter::Cycles, Counter::SupplyLosses,
                                           Counter::LoadEnergy};
inline constexpr int kCounterCount = 4;
// "burning_hours", "cycles", "supply_losses", "load_energy".
const char* CounterName(Counter c);
bool ParseCounterName(std::string_view text, Counter& out);

// A supply loss: more than this many seconds between two stored samples. The
// logger stores a sample every second while the controller answers, and the
// controller is powered by the battery it protects, so a spell without
// answers is the controller (or its line) gone. data.db does not record when
// the logger itself was stopped: a stopped logger counts as a loss too.
inline constexpr int64_t kSupplyLossSeconds = 60;

struct CounterValues {
    int64_t burningSeconds = 0;    // stored samples with the load current at or above 0.1 A
    int64_t cycles = 0;            // samples with the lamp lit after one with it dark
    int64_t supplyLosses = 0;      // gaps of more than kSupplyLossSeconds between samples
    int64_t supplyLossSeconds = 0; // the seconds without samples in those gaps
    double loadWh = 0;             // battery voltage x load current over the samples
    // Per counter (index of Counter): the second it counts from, and whether
    // that is a stored reset (else the first sample; 0 with no samples at all).
    int64_t since[kCounterCount] = {0, 0, 0, 0};
    bool reset[kCounterCount] = {false, false, false, false};
    int64_t lastSample = 0; // the last stored sample, 0 with none
};

// Creates COUNTER_RESET when missing (needs a writable connection).
Status InstallCounterResets(sqlite3* db);
// Stores a reset at second `at` for each counter of `which`.
Status ResetCounters(sqlite3* db, std::span<const Counter> which, int64_t at);

// The counters of the history in `db` (read-only is enough): from the
// summaries when they are complete, otherwise from every sample.
Result<CounterValues> ComputeCounters(sqlite3* db);

} // namespace ambrevo::report
