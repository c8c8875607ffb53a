#pragma once
// Writes days of simulated one-second samples straight into a data.db, as
// the dashboard would have stored them, without running in real time. Nights
// can be given faults so a report over the file has known answers.
#include "core/common/Result.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ambrevo::sim {

struct HistoryOptions {
    int64_t startMidnight = 0; // the first day's local midnight, seconds since the epoch
    int days = 30;             // nights 0..days-1; the samples run on to noon after the last
    // The last second written: never ahead of the moment the writer runs (0), so that a logger or the
    // dashboard started on the file afterwards finds no future seconds in it.
    int64_t notAfter = 0;
    uint64_t seed = 1;
    // Night numbers (0 = the evening of the first day) with a fault:
    std::set<int> lampFails; // the lamp draws nothing all night
    std::set<int> cutOffs;   // a flat battery, no wind: the controller cuts the lamp off hours before dawn
    std::set<int> dayLamp;   // the lamp is lit from 10:00 to 11:00 the day before
    std::set<int> gaps;      // no samples from 00:00 to 00:20 in that night
    // A battery holding this many ampere-hours (as --weak-battery does live):
    // its charge then runs on from day to day instead of being set healthy
    // every evening, so it is full after a sunny day and the lamp runs it
    // down to the low point, which a capacity estimate can be checked against.
    std::optional<double> batteryAh;
};

// The model's own account of each night, for checking a report against.
struct NightTruth {
    int64_t dusk = 0, dawn = 0; // the sun sets at 18:00 and rises at 06:00 local time
    int64_t lampOnSeconds = 0;  // stored samples between dusk and dawn with load current >= 0.1 A
};

// Appends the rows to NONAME (made when missing) in one transaction and
// returns each night's truth; on failure nothing is appended.
Result<std::vector<NightTruth>> WriteHistory(const std::string& path, const HistoryOptions& options);

} // namespace ambrevo::sim
