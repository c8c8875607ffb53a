#pragma once
// Settings that each lie inside their edit box's range can still contradict each other or the
// battery they protect: a low-voltage cut-off above its own recovery point switches the lamp off
// and on all night, swapped dusk and dawn voltages keep it dark, a 99 V point on a 12 V battery
// never acts. This table holds those rules once, beside the range table, for every front end that
// changes settings (the command line, MQTT, the logger's control socket). The rules read the
// settings as they will be after a change, so changing one point of a pair alone is refused only
// when the result contradicts.
#include "core/common/DeviceBlocks.h"

#include <array>
#include <string>
#include <vector>

namespace ambrevo {

enum class RuleKind {
    Below,       // a < b
    NotAbove,    // a <= b
    Positive,    // a > 0
    BatteryBand, // a lies inside the band of a 12 V or a 24 V battery
    OneBattery,  // the seven battery voltage points all belong to the same band
};

struct SettingRule {
    const char* name; // what the message names, in the settings' snake_case names
    const char* why;  // what goes wrong on the pole when the rule is broken
    RuleKind kind;
    SettingField a;
    SettingField b; // Below / NotAbove only
};

// Plausible voltage bands for a lead-acid or lithium battery (LiFePO4, Li-ion) of 12 V or 24 V
// nominal: from a deep cut-off (about 1.5 V a lead-acid cell, 3 V a Li-ion cell) to an equalising
// charge in the cold (about 2.58 V a lead-acid cell), with a little margin. In tenths of a volt.
struct VoltageBand {
    int nominal; // V
    uint32_t lowTenths, highTenths;
};
inline constexpr std::array<VoltageBand, 2> kBatteryBands = {{{12, 90, 155}, {24, 180, 310}}};

// The seven battery voltage points of block 14.
inline constexpr std::array<SettingField, 7> kBatteryVoltagePoints = {
    SettingField::LowVoltage,
    SettingField::LowVoltageRecover,
    SettingField::FullVoltage,
    SettingField::FullVoltageRecover,
    SettingField::FloatVoltage,
    SettingField::OverloadProtect,
    SettingField::OverloadProtectRecover,
};

extern const std::array<SettingRule, 16> kSettingRules;

struct RuleBreach {
    const SettingRule* rule = nullptr;
    std::string message; // "<rule name>: <the values that break it> (<why>)"
};

// Every rule the settings break, in table order.
std::vector<RuleBreach> BrokenRules(const SettingsBlocks& settings);

// The rules a change is answerable for: broken by the settings `after` it and reading at least
// one setting whose stored value the change alters. A rule the controller already broke through
// settings the change leaves alone is not held against it (see BrokenRules for those).
std::vector<RuleBreach> RulesBrokenByChange(const SettingsBlocks& before, const SettingsBlocks& after);

// The messages of breaches joined into one line ("; " between them).
std::string BreachText(const std::vector<RuleBreach>& breaches);

} // namespace ambrevo
