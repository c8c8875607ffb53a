#pragma once
// Dialog 136, "Select Time": the range of a history export.
#include "resources/DialogTemplate.h"

namespace ambrevo::res {

extern const DialogTemplate kSelectTime136;

// The window classes of its custom controls (the factory makes them).
constexpr const char* kDatePickerClass = "SysDateTimePick32";
constexpr const char* kTimePickerClass = "SysDateTimePick32 time";
constexpr const char* kCheckBoxClass = "Button check";

constexpr int kIdStartDate = 1059;
constexpr int kIdEndDate = 1060;
constexpr int kIdStartTime = 1061;
constexpr int kIdEndTime = 1062;
constexpr int kIdStartTimeUsed = 1063;
constexpr int kIdEndTimeUsed = 1064;

} // namespace ambrevo::res
