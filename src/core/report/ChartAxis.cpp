#include "core/report/ChartAxis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace ambrevo::report {

namespace {

constexpr int64_t kDay = 86400;

std::tm Local(int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm;
}

// mktime with the daylight-saving state left to the zone's rules.
int64_t Make(std::tm tm) {
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

// The local calendar day of `tm` counted from 1970-01-01: days since the
// epoch of the same date in UTC, so two-day steps stay regular across months.
int64_t DayNumber(const std::tm& tm) {
    std::tm d{};
    d.tm_year = tm.tm_year;
    d.tm_mon = tm.tm_mon;
    d.tm_mday = tm.tm_mday;
    return static_cast<int64_t>(timegm(&d)) / kDay;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Rough length of a step, to leave out the ones that cannot fit without
// generating their ticks.
double Nominal(TimeStep s) {
    static constexpr double kUnit[] = {1, 60, 3600, 86400, 7 * 86400, 28 * 86400, 365 * 86400};
    return kUnit[int(s.unit)] * s.count;
}

std::string Format(const std::tm& tm, const char* fmt) {
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

// The next calendar tick: mktime carries a day past the month's end into the next.
void Advance(std::tm& tm, TimeStep s) {
    switch (s.unit) {
    case TimeUnit::Day:
        tm.tm_mday += s.count;
        break;
    case TimeUnit::Week:
        tm.tm_mday += 7 * s.count;
        break;
    case TimeUnit::Month:
        tm.tm_mon += s.count;
        break;
    default:
        tm.tm_year += s.count;
        break;
    }
}

// The first tick at or after t for a step of a day or longer: local midnight of a round date.
int64_t FirstCalendarTick(int64_t t, TimeStep s) {
    std::tm tm = Local(t);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    switch (s.unit) {
    case TimeUnit::Day:
        tm.tm_mday -= int(((DayNumber(tm) % s.count) + s.count) % s.count);
        break;
    case TimeUnit::Week: {
        // Mondays; two-week steps on every other Monday counted from 1970-01-05.
        const int64_t day = DayNumber(tm);
        const int64_t monday = day - ((day - 4) % 7 + 7) % 7;
        const int64_t week = FloorDiv(monday - 4, 7);
        tm.tm_mday -= int(day - monday + 7 * (((week % s.count) + s.count) % s.count));
        break;
    }
    case TimeUnit::Month:
        tm.tm_mday = 1;
        tm.tm_mon -= tm.tm_mon % s.count;
        break;
    case TimeUnit::Year:
        tm.tm_mday = 1;
        tm.tm_mon = 0;
        tm.tm_year -= int(((tm.tm_year + 1900) % s.count + s.count) % s.count);
        break;
    default:
        break;
    }
    // The rounded date lies within a step before t: one step on reaches it
    // (a bounded few, should mktime fail on a time far outside its range).
    int64_t first = Make(tm);
    for (int i = 0; first < t && i < 4; ++i) {
        Advance(tm, s);
        first = Make(tm);
    }
    return first;
}

std::vector<TimeTick> Ticks(int64_t t0, int64_t t1, TimeStep s, size_t limit) {
    std::vector<TimeTick> out;
    if (s.unit == TimeUnit::Second || s.unit == TimeUnit::Minute || s.unit == TimeUnit::Hour) {
        const int64_t step = int64_t(Nominal(s));
        // Round in local time: seconds and minutes on the local clock (zones
        // are offset by whole quarter hours at least), hours counted from the
        // local midnight so that a daylight-saving change keeps 00, 06, 12, 18.
        int64_t t;
        if (s.unit == TimeUnit::Hour) {
            std::tm tm = Local(t0);
            tm.tm_min = tm.tm_sec = 0;
            tm.tm_hour -= tm.tm_hour % s.count;
            t = Make(tm);
            for (int i = 0; t < t0 && i < 4; ++i) {
                tm.tm_hour += s.count;
                t = Make(tm);
            }
            for (; t <= t1 && out.size() <= limit;) {
                const std::tm at = Local(t);
                const bool midnight = at.tm_hour == 0 && at.tm_min == 0;
                out.push_back({t, Format(at, midnight ? "%m-%d" : "%H:%M")});
                tm.tm_hour += s.count;
                const int64_t next = Make(tm);
                t = next > t ? next : t + step; // a repeated hour at the end of summer time
            }
            return out;
        }
        const int64_t offset = Local(t0).tm_gmtoff;
        t = t0 + ((-(t0 + offset)) % step + step) % step;
        for (; t <= t1 && out.size() <= limit; t += step) {
            const std::tm at = Local(t);
            const bool midnight = at.tm_hour == 0 && at.tm_min == 0 && at.tm_sec == 0;
            out.push_back({t, Format(at, midnight                     ? "%m-%d"
                                         : s.unit == TimeUnit::Second ? "%H:%M:%S"
                                                                      : "%H:%M")});
        }
        return out;
    }
    const char* fmt = s.unit == TimeUnit::Month ? "%Y-%m" : s.unit == TimeUnit::Year ? "%Y" : "%m-%d";
    std::tm tm = Local(FirstCalendarTick(t0, s));
    for (int64_t t = Make(tm); t <= t1 && out.size() <= limit; t = Make(tm)) {
        out.push_back({t, Format(Local(t), fmt)});
        Advance(tm, s);
    }
    return out;
}

} // namespace

TimeAxis MakeTimeAxis(int64_t t0, int64_t t1, int maxTicks) {
    static const std::vector<TimeStep> kLadder = [] {
        std::vector<TimeStep> v = {
            {TimeUnit::Second, 1},  {TimeUnit::Second, 2},  {TimeUnit::Second, 5},  {TimeUnit::Second, 10},
            {TimeUnit::Second, 15}, {TimeUnit::Second, 30}, {TimeUnit::Minute, 1},  {TimeUnit::Minute, 2},
            {TimeUnit::Minute, 5},  {TimeUnit::Minute, 10}, {TimeUnit::Minute, 15}, {TimeUnit::Minute, 30},
            {TimeUnit::Hour, 1},    {TimeUnit::Hour, 2},    {TimeUnit::Hour, 3},    {TimeUnit::Hour, 6},
            {TimeUnit::Hour, 12},   {TimeUnit::Day, 1},     {TimeUnit::Day, 2},     {TimeUnit::Week, 1},
            {TimeUnit::Week, 2},    {TimeUnit::Month, 1},   {TimeUnit::Month, 2},   {TimeUnit::Month, 3},
            {TimeUnit::Month, 6}};
        for (int years = 1; years <= 100000; years *= 10)
            for (int m : {1, 2, 5})
                v.push_back({TimeUnit::Year, years * m});
        return v;
    }();
    TimeAxis axis;
    if (t1 < t0)
        std::swap(t0, t1);
    const size_t limit = size_t(std::max(1, maxTicks));
    const double span = double(t1 - t0);
    for (const TimeStep& s : kLadder) {
        // Steps that cannot fit are left out before their ticks are made.
        if (span / Nominal(s) > 2.0 * double(limit) + 2)
            continue;
        std::vector<TimeTick> ticks = Ticks(t0, t1, s, limit);
        if (ticks.size() <= limit) {
            axis.step = s;
            axis.ticks = std::move(ticks);
            break;
        }
    }
    return axis;
}

ValueAxis MakeValueAxis(double lo, double hi, int maxTicks) {
    ValueAxis axis;
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return axis;
    if (hi < lo)
        std::swap(lo, hi);
    const bool neverNegative = lo >= 0;
    if (hi - lo < 1e-9 * std::max(1.0, std::fabs(hi))) {
        // A flat line sits in the middle of a band one unit (or 10 %) wide each way.
        const double half = std::max(1.0, std::fabs(hi) * 0.1);
        lo -= half;
        hi += half;
        if (neverNegative)
            lo = std::max(0.0, lo);
    }
    const int limit = std::max(2, maxTicks);
    const double raw = (hi - lo) / (limit - 1);
    double step = std::pow(10.0, std::floor(std::log10(raw)));
    for (int i = 0;; ++i) {
        const double s = step * (i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 5) * std::pow(10.0, i / 3);
        const double first = std::floor(lo / s + 1e-9), last = std::ceil(hi / s - 1e-9);
        if (last - first + 1 <= limit) {
            step = s;
            axis.lo = first * s;
            axis.hi = last * s;
            for (double k = first; k <= last; ++k)
                axis.ticks.push_back(k * s);
            break;
        }
    }
    axis.step = step;
    axis.decimals = std::max(0, -int(std::floor(std::log10(step) + 1e-9)));
    return axis;
}

std::string FormatTick(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 12), v);
    std::string s(buf);
    // "-0", "-0.0": a rounded zero has no sign.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1);
    return s;
}

} // namespace ambrevo::report
