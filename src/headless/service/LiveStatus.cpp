/*
 * Formats one Reading three ways: JSON from ReadingJson with a newline, a table of rows, and a
 * one-line summary. Both text forms build a Shown per field, pairing ShownText with the unit from
 * Spec, and pour them into a fixed buffer with snprintf.
 */
#include "headless/service/LiveStatus.h"

#include <cstdio>

namespace ambrevo::service {

namespace {

// A field as shown, with its unit from the table.
struct Shown {
    // Owned strings, so the c_str pointers handed to snprintf stay valid until the function
    // returns.
    std::string text, unit;
    Shown(const Reading& r, Field f) : text(ShownText(r, f)), unit(Spec(f).unit) {}
};

} // namespace

std::string LiveStatusJson(const Reading& r) {
    // Adds the newline that ends the object's line.
    return ReadingJson(r) + "\n";
}

std::string LiveStatusText(const Reading& r) {
    using F = Field;
    // The battery row shows what charges it, as the dashboard's does.
    const Shown vbat(r, F::BatteryVoltage), charge(r, F::ChargeCurrent), chargePower(r, F::ChargePower);
    const Shown vsolar(r, F::SolarVoltage), isolar(r, F::SolarCurrent), psolar(r, F::SolarPower);
    const Shown vwind(r, F::WindVoltage), iwind(r, F::WindCurrent), pwind(r, F::WindPower), rotor(r, F::RotorSpeed);
    const Shown iout(r, F::LoadCurrent), pload(r, F::LoadPower), level(r, F::BatteryLevel);
    // snprintf never writes past sizeof text; a longer text is cut off and still terminated.
    char text[640];
    // The Load row repeats the battery voltage, and the Battery level row puts level and unit
    // together with no space between them.
    std::snprintf(text, sizeof text,
                  "Battery %7s %s %7s %s %9s %s\n"
                  "Solar   %7s %s %7s %s %9s %s\n"
                  "Wind    %7s %s %7s %s %9s %s   Wind Rotate Speed %s %s\n"
                  "Load    %7s %s %7s %s %9s %s\n"
                  "State   %s\n"
                  "Output  1 %s, 2 %s\n"
                  "Battery level %s%s\n",
                  vbat.text.c_str(), vbat.unit.c_str(), charge.text.c_str(), charge.unit.c_str(),
                  chargePower.text.c_str(), chargePower.unit.c_str(), vsolar.text.c_str(), vsolar.unit.c_str(),
                  isolar.text.c_str(), isolar.unit.c_str(), psolar.text.c_str(), psolar.unit.c_str(),
                  vwind.text.c_str(), vwind.unit.c_str(), iwind.text.c_str(), iwind.unit.c_str(),
                  pwind.text.c_str(), pwind.unit.c_str(), rotor.text.c_str(), rotor.unit.c_str(),
                  vbat.text.c_str(), vbat.unit.c_str(), iout.text.c_str(), iout.unit.c_str(), pload.text.c_str(),
                  pload.unit.c_str(), ShownText(r, F::State).c_str(), ShownText(r, F::Output1).c_str(),
                  ShownText(r, F::Output2).c_str(), level.text.c_str(), level.unit.c_str());
    // Copies up to the terminating zero, so a truncated text comes back cut short.
    return text;
}

std::string LiveStatusLine(const Reading& r) {
    using F = Field;
    // Unlike the table, the line puts the battery level beside the voltage and leaves out the
    // charge current and power.
    const Shown vbat(r, F::BatteryVoltage), level(r, F::BatteryLevel);
    const Shown vsolar(r, F::SolarVoltage), isolar(r, F::SolarCurrent), psolar(r, F::SolarPower);
    const Shown vwind(r, F::WindVoltage), iwind(r, F::WindCurrent), pwind(r, F::WindPower), rotor(r, F::RotorSpeed);
    const Shown iout(r, F::LoadCurrent), pload(r, F::LoadPower);
    // 480 bytes bound the line; snprintf cuts off a longer one.
    char text[480];
    // Two spaces separate the groups; the state comes next-to-last and the two outputs last, as
    // out 1/2.
    std::snprintf(text, sizeof text,
                  "battery %s %s %s%s  solar %s %s %s %s %s %s  wind %s %s %s %s %s %s %s %s  load %s %s %s %s  %s  "
                  "out %s/%s\n",
                  vbat.text.c_str(), vbat.unit.c_str(), level.text.c_str(), level.unit.c_str(), vsolar.text.c_str(),
                  vsolar.unit.c_str(), isolar.text.c_str(), isolar.unit.c_str(), psolar.text.c_str(),
                  psolar.unit.c_str(), vwind.text.c_str(), vwind.unit.c_str(), iwind.text.c_str(), iwind.unit.c_str(),
                  pwind.text.c_str(), pwind.unit.c_str(), rotor.text.c_str(), rotor.unit.c_str(), iout.text.c_str(),
                  iout.unit.c_str(), pload.text.c_str(), pload.unit.c_str(), ShownText(r, F::State).c_str(),
                  ShownText(r, F::Output1).c_str(), ShownText(r, F::Output2).c_str());
    return text;
}

} // namespace ambrevo::service
