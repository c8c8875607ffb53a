#pragma once
#include <cstdint>
#include <string>

namespace ambrevo {

// Local time of `t` (seconds since 1970) in ISO 8601 with its UTC offset,
// "2026-03-01T18:00:00+01:00": what the report's and the publisher's JSON carry.
std::string IsoLocalTime(int64_t t);

// The same for `ms` milliseconds since 1970, with the milliseconds: "2026-03-01T18:00:00.345+01:00".
std::string IsoLocalTimeMs(int64_t ms);

} // namespace ambrevo
