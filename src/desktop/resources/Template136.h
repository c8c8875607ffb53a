#pragma once
// Dialog 136, "Select Time": the range of a history export.
#include "desktop/resources/DialogTemplate.h"
#include "desktop/resources/TimeRangeIds.h"

namespace ambrevo::res {

extern const DialogTemplate kSelectTime136;

// The window classes of its custom controls (the factory makes them).
constexpr const char* kDatePickerClass = "SysDateTimePick32";
constexpr const char* kTimePickerClass = "SysDateTimePick32 time";
constexpr const char* kCheckBoxClass = "Button check";

} // namespace ambrevo::res
