#pragma once
// The lamp's and the battery's life in numbers, as one figure set: the
// counters since their resets and the battery's autonomy and capacity
// estimate. What `ambrevo-cli counters` prints and what a publisher sends.
#include "core/common/Result.h"
#include "core/report/BatteryLife.h"
#include "core/report/LampCounters.h"
#include "core/report/NightReport.h"
#include "core/report/SqlUtil.h"

#include <string>

struct sqlite3;

namespace ambrevo::report {

struct LampLife {
    CounterValues counters;
    BatterySettings battery;
    // As of the date of the last stored sample; none without samples.
    std::optional<BatteryStatus> status;
};

// Both from `db` (read-only is enough).
Result<LampLife> ComputeLampLife(sqlite3* db, const NightSettings& ns, const BatterySettings& b);
// The same on a connection of its own from `source`, tried once more on a new one when it fails.
Result<LampLife> ComputeLampLife(const ConnectionSource& source, const NightSettings& ns,
                                 const BatterySettings& b);
// The same with the battery's settings as BatterySettingsFor finds them (the latest settings read kept
// in the file, each given override first); the nights' low point is the battery's.
Result<LampLife> ComputeLampLife(const ConnectionSource& source, NightSettings ns,
                                 const BatteryOverrides& given);

// One JSON object: {"counters": {<name>: {"value", "unit", "since", "reset"}...}, "battery": {...}}.
std::string LampLifeJson(const LampLife& life);
// Lines for a person to read.
std::string LampLifeText(const LampLife& life);

} // namespace ambrevo::report
