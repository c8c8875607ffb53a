/*
 * Defines three dialog templates as static data: the about box, the dashboard form and the serial
 * port dialog. Each is a control table in an anonymous namespace plus a DialogTemplate giving its
 * id, title, size in dialog units, font and window style. The control ids come from DashboardIds.h
 * and PortDialogIds.h, so code that looks up controls by id meets the same numbers.
 */
#include "desktop/resources/Templates.h"

#include "AmbrevoVersion.h"

namespace ambrevo::res {

namespace {

using K = ControlKind;

// The version line joins AMBREVO_VERSION to its neighbours by literal concatenation, so that macro
// must expand to a string literal. The OK button uses id 1, the same value as kIdOk.
const ControlTemplate kAboutControls[] = {
    {-1, K::Icon, "2128", 17, 44, 20, 20},
    {-1, K::Label, "Selvaro Version 3.1", 58, 34, 232, 14, kLeft},
    {1, K::DefaultButton, "OK", 122, 136, 50, 14, kTabStop},
    // The lines a shipper fills in: who ships the program and where it lives.
    {-1, K::Label, "Ambrevo, a desktop monitor for wind/solar charge controllers", 58, 16, 232, 14, kLeft},
    {-1, K::Label, "Licence: as stated in the Ambrevo repository.",
     58, 52, 232, 18, kLeft},
    {-1, K::Label, "Source: the Ambrevo git repository", 58, 77, 232, 14, kLeft},
    {-1, K::Label, "Problems and questions: the project's issue tracker", 58, 93, 232, 14, kLeft},
    {-1, K::Label, "Ambrevo " AMBREVO_VERSION ", built with Qt 6 and SQLite 3", 58, 110, 232, 14, kLeft},
};

// The readouts form a grid. The battery, solar, wind and load rows sit at y 283, 304, 325 and 347,
// and the value labels at x 100, 202, 304 and 406, 102 apart. Each unit label sits 66 units after
// its value, e.g. 100 + 66 = 166 for V. Values start as "0.0" and the rotor speed as "0". The
// numbered plain labels fall within 1002..1047, inside the range DashboardLabelStyle styles. The
// link window starts hidden.
const ControlTemplate kFormControls[] = {
    {kIdHeading, K::Label, "Ambrevo", 7, 0, 632, 20},
    {-1, K::GroupBox, "Solar", 7, 22, 304, 246},
    {-1, K::GroupBox, "Wind", 328, 22, 304, 246},
    {1002, K::Label, "P-T figure", 89, 29, 101, 16},
    {1045, K::Label, "P-T figure", 448, 29, 101, 16},
    {kIdSolarPowerChart, K::Custom, "Static", 7, 45, 296, 100, kRaised},
    {kIdWindPowerChart, K::Custom, "Static", 336, 45, 296, 100, kRaised},
    {1003, K::Label, "U-T figure", 89, 147, 101, 16},
    {1004, K::Label, "U-T figure", 448, 147, 101, 16},
    {kIdSolarVoltageChart, K::Custom, "Static", 7, 164, 296, 100, kRaised},
    {kIdWindVoltageChart, K::Custom, "Static", 336, 164, 296, 100, kRaised},
    {kIdLinkWindow, K::Custom, "communicate", 158, 272, 45, 8, kLeft | kHidden},
    {1005, K::Label, "Battery ", 7, 283, 83, 19, kSunken},
    {kIdBatteryVoltage, K::Label, "0.0", 100, 283, 61, 19, kSunken},
    {1017, K::Label, "V", 166, 286, 17, 15},
    {kIdBatteryCurrent, K::Label, "0.0", 202, 283, 61, 19, kSunken},
    {1011, K::Label, "A", 269, 285, 17, 15},
    {kIdBatteryPower, K::Label, "0.0", 304, 283, 61, 19, kSunken},
    {1023, K::Label, "W", 370, 286, 17, 14},
    {kIdBatteryEnergy, K::Label, "0.0", 406, 283, 61, 19, kSunken},
    {1029, K::Label, "W.h", 472, 286, 22, 17},
    {kIdStateText, K::Label, "Normal", 503, 285, 61, 15},
    {kIdStateLamp, K::Custom, "LED", 576, 287, 16, 12, kLeft},
    {1006, K::Label, "Solar", 7, 304, 83, 19, kSunken},
    {kIdSolarVoltage, K::Label, "0.0", 100, 304, 61, 19, kSunken},
    {1018, K::Label, "V", 166, 307, 17, 15},
    {kIdSolarCurrent, K::Label, "0.0", 202, 304, 61, 19, kSunken},
    {1012, K::Label, "A", 269, 307, 17, 15},
    {kIdSolarPower, K::Label, "0.0", 304, 304, 61, 19, kSunken},
    {1024, K::Label, "W", 370, 307, 17, 14},
    {kIdSolarEnergy, K::Label, "0.0", 406, 304, 61, 19, kSunken},
    {1030, K::Label, "W.h", 472, 307, 22, 15},
    {1033, K::Label, "Wind Rotate Speed", 498, 304, 137, 19, kSunken},
    {1007, K::Label, "Wind", 7, 325, 83, 19, kSunken},
    {kIdWindVoltage, K::Label, "0.0", 100, 325, 61, 19, kSunken},
    {1019, K::Label, "V", 166, 328, 17, 13},
    {kIdWindCurrent, K::Label, "0.0", 202, 325, 61, 19, kSunken},
    {1013, K::Label, "A", 269, 327, 17, 14},
    {kIdWindPower, K::Label, "0.0", 304, 325, 61, 19, kSunken},
    {1025, K::Label, "W", 370, 328, 17, 14},
    {kIdWindEnergy, K::Label, "0.0", 406, 325, 61, 19, kSunken},
    {1031, K::Label, "W.h", 472, 328, 22, 13},
    {kIdRotorSpeed, K::Label, "0", 498, 325, 66, 19, kSunken},
    {1035, K::Label, "r/min", 562, 326, 40, 14},
    {1036, K::Label, "Load", 7, 347, 83, 19, kSunken},
    {kIdLoadVoltage, K::Label, "0.0", 100, 347, 61, 19, kSunken},
    {1038, K::Label, "V", 166, 350, 17, 13},
    {kIdLoadCurrent, K::Label, "0.0", 202, 347, 61, 19, kSunken},
    {1040, K::Label, "A", 269, 349, 17, 14},
    {kIdLoadPower, K::Label, "0.0", 304, 347, 61, 19, kSunken},
    {1042, K::Label, "W", 370, 350, 17, 14},
    {kIdLoadEnergy, K::Label, "0.0", 406, 347, 61, 19, kSunken},
    {1044, K::Label, "W.h", 472, 350, 22, 13},
    {1046, K::Label, "Output:", 498, 350, 59, 12},
    {1047, K::Label, "1", 567, 350, 8, 12, kLeft},
    {kIdOutput1Lamp, K::Custom, "LED", 581, 351, 16, 12, kLeft},
    {kIdLastStyledLabel, K::Label, "2", 603, 350, 8, 12, kLeft},
    {kIdOutput2Lamp, K::Custom, "LED", 617, 351, 16, 12, kLeft},
};

// The port list starts empty and sorted, so entries added to it later appear in order. The baud
// list offers three rates, one per newline-separated item.
const ControlTemplate kPortControls[] = {
    {kIdOk, K::DefaultButton, "OK", 8, 43, 35, 12, kTabStop},
    {kIdCancel, K::Button, "CANCEL", 68, 43, 36, 12, kTabStop},
    {kIdPortList, K::DropDownList, "", 57, 7, 48, 30, kSorted | kTabStop},
    {kIdBaudList, K::DropDownList, "9600\n19200\n57600", 57, 23, 48, 30, kTabStop},
    {-1, K::Label, "Serial Port:", 8, 9, 40, 8, kLeft},
    {-1, K::Label, "Baud Rate:", 8, 25, 40, 8, kLeft},
};

} // namespace

// A 303 x 158 popup in a 9-point font.
const DialogTemplate kAboutBox2100{2100, "About Selvaro", 303, 158, "宋体", 9, kPopup, kAboutControls};
// No title and child style, so the form is laid out inside another window. Its 646 units of width
// cover the widest control, the heading, which ends at 7 + 632 = 639.
const DialogTemplate kDashboardForm2101{2101, "", 646, 380, "新宋体", 9, kChild, kFormControls};
// 112 x 62 units; the buttons at y 43..55 sit below the two lists.
const DialogTemplate kPortDialog2134{2134,   "SerialPort Setting", 112, 62, "System", 10,
                                     kPopup, kPortControls};

} // namespace ambrevo::res
