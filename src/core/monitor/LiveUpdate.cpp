#include "core/monitor/LiveUpdate.h"

#include <iterator>
#include <tuple>
#include <utility>

namespace ambrevo {

namespace {

// Each live block counts as 200 ms of its power: 0.01 W per product unit x 0.2 s / 3600 s/h.
constexpr double kEnergyPerProduct = 5.555555555555555e-7;

} // namespace

std::optional<StateDisplay> StateFor(int code) {
    static constexpr Rgb kLamps[] = {{0, 205, 0}, {205, 205, 0}, {0, 205, 205}, {255, 0, 0}};
    const char* word = StateWord(code);
    if (!word)
        return std::nullopt; // 4..7 leave the label and lamp as they are
    return StateDisplay{word, kLamps[code]};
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

// Which quantity each of the dashboard's numbers shows.
constexpr std::pair<LiveLabel, Field> kLabelFields[] = {
    {LiveLabel::BatteryVoltage, Field::BatteryVoltage},
    {LiveLabel::LoadVoltage, Field::BatteryVoltage}, // the load hangs on the battery
    {LiveLabel::SolarCurrent, Field::SolarCurrent},
    {LiveLabel::SolarVoltage, Field::SolarVoltage},
    {LiveLabel::SolarPower, Field::SolarPower},
    {LiveLabel::SolarEnergy, Field::SolarEnergy},
    {LiveLabel::WindCurrent, Field::WindCurrent},
    {LiveLabel::WindVoltage, Field::WindVoltage},
    {LiveLabel::WindPower, Field::WindPower},
    {LiveLabel::WindEnergy, Field::WindEnergy},
    {LiveLabel::BatteryCurrent, Field::ChargeCurrent}, // the battery row shows what charges it
    {LiveLabel::BatteryPower, Field::ChargePower},
    {LiveLabel::BatteryEnergy, Field::ChargeEnergy},
    {LiveLabel::RotorSpeed, Field::RotorSpeed},
    {LiveLabel::LoadCurrent, Field::LoadCurrent},
    {LiveLabel::LoadPower, Field::LoadPower},
    {LiveLabel::LoadEnergy, Field::LoadEnergy},
};
static_assert(std::size(kLabelFields) == std::tuple_size_v<decltype(LiveUpdateResult::labels)>);

LiveUpdateResult LiveUpdate::Apply(std::span<const uint8_t, kLiveBlockSize> block, int64_t nowSeconds,
                                   bool storable, bool dialogVisible, std::optional<int64_t> answeredMs) {
    const LiveFields f = DecodeLiveBlock(block);
    LiveUpdateResult r;
    // The block's one reading; its powers feed the run's counters, which it then carries.
    r.reading = MakeReading(f, nowSeconds, answeredMs ? *answeredMs : nowSeconds * 1000, nullptr);
    const Reading& now = r.reading;
    const int64_t solar = now.Count(Field::SolarPower), wind = now.Count(Field::WindPower),
                  charge = now.Count(Field::ChargePower), load = now.Count(Field::LoadPower),
                  balance = now.Count(Field::BatteryPower);
    energy_.solar += double(solar) * kEnergyPerProduct;
    energy_.wind += double(wind) * kEnergyPerProduct;
    energy_.charge += double(charge) * kEnergyPerProduct;
    energy_.load += double(load) * kEnergyPerProduct;
    if (balance >= 0)
        energy_.batteryIn += double(balance) * kEnergyPerProduct;
    else
        energy_.batteryOut += double(-balance) * kEnergyPerProduct;
    r.reading.SetEnergy(energy_);
    for (size_t i = 0; i < r.labels.size(); ++i)
        r.labels[i] = {kLabelFields[i].first, ShownText(r.reading, kLabelFields[i].second)};

    if (++chartDivider_ >= 5) {
        chartDivider_ = 0;
        r.chart = ChartPoints{float(r.reading.Value(Field::SolarPower)), float(r.reading.Value(Field::SolarVoltage)),
                              float(r.reading.Value(Field::WindPower)), float(r.reading.Value(Field::WindVoltage))};
    }
    r.state = StateFor(f.statecode);
    r.out1Colour = OutputLampColour(f.out1code);
    r.out2Colour = OutputLampColour(f.out2code);

    if (dialogVisible) {
        r.battery = BatteryDisplay{f.batlevel, ShownText(r.reading, Field::BatteryLevel) + "%"};
    }

    // One sample per second of the clock: only equality is tested here. Which
    // of them become rows (a second already in the file never does, whatever
    // the clock did) is the recorder's to decide, against the file.
    if (nowSeconds != lastSampleSecond_ && storable) {
        lastSampleSecond_ = nowSeconds;
        r.sample = SampleOf(r.reading);
    }
    return r;
}

} // namespace ambrevo
