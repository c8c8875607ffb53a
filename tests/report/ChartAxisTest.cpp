/*
 * Tests the chart axis builders. Time axes must pick a step and place ticks on round local-clock
 * times inside the span, including in a half-hour zone and across summer-time changes. Value axes
 * must pick a round step, widen to enclose the data and format every label with one shared number
 * of decimals. At and IsRound both read the process time zone, so each case installs its
 * ScopedTimeZone before it parses its start time or checks a tick.
 */
#include "core/report/ChartAxis.h"
#include "store/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

namespace ambrevo::testing {
namespace {

using report::TimeStep;
using report::TimeUnit;

// "2026-03-16 08:13:07" as local time in the zone set.
int64_t At(const char* text) {
    // Value-initialised, so any field sscanf does not fill stays zero.
    std::tm tm{};
    std::sscanf(text, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                &tm.tm_sec);
    // mktime counts years from 1900 and months from 0, while the text gives calendar numbers.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // -1 lets mktime work out whether summer time applies at that wall-clock time, so the CET
    // cases resolve to the right offset.
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm));
}

// Breaks a Unix time into fields of the current zone; localtime_r writes into the caller's tm
// instead of shared static storage.
std::tm Local(int64_t t) {
    const std::time_t tt = t;
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm;
}

// Whether a tick sits on a round local time for its step.
bool IsRound(int64_t t, TimeStep s) {
    // Each unit requires every finer field to be zero and its own field to be a multiple of the
    // count. For example, Minute 15 accepts 08:15:00 but not 08:15:30, and Month 3 accepts tm_mon
    // 0, 3, 6 and 9. Day ignores the count, Week also requires a Monday (tm_wday 1), and Year
    // tests the calendar year, so 1990 passes for a five-year step.
    const std::tm tm = Local(t);
    switch (s.unit) {
    case TimeUnit::Second:
        return tm.tm_sec % s.count == 0;
    case TimeUnit::Minute:
        return tm.tm_sec == 0 && tm.tm_min % s.count == 0;
    case TimeUnit::Hour:
        return tm.tm_sec == 0 && tm.tm_min == 0 && tm.tm_hour % s.count == 0;
    case TimeUnit::Day:
        return tm.tm_sec == 0 && tm.tm_min == 0 && tm.tm_hour == 0;
    case TimeUnit::Week:
        return tm.tm_sec == 0 && tm.tm_min == 0 && tm.tm_hour == 0 && tm.tm_wday == 1;
    case TimeUnit::Month:
        return tm.tm_sec == 0 && tm.tm_min == 0 && tm.tm_hour == 0 && tm.tm_mday == 1 &&
               tm.tm_mon % s.count == 0;
    case TimeUnit::Year:
        return tm.tm_sec == 0 && tm.tm_min == 0 && tm.tm_hour == 0 && tm.tm_mday == 1 && tm.tm_mon == 0 &&
               (tm.tm_year + 1900) % s.count == 0;
    }
    return false;
}

// One time-axis case: a POSIX TZ string, the local start, the span, the tick limit passed to
// MakeTimeAxis, and the expected step, first tick, first label and tick count.
struct SpanCase {
    const char* zone;
    const char* from; // local
    int64_t span;     // seconds
    int maxTicks;
    TimeStep step;
    const char* first; // local
    const char* firstLabel;
    size_t ticks;
};

// Seconds in an hour and in a day; the year spans below are built as multiples of 365 days.
constexpr int64_t kH = 3600, kD = 86400;

// Worked row: 15 minutes from 08:13:07 with at most 10 ticks gives a two-minute step, with ticks
// from 08:14 to 08:28 (eight of them) before the end at 08:28:07.
const SpanCase kSpans[] = {
    // Odd starts: the ticks fall on round times after them.
    {"EET-2", "2026-03-16 08:13:07", 60, 10, {TimeUnit::Second, 10}, "2026-03-16 08:13:10", "08:13:10", 6},
    {"EET-2", "2026-03-16 08:13:07", 15 * 60, 10, {TimeUnit::Minute, 2}, "2026-03-16 08:14:00", "08:14", 8},
    {"EET-2", "2026-03-16 08:13:07", 2 * kH, 10, {TimeUnit::Minute, 15}, "2026-03-16 08:15:00", "08:15", 8},
    {"EET-2", "2026-03-16 08:13:07", 6 * kH, 10, {TimeUnit::Hour, 1}, "2026-03-16 09:00:00", "09:00", 6},
    {"EET-2", "2026-03-16 08:13:07", 24 * kH, 10, {TimeUnit::Hour, 3}, "2026-03-16 09:00:00", "09:00", 8},
    {"EET-2", "2026-03-16 08:13:07", 7 * kD, 10, {TimeUnit::Day, 1}, "2026-03-17 00:00:00", "03-17", 7},
    {"EET-2", "2026-03-16 08:13:07", 7 * kD, 4, {TimeUnit::Day, 2}, "2026-03-18 00:00:00", "03-18", 3},
    // 2026-03-01 is a Sunday: weeks begin on the Monday after.
    {"EET-2", "2026-03-01 00:00:00", 30 * kD, 10, {TimeUnit::Week, 1}, "2026-03-02 00:00:00", "03-02", 5},
    {"EET-2", "2025-12-17 10:00:00", 365 * kD, 10, {TimeUnit::Month, 2}, "2026-01-01 00:00:00", "2026-01", 6},
    {"EET-2", "2025-12-17 10:00:00", 365 * kD, 4, {TimeUnit::Month, 3}, "2026-01-01 00:00:00", "2026-01", 4},
    {"EET-2",
     "2021-06-01 00:00:00",
     5 * 365 * kD,
     10,
     {TimeUnit::Month, 6},
     "2021-07-01 00:00:00",
     "2021-07",
     10},
    {"EET-2",
     "1986-06-01 00:00:00",
     40 * 365 * kD,
     10,
     {TimeUnit::Year, 5},
     "1990-01-01 00:00:00",
     "1990",
     8},
    // A tick on a start that is already round is kept; midnight among hours is shown as the date.
    {"EET-2", "2026-03-16 18:00:00", 12 * kH, 7, {TimeUnit::Hour, 2}, "2026-03-16 18:00:00", "18:00", 7},
    // Half-hour zone: hours on the local clock, not on UTC's.
    {"IST-5:30", "2026-03-16 08:13:07", 6 * kH, 10, {TimeUnit::Hour, 1}, "2026-03-16 09:00:00", "09:00", 6},
    // The day summer time begins has 23 hours; three-hour ticks stay on 00, 03, 06, ...
    {"CET-1CEST,M3.5.0,M10.5.0/3",
     "2026-03-29 00:00:00",
     23 * kH,
     10,
     {TimeUnit::Hour, 3},
     "2026-03-29 00:00:00",
     "03-29",
     9},
    // ... and on the day it ends (25 hours) too.
    {"CET-1CEST,M3.5.0,M10.5.0/3",
     "2026-10-25 00:00:00",
     25 * kH,
     10,
     {TimeUnit::Hour, 3},
     "2026-10-25 00:00:00",
     "10-25",
     9},
};

// Per case: the zone is set first, so At parses the start in that zone; then the step, tick count,
// first tick and first label are checked, and every tick must be round, strictly increasing and
// not after t1.
TEST(ChartTimeAxis, TicksFallOnRoundLocalTimesForEverySpan) {
    for (const SpanCase& c : kSpans) {
        ScopedTimeZone zone(c.zone);
        const int64_t t0 = At(c.from), t1 = t0 + c.span;
        const report::TimeAxis axis = report::MakeTimeAxis(t0, t1, c.maxTicks);
        SCOPED_TRACE(std::string(c.zone) + " " + c.from + " +" + std::to_string(c.span) + " s");
        EXPECT_EQ(axis.step, c.step) << int(axis.step.unit) << "x" << axis.step.count;
        EXPECT_EQ(axis.ticks.size(), c.ticks);
        // An empty axis has already been checked by count; this skips only the per-tick checks.
        if (axis.ticks.empty())
            continue;
        EXPECT_EQ(axis.ticks.front().t, At(c.first));
        EXPECT_EQ(axis.ticks.front().label, c.firstLabel);
        // Starting one second before t0 lets a tick exactly on a round start pass while rejecting
        // any tick before it.
        int64_t prev = t0 - 1;
        for (const report::TimeTick& tick : axis.ticks) {
            EXPECT_TRUE(IsRound(tick.t, axis.step)) << tick.label;
            EXPECT_GT(tick.t, prev);
            EXPECT_LE(tick.t, t1);
            prev = tick.t;
        }
    }
}

// A three-hour step over one day from 08:13:07: the tick that lands on midnight carries the
// month-day label instead of 00:00.
TEST(ChartTimeAxis, MidnightAmongHoursIsLabelledWithTheDate) {
    ScopedTimeZone zone("EET-2");
    const report::TimeAxis axis =
        report::MakeTimeAxis(At("2026-03-16 08:13:07"), At("2026-03-17 08:13:07"), 10);
    std::vector<std::string> labels;
    for (const auto& t : axis.ticks)
        labels.push_back(t.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"09:00", "12:00", "15:00", "18:00", "21:00", "03-17", "03:00",
                                                "06:00"}));
}

// One value-axis case: the data range, the tick limit, the expected step and axis ends, and the
// formatted labels.
struct ValueCase {
    double lo, hi;
    int maxTicks;
    double step, axisLo, axisHi;
    std::vector<std::string> labels;
};

// Worked rows: 10.6 to 14.7 with five ticks gives step 2 over 10..16, which is four labels;
// allowing six ticks gives step 1 over 10..15. A flat range gets room around the line, but a flat
// zero starts at 0.
TEST(ChartValueAxis, GridLinesAtRoundValuesWithOneNumberOfDecimals) {
    const ValueCase cases[] = {
        {0, 156, 5, 50, 0, 200, {"0", "50", "100", "150", "200"}}, // once "156" over "0.00"
        {10.6, 14.7, 5, 2, 10, 16, {"10", "12", "14", "16"}},
        {10.6, 14.7, 6, 1, 10, 15, {"10", "11", "12", "13", "14", "15"}},
        {12.31, 12.74, 5, 0.2, 12.2, 12.8, {"12.2", "12.4", "12.6", "12.8"}},
        {0.012, 0.047, 5, 0.01, 0.01, 0.05, {"0.01", "0.02", "0.03", "0.04", "0.05"}},
        {-3.2, 4.1, 5, 5, -5, 5, {"-5", "0", "5"}},
        {0, 0, 5, 0.5, 0, 1, {"0.0", "0.5", "1.0"}},          // flat at zero: no axis below it
        {12.5, 12.5, 5, 1, 11, 14, {"11", "12", "13", "14"}}, // flat: room around the line
        {0, 1500, 2, 2000, 0, 2000, {"0", "2000"}},           // room for two labels only
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
        const report::ValueAxis a = report::MakeValueAxis(c.lo, c.hi, c.maxTicks);
        EXPECT_DOUBLE_EQ(a.step, c.step);
        // Axis ends are compared with a tolerance because they come from step multiples in
        // floating point; the next two lines require the axis to enclose the data.
        EXPECT_NEAR(a.lo, c.axisLo, 1e-9);
        EXPECT_NEAR(a.hi, c.axisHi, 1e-9);
        EXPECT_LE(a.lo, c.lo);
        EXPECT_GE(a.hi, c.hi);
        std::vector<std::string> labels;
        for (double v : a.ticks)
            labels.push_back(report::FormatTick(v, a.decimals));
        EXPECT_EQ(labels, c.labels);
    }
    // A tiny negative value rounded to one decimal must print without a minus sign.
    EXPECT_EQ(report::FormatTick(-0.0001, 1), "0.0");
}

} // namespace
} // namespace ambrevo::testing
