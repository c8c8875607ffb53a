#pragma once
// One live reading as text for people and as JSON for programs. The JSON keys
// are fixed: scripts, and the publishers that forward readings, depend on them.
#include "core/common/DeviceBlocks.h"

#include <cstdint>
#include <string>

namespace ambrevo::service {

// A load output is on exactly when its code is 2 (the dashboard's green lamp).
constexpr bool OutputOn(int code) {
    return code == 2;
}

// A count of 10^-decimals units (1 or 2) as an exact decimal number: 125 -> "12.5" (1), "1.25" (2).
// Shared with the history forwarder, so stored and live values read the same.
std::string ExactDecimal(uint32_t count, int decimals);

// One object on one line: the scaled values (battery_voltage_v ... battery_level_pct,
// state null for codes without a text) and the decoded fields under "raw".
std::string LiveStatusJson(const LiveFields& fields);

// The dashboard's rows with their units, the state text and the outputs, one per line.
std::string LiveStatusText(const LiveFields& fields);

// One line of the same values, for a reading a second.
std::string LiveStatusLine(const LiveFields& fields);

} // namespace ambrevo::service
