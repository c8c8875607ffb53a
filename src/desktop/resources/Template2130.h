#pragma once
// Dialog 2130, "Parameters Setting": the controller's four settings groups.
#include "desktop/resources/DialogTemplate.h"
#include "desktop/resources/ParamDialogIds.h"

namespace ambrevo::res {

extern const DialogTemplate kParamDialog2130;

// The window class of the battery gauge (custom control kIdBatteryGauge).
constexpr const char* kBatteryGaugeClass = "BatteryGauge";

} // namespace ambrevo::res
