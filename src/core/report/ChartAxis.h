#pragma once
// Where the history chart puts its grid: time ticks at round local times
// (whole minutes, hours, days, Mondays, first days of months, ...) and value
// ticks at round numbers (1, 2 or 5 times a power of ten) with one number of
// decimals for the whole axis. Pure functions of the range and of how many
// labels fit, so the window only draws what they return.
#include <cstdint>
#include <string>
#include <vector>

namespace ambrevo::report {

enum class TimeUnit { Second, Minute, Hour, Day, Week, Month, Year };

struct TimeStep {
    TimeUnit unit = TimeUnit::Second;
    int count = 1; // e.g. {Hour, 6}: every six hours
    auto operator<=>(const TimeStep&) const = default;
};

struct TimeTick {
    int64_t t = 0;     // seconds since the epoch, a round local time
    std::string label; // "14:30", "03-16" (a day, or midnight among hours), "2026-03", "2026"
};

struct TimeAxis {
    TimeStep step;
    std::vector<TimeTick> ticks; // inside [t0, t1], in order
};

// The finest step of 1/2/5/10/15/30 seconds or minutes, 1/2/3/6/12 hours,
// 1/2 days, 1/2 weeks, 1/2/3/6 months or 1/2/5/10... years that puts at most
// `maxTicks` ticks into [t0, t1], aligned in local time: hours on multiples of
// the step from midnight, weeks on Mondays, months on multiples from January.
TimeAxis MakeTimeAxis(int64_t t0, int64_t t1, int maxTicks);

struct ValueAxis {
    double lo = 0, hi = 1; // the axis' ends: multiples of step around the data
    double step = 1;
    int decimals = 0; // the same for every label: enough for step
    std::vector<double> ticks;
};

// At most `maxTicks` (at least 2) round values from a multiple of the step at
// or below `lo` to one at or above `hi`. A flat range is widened around its
// value; values that are never negative get no axis below zero.
ValueAxis MakeValueAxis(double lo, double hi, int maxTicks);

// `v` with the axis' decimals ("12.5", "150"), never "-0".
std::string FormatTick(double v, int decimals);

} // namespace ambrevo::report
