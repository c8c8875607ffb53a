#pragma once
#include "common/LiveSample.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ambrevo {

constexpr int kLiveBlockSize = 14;

// The fields of the live block (block 10), as the controller packs them:
// three 16-bit words and two unaligned 32-bit words, all little-endian.
struct LiveFields {
    int vbat = 0;      // 0.1 V
    int out1code = 0;  // load output 1 status, 0..3
    int vsolar = 0;    // 0.1 V
    int out2code = 0;  // load output 2 status, 0..3
    int vwind = 0;     // 0.1 V
    int boostcode = 0; // read by the parameters dialog when it opens
    int iwind = 0;     // 0.1 A
    int iout = 0;      // 0.1 A
    int nrotate = 0;   // r/min
    int isolar = 0;    // 0.1 A
    int batlevel = 0;  // percent, 0..127 (not clamped here)
    int statecode = 0; // 0..7
    int dumpflag = 0;  // read by the parameters dialog when it opens
};

LiveFields DecodeLiveBlock(const uint8_t (&block)[kLiveBlockSize]);

// Control ids of the dashboard form that the live update writes to.
namespace live_ids {
constexpr int kBatteryVoltage = 1008, kLoadVoltage = 1037, kSolarCurrent = 1015, kSolarVoltage = 1009,
              kSolarPower = 1021, kSolarEnergy = 1027, kWindCurrent = 1016, kWindVoltage = 1010,
              kWindPower = 1022, kWindEnergy = 1028, kBatteryCurrent = 1014, kBatteryPower = 1020,
              kBatteryEnergy = 1026, kRotorSpeed = 1034, kLoadCurrent = 1039, kLoadPower = 1041,
              kLoadEnergy = 1043;
constexpr int kStateText = 1032, kStateLamp = 1078, kOut1Lamp = 1079, kOut2Lamp = 1082;
constexpr int kSolarPowerChart = 1075, kSolarVoltageChart = 1076, kWindPowerChart = 1080,
              kWindVoltageChart = 1081;
constexpr int kBatteryLevelLabel = 1077; // on the parameters dialog
} // namespace live_ids

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct LabelText {
    int controlId = 0;
    std::string text;
    bool operator==(const LabelText&) const = default;
};

// One point for each of the four strip charts, in the order they are fed.
struct ChartPoints {
    float solarPower = 0;   // chart 1075, W
    float solarVoltage = 0; // chart 1076, V
    float windPower = 0;    // chart 1080, W
    float windVoltage = 0;  // chart 1081, V
};

// New text for label 1032 and colour for lamp 1078 (the lamp is also switched on).
struct StateDisplay {
    std::string text;
    Rgb lampColour;
};

// What the parameters dialog shows of the battery while it is visible.
struct BatteryDisplay {
    int level = 0;         // stored level and gauge value: batlevel as sent (the gauge clamps)
    std::string labelText; // label 1077: batlevel clamped to 0..100, with "%"
};

// Everything one live block changes, in the order the view applies it.
struct LiveUpdateResult {
    std::array<LabelText, 17> labels;      // every label rewritten on every block
    std::optional<ChartPoints> chart;      // every fifth block
    std::optional<StateDisplay> state;     // none for state codes 4..7: keep what is shown
    Rgb out1Colour;                        // lamp 1079 colour only, on/off untouched
    Rgb out2Colour;                        // lamp 1082
    std::optional<BatteryDisplay> battery; // only when the parameters dialog is visible
    std::optional<LiveSample> sample;      // at most one per second, only from a storable block
};

// The live update: turns each live block into what the dashboard shows and
// what the store keeps. Keeps the four energy counters, the chart divider and
// the second of the last sample handed out for the whole run.
class LiveUpdate {
public:
    // storable: the block may become a sample. A block that the latest answer
    // filled only in part mixes new and old bytes: it is shown, but a
    // measurement that never happened must not enter the history, and the
    // second stays open for the next whole block.
    LiveUpdateResult Apply(const uint8_t (&block)[kLiveBlockSize], int64_t nowSeconds, bool storable,
                           bool dialogVisible);

    double SolarEnergy() const { return solarEnergy_; }
    double WindEnergy() const { return windEnergy_; }
    double BatteryEnergy() const { return batteryEnergy_; }
    double LoadEnergy() const { return loadEnergy_; }

private:
    double solarEnergy_ = 0, windEnergy_ = 0, batteryEnergy_ = 0, loadEnergy_ = 0; // W.h
    int chartDivider_ = 0;
    int64_t lastSampleSecond_ = 0;
};

// One-decimal texts that round a decimal halfway value upwards ("1.25" -> "1.3").
std::string FormatTenths(uint32_t tenths);                 // 125 -> "12.5"
std::string FormatHundredthsAsTenths(uint32_t hundredths); // 125 -> "1.3"
std::string FormatOneDecimal(double value);                // energies

Rgb OutputLampColour(int code);

} // namespace ambrevo
