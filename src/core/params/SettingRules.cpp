/*
 * Checks a settings snapshot against a fixed table of sixteen rules that tie settings together,
 * and words each broken rule as a message. Check judges one rule on values converted to the form
 * the dialog shows. Shown and BandsText build the message text. BrokenRules runs the whole table,
 * and RulesBrokenByChange keeps only the breaches whose rule reads a setting that differs between
 * two snapshots. BreachText joins the messages into one line.
 */
#include "core/params/SettingRules.h"

#include "core/params/ParamBlocks.h"

#include <algorithm>

namespace ambrevo {

using F = SettingField;
using R = RuleKind;

// Why a battery voltage point must lie in a battery's band.
constexpr const char* kOutsideBands =
    "a point outside every battery's voltages never acts, or acts all the time";

// Check reads fields a and b for every kind, so single-field rules repeat their field as b, and
// both must be settings that have an edit box range. The OneBattery entry's fields are read but
// otherwise ignored, since it walks kBatteryVoltagePoints.
const std::array<SettingRule, 16> kSettingRules = {{
    {"overload_protect_voltage < overload_protect_recover_voltage",
     "the load would be switched back on at or below the voltage that cut it off", R::Below,
     F::OverloadProtect, F::OverloadProtectRecover},
    {"low_voltage_point < low_voltage_recover_point",
     "the lamp would come back on at or below the voltage that cut it off, and flicker all night", R::Below,
     F::LowVoltage, F::LowVoltageRecover},
    {"full_voltage_recover_point < full_voltage_point",
     "charging would resume at or above the voltage that ended it", R::Below, F::FullVoltageRecover,
     F::FullVoltage},
    {"low_voltage_point < float_voltage_point",
     "a float charge at or below the cut-off leaves the battery empty", R::Below, F::LowVoltage,
     F::FloatVoltage},
    {"float_voltage_point <= full_voltage_point",
     "a float charge above the end of charge overcharges the battery", R::NotAbove, F::FloatVoltage,
     F::FullVoltage},
    {"light_control_on_voltage < light_control_off_voltage",
     "dusk and dawn swapped: the lamp would be on by day and off at night", R::Below, F::LightControlOn,
     F::LightControlOff},
    {"battery_rated_capacity > 0", "a battery of 0 Ah makes the charge level meaningless", R::Positive,
     F::BatteryCapacity, F::BatteryCapacity},
    {"full_voltage_point < max_limit_voltage",
     "the turbine would be limited before the battery could ever be full", R::Below, F::FullVoltage,
     F::MaxLimitVoltage},
    {"low_voltage_point inside the band of a 12 V or 24 V battery", kOutsideBands, R::BatteryBand,
     F::LowVoltage, F::LowVoltage},
    {"low_voltage_recover_point inside the band of a 12 V or 24 V battery", kOutsideBands, R::BatteryBand,
     F::LowVoltageRecover, F::LowVoltageRecover},
    {"full_voltage_point inside the band of a 12 V or 24 V battery", kOutsideBands, R::BatteryBand,
     F::FullVoltage, F::FullVoltage},
    {"full_voltage_recover_point inside the band of a 12 V or 24 V battery", kOutsideBands, R::BatteryBand,
     F::FullVoltageRecover, F::FullVoltageRecover},
    {"float_voltage_point inside the band of a 12 V or 24 V battery", kOutsideBands, R::BatteryBand,
     F::FloatVoltage, F::FloatVoltage},
    {"overload_protect_voltage inside the band of a 12 V or 24 V battery", kOutsideBands, R::BatteryBand,
     F::OverloadProtect, F::OverloadProtect},
    {"overload_protect_recover_voltage inside the band of a 12 V or 24 V battery", kOutsideBands,
     R::BatteryBand, F::OverloadProtectRecover, F::OverloadProtectRecover},
    {"battery voltage points of one battery",
     "points meant for a 12 V and for a 24 V battery cannot all be right for the one on the pole",
     R::OneBattery, F::LowVoltage, F::LowVoltage},
}};

namespace {

// A linear search of kFieldRanges; a setting without an edit box would silently get the first
// range instead of failing.
const FieldRange& RangeFor(SettingField field) {
    for (const FieldRange& r : kFieldRanges)
        if (r.setting == field)
            return r;
    return kFieldRanges[0]; // unreachable: every rule reads an edit box's setting
}

// As the dialog shows the value (the rotation speed is read by no rule).
Decimal ValueOf(const SettingsBlocks& s, SettingField field) {
    const uint32_t raw = s.Get(field);
    // Decimal fields are stored in tenths, so a raw 125 reads as 12.5; whole fields such as the
    // capacity are taken as they are.
    return RangeFor(field).kind == FieldKind::Decimal ? Decimal::FromTenths(raw) : Decimal::FromWhole(raw);
}

// The settings' names as the command line and MQTT take them; the rules' names use the same.
const char* KeyOf(SettingField field) {
    switch (field) {
    case F::MaxLimitVoltage:
        return "max_limit_voltage";
    case F::LightControlOn:
        return "light_control_on_voltage";
    case F::LightControlOff:
        return "light_control_off_voltage";
    case F::BatteryCapacity:
        return "battery_rated_capacity";
    case F::LowVoltage:
        return "low_voltage_point";
    case F::LowVoltageRecover:
        return "low_voltage_recover_point";
    case F::FullVoltage:
        return "full_voltage_point";
    case F::FullVoltageRecover:
        return "full_voltage_recover_point";
    case F::FloatVoltage:
        return "float_voltage_point";
    case F::OverloadProtect:
        return "overload_protect_voltage";
    case F::OverloadProtectRecover:
        return "overload_protect_recover_voltage";
    default:
        return "?";
    }
}

// For example "low_voltage_point 11.5 V"; only the capacity gets " Ah".
std::string Shown(const SettingsBlocks& s, SettingField field) {
    return std::string(KeyOf(field)) + " " + ValueOf(s, field).Text() +
           (field == F::BatteryCapacity ? " Ah" : " V");
}

// The band a battery voltage lies in, or nullptr.
const VoltageBand* BandOf(const SettingsBlocks& s, SettingField field) {
    // Compares the raw tenths with each band's inclusive bounds; if bands overlapped, the first in
    // kBatteryBands order would win.
    const uint32_t tenths = s.Get(field);
    for (const VoltageBand& b : kBatteryBands)
        if (tenths >= b.lowTenths && tenths <= b.highTenths)
            return &b;
    return nullptr;
}

// Lists every band as "<nominal> V: <low> to <high> V", joined with " or ", so the message names
// the allowed ranges.
std::string BandsText() {
    std::string t;
    for (const VoltageBand& b : kBatteryBands)
        t += (t.empty() ? "" : " or ") + std::to_string(b.nominal) +
             " V: " + Decimal::FromTenths(b.lowTenths).Text() + " to " +
             Decimal::FromTenths(b.highTenths).Text() + " V";
    return t;
}

// Empty when the rule holds, else what breaks it.
std::string Check(const SettingRule& r, const SettingsBlocks& s) {
    // Comparing in micros puts decimal and whole fields on one scale, so 12.5 V and 13 V compare
    // as 12500000 and 13000000.
    const int64_t a = ValueOf(s, r.a).Micros(), b = ValueOf(s, r.b).Micros();
    switch (r.kind) {
    case R::Below:
        return a < b ? "" : Shown(s, r.a) + " is not below " + Shown(s, r.b);
    case R::NotAbove:
        return a <= b ? "" : Shown(s, r.a) + " is above " + Shown(s, r.b);
    case R::Positive:
        return a > 0 ? "" : Shown(s, r.a);
    case R::BatteryBand:
        return BandOf(s, r.a) ? "" : Shown(s, r.a) + " (" + BandsText() + ")";
    case R::OneBattery: {
        // The first in-band point becomes the reference, and each later in-band point is compared
        // with it by band pointer. The first mismatch returns at once, so this rule yields at most
        // one message.
        const SettingField* first = nullptr;
        for (const SettingField& f : kBatteryVoltagePoints) {
            const VoltageBand* band = BandOf(s, f);
            if (!band)
                continue; // its own band rule says so
            if (!first) {
                first = &f;
                continue;
            }
            // This cannot be null, because first is set only after its own BandOf succeeded.
            const VoltageBand* firstBand = BandOf(s, *first);
            if (band != firstBand)
                return Shown(s, *first) + " is a " + std::to_string(firstBand->nominal) + " V value, " +
                       Shown(s, f) + " a " + std::to_string(band->nominal) + " V one";
        }
        return "";
    }
    }
    return "";
}

bool Reads(const SettingRule& r, SettingField field) {
    // The one-battery rule depends on every battery voltage point, not just its own a and b
    // fields, so a change to any of them counts.
    if (r.kind == R::OneBattery)
        return std::find(kBatteryVoltagePoints.begin(), kBatteryVoltagePoints.end(), field) !=
               kBatteryVoltagePoints.end();
    return r.a == field || r.b == field;
}

} // namespace

// Breaches follow the table's order, each worded as "name: what (why)".
std::vector<RuleBreach> BrokenRules(const SettingsBlocks& settings) {
    std::vector<RuleBreach> out;
    for (const SettingRule& r : kSettingRules)
        if (std::string what = Check(r, settings); !what.empty())
            out.push_back({&r, std::string(r.name) + ": " + what + " (" + r.why + ")"});
    return out;
}

// Suppose low_voltage_point already sits above its recover point in both snapshots and only the
// capacity changed. That breach is dropped because the rule reads neither changed value, so the
// user only hears about rules their edit touches. Only settings listed in kFieldRanges are
// compared.
std::vector<RuleBreach> RulesBrokenByChange(const SettingsBlocks& before, const SettingsBlocks& after) {
    std::vector<RuleBreach> out;
    for (RuleBreach& b : BrokenRules(after)) {
        bool touched = false;
        for (const FieldRange& range : kFieldRanges)
            touched = touched || (Reads(*b.rule, range.setting) &&
                                  before.Get(range.setting) != after.Get(range.setting));
        if (touched)
            out.push_back(std::move(b));
    }
    return out;
}

// An empty list gives an empty string; otherwise the messages are separated by "; ".
std::string BreachText(const std::vector<RuleBreach>& breaches) {
    std::string t;
    for (const RuleBreach& b : breaches)
        t += (t.empty() ? "" : "; ") + b.message;
    return t;
}

} // namespace ambrevo
