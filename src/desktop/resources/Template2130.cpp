/*
 * Describes dialog 2130 purely as data: four group boxes (Wind, Load, Battery, Solar), then each
 * group's label and control pairs and its SAVE button, then the battery gauge, its level label and
 * the command buttons. The ids come from ParamDialogIds.h, so the parameters editor gets the same
 * numbers through kParamEditorControls. The gauge is a custom control named by kBatteryGaugeClass.
 * Positions and sizes are in dialog units.
 */
#include "desktop/resources/Template2130.h"

namespace ambrevo::res {

namespace {

using K = ControlKind;

// Each group is a column of rows 21 units apart: a label on the left, its edit
// box (36 x 12) or drop-down list on the right. A list's height is that of its
// open list.
#define SWITCH_ITEMS "OFF\nON"
// Nine output modes in one string, with one item per newline. The mode lists are given a height of
// 120 so the open list shows more of them than the height of 40 used for the two-item switch
// lists. Both macros are undefined after the table so they stay local to this file.
#define MODE_ITEMS                                                                                           \
    "1(L-On and L-Off)\n2(L-On and T-Off)\n3(T-On and T-Off)\n4(Constant On)\n5(H-L-On and L-Off)\n"         \
    "6(H- L-On and T-Off)\n7(H-T-On and T-Off)\n8(H-Constant On)\n9(Constant Off)"

// Each column keeps its controls inside its group box. In Wind, a label at x 10 and 124 wide ends
// at 134, and its control starts at 137. In Load, the labels end at 321 and the 87-wide lists span
// 324 to 411, inside the box's 198 to 414. In Battery, the edits span 536 to 572, inside 420 to
// 580. Each edit sits two units above its label, so an 8-high label is centred on a 12-high box
// (24..32 against 22..34). The delay lists carry no items in this table.
const ControlTemplate kParamControls[] = {
    {-1, K::GroupBox, "Wind", 7, 7, 186, 222},
    {-1, K::GroupBox, "Load", 198, 7, 216, 222},
    {-1, K::GroupBox, "Battery", 420, 7, 160, 223},
    {-1, K::GroupBox, "Solar", 7, 233, 186, 101},

    // Wind
    {-1, K::Label, "Magnetic Pole Number", 10, 24, 124, 8, kLeft},
    {kIdMagneticPoles, K::Edit, "", 137, 22, 36, 12, kTabStop},
    {-1, K::Label, "Manual Brake (On/Off)", 10, 45, 124, 8, kLeft},
    {kIdManualBrake, K::DropDownList, SWITCH_ITEMS, 137, 43, 36, 40, kTabStop},
    {-1, K::Label, "Max Limit Voltage (V)", 10, 66, 124, 8, kLeft},
    {kIdMaxLimitVoltage, K::Edit, "", 137, 64, 36, 12, kTabStop},
    {-1, K::Label, "Charge Switch (On/Off) ", 10, 87, 124, 8, kLeft},
    {kIdWindCharge, K::DropDownList, SWITCH_ITEMS, 137, 85, 36, 40, kTabStop},
    {-1, K::Label, "Peak Limit Rotate (rpm)", 10, 108, 124, 8, kLeft},
    {kIdPeakLimitRotate, K::Edit, "", 137, 106, 36, 12, kTabStop},
    {-1, K::Label, "MPPT (On/Off)", 10, 129, 124, 8, kLeft},
    {kIdMppt, K::DropDownList, SWITCH_ITEMS, 137, 127, 36, 40, kTabStop},
    {-1, K::Label, "Peak Limit Current (A)", 10, 150, 124, 8, kLeft},
    {kIdPeakLimitCurrent, K::Edit, "", 137, 148, 36, 12, kTabStop},
    {-1, K::Label, "Boost Start Voltage (V)", 10, 171, 124, 8, kLeft},
    {kIdBoostStartVoltage, K::Edit, "", 137, 169, 36, 12, kTabStop},
    {-1, K::Label, "Auto Dump Time (min)", 10, 192, 124, 8, kLeft},
    {kIdAutoDumpTime, K::Edit, "", 137, 190, 36, 12, kTabStop},
    {kIdSaveWind, K::Button, "SAVE", 69, 207, 50, 16, kTabStop},

    // Load
    {-1, K::Label, "Load 1 Output Mode ", 205, 24, 116, 8, kLeft},
    {kIdLoad1Mode, K::DropDownList, MODE_ITEMS, 324, 22, 87, 120, kTabStop},
    {-1, K::Label, "Load 1 Output (On/Off) ", 205, 45, 116, 8, kLeft},
    {kIdLoad1Switch, K::DropDownList, SWITCH_ITEMS, 324, 43, 87, 40, kTabStop},
    {-1, K::Label, "Load 1 Delay To Turn On (H)", 205, 66, 116, 8, kLeft},
    {kIdLoad1DelayOn, K::DropDownList, "", 324, 64, 87, 120, kTabStop},
    {-1, K::Label, "Load 1 Delay To Turn Off (H)", 205, 87, 116, 8, kLeft},
    {kIdLoad1DelayOff, K::DropDownList, "", 324, 85, 87, 120, kTabStop},
    {-1, K::Label, "Load 2 Output Mode", 205, 108, 116, 8, kLeft},
    {kIdLoad2Mode, K::DropDownList, MODE_ITEMS, 324, 106, 87, 120, kTabStop},
    {-1, K::Label, "Load 2 Output (On/Off) ", 205, 129, 116, 8, kLeft},
    {kIdLoad2Switch, K::DropDownList, SWITCH_ITEMS, 324, 127, 87, 40, kTabStop},
    {-1, K::Label, "Load 2 Delay To Turn On (H)", 205, 150, 116, 8, kLeft},
    {kIdLoad2DelayOn, K::DropDownList, "", 324, 148, 87, 120, kTabStop},
    {-1, K::Label, "Load 2 Delay To Turn Off (H)", 205, 171, 116, 8, kLeft},
    {kIdLoad2DelayOff, K::DropDownList, "", 324, 169, 87, 120, kTabStop},
    {kIdSaveLoad, K::Button, "SAVE", 286, 206, 50, 16, kTabStop},

    // Battery
    {-1, K::Label, "Battery Rated Capacity(Ah)", 423, 24, 110, 8, kLeft},
    {kIdBatteryCapacity, K::Edit, "", 536, 22, 36, 12, kTabStop},
    {-1, K::Label, "Low.V Point(V)", 423, 45, 110, 8, kLeft},
    {kIdLowVoltage, K::Edit, "", 536, 43, 36, 12, kTabStop},
    {-1, K::Label, "Low.V Recover Point(V)", 423, 66, 110, 8, kLeft},
    {kIdLowVoltageRecover, K::Edit, "", 536, 64, 36, 12, kTabStop},
    {-1, K::Label, "Full.V Point(V)", 423, 87, 110, 8, kLeft},
    {kIdFullVoltage, K::Edit, "", 536, 85, 36, 12, kTabStop},
    {-1, K::Label, "Full.V Recover Point(V)", 423, 108, 110, 8, kLeft},
    {kIdFullVoltageRecover, K::Edit, "", 536, 106, 36, 12, kTabStop},
    {-1, K::Label, "Float.V Point(V)", 423, 129, 110, 8, kLeft},
    {kIdFloatVoltage, K::Edit, "", 536, 127, 36, 12, kTabStop},
    {-1, K::Label, "OverLoad Protect(V)", 423, 150, 110, 8, kLeft},
    {kIdOverloadProtect, K::Edit, "", 536, 148, 36, 12, kTabStop},
    {-1, K::Label, "OverLoad Protect Recover(V)", 423, 171, 110, 8, kLeft},
    {kIdOverloadProtectRecover, K::Edit, "", 536, 169, 36, 12, kTabStop},
    {kIdSaveBattery, K::Button, "SAVE", 471, 206, 50, 16, kTabStop},

    // Solar
    {-1, K::Label, "Light- Control On (V)", 10, 248, 124, 8, kLeft},
    {kIdLightControlOn, K::Edit, "", 137, 246, 36, 12, kTabStop},
    {-1, K::Label, "Light- Control Off (V)", 10, 269, 124, 8, kLeft},
    {kIdLightControlOff, K::Edit, "", 137, 267, 36, 12, kTabStop},
    {-1, K::Label, "Charge Switch (On/Off ) ", 10, 290, 124, 8, kLeft},
    {kIdSolarCharge, K::DropDownList, SWITCH_ITEMS, 137, 288, 36, 40, kTabStop},
    {kIdSaveSolar, K::Button, "SAVE", 69, 312, 50, 16, kTabStop},

    // Battery level, commands, closing
    {kIdBatteryGauge, K::Custom, kBatteryGaugeClass, 213, 236, 53, 95},
    {kIdLevelLabel, K::Label, "100%", 275, 241, 19, 8, kLeft},
    {kIdClearTotalPower, K::Button, "Clear Total Power", 312, 276, 76, 22, kTabStop},
    {kIdOneKeyRecover, K::Button, "One Key Recover", 312, 310, 76, 22, kTabStop},
    {kIdAllSave, K::Button, "ALL SAVE", 448, 284, 56, 22, kTabStop},
    {kIdClose, K::Button, "CLOSE", 514, 283, 56, 22, kTabStop},
};

#undef SWITCH_ITEMS
#undef MODE_ITEMS

} // namespace

// 591 x 347 units holds the right edge of the Battery box at 580 and the bottom of the Solar box
// at 334. It is a popup with a 10-point font of the same face the dashboard form names.
const DialogTemplate kParamDialog2130{2130,   "Parameters Setting", 591, 347, "新宋体", 10,
                                      kPopup, kParamControls};

} // namespace ambrevo::res
