#pragma once
// The night report: one row per night, found from the stored solar voltage
// alone, with how long the lamp was lit, the energy it used, how the battery
// held up, what the day before brought in, and flags for the nights an
// operator has to look at.
#include "core/params/SettingsHistory.h"
#include "core/common/IsoTime.h"
#include "core/common/Result.h"
#include "core/report/SqlUtil.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct sqlite3;

namespace ambrevo::report {

struct NightSettings {
    double lightOn = 5.0;  // V: night begins below it
    double lightOff = 6.0; // V: day begins above it
    double lowV = 10.8;    // V: the controller's low-voltage cut-off point
};

// The light-control voltages (solar block, bytes 0 and 1) and the
// low-voltage point (battery block, word at byte 2) of settings read from the
// controller; a block still all zero has not been read and leaves the default.
NightSettings SettingsFromBlocks(std::span<const uint8_t> solar, std::span<const uint8_t> battery);
// The same from the settings read in force at t as stored in data.db (SETTINGS_READS); none when no
// read is stored from before t.
Result<std::optional<NightSettings>> NightSettingsAt(sqlite3* db, int64_t t);

// With the load outputs' settings of the night stored (SETTINGS_READS), the lamp flags follow the
// schedule they give (PlanNight): "the night" below is the lamp's expected window of it, "dawn" the
// window's end, and a night whose schedule expects no light, or cannot be told, raises none of them;
// a lamp set to be on day and night is never on in daylight. Without stored settings: dusk to dawn.
enum NightFlag : unsigned {
    kNotLit = 1,       // lamp lit for less than half of the night's samples
    kCutOffEarly = 2,  // lamp went off before dawn with the battery at the low point
    kOnInDaylight = 4, // lamp lit for 10 minutes or more in the day before
    kDataMissing = 8,  // more than 5 minutes of the night without samples
};
inline constexpr unsigned kAllFlags[] = {kNotLit, kCutOffEarly, kOnInDaylight, kDataMissing};
const char* FlagName(unsigned flag); // "not_lit", ...

// The report's dates are the local calendar dates of common/IsoTime.h.
using ambrevo::AddDays;
using ambrevo::FormatDate;
using ambrevo::IsoLocalTime; // local time in ISO 8601 with its UTC offset
using ambrevo::LocalDate;
using ambrevo::LocalDateOf;
using ambrevo::LocalMidnight;
using ambrevo::ParseDate;

struct Night {
    LocalDate date; // the date of dusk
    int64_t dusk = 0, dawn = 0;
    double nightHours = 0, lampOnHours = 0, loadWh = 0;
    double vbatDusk = 0, vbatMin = 0, vbatDawn = 0; // V; dusk and dawn are one-minute means
    double solarWh = 0, windWh = 0;                 // from the day's dawn (or midnight) to dusk
    int64_t missingSeconds = 0;
    unsigned flags = 0;
};

// The summarised view of a stretch of samples the night finder works on: a
// whole minute where the minute summary decides every threshold, or a single
// sample where it does not (the solar voltage or the lamp crosses inside it).
struct Cell {
    int64_t t = 0;
    int dur = 0; // 60 or 1 s
    int64_t n = 0;
    int vbatMin = 0, vbatMax = 0;
    int64_t vbatSum = 0;
    int vsolarMin = 0, vsolarMax = 0;
    bool lampOn = false;
    int64_t psolarSum = 0, pwindSum = 0, ploadSum = 0;
};

// Stored load current at or above this (0.1 A) means the lamp is lit.
inline constexpr int kLampCurrent = 1;

// The light-control thresholds in the stored units (0.1 V).
struct Limits {
    double on, off;
    explicit Limits(const NightSettings& s) : on(s.lightOn * 10.0), off(s.lightOff * 10.0) {}
    bool Below(int v) const { return v < on; }
    bool Above(int v) const { return v > off; }
};

// The dusk and dawn rule, fed one cell at a time in time order: the night report finds its nights
// with it, the alert rules their dusks as they come. A dusk is reported once the solar voltage has
// stayed below the on voltage for the hold (10 minutes), dated from when it fell; a dawn likewise
// above the off voltage.
class DuskDawnWatch {
public:
    static constexpr int64_t kHoldSeconds = 600;
    struct Event {
        enum Kind : uint8_t { Dusk, Dawn } kind;
        int64_t at = 0;
        std::optional<int64_t> dusk; // a dawn: the dusk of the night it ends, when there was one
    };
    explicit DuskDawnWatch(const NightSettings& s, int64_t holdSeconds = kHoldSeconds) : lim_(s), hold_(holdSeconds) {}
    std::optional<Event> Step(const Cell& c);
    bool InNight() const { return state_ == State::Night; }

private:
    static constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
    enum class State : uint8_t { Unknown, Day, Night } state_ = State::Unknown;
    Limits lim_;
    int64_t hold_;
    bool sawNotBelow_ = false, sawNotAbove_ = false, inBelow_ = false, inAbove_ = false, sawDay_ = false;
    int64_t belowStart_ = kNone, aboveStart_ = kNone, dusk_ = kNone;
};

// Reads the cells of [t0, t1) in time order: from the minute summaries when
// they are complete, otherwise from the raw rows. Raw rows are read only for
// the minutes the summary cannot decide.
Status LoadCells(sqlite3* db, int64_t t0, int64_t t1, const NightSettings& s, bool useSummaries,
                 std::vector<Cell>& out);

// The nights whose dusk falls on a date from `from` to `to`, each judged by the schedule that held
// that night (ScheduleHistory::ForNight); none, or an empty history: dusk to dawn.
std::vector<Night> FindNights(const std::vector<Cell>& cells, const NightSettings& s, const LocalDate& from,
                              const LocalDate& to, const ScheduleHistory* schedules = nullptr);

// LoadCells over the range the dates need and the settings history stored for it, then FindNights.
Result<std::vector<Night>> ComputeNightReport(sqlite3* db, const LocalDate& from, const LocalDate& to,
                                              const NightSettings& s);
// The same on a connection of its own from `source`, tried once more on a new
// connection when it fails (ReadWithRetry).
Result<std::vector<Night>> ComputeNightReport(const ConnectionSource& source, const LocalDate& from,
                                              const LocalDate& to, const NightSettings& s);

// Columns a caller puts after the report's own (the command line's battery
// figures): the CSV header cells, and for the night at an index its CSV
// cells and JSON members, each text starting with its separator (",").
struct ExtraColumns {
    std::string csvHeader;
    std::function<std::string(size_t)> csv, json;
};

std::string NightsCsv(const std::vector<Night>& nights, const ExtraColumns* extra = nullptr);
std::string NightsJson(const std::vector<Night>& nights, const ExtraColumns* extra = nullptr);

} // namespace ambrevo::report
