#pragma once
// How long the battery would carry the lamp, and how much it still holds,
// from the nights of the sample history.
//
// Nights of autonomy: the usable capacity (the rated ampere-hours times the
// usable fraction: a lead-acid battery drawn below half its rating ages fast,
// so 0.5 by default) over the 90th percentile of the lamp's ampere-hours on
// the last 14 nights (nearest rank: of 14 nights, the 13th smallest). Nights
// with samples missing are left out: their draw is not known; so are nights
// longer than 20 hours (two nights with no dawn seen between them).
//
// Capacity estimate: on a night that follows a day on which the battery
// reached the full point, and that reaches the low point before dawn, the
// battery gave up what it holds between those two points. The ampere-hours
// it gave are counted from the last minute of that day at the full point to
// the first minute at the low point, net of what the sun and the wind put in
// meanwhile (load current minus charge currents). The estimate is the median
// of the latest five such nights (fewer when there are fewer), dated by the
// latest of them.
#include "core/common/IsoTime.h"
#include "core/common/Result.h"
#include "core/report/NightReport.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct sqlite3;

namespace ambrevo::report {

struct BatterySettings {
    double ratedAh = 200;        // the battery block's rated capacity
    double usableFraction = 0.5; // of the rating the battery may give up (lead-acid: half)
    double fullV = 14.4;         // V: the controller stops charging here
    double lowV = 10.8;          // V: the controller cuts the load off here
};

// The rated capacity, full point and low point of a battery block read from
// the controller; a block still all zero (not read) keeps the defaults.
BatterySettings BatterySettingsFromBlock(std::span<const uint8_t> battery);

// What the user gave on the command line, each overriding what the file says.
struct BatteryOverrides {
    std::optional<double> ratedAh, usableFraction, fullV, lowV;
};
// The battery to judge by: each given override, else the latest settings read kept in `db`
// (SETTINGS_READS: the battery block as the controller last reported it), else the default. A file
// without kept reads (older, or written by another program) gives the defaults.
Result<BatterySettings> BatterySettingsFor(sqlite3* db, const BatteryOverrides& given);

inline constexpr int kAutonomyNights = 14;
inline constexpr int64_t kLongestNightSeconds = 20 * 3600;
inline constexpr int kCapacityNights = 5;
// How far back the capacity estimate looks for full-to-low nights.
inline constexpr int kCapacityLookbackDays = 90;

// One night's draw on the battery.
struct NightCharge {
    LocalDate date;
    double lampAh = 0;     // load current from dusk to dawn
    bool complete = false; // no stretch of the night without samples (the report's data_missing)
    // Longer than any night: the controller saw no dawn between two (a snowed-over or very dark
    // day), so its draw is more than one night's and would make the nightly figure look worse
    // than it is. Left out of the autonomy like a night with samples missing.
    bool joined = false;
    // A full-to-low night: the minutes of the full and the low point and the
    // net ampere-hours between them; fullAt 0 for any other night.
    int64_t fullAt = 0, lowAt = 0;
    double fullToLowAh = 0;
    bool FullToLow() const { return fullAt != 0; }
};

// The draw of each of `nights` (as the night report found them), read from
// the minute summaries when they are complete, else from the samples.
Result<std::vector<NightCharge>> ComputeNightCharges(sqlite3* db, const std::vector<Night>& nights,
                                                     const BatterySettings& b);

struct Autonomy {
    int nights = 0;              // nights it rests on (complete nights among the last 14)
    double p90Ah = 0;            // their 90th percentile of lamp Ah
    double usableAh = 0;         // rated Ah x usable fraction
    std::optional<double> value; // nights; none without nights or with a lamp that drew nothing
};
// Over the complete nights among `charges` whose date is within the 14 dates ending at `asOf`.
Autonomy AutonomyAt(std::span<const NightCharge> charges, const LocalDate& asOf, const BatterySettings& b);

struct CapacityEstimate {
    std::optional<double> ah; // none without a full-to-low night
    LocalDate date;           // the latest night it rests on
    std::vector<LocalDate> nights;
};
// Over the full-to-low nights among `charges` whose date is within the
// lookback ending at `asOf`.
CapacityEstimate EstimateCapacityAt(std::span<const NightCharge> charges, const LocalDate& asOf);

struct BatteryStatus {
    LocalDate asOf;
    Autonomy autonomy;
    CapacityEstimate capacity;
};
// The nights up to `asOf` (the lookback before it), their draws, and both figures.
Result<BatteryStatus> ComputeBatteryStatus(sqlite3* db, const LocalDate& asOf, const NightSettings& ns,
                                           const BatterySettings& b);

// The report's battery columns for `nights`: the lamp's Ah, the night's
// full-to-low Ah, and the autonomy and capacity estimate as of that night,
// reading the nights of the lookback before the first from `db`.
struct NightBattery {
    double lampAh = 0;
    std::optional<double> fullToLowAh, autonomyNights, capacityAh;
};
Result<std::vector<NightBattery>> ComputeReportBattery(sqlite3* db, const std::vector<Night>& nights,
                                                       const LocalDate& from, const NightSettings& ns,
                                                       const BatterySettings& b);
// The same columns for the report's CSV and JSON (NightsCsv/NightsJson with them).
ExtraColumns BatteryColumns(const std::vector<NightBattery>& battery);

// A whole night report of the file at `path`, as `ambrevo-cli report` and the web dashboard give it:
// the battery as the file last kept it (or as overridden), whose low point is the nights' cut-off
// level, the nights on read-only connections of their own, and the battery's columns.
struct NightReportRequest {
    LocalDate from, to;
    NightSettings night; // its lowV is replaced by the battery's low point
    BatteryOverrides given;
    bool buildSummaries = false; // opens the file writable to add the summaries first
    bool batteryColumns = true;  // the columns of the CSV and JSON (they look back before `from`)
};
struct NightReportOutcome {
    std::vector<Night> nights;
    ExtraColumns battery; // empty unless batteryColumns
};
// Fails with the text a user is shown ("cannot open PATH: ..." when the file does not open).
Result<NightReportOutcome> RunNightReport(const std::string& path, const NightReportRequest& request);

} // namespace ambrevo::report
