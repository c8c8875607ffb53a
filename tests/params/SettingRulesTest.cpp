// The settings rules on whole sets of settings: what each rule refuses, that the simulator's factory
// settings and a 24 V set pass, and that a change answers only for the rules it touches.
#include "core/params/SettingRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace ambrevo;
using F = SettingField;

namespace {

// A 12 V street light as the simulator ships it (voltages in tenths).
SettingsBlocks Defaults() {
    SettingsBlocks s;
    const std::pair<F, uint32_t> values[] = {
        {F::MaxLimitVoltage, 30},
        {F::LightControlOn, 50},
        {F::LightControlOff, 60},
        {F::BatteryCapacity, 200},
        {F::LowVoltage, 108},
        {F::LowVoltageRecover, 123},
        {F::FullVoltage, 144},
        {F::FullVoltageRecover, 136},
        {F::FloatVoltage, 138},
        {F::OverloadProtect, 105},
        {F::OverloadProtectRecover, 120},
    };
    for (const auto& [f, v] : values)
        s.Set(f, v);
    return s;
}

std::vector<std::string> Names(const std::vector<RuleBreach>& breaches) {
    std::vector<std::string> names;
    for (const RuleBreach& b : breaches)
        names.push_back(b.rule->name);
    return names;
}

} // namespace

TEST(SettingRules, EachRuleRefusesWhatContradictsAndNothingElse) {
    struct Case {
        const char* what;
        std::vector<std::pair<F, uint32_t>> change;
        std::vector<std::string> broken; // rule names, in table order
    };
    const std::string lowBand = "low_voltage_point inside the band of a 12 V or 24 V battery";
    const Case cases[] = {
        {"the simulator's factory settings", {}, {}},
        {"a 24 V battery",
         {{F::MaxLimitVoltage, 60},
          {F::LowVoltage, 216},
          {F::LowVoltageRecover, 246},
          {F::FullVoltage, 288},
          {F::FullVoltageRecover, 272},
          {F::FloatVoltage, 276},
          {F::OverloadProtect, 210},
          {F::OverloadProtectRecover, 240}},
         {}},
        {"a lithium 12 V battery (LiFePO4 4S)",
         {{F::LowVoltage, 112},
          {F::LowVoltageRecover, 128},
          {F::FullVoltage, 146},
          {F::FullVoltageRecover, 134},
          {F::FloatVoltage, 136},
          {F::OverloadProtect, 100},
          {F::OverloadProtectRecover, 125}},
         {}},
        {"a cut-off at 99 V",
         {{F::LowVoltage, 990}},
         {"low_voltage_point < low_voltage_recover_point", "low_voltage_point < float_voltage_point",
          lowBand}},
        {"full below the cut-off",
         {{F::FullVoltage, 90}},
         {"full_voltage_recover_point < full_voltage_point", "float_voltage_point <= full_voltage_point"}},
        {"the low point equal to its recovery",
         {{F::LowVoltage, 123}},
         {"low_voltage_point < low_voltage_recover_point"}},
        {"the overload point above its recovery",
         {{F::OverloadProtect, 125}},
         {"overload_protect_voltage < overload_protect_recover_voltage"}},
        {"float above full", {{F::FloatVoltage, 145}}, {"float_voltage_point <= full_voltage_point"}},
        {"float equal to full", {{F::FloatVoltage, 144}}, {}},
        {"dusk and dawn swapped",
         {{F::LightControlOn, 80}, {F::LightControlOff, 60}},
         {"light_control_on_voltage < light_control_off_voltage"}},
        {"no battery capacity", {{F::BatteryCapacity, 0}}, {"battery_rated_capacity > 0"}},
        {"no turbine limit", {{F::MaxLimitVoltage, 0}}, {"full_voltage_point < max_limit_voltage"}},
        {"one 24 V point among 12 V ones",
         {{F::FullVoltage, 288}},
         {"battery voltage points of one battery"}},
        {"a point between the bands",
         {{F::OverloadProtectRecover, 160}},
         {"overload_protect_recover_voltage inside the band of a 12 V or 24 V battery"}},
        {"the band's edges", {{F::OverloadProtect, 90}, {F::FullVoltage, 155}, {F::MaxLimitVoltage, 16}}, {}},
        {"just outside the band",
         {{F::OverloadProtect, 89}},
         {"overload_protect_voltage inside the band of a 12 V or 24 V battery"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsBlocks s = Defaults();
        for (const auto& [f, v] : c.change)
            s.Set(f, v);
        EXPECT_EQ(Names(BrokenRules(s)), c.broken);
        EXPECT_EQ(Names(RulesBrokenByChange(Defaults(), s)), c.broken);
    }
}

TEST(SettingRules, TheMessageNamesTheRuleAndTheValuesInTheUsersUnits) {
    SettingsBlocks s = Defaults();
    s.Set(F::LightControlOn, 80);
    const std::vector<RuleBreach> broken = BrokenRules(s);
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(
        broken[0].message,
        "light_control_on_voltage < light_control_off_voltage: light_control_on_voltage 8 V is not below "
        "light_control_off_voltage 6 V (dusk and dawn swapped: the lamp would be on by day and off at "
        "night)");
    s = Defaults();
    s.Set(F::LowVoltage, 990);
    EXPECT_NE(
        BreachText(BrokenRules(s)).find("low_voltage_point 99 V (12 V: 9 to 15.5 V or 24 V: 18 to 31 V)"),
        std::string::npos)
        << BreachText(BrokenRules(s));
}

// A rule is checked on the settings as they will be: one point of a pair moves alone as long as the
// result holds, and a rule the controller already breaks elsewhere is not the change's to answer for.
TEST(SettingRules, AChangeAnswersOnlyForTheRulesItTouches) {
    const SettingsBlocks before = Defaults();
    SettingsBlocks after = before;
    after.Set(F::LowVoltage, 120); // still below its recovery point 12.3 V
    EXPECT_TRUE(RulesBrokenByChange(before, after).empty());
    after.Set(F::LowVoltageRecover, 118); // now the pair contradicts
    EXPECT_EQ(Names(RulesBrokenByChange(before, after)),
              std::vector<std::string>{"low_voltage_point < low_voltage_recover_point"});

    SettingsBlocks swapped = Defaults();
    swapped.Set(F::LightControlOn, 80);
    SettingsBlocks capacity = swapped;
    capacity.Set(F::BatteryCapacity, 150);
    EXPECT_TRUE(RulesBrokenByChange(swapped, capacity).empty());
    EXPECT_EQ(BrokenRules(capacity).size(), 1u);
    // Touching either side of the broken rule makes it the change's business again.
    SettingsBlocks dawn = swapped;
    dawn.Set(F::LightControlOff, 70);
    EXPECT_EQ(RulesBrokenByChange(swapped, dawn).size(), 1u);
    // Moving one point from one band to the other touches the one-battery rule.
    SettingsBlocks mixed = Defaults();
    mixed.Set(F::FloatVoltage, 276);
    const std::vector<std::string> names = Names(RulesBrokenByChange(before, mixed));
    EXPECT_NE(std::find(names.begin(), names.end(), "battery voltage points of one battery"), names.end());
}
