#pragma once
// The dialog templates of the shell, the dashboard form and the port dialog.
// Dialogs of other parts add their own tables beside these (see DialogTemplate.h).
#include "resources/DialogTemplate.h"

namespace ambrevo::res {

extern const DialogTemplate kAboutBox2100;      // "About ..." box
extern const DialogTemplate kDashboardForm2101; // the dashboard form
extern const DialogTemplate kPortDialog2134;    // "SerialPort Setting"

// Control ids of the dashboard form that the program addresses by name.
constexpr int kIdHeading = 1001;
constexpr int kIdStateText = 1032;
constexpr int kIdSolarPowerChart = 1075;
constexpr int kIdSolarVoltageChart = 1076;
constexpr int kIdStateLamp = 1078;
constexpr int kIdOutput1Lamp = 1079;
constexpr int kIdWindPowerChart = 1080;
constexpr int kIdWindVoltageChart = 1081;
constexpr int kIdOutput2Lamp = 1082;
constexpr int kIdLinkWindow = 1136;

// Control ids of the port dialog.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdPortList = 1055;
constexpr int kIdBaudList = 1056;

} // namespace ambrevo::res
