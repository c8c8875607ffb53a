/*
 * Holds one FieldSpec per Field and derives text from it. A compile-time check ties each row to
 * its enum value, so Spec and FieldTable index the array directly. SqlCount and SqlValue rewrite a
 * field's sql expression into prefixed SQL and into a real in the field's unit. DecimalText and
 * ShownDecimalText print integer counts exactly, and the latter rounds half up when showing fewer
 * decimals.
 */
#include "core/reading/Fields.h"

#include <cctype>
#include <cstdio>

namespace ambrevo {

namespace {

using K = ValueKind;
using F = Field;

// clang-format off
constexpr std::array<FieldSpec, kReadingFieldCount> kTable = {{
    // field              kind        key                      label                           unit   dec shown sql                         HA device  HA state            HA object           old key
    {F::BatteryVoltage,   K::Measure, "battery_voltage_v",     "Battery voltage",              "V",     1, 1, "vbat",                       "voltage", "measurement",      "battery_voltage",  nullptr},
    {F::SolarVoltage,     K::Measure, "solar_voltage_v",       "Solar voltage",                "V",     1, 1, "vsolar",                     "voltage", "measurement",      "solar_voltage",    nullptr},
    {F::SolarCurrent,     K::Measure, "solar_current_a",       "Solar current",                "A",     1, 1, "isolar",                     "current", "measurement",      "solar_current",    nullptr},
    {F::SolarPower,       K::Measure, "solar_power_w",         "Solar power",                  "W",     2, 1, "vbat*isolar",                "power",   "measurement",      "solar_power",      nullptr},
    {F::WindVoltage,      K::Measure, "wind_voltage_v",        "Wind voltage",                 "V",     1, 1, "vwind",                      "voltage", "measurement",      "wind_voltage",     nullptr},
    {F::WindCurrent,      K::Measure, "wind_current_a",        "Wind current",                 "A",     1, 1, "iwind",                      "current", "measurement",      "wind_current",     nullptr},
    {F::WindPower,        K::Measure, "wind_power_w",          "Wind power",                   "W",     2, 1, "vbat*iwind",                 "power",   "measurement",      "wind_power",       nullptr},
    {F::LoadCurrent,      K::Measure, "load_current_a",        "Load current",                 "A",     1, 1, "iout",                       "current", "measurement",      "load_current",     nullptr},
    {F::LoadPower,        K::Measure, "load_power_w",          "Load power",                   "W",     2, 1, "vbat*iout",                  "power",   "measurement",      "load_power",       nullptr},
    {F::RotorSpeed,       K::Measure, "rotor_speed_rpm",       "Rotor speed",                  "r/min", 0, 0, "nrotate",                    "",        "measurement",      "rotor_speed",      nullptr},
    {F::State,            K::State,   "state",                 "State",                        "",      0, 0, nullptr,                      "enum",    "",                 "state",            nullptr},
    {F::Output1,          K::Switch,  "output1_on",            "Output 1",                     "",      0, 0, nullptr,                      "power",   "",                 "output1",          nullptr},
    {F::Output2,          K::Switch,  "output2_on",            "Output 2",                     "",      0, 0, nullptr,                      "power",   "",                 "output2",          nullptr},
    {F::BatteryLevel,     K::Measure, "battery_level_pct",     "Battery level",                "%",     0, 0, nullptr,                      "battery", "measurement",      "battery_level",    nullptr},
    {F::ChargeCurrent,    K::Measure, "charge_current_a",      "Charge current (solar + wind)","A",     1, 1, "isolar+iwind",               "current", "measurement",      "charge_current",   nullptr},
    {F::ChargePower,      K::Measure, "charge_power_w",        "Charge power (solar + wind)",  "W",     2, 1, "vbat*(isolar+iwind)",        "power",   "measurement",      "charge_power",     nullptr},
    {F::BatteryCurrent,   K::Measure, "battery_current_a",     "Battery current",              "A",     1, 1, "isolar+iwind-iout",          "current", "measurement",      "battery_current",  nullptr},
    {F::BatteryPower,     K::Measure, "battery_power_w",       "Battery power",                "W",     2, 1, "vbat*(isolar+iwind-iout)",   "power",   "measurement",      "battery_power",    nullptr},
    {F::SolarEnergy,      K::Energy,  "solar_energy_wh",       "Solar energy",                 "Wh",    3, 1, nullptr,                      "energy",  "total_increasing", "solar_energy",     nullptr},
    {F::WindEnergy,       K::Energy,  "wind_energy_wh",        "Wind energy",                  "Wh",    3, 1, nullptr,                      "energy",  "total_increasing", "wind_energy",      nullptr},
    {F::ChargeEnergy,     K::Energy,  "charge_energy_wh",      "Charge energy (solar + wind)", "Wh",    3, 1, nullptr,                      "energy",  "total_increasing", "charge_energy",    "battery_energy_wh"},
    {F::LoadEnergy,       K::Energy,  "load_energy_wh",        "Load energy",                  "Wh",    3, 1, nullptr,                      "energy",  "total_increasing", "load_energy",      nullptr},
    {F::BatteryEnergyIn,  K::Energy,  "battery_energy_in_wh",  "Energy into the battery",      "Wh",    3, 1, nullptr,                      "energy",  "total_increasing", "battery_energy_in", nullptr},
    {F::BatteryEnergyOut, K::Energy,  "battery_energy_out_wh", "Energy out of the battery",    "Wh",    3, 1, nullptr,                      "energy",  "total_increasing", "battery_energy_out", nullptr},
}};
// clang-format on

constexpr bool TableInFieldOrder() {
    // Each row's field must equal its index. A row left out leaves a trailing entry
    // value-initialised with field 0, so a missing row fails this check just as a misplaced one
    // does.
    for (int i = 0; i < kReadingFieldCount; ++i)
        if (int(kTable[size_t(i)].field) != i)
            return false;
    return true;
}
static_assert(TableInFieldOrder(), "the table is indexed by Field");

// n must stay at or below 18, because 10^18 is the largest power of ten an int64_t holds.
constexpr int64_t Power10(int n) {
    int64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

} // namespace

// The span covers the static table, so it stays valid for the program's whole life.
std::span<const FieldSpec, kReadingFieldCount> FieldTable() {
    return kTable;
}

// field must be one of the enum's values, because its number is used directly as the index into
// the table.
const FieldSpec& Spec(Field field) {
    return kTable[size_t(field)];
}

// For BatteryVoltage this gives "ambrevo_battery_voltage_v".
std::string VictoriaMetricsSeries(Field field) {
    return std::string("ambrevo_") + Spec(field).key;
}

std::string LabelWithUnit(Field field) {
    const FieldSpec& s = Spec(field);
    // An empty unit string leaves the label bare, so State gives just "State".
    return *s.unit ? std::string(s.label) + " (" + s.unit + ")" : std::string(s.label);
}

// Each run of lowercase letters is taken as one column name and gets the prefix before its first
// letter, while digits, operators and brackets pass through and end a run. With prefix "NEW.",
// "vbat*(isolar+iwind)" becomes "NEW.vbat*(NEW.isolar+NEW.iwind)".
std::string SqlCount(Field field, std::string_view prefix) {
    const char* sql = Spec(field).sql;
    if (!sql)
        return {};
    std::string out;
    bool inName = false;
    for (const char* p = sql; *p; ++p) {
        const bool letter = std::islower(static_cast<unsigned char>(*p)) != 0;
        if (letter && !inName)
            out += prefix;
        inName = letter;
        out += *p;
    }
    return out;
}

std::string SqlValue(Field field, std::string_view prefix) {
    const std::string count = SqlCount(field, prefix);
    const int decimals = Spec(field).decimals;
    // With zero decimals the count comes back unscaled, so RotorSpeed gives "nrotate"; a field
    // without sql stays empty.
    if (count.empty() || decimals == 0)
        return count;
    // A sum is bracketed before it is divided; a product divides as it stands (SQL goes left to right).
    int depth = 0;
    bool sum = false;
    // Only a + or - at bracket depth 0 counts. "vbat*(isolar+iwind)" has its + at depth 1 and
    // becomes "vbat*(isolar+iwind)/100.0", while "isolar+iwind-iout" becomes
    // "(isolar+iwind-iout)/10.0".
    for (const char c : count) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        sum = sum || (depth == 0 && (c == '+' || c == '-'));
    }
    // The trailing ".0" makes the divisor real, so SQLite divides without truncating to an
    // integer.
    return (sum ? "(" + count + ")" : count) + "/" + std::to_string(Power10(decimals)) + ".0";
}

std::string DecimalText(int64_t count, int decimals) {
    // Negating in uint64_t also gives the magnitude of INT64_MIN, which a signed negation cannot
    // hold.
    const uint64_t magnitude = count < 0 ? 0 - uint64_t(count) : uint64_t(count);
    // Zero or negative decimals print the whole count.
    if (decimals <= 0)
        return (count < 0 ? "-" : "") + std::to_string(magnitude);
    const uint64_t scale = uint64_t(Power10(decimals));
    char buf[48];
    // %0*llu pads the fraction to exactly decimals digits: (-3, 2) gives magnitude 3, whole part 0
    // and fraction "03".
    std::snprintf(buf, sizeof buf, "%s%llu.%0*llu", count < 0 ? "-" : "", (unsigned long long)(magnitude / scale),
                  decimals, (unsigned long long)(magnitude % scale));
    return buf;
}

std::string ShownDecimalText(int64_t count, int decimals, int shown) {
    // Asking for as many decimals as stored, or more, returns the exact text at the stored
    // decimals and adds no zeros.
    if (shown >= decimals)
        return DecimalText(count, decimals);
    const int64_t step = Power10(decimals - shown);
    const int64_t half = step / 2;
    // Half up for the magnitude, so -0.25 shows as -0.3 as 0.25 shows as 0.3.
    const int64_t rounded = count < 0 ? -((-count + half) / step) : (count + half) / step;
    return DecimalText(rounded, shown);
}

} // namespace ambrevo
