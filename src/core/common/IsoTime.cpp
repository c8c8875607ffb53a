/*
 * Converts between seconds since 1970 and local calendar text. Format builds ISO 8601 strings with
 * the zone's UTC offset through localtime_r, and Digits backs the two fixed-width parsers.
 * LocalMidnight and LocalDateOf map a date to an instant and back through mktime and localtime_r.
 * ParseDate and AddDays step through noon of a date so that a shift of the local clock does not
 * move the day.
 */
#include "core/common/IsoTime.h"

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
    // tm_gmtoff is the offset east of UTC in seconds; its magnitude is split into hours and
    // minutes, so -16200 gives '-', 04 and 30.
    const long off = tm.tm_gmtoff;
    const long a = off < 0 ? -off : off;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s%c%02ld:%02ld", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction, off < 0 ? '-' : '+',
                  a / 3600, (a % 3600) / 60);
    return buf;
}

// The number of `count` digits at `at`, or -1 when any of them is no digit.
int Digits(std::string_view text, size_t at, size_t count) {
    int n = 0;
    for (size_t i = at; i < at + count; ++i) {
        // Testing the size first keeps a short text from being read past its end: Digits("12", 0,
        // 4) gives -1.
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return -1;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

} // namespace

bool ParseIsoDate(std::string_view text, int& year, int& month, int& day) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    const int y = Digits(text, 0, 4), m = Digits(text, 5, 2), d = Digits(text, 8, 2);
    // The -1 of a bad digit fails these range tests too; the day gets only its lower bound here,
    // because its upper bound depends on the month and leap year.
    if (y < kFirstDateYear || y > kLastDateYear || m < 1 || m > 12 || d < 1)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 is leap and 2100 is not, so 2000-02-29 passes with 28 + 1 days and
    // 2100-02-29 is rejected.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0))
        return false;
    year = y;
    month = m;
    day = d;
    return true;
}

bool ParseIsoTimeOfDay(std::string_view text, int& hour, int& minute, int& second) {
    if ((text.size() != 5 && text.size() != 8) || text[2] != ':' || (text.size() == 8 && text[5] != ':'))
        return false;
    // The five-character "HH:MM" form has no seconds field, so it reads as second 0.
    const int h = Digits(text, 0, 2), m = Digits(text, 3, 2), s = text.size() == 8 ? Digits(text, 6, 2) : 0;
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return false;
    hour = h;
    minute = m;
    second = s;
    return true;
}

std::string IsoLocalTime(int64_t t) {
    return Format(t, -1);
}

std::string IsoLocalTimeMs(int64_t ms) {
    // Floor division: an instant before 1970 still has its milliseconds in 0..999.
    int64_t seconds = ms / 1000;
    // With ms = -1, C++ division truncates toward zero to seconds 0 and rest -1; the correction
    // gives seconds -1 and rest 999, one millisecond before 1970.
    int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    return Format(seconds, static_cast<int>(rest));
}

bool ParseDate(std::string_view text, LocalDate& out) {
    LocalDate date;
    if (!ParseIsoDate(text, date.year, date.month, date.day))
        return false;
    // A day the local zone skipped (a date line moved) would come back as the next one.
    if (LocalDateOf(LocalMidnight(date) + 12 * 3600) != date)
        return false;
    out = date;
    return true;
}

std::string FormatDate(const LocalDate& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

int64_t LocalMidnight(const LocalDate& d) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    // -1 lets mktime decide whether daylight saving applies at that local time instead of the
    // caller guessing.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

LocalDate LocalDateOf(int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

LocalDate AddDays(const LocalDate& d, int days) {
    // Noon keeps daylight-saving shifts from moving the date.
    return LocalDateOf(LocalMidnight(d) + 12 * 3600 + int64_t(days) * 86400);
}

} // namespace ambrevo
