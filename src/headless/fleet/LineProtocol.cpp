#include "headless/fleet/LineProtocol.h"

#include "headless/service/LiveStatus.h"

#include <cstdint>

namespace ambrevo::fleet {

namespace {

// The stored columns hold 16-bit device words; the store writes them unsigned.
uint32_t Word(int v) {
    return uint32_t(uint16_t(v));
}

} // namespace

std::string LineProtocolLine(const LiveSample& r, std::string_view device) {
    using service::ExactDecimal;
    const uint32_t vbat = Word(r.vbat);
    std::string line = "ambrevo,device=";
    line += device;
    line += ' ';
    bool first = true;
    auto field = [&](const char* key, const std::string& value) {
        if (!first)
            line += ',';
        first = false;
        line += key;
        line += '=';
        line += value;
    };
    field("battery_voltage_v", ExactDecimal(vbat, 1));
    field("solar_voltage_v", ExactDecimal(Word(r.vsolar), 1));
    field("solar_current_a", ExactDecimal(Word(r.isolar), 1));
    field("solar_power_w", ExactDecimal(vbat * Word(r.isolar), 2));
    field("wind_voltage_v", ExactDecimal(Word(r.vwind), 1));
    field("wind_current_a", ExactDecimal(Word(r.iwind), 1));
    field("wind_power_w", ExactDecimal(vbat * Word(r.iwind), 2));
    field("load_current_a", ExactDecimal(Word(r.iout), 1));
    field("load_power_w", ExactDecimal(vbat * Word(r.iout), 2));
    field("rotor_speed_rpm", std::to_string(Word(r.nrotate)));
    line += ' ';
    line += std::to_string(r.realTime);
    line += "000000000\n";
    return line;
}

} // namespace ambrevo::fleet
