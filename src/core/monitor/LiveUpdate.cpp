#include "core/monitor/LiveUpdate.h"

#include <cmath>
#include <cstdio>

namespace ambrevo {

namespace {

// Each live block counts as 200 ms of its power: 0.01 W per product unit x 0.2 s / 3600 s/h.
constexpr double kEnergyPerProduct = 5.555555555555555e-7;

} // namespace

std::string FormatTenths(uint32_t tenths) {
    return std::to_string(tenths / 10) + '.' + char('0' + tenths % 10);
}

// A power is product x 0.01 W shown with one decimal. Printing the double would
// round exact binary ties to even and see e.g. 0.15 as just below half; working
// on the integer product rounds every decimal halfway case up, as intended.
std::string FormatHundredthsAsTenths(uint32_t hundredths) {
    return FormatTenths((hundredths + 5) / 10);
}

// The energy counters are doubles; x10 then round-half-away puts a value that
// is halfway in decimal terms (0.15, 0.25) on the upper side as well.
std::string FormatOneDecimal(double value) {
    const double tenths = std::round(value * 10.0);
    if (!(tenths >= 0) || tenths > 4e18) { // not expected: counters only grow from 0
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f", value);
        return buf;
    }
    const auto t = static_cast<unsigned long long>(tenths);
    return std::to_string(t / 10) + '.' + char('0' + t % 10);
}

std::optional<StateDisplay> StateFor(int code) {
    switch (code) {
    case 0:
        return StateDisplay{"NORMAL", {0, 205, 0}};
    case 1:
        return StateDisplay{"LOW", {205, 205, 0}};
    case 2:
        return StateDisplay{"FULL", {0, 205, 205}};
    case 3:
        return StateDisplay{"BRAKE", {255, 0, 0}};
    default:
        return std::nullopt; // 4..7 leave the label and lamp as they are
    }
}

Rgb OutputLampColour(int code) {
    switch (code & 3) {
    case 0:
        return {0, 0, 0};
    case 1:
        return {135, 0, 0};
    case 2:
        return {0, 205, 0};
    default:
        return {0, 0, 205};
    }
}

LiveUpdateResult LiveUpdate::Apply(std::span<const uint8_t, kLiveBlockSize> block, int64_t nowSeconds,
                                   bool storable, bool dialogVisible) {
    const LiveFields f = DecodeLiveBlock(block);
    const uint32_t vbat = uint32_t(f.vbat), isolar = uint32_t(f.isolar), iwind = uint32_t(f.iwind),
                   iout = uint32_t(f.iout);
    const uint32_t solarProduct = vbat * isolar;
    const uint32_t windProduct = vbat * iwind;
    const uint32_t batteryCurrent = isolar + iwind;
    const uint32_t batteryProduct = vbat * batteryCurrent;
    const uint32_t loadProduct = vbat * iout;

    solarEnergy_ += solarProduct * kEnergyPerProduct;
    windEnergy_ += windProduct * kEnergyPerProduct;
    batteryEnergy_ += batteryProduct * kEnergyPerProduct;
    loadEnergy_ += loadProduct * kEnergyPerProduct;
    if (batteryProduct >= loadProduct)
        batteryInEnergy_ += (batteryProduct - loadProduct) * kEnergyPerProduct;
    else
        batteryOutEnergy_ += (loadProduct - batteryProduct) * kEnergyPerProduct;

    LiveUpdateResult r;
    const std::string batteryVoltage = FormatTenths(vbat);
    r.labels = {{
        {LiveLabel::BatteryVoltage, batteryVoltage},
        {LiveLabel::LoadVoltage, batteryVoltage}, // the load hangs on the battery
        {LiveLabel::SolarCurrent, FormatTenths(isolar)},
        {LiveLabel::SolarVoltage, FormatTenths(uint32_t(f.vsolar))},
        {LiveLabel::SolarPower, FormatHundredthsAsTenths(solarProduct)},
        {LiveLabel::SolarEnergy, FormatOneDecimal(solarEnergy_)},
        {LiveLabel::WindCurrent, FormatTenths(iwind)},
        {LiveLabel::WindVoltage, FormatTenths(uint32_t(f.vwind))},
        {LiveLabel::WindPower, FormatHundredthsAsTenths(windProduct)},
        {LiveLabel::WindEnergy, FormatOneDecimal(windEnergy_)},
        {LiveLabel::BatteryCurrent, FormatTenths(batteryCurrent)},
        {LiveLabel::BatteryPower, FormatHundredthsAsTenths(batteryProduct)},
        {LiveLabel::BatteryEnergy, FormatOneDecimal(batteryEnergy_)},
        {LiveLabel::RotorSpeed, std::to_string(f.nrotate)},
        {LiveLabel::LoadCurrent, FormatTenths(iout)},
        {LiveLabel::LoadPower, FormatHundredthsAsTenths(loadProduct)},
        {LiveLabel::LoadEnergy, FormatOneDecimal(loadEnergy_)},
    }};

    if (++chartDivider_ >= 5) {
        chartDivider_ = 0;
        r.chart = ChartPoints{float(solarProduct * 0.01), float(f.vsolar * 0.1), float(windProduct * 0.01),
                              float(f.vwind * 0.1)};
    }

    r.state = StateFor(f.statecode);
    r.out1Colour = OutputLampColour(f.out1code);
    r.out2Colour = OutputLampColour(f.out2code);

    if (dialogVisible) {
        const int shown = f.batlevel > 100 ? 100 : f.batlevel;
        r.battery = BatteryDisplay{f.batlevel, std::to_string(shown) + "%"};
    }

    // One sample per second of the clock: only equality is tested here. Which
    // of them become rows (a second already in the file never does, whatever
    // the clock did) is the recorder's to decide, against the file.
    if (nowSeconds != lastSampleSecond_ && storable) {
        lastSampleSecond_ = nowSeconds;
        r.sample = LiveSample{nowSeconds, f.vbat, f.vsolar, f.isolar, f.vwind, f.iwind, f.nrotate, f.iout};
    }
    return r;
}

} // namespace ambrevo
