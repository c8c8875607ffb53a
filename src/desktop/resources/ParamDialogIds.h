#pragma once
// Control ids of the parameters dialog (2130), "Parameters Setting". Plain
// numbers, no Qt; the window hands them to the window-free parameters editor as
// kParamEditorControls, which maps its named fields, lists and buttons to them.
#include "core/params/ParamEditor.h"

namespace ambrevo::res {

// Edit boxes.
constexpr int kIdMagneticPoles = 1068;
constexpr int kIdMaxLimitVoltage = 1070;
constexpr int kIdPeakLimitRotate = 1072;
constexpr int kIdLightControlOn = 1074;
constexpr int kIdLightControlOff = 1076;
constexpr int kIdBatteryCapacity = 1078;
constexpr int kIdPeakLimitCurrent = 1081;
constexpr int kIdBoostStartVoltage = 1089;
constexpr int kIdAutoDumpTime = 1090;
constexpr int kIdOverloadProtect = 1091;
constexpr int kIdFloatVoltage = 1092;
constexpr int kIdFullVoltageRecover = 1093;
constexpr int kIdFullVoltage = 1094;
constexpr int kIdLowVoltageRecover = 1095;
constexpr int kIdLowVoltage = 1096;
constexpr int kIdOverloadProtectRecover = 1098;

// Drop-down lists.
constexpr int kIdManualBrake = 1069;
constexpr int kIdWindCharge = 1071;
constexpr int kIdMppt = 1073;
constexpr int kIdSolarCharge = 1075;
constexpr int kIdLoad1Mode = 1088;
constexpr int kIdLoad1Switch = 1086;
constexpr int kIdLoad1DelayOn = 1087;
constexpr int kIdLoad1DelayOff = 1080;
constexpr int kIdLoad2Mode = 1085;
constexpr int kIdLoad2Switch = 1082;
constexpr int kIdLoad2DelayOn = 1083;
constexpr int kIdLoad2DelayOff = 1084;

// Buttons.
constexpr int kIdSaveWind = 1203;
constexpr int kIdSaveLoad = 1204;
constexpr int kIdSaveBattery = 1205;
constexpr int kIdSaveSolar = 1206;
constexpr int kIdOneKeyRecover = 1207;
constexpr int kIdClearTotalPower = 1208;
constexpr int kIdAllSave = 1058;
constexpr int kIdClose = 2;

// The battery level.
constexpr int kIdBatteryGauge = 1079;
constexpr int kIdLevelLabel = 1077;

// The editor's named controls, as this dialog numbers them.
inline constexpr ParamControlIds kParamEditorControls = {
    // In ParamField order.
    {kIdMagneticPoles, kIdMaxLimitVoltage, kIdPeakLimitRotate, kIdLightControlOn, kIdLightControlOff,
     kIdBatteryCapacity, kIdPeakLimitCurrent, kIdBoostStartVoltage, kIdAutoDumpTime, kIdLowVoltage,
     kIdLowVoltageRecover, kIdOverloadProtect, kIdOverloadProtectRecover, kIdFullVoltage, kIdFloatVoltage,
     kIdFullVoltageRecover},
    // In ParamList order.
    {kIdManualBrake, kIdWindCharge, kIdMppt, kIdSolarCharge, kIdLoad1Mode, kIdLoad1Switch, kIdLoad1DelayOn,
     kIdLoad1DelayOff, kIdLoad2Mode, kIdLoad2Switch, kIdLoad2DelayOn, kIdLoad2DelayOff},
    // In kGroups order: wind, load, battery, solar.
    {kIdSaveWind, kIdSaveLoad, kIdSaveBattery, kIdSaveSolar},
    kIdAllSave,
    kIdOneKeyRecover,
    kIdClearTotalPower,
    kIdClose,
};

} // namespace ambrevo::res
