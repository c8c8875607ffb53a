// One live reading as JSON under fixed keys and as the dashboard's text.
#include "headless/service/LiveStatus.h"

#include <gtest/gtest.h>

using namespace ambrevo;
using namespace ambrevo::service;

namespace {

// One set of raw fields shared by both tests. The expected JSON shows how each is scaled: 177
// becomes 17.7 V, 40 becomes 4.0 A, 1023 becomes 102.3 A, and batlevel 127 becomes 100 percent.
// statecode 3 reads as BRAKE, out1code 2 as on and out2code 3 as off.
LiveFields Fields() {
    LiveFields f;
    f.vbat = 45; // 4.5 V: with iout 5 a load power of exactly 2.25 W
    f.vsolar = 177;
    f.isolar = 40;
    f.vwind = 1638;
    f.iwind = 1023;
    f.iout = 5;
    f.nrotate = 4095;
    f.statecode = 3;
    f.out1code = 2;
    f.out2code = 3;
    f.batlevel = 127;
    f.boostcode = 1;
    f.dumpflag = 1;
    return f;
}

// Read at 2023-11-14 22:13:20.345 UTC, without a run's energy counters.
Reading Read(const LiveFields& f) {
    // Both timestamps are the same instant, one in seconds and one in milliseconds, so time and
    // answer_time differ only by the .345 fraction. The null leaves out the energy counters.
    return MakeReading(f, 1'700'000'000, 1'700'000'000'345, nullptr);
}

} // namespace

TEST(LiveStatus, JsonKeysAndScaledValues) {
    // The timestamps are written in local time, so the zone is set to UTC to make the +00:00
    // offsets in the expected string hold on any machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // Every power in the expected string uses the battery voltage: solar 4.5 × 4.0 = 18.00 and
    // wind 4.5 × 102.3 = 460.35. Charge current is 4.0 + 102.3 = 106.3. Battery current is 106.3 −
    // 0.5 = 105.8, and 4.5 × 105.8 = 476.10.
    EXPECT_EQ(LiveStatusJson(Read(Fields())),
              "{\"battery_voltage_v\": 4.5, \"solar_voltage_v\": 17.7, \"solar_current_a\": 4.0, "
              "\"solar_power_w\": 18.00, \"wind_voltage_v\": 163.8, \"wind_current_a\": 102.3, "
              "\"wind_power_w\": 460.35, \"load_current_a\": 0.5, \"load_power_w\": 2.25, "
              "\"rotor_speed_rpm\": 4095, \"state\": \"BRAKE\", \"output1_on\": true, \"output2_on\": false, "
              "\"battery_level_pct\": 100, \"charge_current_a\": 106.3, \"charge_power_w\": 478.35, "
              "\"battery_current_a\": 105.8, \"battery_power_w\": 476.10, \"raw\": {\"vbat\": 45, \"vsolar\": 177, \"isolar\": 40, "
              "\"vwind\": 1638, \"iwind\": 1023, \"nrotate\": 4095, \"iout\": 5, \"statecode\": 3, "
              "\"out1code\": 2, \"out2code\": 3, \"batlevel\": 127, \"boostcode\": 1, \"dumpflag\": 1}, "
              "\"time\": \"2023-11-14T22:13:20+00:00\", \"answer_time\": \"2023-11-14T22:13:20.345+00:00\"}\n");
}

TEST(LiveStatus, StatesWithoutTextAndTheDashboardsRounding) {
    LiveFields f = Fields();
    // A state code with no name gives null in the JSON and a bare "code 5" in the text. out1code 1
    // reads as off, where Fields' 2 read as on.
    f.statecode = 5;
    f.out1code = 1;
    EXPECT_NE(LiveStatusJson(Read(f)).find("\"state\": null, \"output1_on\": false"), std::string::npos);
    EXPECT_NE(LiveStatusText(Read(f)).find("State   code 5"), std::string::npos);

    // The text rounds like the dashboard's labels: 2.25 W shows as 2.3.
    const std::string text = LiveStatusText(Read(Fields()));
    EXPECT_NE(text.find("Load        4.5 V     0.5 A       2.3 W"), std::string::npos) << text;
    EXPECT_NE(text.find("Wind Rotate Speed 4095 r/min"), std::string::npos);
    EXPECT_NE(text.find("State   BRAKE"), std::string::npos);
    EXPECT_NE(text.find("Output  1 on, 2 off"), std::string::npos);
    EXPECT_NE(text.find("Battery level 100%"), std::string::npos);
}
