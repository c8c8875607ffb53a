#pragma once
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

} // namespace ambrevo
