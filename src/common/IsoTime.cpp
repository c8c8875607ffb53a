/*
 * Formats seconds or milliseconds since 1970 as local ISO 8601 text with its UTC offset. Both
 * public functions go through one formatter, which turns the offset into signed hours and minutes.
 */
#include "common/IsoTime.h"

#include <cstdio>
#include <ctime>

namespace ambrevo {

namespace {

// millis < 0: none written.
std::string Format(int64_t t, int millis) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char fraction[16] = "";
    if (millis >= 0)
        std::snprintf(fraction, sizeof fraction, ".%03d", millis);
    char buf[64];
    // tm_gmtoff is seconds east of UTC. For example, -12600 gives a = 12600, so the text ends
    // "-03:30".
    const long off = tm.tm_gmtoff;
    const long a = off < 0 ? -off : off;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s%c%02ld:%02ld", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction, off < 0 ? '-' : '+',
                  a / 3600, (a % 3600) / 60);
    return buf;
}

} // namespace

std::string IsoLocalTime(int64_t t) {
    return Format(t, -1);
}

std::string IsoLocalTimeMs(int64_t ms) {
    // Floor division: an instant before 1970 still has its milliseconds in 0..999.
    int64_t seconds = ms / 1000;
    int64_t rest = ms % 1000;
    // Example: ms = -1 gives seconds 0 and rest -1, corrected to seconds -1 and rest 999, which is
    // written as ".999".
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    return Format(seconds, static_cast<int>(rest));
}

} // namespace ambrevo
