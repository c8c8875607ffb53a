/*
 * Builds Readings and writes them out. MakeReading takes a controller answer and, optionally,
 * energy totals, while ReadingFromRow rebuilds a reading from a stored row's seven measured words;
 * both derive the measured counts through SetMeasures. A present bit marks each field that was
 * set. ValueJson, ShownText and ReadingJson take a field's kind and decimals from its FieldSpec to
 * print it.
 */
#include "core/reading/Reading.h"

#include "core/common/IsoTime.h"
#include "core/common/JsonString.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ambrevo {

namespace {

// The stored columns hold 16-bit device words; the store writes them unsigned.
int Word(int v) {
    // Keeps the low 16 bits as an unsigned value, so -1 becomes 65535 and 70000 becomes 4464.
    return int(uint16_t(v));
}

int64_t Pow10(int n) {
    int64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// The counts every reading has, from the seven measured fields.
void SetMeasures(std::bitset<kReadingFieldCount>& present, std::array<int64_t, kReadingFieldCount>& c, const LiveFields& f) {
    // vbat is int64_t, so each product is taken in 64 bits. Volts and amps are counted in tenths,
    // so a product is in hundredths, matching the powers' two decimals: vbat 125 (12.5 V) times
    // isolar 34 (3.4 A) is 4250, or 42.50 W. net is signed and goes negative when the load exceeds
    // the charge.
    const int64_t vbat = f.vbat, charge = int64_t(f.isolar) + f.iwind, net = charge - f.iout;
    auto set = [&](Field field, int64_t count) {
        present.set(size_t(field));
        c[size_t(field)] = count;
    };
    set(Field::BatteryVoltage, vbat);
    set(Field::SolarVoltage, f.vsolar);
    set(Field::SolarCurrent, f.isolar);
    set(Field::SolarPower, vbat * f.isolar);
    set(Field::WindVoltage, f.vwind);
    set(Field::WindCurrent, f.iwind);
    set(Field::WindPower, vbat * f.iwind);
    set(Field::LoadCurrent, f.iout);
    set(Field::LoadPower, vbat * f.iout);
    set(Field::RotorSpeed, f.nrotate);
    set(Field::ChargeCurrent, charge);
    set(Field::ChargePower, vbat * charge);
    set(Field::BatteryCurrent, net);
    set(Field::BatteryPower, vbat * net);
}

} // namespace

// An energy comes from energy_ as stored, a switch as 1 or 0 and the state as its raw code; only a
// Measure is scaled.
double Reading::Value(Field f) const {
    const FieldSpec& s = Spec(f);
    if (s.kind == ValueKind::Energy)
        return Energy(f);
    if (s.kind == ValueKind::Switch)
        return OutputOn(int(Count(f))) ? 1.0 : 0.0;
    if (s.kind == ValueKind::State)
        return double(Count(f));
    // Multiplied by the scale (0.1, 0.01), as the history's summaries scale their sums.
    return double(Count(f)) * (1.0 / double(Pow10(s.decimals)));
}

Reading MakeReading(const LiveFields& f, int64_t second, int64_t answeredMs, const EnergyTotals* energy) {
    Reading r;
    r.second = second;
    r.answeredMs = answeredMs;
    // raw keeps the answer unchanged, so ReadingJson's raw object shows batlevel before the clamp
    // below.
    r.raw = f;
    SetMeasures(r.present_, r.counts_, f);
    auto set = [&](Field field, int64_t count) {
        r.present_.set(size_t(field));
        r.counts_[size_t(field)] = count;
    };
    set(Field::State, f.statecode);
    set(Field::Output1, f.out1code);
    set(Field::Output2, f.out2code);
    set(Field::BatteryLevel, std::clamp(f.batlevel, 0, 100)); // the controller does not clamp it
    // Without totals the six energy fields stay absent, and ReadingJson leaves them out.
    if (energy)
        r.SetEnergy(*energy);
    return r;
}

void Reading::SetEnergy(const EnergyTotals& energy) {
    for (const auto& [field, wh] : {std::pair{Field::SolarEnergy, energy.solar},
                                    {Field::WindEnergy, energy.wind},
                                    {Field::ChargeEnergy, energy.charge},
                                    {Field::LoadEnergy, energy.load},
                                    {Field::BatteryEnergyIn, energy.batteryIn},
                                    {Field::BatteryEnergyOut, energy.batteryOut}}) {
        // Energies go to energy_, apart from the integer counts, and a second call overwrites the
        // earlier totals.
        present_.set(size_t(field));
        energy_[size_t(field)] = wh;
    }
}

Reading ReadingFromRow(const LiveSample& row) {
    Reading r;
    r.second = row.realTime;
    // Only the whole second is stored, so the answer time falls on the start of that second.
    r.answeredMs = row.realTime * 1000;
    r.raw.vbat = Word(row.vbat);
    r.raw.vsolar = Word(row.vsolar);
    r.raw.isolar = Word(row.isolar);
    r.raw.vwind = Word(row.vwind);
    r.raw.iwind = Word(row.iwind);
    r.raw.nrotate = Word(row.nrotate);
    r.raw.iout = Word(row.iout);
    // Only the seven measured fields are set here: the state, outputs, level and energies stay
    // absent, and the other raw codes are not filled.
    SetMeasures(r.present_, r.counts_, r.raw);
    return r;
}

LiveSample SampleOf(const Reading& r) {
    const LiveFields& f = r.raw;
    // Aggregate initialisation is positional, so this order must follow LiveSample's members.
    return LiveSample{r.second, f.vbat, f.vsolar, f.isolar, f.vwind, f.iwind, f.nrotate, f.iout};
}

const char* StateWord(int code) {
    static constexpr const char* kWords[] = {"NORMAL", "LOW", "FULL", "BRAKE"};
    // Codes 0 to 3 have a word, and any other gives nullptr, which callers print as null or "code
    // N".
    return code >= 0 && code < 4 ? kWords[code] : nullptr;
}

std::string ValueJson(const Reading& r, Field f) {
    const FieldSpec& s = Spec(f);
    if (!r.Has(f))
        return "null";
    switch (s.kind) {
    case ValueKind::Measure:
        return DecimalText(r.Count(f), s.decimals);
    case ValueKind::Energy: {
        char buf[64];
        // Printed with the spec's decimals (3 for every energy row), so 1.23456 Wh gives "1.235".
        std::snprintf(buf, sizeof buf, "%.*f", s.decimals, r.Energy(f));
        return buf;
    }
    case ValueKind::State: {
        const char* word = StateWord(int(r.Count(f)));
        return word ? JsonString(word) : "null";
    }
    case ValueKind::Switch:
        return OutputOn(int(r.Count(f))) ? "true" : "false";
    }
    return "null";
}

std::string ShownText(const Reading& r, Field f) {
    const FieldSpec& s = Spec(f);
    // There is no Has check here, so the caller decides whether the field is present.
    switch (s.kind) {
    case ValueKind::Measure:
        return ShownDecimalText(r.Count(f), s.decimals, s.shownDecimals);
    case ValueKind::Energy: {
        // x10 then round-half-away puts a value that is halfway in decimal terms (0.15, 0.25) on the
        // upper side, as the integer counts are.
        const double value = r.Energy(f);
        // Energies always get one decimal here: 12.25 Wh gives tenths 123 and "12.3". NaN fails
        // tenths >= 0 and takes the printf path, as does a negative or very large value.
        const double tenths = std::round(value * 10.0);
        if (!(tenths >= 0) || tenths > 4e18) { // not expected: counters only grow from 0
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.1f", value);
            return buf;
        }
        return DecimalText(int64_t(tenths), 1);
    }
    case ValueKind::State: {
        const int code = int(r.Count(f));
        const char* word = StateWord(code);
        return word ? word : "code " + std::to_string(code);
    }
    case ValueKind::Switch:
        return OutputOn(int(r.Count(f))) ? "on" : "off";
    }
    return {};
}

std::string ReadingJson(const Reading& r) {
    std::string j = "{";
    auto add = [&](std::string_view key, const std::string& value) {
        if (j.size() > 1)
            j += ", ";
        j += '"';
        j += key;
        j += "\": ";
        j += value;
    };
    for (const FieldSpec& s : FieldTable()) {
        if (!r.Has(s.field))
            continue;
        add(s.key, ValueJson(r, s.field));
        // A field with an old key is written twice, so ChargeEnergy also appears as
        // "battery_energy_wh".
        if (s.oldKey)
            add(s.oldKey, ValueJson(r, s.field));
    }
    const LiveFields& f = r.raw;
    std::string raw = "{";
    // The raw object lists all thirteen raw values whenever a reading is written, even for one
    // built from a stored row.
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
    add("time", JsonString(IsoLocalTime(r.second)));
    add("answer_time", JsonString(IsoLocalTimeMs(r.answeredMs)));
    return j + "}";
}

} // namespace ambrevo
