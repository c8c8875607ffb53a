#pragma once
// Dialog 2130, "Parameters Setting": the controller's four settings groups.
#include "resources/DialogTemplate.h"
#include "resources/ParamDialogIds.h"

namespace ambrevo::res {

extern const DialogTemplate kParamDialog2130;

// The window class of the battery gauge (custom control kIdBatteryGauge).
constexpr const char* kBatteryGaugeClass = "BatteryGauge";

} // namespace ambrevo::res
