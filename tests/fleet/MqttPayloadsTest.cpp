// The MQTT layout without a broker: addresses, device ids, the state object, the discovery messages and
// the settings change payloads.
#include "headless/fleet/MqttPayloads.h"
#include "core/alerts/AlertEvent.h"
#include "core/common/IsoTime.h"
#include "core/report/LampLife.h"
#include "fleet/HomeAssistantRules.h"
#include "fleet/JsonValue.h"
#include "headless/service/LiveStatus.h"
#include "headless/service/SettingsByName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <utility>

namespace ambrevo::testing {
namespace {

const EnergyTotals kNoEnergy{}; // a run that has counted nothing yet

using fleet::MqttAddress;
using T = JsonValue::Type;

TEST(MqttAddressTest, ParsesWhatTheOptionTakesAndRefusesTheRest) {
    struct Case {
        const char* url;
        bool ok;
        bool tls;
        const char* user;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"mqtt://broker", true, false, "", "broker", 1883},
        {"mqtts://broker.example", true, true, "", "broker.example", 8883},
        {"mqtt://pole7@10.0.0.2:1884", true, false, "pole7", "10.0.0.2", 1884},
        {"mqtts://u@[::1]:9000/", true, true, "u", "::1", 9000},
        {"mqtt://user:secret@broker", false, false, "", "", 0}, // never a password on the command line
        {"http://broker", false, false, "", "", 0},
        {"http://user:secret@broker", false, false, "", "", 0},
        {"mqtt://user:secret@", false, false, "", "", 0},
        {"mqtt://", false, false, "", "", 0},
        {"mqtt://broker:0", false, false, "", "", 0},
        {"mqtt://broker:65536", false, false, "", "", 0},
        {"mqtt://broker:12x", false, false, "", "", 0},
        {"mqtt://@broker", false, false, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto a = fleet::ParseMqttAddress(c.url);
        ASSERT_EQ(bool(a), c.ok);
        if (!c.ok) {
            EXPECT_EQ(a.error().code, ErrorCode::BadInput);
            EXPECT_EQ(a.error().userText.find("secret"), std::string::npos) << a.error().userText;
            continue;
        }
        EXPECT_EQ(a.value().tls, c.tls);
        EXPECT_EQ(a.value().user, c.user);
        EXPECT_EQ(a.value().host, c.host);
        EXPECT_EQ(a.value().port, c.port);
    }
}

// Whatever stands before an '@' may be a password typed in the wrong place: no error repeats any of it,
// however the rest of the address is mistyped.
TEST(MqttAddressTest, NoErrorRepeatsAnythingBeforeAnAt) {
    const char* const cases[] = {
        "ambrevo:Secret@host",
        "mqtts//user:Secret@host",
        "mqtt:/user:Secret@host",
        "Secret@host",
        "http://ambrevo:Secret@host",
        "mqtt://ambrevo:Secret@host",
        "mqtt://ambrevo:Secret@",
        "mqtt://ambrevo:Secret@host:99999",
        "mqtt://ambrevo:Secret@host:12x",
        "mqtt://Secret@/path",
        "mqtt://Secret@[::1]:0",
        "mqtts://user:Secret@broker/x?y",
        "mqtt://a@b:Secret@host",
        "mqtt//ambrevo@Secret@host:1883",
        " mqtt://ambrevo:Secret@host",
    };
    for (const char* url : cases) {
        SCOPED_TRACE(url);
        const auto a = fleet::ParseMqttAddress(url);
        ASSERT_FALSE(a);
        const std::string text = a.error().userText + a.error().detail;
        EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
        EXPECT_EQ(text.find("ambrevo"), std::string::npos) << text;
        EXPECT_EQ(text.find("user"), std::string::npos) << text;
    }
    // The part after the last '@' is still named, so the user sees which address is meant.
    const auto a = fleet::ParseMqttAddress("ambrevo:Secret@broker.example");
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().userText.find("broker.example"), std::string::npos) << a.error().userText;
}

TEST(MqttDeviceIdTest, OnlyTopicSafeCharacters) {
    EXPECT_TRUE(fleet::IsValidDeviceId("pole-7_B"));
    for (const char* bad : {"", "a/b", "a+b", "a#", "a b", "pole.7"})
        EXPECT_FALSE(fleet::IsValidDeviceId(bad)) << bad;
    EXPECT_EQ(fleet::DeviceIdFrom("FTDI/FT232R:A10K3#x"), "FTDI_FT232R_A10K3_x");
    EXPECT_TRUE(fleet::IsValidDeviceId(fleet::DeviceIdFrom("")));
}

TEST(MqttStateTest, StatusKeysWithTimeAndEnergyAsOneValidObject) {
    setenv("TZ", "UTC-2", 1); // POSIX: two hours east of UTC
    tzset();
    LiveFields f;
    f.vbat = 125;
    f.vsolar = 180;
    f.isolar = 23;
    f.iwind = 4;
    f.nrotate = 310;
    f.iout = 11;
    f.out1code = 2;
    f.batlevel = 120; // the controller does not clamp it; the status keys do
    f.statecode = 3;
    EnergyTotals energy;
    energy.solar = 1.5, energy.wind = 0.25, energy.charge = 2, energy.load = 3;
    const std::string text = fleet::StateJson(MakeReading(f, 1'700'000'000, 1'700'000'000'345, &energy));
    // The answer's instant to the millisecond, also on either side of a second and before 1970.
    const std::pair<int64_t, const char*> instants[] = {{1'700'000'000'345, "2023-11-15T00:13:20.345+02:00"},
                                                        {1'699'999'999'999, "2023-11-15T00:13:19.999+02:00"},
                                                        {1'700'000'000'000, "2023-11-15T00:13:20.000+02:00"},
                                                        {-1, "1970-01-01T01:59:59.999+02:00"}};
    for (const auto& [ms, iso] : instants)
        EXPECT_EQ(IsoLocalTimeMs(ms), iso) << ms;
    unsetenv("TZ");
    tzset();

    const auto state = JsonReader::Parse(text);
    ASSERT_TRUE(state) << text;
    const auto status =
        JsonReader::Parse(service::LiveStatusJson(MakeReading(f, 1'700'000'000, 1'700'000'000'345, nullptr)));
    ASSERT_TRUE(status);
    for (const auto& [key, value] : status->members) {
        ASSERT_TRUE(state->Has(key)) << key;
        EXPECT_EQ((*state)[key].type, value.type) << key;
        EXPECT_EQ((*state)[key].number, value.number) << key;
    }
    EXPECT_EQ((*state)["raw"]["vbat"].number, 125);
    EXPECT_EQ((*state)["battery_level_pct"].number, 100);
    EXPECT_EQ((*state)["time"].text, "2023-11-15T00:13:20+02:00");
    EXPECT_EQ((*state)["answer_time"].text, "2023-11-15T00:13:20.345+02:00");
    EXPECT_DOUBLE_EQ((*state)["solar_energy_wh"].number, 1.5);
    EXPECT_DOUBLE_EQ((*state)["wind_energy_wh"].number, 0.25);
    EXPECT_DOUBLE_EQ((*state)["charge_energy_wh"].number, 2);
    EXPECT_DOUBLE_EQ((*state)["battery_energy_wh"].number, 2); // its old key, kept for a release
    EXPECT_DOUBLE_EQ((*state)["load_energy_wh"].number, 3);
}

TEST(MqttDiscoveryTest, EveryConfigIsWhatHomeAssistantRequiresAndReadsKeysThePayloadsHave) {
    const fleet::DeviceInfo device{"Pole-7", "Pole \"7\"", "Controller", "1.2.3"};
    LiveFields f;
    f.statecode = 9; // a code without a meaning: the state is null
    const auto state = JsonReader::Parse(fleet::StateJson(MakeReading(f, 0, 0, &kNoEnergy)));
    const auto settings = JsonReader::Parse(service::SettingsJson(SettingsBlocks{}));
    // The counters of a file without samples: the battery's figures are null, the keys are there.
    const auto counters = JsonReader::Parse(report::LampLifeJson(report::LampLife{}));
    ASSERT_TRUE(state && settings && counters);
    const HaTopics topics{"ambrevo/Pole-7/availability", "ambrevo/Pole-7/link",  "ambrevo/Pole-7/state",
                          "ambrevo/Pole-7/settings",     "ambrevo/Pole-7/alert", "ambrevo/Pole-7/counters"};
    for (const bool controls : {false, true}) {
        SCOPED_TRACE(controls ? "with controls" : "without controls");
        std::map<std::string, JsonValue> configs;
        std::map<std::string, std::string> componentOf; // key -> component
        int removals = 0;
        for (const auto& m : fleet::DiscoveryMessages(device, "ha", controls)) {
            SCOPED_TRACE(m.topic);
            EXPECT_TRUE(m.retain);
            EXPECT_TRUE(m.topic.starts_with("ha/") && m.topic.ends_with("/config"));
            const std::string rest = m.topic.substr(3);
            const std::string component = rest.substr(0, rest.find('/'));
            const std::string key = rest.substr(rest.find('/', component.size() + 1) + 1);
            componentOf[key.substr(0, key.size() - 7)] = component;
            if (m.payload.empty()) { // an earlier run's control, taken away
                ++removals;
                EXPECT_FALSE(controls);
                EXPECT_TRUE(component == "switch" || component == "select" || component == "number" ||
                            component == "button");
                continue;
            }
            const auto p = JsonReader::Parse(m.payload);
            ASSERT_TRUE(p) << m.payload;
            // A renamed quantity keeps its old topic and id and reads its new key.
            if (const std::string t = p->Has("value_template") ? (*p)["value_template"].text : "";
                t.starts_with("{{ value_json."))
                componentOf[t.substr(14, t.find(' ', 14) - 14)] = component;
            EXPECT_EQ((*p)["device"]["identifiers"].items.at(0).text, "ambrevo_Pole-7");
            EXPECT_EQ((*p)["device"]["name"].text, "Pole \"7\"");
            EXPECT_EQ((*p)["device"]["sw_version"].text, "1.2.3");
            EXPECT_EQ((*p)["origin"]["sw_version"].text, "1.2.3");
            configs[m.topic] = *p;
        }
        for (const std::string& problem :
             HomeAssistantProblems(configs, *state, &*settings, topics, &*counters))
            ADD_FAILURE() << problem;
        EXPECT_EQ(removals, controls ? 0 : 19);

        // Every value of the state object has its entity (an old key is the same value as its new one).
        for (const auto& [key, value] : state->members) {
            if (key == "raw" || key == "time" || key == "battery_energy_wh")
                continue;
            EXPECT_TRUE(componentOf.count(key)) << key;
        }
        // Named as Home Assistant users expect: lower case even for an id with capitals.
        const JsonValue& voltage = configs.at("ha/sensor/Pole-7/battery_voltage_v/config");
        EXPECT_EQ(voltage["default_entity_id"].text, "sensor.ambrevo_pole_7_battery_voltage");
        // The state as an enum; link, fault and the last answer as diagnostics.
        const JsonValue& st = configs.at("ha/sensor/Pole-7/state/config");
        EXPECT_EQ(st["device_class"].text, "enum");
        EXPECT_EQ(st["options"].items.size(), 4u);
        for (const char* key : {"binary_sensor/Pole-7/controller_link", "binary_sensor/Pole-7/fault",
                                "sensor/Pole-7/answer_time"})
            EXPECT_EQ(configs.at("ha/" + std::string(key) + "/config")["entity_category"].text, "diagnostic") << key;
        EXPECT_EQ(configs.at("ha/sensor/Pole-7/answer_time/config")["device_class"].text, "timestamp");
        // The battery's pair for the energy dashboard, and its signed power and current.
        for (const char* key : {"battery_energy_in_wh", "battery_energy_out_wh", "battery_power_w", "battery_current_a"})
            EXPECT_TRUE(configs.count("ha/sensor/Pole-7/" + std::string(key) + "/config")) << key;
        // A problem sensor per alert rule, on the rule's retained state topic, available with the logger
        // alone: controller_offline must show ON, not unavailable, while the link is down.
        for (int i = 0; i < kAlertRuleCount; ++i) {
            const std::string rule(AlertRuleKey(AlertRule(i)));
            const JsonValue& alert = configs.at("ha/binary_sensor/Pole-7/alert_" + rule + "/config");
            EXPECT_EQ(alert["state_topic"].text, "ambrevo/Pole-7/alert/" + rule);
            EXPECT_EQ(alert["device_class"].text, "problem");
            ASSERT_EQ(alert["availability"].items.size(), 1u) << rule;
            EXPECT_EQ(alert["availability"].items[0]["topic"].text, "ambrevo/Pole-7/availability");
        }
        if (!controls)
            continue;
        // The controls: the dialog's mode texts, the settings table's ranges, no factory reset.
        const JsonValue& mode = configs.at("ha/select/Pole-7/load1_output_mode/config");
        ASSERT_EQ(mode["options"].items.size(), 9u);
        EXPECT_EQ(mode["options"].items[0].text, "1(L-On and L-Off)");
        EXPECT_EQ(mode["options"].items[8].text, "9(Constant Off)");
        const JsonValue& low = configs.at("ha/number/Pole-7/low_voltage_point/config");
        EXPECT_EQ(low["min"].number, 0);
        EXPECT_EQ(low["max"].number, 500);
        EXPECT_DOUBLE_EQ(low["step"].number, 0.1);
        const JsonValue& on = configs.at("ha/number/Pole-7/light_control_on_voltage/config");
        EXPECT_DOUBLE_EQ(on["max"].number, 9.9);
        const JsonValue& delay = configs.at("ha/number/Pole-7/load2_delay_off/config");
        EXPECT_EQ(delay["max"].number, 24);
        EXPECT_EQ(delay["step"].number, 1);
        EXPECT_EQ(componentOf["load1_output_switch"], "switch");
        EXPECT_EQ(componentOf["clear_energy"], "button");
        for (const auto& [topic, c] : configs)
            EXPECT_EQ(topic.find("/recover/"), std::string::npos) << topic; // no factory reset
        EXPECT_EQ(configs.at("ha/button/Pole-7/clear_energy/config")["command_topic"].text, "ambrevo/Pole-7/command");
    }
}

TEST(MqttDiscoveryTest, ControlTemplatesMakeChangesTheSettingsPathTakes) {
    // What Home Assistant renders from each control's command_template for a value it offers, taken
    // through the same reading as a settings/set message.
    const std::pair<std::string, std::string> rendered[] = {
        {R"({"load1_output_switch": "on"})", "load1_output_switch=on"},
        {R"j({"load2_output_mode": "6(H- L-On and T-Off)"})j", "load2_output_mode=6"},
        {R"({"low_voltage_point": 10.5 })", "low_voltage_point=10.5"},
    };
    for (const auto& [json, assignment] : rendered) {
        const auto texts = fleet::AssignmentTexts(json);
        ASSERT_TRUE(texts) << json;
        EXPECT_EQ(texts.value(), std::vector<std::string>{assignment});
        EXPECT_TRUE(service::ParseAssignment(assignment)) << assignment;
    }
    EXPECT_EQ(fleet::CommandResultJson("clear_energy", {}), R"({"ok": true, "command": "clear_energy"})");
}

TEST(MqttStateTest, BatteryCurrentAndPowerAreSignedChargeLessLoad) {
    LiveFields f;
    f.vbat = 124;
    f.isolar = 3;
    f.iwind = 1;
    f.iout = 11; // 0.4 A in, 1.1 A out
    const auto state = JsonReader::Parse(fleet::StateJson(MakeReading(f, 0, 0, &kNoEnergy)));
    ASSERT_TRUE(state);
    EXPECT_DOUBLE_EQ((*state)["battery_current_a"].number, -0.7);
    EXPECT_DOUBLE_EQ((*state)["battery_power_w"].number, -8.68);
    f.iout = 0;
    const auto charging = JsonReader::Parse(fleet::StateJson(MakeReading(f, 0, 0, &kNoEnergy)));
    EXPECT_DOUBLE_EQ((*charging)["battery_current_a"].number, 0.4);
    EXPECT_DOUBLE_EQ((*charging)["battery_power_w"].number, 4.96);
}

TEST(MqttSettingsTest, ChangePayloadsBecomeAssignmentsOrAreRefused) {
    const auto ok = fleet::AssignmentTexts(R"( {"max_limit_voltage": 14.5, "mppt": "off", "wind_charge_switch": true} )");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok.value(), (std::vector<std::string>{"max_limit_voltage=14.5", "mppt=off", "wind_charge_switch=on"}));
    for (const char* bad : {"", "[]", "{}", "{\"a\" 1}", "{\"a\": 1,}", "{\"a\": 1} x", "{\"a\": }", "{\"a\\\"\": 1}"})
        EXPECT_FALSE(fleet::AssignmentTexts(bad)) << bad;
    // A key is a whole name: "=" in it would move the split, and the change would name another setting
    // than the payload does.
    for (const char* bad : {"{\"low_voltage_point=10\": 1}", "{\"=\": 1}", "{\"mppt\": 1, \"mppt=on\": \"\"}"})
        EXPECT_FALSE(fleet::AssignmentTexts(bad)) << bad;
}

// libmosquitto would only fail later, at every connection attempt, on a host it cannot look up.
TEST(MqttAddressTest, AHostIsANameOrABracketedIPv6AddressAndNothingElse) {
    for (const char* bad : {"mqtt://[::1]S1883/", "mqtt://[::1]x:1883", "mqtt://[::1", "mqtt://[]", "mqtt://[bro]ker",
                            "mqtt://[host.example]", "mqtt://bro ker", "mqtt://broker\t", "mqtt://bro\nker:1883"})
        EXPECT_FALSE(fleet::ParseMqttAddress(bad)) << bad;
    const auto v6 = fleet::ParseMqttAddress("mqtt://[fe80::1]");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6.value().host, "fe80::1");
}

} // namespace
} // namespace ambrevo::testing
