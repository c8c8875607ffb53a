#pragma once
#include "core/common/DeviceBlocks.h"
#include "core/common/LiveSample.h"
#include "core/reading/Reading.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ambrevo {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The dashboard's numbers that every live block rewrites, by what they show; the dashboard maps each
// to its label.
enum class LiveLabel {
    BatteryVoltage,
    LoadVoltage,
    SolarCurrent,
    SolarVoltage,
    SolarPower,
    SolarEnergy,
    WindCurrent,
    WindVoltage,
    WindPower,
    WindEnergy,
    BatteryCurrent,
    BatteryPower,
    BatteryEnergy,
    RotorSpeed,
    LoadCurrent,
    LoadPower,
    LoadEnergy,
};

struct LabelText {
    LiveLabel label = LiveLabel::BatteryVoltage;
    std::string text;
    bool operator==(const LabelText&) const = default;
};

// One point for each of the four strip charts, in the order they are fed.
struct ChartPoints {
    float solarPower = 0;   // solar power chart, W
    float solarVoltage = 0; // solar voltage chart, V
    float windPower = 0;    // wind power chart, W
    float windVoltage = 0;  // wind voltage chart, V
};

// New text for the state label and colour for the state lamp (the lamp is also switched on).
struct StateDisplay {
    std::string text;
    Rgb lampColour;
};

// What the parameters dialog shows of the battery while it is visible.
struct BatteryDisplay {
    int level = 0;         // stored level and gauge value: batlevel as sent (the gauge clamps)
    std::string labelText; // the level label: batlevel clamped to 0..100, with "%"
};

// Everything one live block changes, in the order the view applies it.
struct LiveUpdateResult {
    std::array<LabelText, 17> labels;      // every label rewritten on every block
    std::optional<ChartPoints> chart;      // every fifth block
    std::optional<StateDisplay> state;     // none for state codes 4..7: keep what is shown
    Rgb out1Colour;                        // output 1 lamp: colour only, on/off untouched
    Rgb out2Colour;                        // output 2 lamp
    std::optional<BatteryDisplay> battery; // only when the parameters dialog is visible
    std::optional<LiveSample> sample;      // at most one per second, only from a storable block
    Reading reading;                       // the block's reading, with the run's energy counters after it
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
    // answeredMs: when the answer came in, ms since 1970; by default the start of nowSeconds.
    LiveUpdateResult Apply(std::span<const uint8_t, kLiveBlockSize> block, int64_t nowSeconds, bool storable,
                           bool dialogVisible, std::optional<int64_t> answeredMs = std::nullopt);

    // The run's counters. The battery's own balance (batteryIn, batteryOut), for outputs that want it as
    // two meters (the dashboard shows neither): the charge less the load of each block, added to the
    // first while positive and to the second while negative, so In - Out = Solar + Wind - Load.
    const EnergyTotals& Energy() const { return energy_; }

private:
    EnergyTotals energy_; // W.h
    int chartDivider_ = 0;
    int64_t lastSampleSecond_ = 0;
};

// The state label's text and lamp colour for a state code; none for 4..7.
std::optional<StateDisplay> StateFor(int code);
Rgb OutputLampColour(int code);

} // namespace ambrevo
