#pragma once
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace ambrevo {

// Local time of `t` (seconds since 1970) in ISO 8601 with its UTC offset,
// "2026-03-01T18:00:00+01:00": what the report's and the publisher's JSON carry.
std::string IsoLocalTime(int64_t t);

// The same for `ms` milliseconds since 1970, with the milliseconds: "2026-03-01T18:00:00.345+01:00".
std::string IsoLocalTimeMs(int64_t ms);

// The years a date typed on a command line may have: samples are stored as seconds since 1970.
constexpr int kFirstDateYear = 1970;
constexpr int kLastDateYear = 2100;

// The calendar date of "YYYY-MM-DD": four, two and two digits exactly where shown (no sign, blank or
// missing zero), a year from kFirstDateYear to kLastDateYear and a day its month has. False for
// anything else, and then the outputs are not changed.
bool ParseIsoDate(std::string_view text, int& year, int& month, int& day);

// "HH:MM" (second 00) or "HH:MM:SS", two digits each, 00:00:00 to 23:59:59. False for anything else.
bool ParseIsoTimeOfDay(std::string_view text, int& hour, int& minute, int& second);

// A calendar date in the local time zone.
struct LocalDate {
    int year = 0, month = 0, day = 0; // month 1..12, day 1..31
    auto operator<=>(const LocalDate&) const = default;
};
// "YYYY-MM-DD" as ParseIsoDate takes it, and a day the local zone has (not one a moved date line
// skipped). False for anything else, and then `out` is not changed.
bool ParseDate(std::string_view text, LocalDate& out);
std::string FormatDate(const LocalDate& d); // YYYY-MM-DD
// Local midnight at the start of the date, seconds since the epoch.
int64_t LocalMidnight(const LocalDate& d);
LocalDate LocalDateOf(int64_t t);
LocalDate AddDays(const LocalDate& d, int days);

} // namespace ambrevo
