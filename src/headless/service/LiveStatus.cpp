#include "headless/service/LiveStatus.h"

#include "core/monitor/LiveUpdate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace ambrevo::service {

std::string ExactDecimal(uint32_t count, int decimals) {
    const uint32_t scale = decimals == 2 ? 100 : 10;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%0*u", count / scale, decimals, count % scale);
    return buf;
}

namespace {

struct Products {
    uint32_t solar, wind, battery, load, batteryCurrent;
    explicit Products(const LiveFields& f)
        : solar(uint32_t(f.vbat) * uint32_t(f.isolar)), wind(uint32_t(f.vbat) * uint32_t(f.iwind)),
          battery(uint32_t(f.vbat) * uint32_t(f.isolar + f.iwind)), load(uint32_t(f.vbat) * uint32_t(f.iout)),
          batteryCurrent(uint32_t(f.isolar + f.iwind)) {}
};

std::string StateText(int code) {
    const auto state = StateFor(code);
    return state ? state->text : "code " + std::to_string(code);
}

int ShownLevel(int batlevel) {
    return std::clamp(batlevel, 0, 100);
}

} // namespace

std::string LiveStatusJson(const LiveFields& f) {
    const Products p(f);
    const auto state = StateFor(f.statecode);
    std::string j = "{";
    auto add = [&](const char* key, const std::string& value) {
        if (j.size() > 1)
            j += ", ";
        j += '"';
        j += key;
        j += "\": ";
        j += value;
    };
    add("battery_voltage_v", ExactDecimal(uint32_t(f.vbat), 1));
    add("solar_voltage_v", ExactDecimal(uint32_t(f.vsolar), 1));
    add("solar_current_a", ExactDecimal(uint32_t(f.isolar), 1));
    add("solar_power_w", ExactDecimal(p.solar, 2));
    add("wind_voltage_v", ExactDecimal(uint32_t(f.vwind), 1));
    add("wind_current_a", ExactDecimal(uint32_t(f.iwind), 1));
    add("wind_power_w", ExactDecimal(p.wind, 2));
    add("load_current_a", ExactDecimal(uint32_t(f.iout), 1));
    add("load_power_w", ExactDecimal(p.load, 2));
    add("rotor_speed_rpm", std::to_string(f.nrotate));
    add("state", state ? '"' + state->text + '"' : "null");
    add("output1_on", OutputOn(f.out1code) ? "true" : "false");
    add("output2_on", OutputOn(f.out2code) ? "true" : "false");
    add("battery_level_pct", std::to_string(ShownLevel(f.batlevel)));
    std::string raw = "{";
    for (const auto& [key, value] : {std::pair<const char*, int>{"vbat", f.vbat},
                                     {"vsolar", f.vsolar},
                                     {"isolar", f.isolar},
                                     {"vwind", f.vwind},
                                     {"iwind", f.iwind},
                                     {"nrotate", f.nrotate},
                                     {"iout", f.iout},
                                     {"statecode", f.statecode},
                                     {"out1code", f.out1code},
                                     {"out2code", f.out2code},
                                     {"batlevel", f.batlevel},
                                     {"boostcode", f.boostcode},
                                     {"dumpflag", f.dumpflag}}) {
        if (raw.size() > 1)
            raw += ", ";
        raw += '"' + std::string(key) + "\": " + std::to_string(value);
    }
    add("raw", raw + "}");
    return j + "}\n";
}

std::string LiveStatusText(const LiveFields& f) {
    const Products p(f);
    char text[512];
    std::snprintf(text, sizeof text,
                  "Battery %7s V %7s A %9s W\n"
                  "Solar   %7s V %7s A %9s W\n"
                  "Wind    %7s V %7s A %9s W   Wind Rotate Speed %d r/min\n"
                  "Load    %7s V %7s A %9s W\n"
                  "State   %s\n"
                  "Output  1 %s, 2 %s\n"
                  "Battery level %d%%\n",
                  FormatTenths(uint32_t(f.vbat)).c_str(), FormatTenths(p.batteryCurrent).c_str(),
                  FormatHundredthsAsTenths(p.battery).c_str(), FormatTenths(uint32_t(f.vsolar)).c_str(),
                  FormatTenths(uint32_t(f.isolar)).c_str(), FormatHundredthsAsTenths(p.solar).c_str(),
                  FormatTenths(uint32_t(f.vwind)).c_str(), FormatTenths(uint32_t(f.iwind)).c_str(),
                  FormatHundredthsAsTenths(p.wind).c_str(), f.nrotate, FormatTenths(uint32_t(f.vbat)).c_str(),
                  FormatTenths(uint32_t(f.iout)).c_str(), FormatHundredthsAsTenths(p.load).c_str(),
                  StateText(f.statecode).c_str(), OutputOn(f.out1code) ? "on" : "off",
                  OutputOn(f.out2code) ? "on" : "off", ShownLevel(f.batlevel));
    return text;
}

std::string LiveStatusLine(const LiveFields& f) {
    const Products p(f);
    char text[320];
    std::snprintf(
        text, sizeof text,
        "battery %s V %d%%  solar %s V %s A %s W  wind %s V %s A %s W %d r/min  load %s A %s W  %s  "
        "out %s/%s\n",
        FormatTenths(uint32_t(f.vbat)).c_str(), ShownLevel(f.batlevel),
        FormatTenths(uint32_t(f.vsolar)).c_str(), FormatTenths(uint32_t(f.isolar)).c_str(),
        FormatHundredthsAsTenths(p.solar).c_str(), FormatTenths(uint32_t(f.vwind)).c_str(),
        FormatTenths(uint32_t(f.iwind)).c_str(), FormatHundredthsAsTenths(p.wind).c_str(), f.nrotate,
        FormatTenths(uint32_t(f.iout)).c_str(), FormatHundredthsAsTenths(p.load).c_str(),
        StateText(f.statecode).c_str(), OutputOn(f.out1code) ? "on" : "off",
        OutputOn(f.out2code) ? "on" : "off");
    return text;
}

} // namespace ambrevo::service
