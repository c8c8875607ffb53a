// The MQTT layout without a broker: addresses, device ids, the state object, the discovery messages and
// the settings change payloads.
#include "common/IsoTime.h"
#include "fleet/JsonValue.h"
#include "fleet/MqttPayloads.h"
#include "service/LiveStatus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <utility>

namespace ambrevo::testing {
namespace {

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
    const std::string text = fleet::StateJson(f, {1.5, 0.25, 2, 3}, 1'700'000'000, 1'700'000'000'345);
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
    const auto status = JsonReader::Parse(service::LiveStatusJson(f));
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
    EXPECT_DOUBLE_EQ((*state)["battery_energy_wh"].number, 2);
    EXPECT_DOUBLE_EQ((*state)["load_energy_wh"].number, 3);
}

TEST(MqttDiscoveryTest, OneRetainedValidConfigPerValueWithDeviceAndClasses) {
    const fleet::DeviceInfo device{"pole-7", "Pole \"7\"", "Controller", "1.2.3"};
    const auto messages = fleet::DiscoveryMessages(device, "ha");
    std::set<std::string> uniqueIds;
    std::map<std::string, JsonValue> byKey;
    for (const auto& m : messages) {
        SCOPED_TRACE(m.topic);
        EXPECT_TRUE(m.retain);
        EXPECT_TRUE(m.topic.starts_with("ha/sensor/pole-7/") || m.topic.starts_with("ha/binary_sensor/pole-7/"));
        EXPECT_TRUE(m.topic.ends_with("/config"));
        const auto p = JsonReader::Parse(m.payload);
        ASSERT_TRUE(p) << m.payload;
        for (const char* key : {"name", "unique_id", "device", "state_topic", "availability_topic"})
            EXPECT_TRUE(p->Has(key)) << key;
        EXPECT_TRUE(uniqueIds.insert((*p)["unique_id"].text).second);
        const JsonValue& d = (*p)["device"];
        EXPECT_EQ(d["identifiers"].items.at(0).text, "ambrevo_pole-7");
        EXPECT_EQ(d["name"].text, "Pole \"7\"");
        EXPECT_EQ(d["model"].text, "Controller");
        EXPECT_EQ(d["sw_version"].text, "1.2.3");
        EXPECT_EQ((*p)["availability_topic"].text, "ambrevo/pole-7/availability");
        const std::string key = m.topic.substr(0, m.topic.size() - 7).substr(m.topic.rfind('/', m.topic.size() - 8) + 1);
        byKey[key] = *p;
    }
    // Every value of the state object has its entity, reading it from the state topic.
    const auto state = JsonReader::Parse(fleet::StateJson(LiveFields{}, {}, 0, 0));
    for (const auto& [key, value] : state->members) {
        if (key == "raw" || key == "time" || key == "answer_time")
            continue;
        ASSERT_TRUE(byKey.count(key)) << key;
        EXPECT_EQ(byKey[key]["state_topic"].text, "ambrevo/pole-7/state");
        EXPECT_NE(byKey[key]["value_template"].text.find("value_json." + key), std::string::npos) << key;
    }
    struct Class {
        const char* key;
        const char* deviceClass;
        const char* unit;
        const char* stateClass;
    };
    for (const Class& c : std::initializer_list<Class>{{"battery_voltage_v", "voltage", "V", "measurement"},
                                                       {"solar_current_a", "current", "A", "measurement"},
                                                       {"load_power_w", "power", "W", "measurement"},
                                                       {"rotor_speed_rpm", "", "rpm", "measurement"},
                                                       {"battery_level_pct", "battery", "%", "measurement"},
                                                       {"solar_energy_wh", "energy", "Wh", "total_increasing"},
                                                       {"load_energy_wh", "energy", "Wh", "total_increasing"},
                                                       {"output1_on", "power", "", ""},
                                                       {"output2_on", "power", "", ""},
                                                       {"controller_link", "connectivity", "", ""},
                                                       {"fault", "problem", "", ""}}) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(byKey.count(c.key));
        const JsonValue& p = byKey[c.key];
        EXPECT_EQ(p.Has("device_class") ? p["device_class"].text : "", c.deviceClass);
        EXPECT_EQ(p.Has("unit_of_measurement") ? p["unit_of_measurement"].text : "", c.unit);
        EXPECT_EQ(p.Has("state_class") ? p["state_class"].text : "", c.stateClass);
    }
    EXPECT_EQ(byKey["controller_link"]["state_topic"].text, "ambrevo/pole-7/link");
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
