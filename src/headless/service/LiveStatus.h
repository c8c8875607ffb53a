#pragma once
// One live reading as text for people and as JSON for programs. The JSON keys are the field table's:
// scripts, and the publishers that forward readings, depend on them.
#include "core/reading/Reading.h"

#include <string>

namespace ambrevo::service {

// One object on one line: every field the reading holds, by the field table's keys, the decoded fields
// under "raw", and the reading's time.
std::string LiveStatusJson(const Reading& reading);

// The dashboard's rows with their units, the state text and the outputs, one per line.
std::string LiveStatusText(const Reading& reading);

// One line of the same values, for a reading a second.
std::string LiveStatusLine(const Reading& reading);

} // namespace ambrevo::service
