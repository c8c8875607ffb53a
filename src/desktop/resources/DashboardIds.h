#pragma once
#include "core/monitor/LiveUpdate.h"

// Control ids of the dashboard form (2101) that the program addresses by name.
// Plain numbers, no Qt: the dashboard maps the live update's named values to its labels with them.

namespace ambrevo::res {

constexpr int kIdHeading = 1001;

// The labels the live update rewrites on every block.
constexpr int kIdBatteryVoltage = 1008;
constexpr int kIdSolarVoltage = 1009;
constexpr int kIdWindVoltage = 1010;
constexpr int kIdBatteryCurrent = 1014;
constexpr int kIdSolarCurrent = 1015;
constexpr int kIdWindCurrent = 1016;
constexpr int kIdBatteryPower = 1020;
constexpr int kIdSolarPower = 1021;
constexpr int kIdWindPower = 1022;
constexpr int kIdBatteryEnergy = 1026;
constexpr int kIdSolarEnergy = 1027;
constexpr int kIdWindEnergy = 1028;
constexpr int kIdRotorSpeed = 1034;
constexpr int kIdLoadVoltage = 1037;
constexpr int kIdLoadCurrent = 1039;
constexpr int kIdLoadPower = 1041;
constexpr int kIdLoadEnergy = 1043;
constexpr int kIdStateText = 1032;

// The static controls that become other windows.
constexpr int kIdSolarPowerChart = 1075;
constexpr int kIdSolarVoltageChart = 1076;
constexpr int kIdStateLamp = 1078;
constexpr int kIdOutput1Lamp = 1079;
constexpr int kIdWindPowerChart = 1080;
constexpr int kIdWindVoltageChart = 1081;
constexpr int kIdOutput2Lamp = 1082;
constexpr int kIdLinkWindow = 1136;

// The styled labels run from the heading to the second output's number.
constexpr int kIdFirstStyledLabel = kIdHeading;
constexpr int kIdLastStyledLabel = 1048;

// The dashboard label that shows each of the live update's numbers.
constexpr int DashboardLabelId(LiveLabel label) {
    switch (label) {
    case LiveLabel::BatteryVoltage:
        return res::kIdBatteryVoltage;
    case LiveLabel::LoadVoltage:
        return res::kIdLoadVoltage;
    case LiveLabel::SolarCurrent:
        return res::kIdSolarCurrent;
    case LiveLabel::SolarVoltage:
        return res::kIdSolarVoltage;
    case LiveLabel::SolarPower:
        return res::kIdSolarPower;
    case LiveLabel::SolarEnergy:
        return res::kIdSolarEnergy;
    case LiveLabel::WindCurrent:
        return res::kIdWindCurrent;
    case LiveLabel::WindVoltage:
        return res::kIdWindVoltage;
    case LiveLabel::WindPower:
        return res::kIdWindPower;
    case LiveLabel::WindEnergy:
        return res::kIdWindEnergy;
    case LiveLabel::BatteryCurrent:
        return res::kIdBatteryCurrent;
    case LiveLabel::BatteryPower:
        return res::kIdBatteryPower;
    case LiveLabel::BatteryEnergy:
        return res::kIdBatteryEnergy;
    case LiveLabel::RotorSpeed:
        return res::kIdRotorSpeed;
    case LiveLabel::LoadCurrent:
        return res::kIdLoadCurrent;
    case LiveLabel::LoadPower:
        return res::kIdLoadPower;
    case LiveLabel::LoadEnergy:
        return res::kIdLoadEnergy;
    }
    return 0;
}

} // namespace ambrevo::res
