#pragma once
// Dialog 2130, "Parameters Setting": the controller's four settings groups.
#include "resources/DialogTemplate.h"

namespace ambrevo::res {

extern const DialogTemplate kParamDialog2130;

// The window class of the battery gauge (custom control 1079).
constexpr const char* kBatteryGaugeClass = "BatteryGauge";

} // namespace ambrevo::res
