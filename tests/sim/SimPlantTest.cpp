/*
 * Tests the simulated plant on its own: a SimController wraps a plant and is advanced by AdvanceTo
 * in real milliseconds, while the other tests drive a SimPlant directly with Step. They steer it
 * through sunOverride, windOverride, faults, SetStateOfCharge and settings writes, and read the
 * outcome back from Live(). They cover sameness by seed, clock speed, day and night with the
 * loads, state codes from the battery settings, the brake, the wind flags and installation faults.
 */
#include "SimPlant.h"
#include "SimController.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

using namespace ambrevo;
using namespace ambrevo::sim;

namespace {

// The step count truncates, so a remainder shorter than one step is dropped and a duration under
// one step runs nothing.
void RunFor(SimPlant& p, double seconds) {
    for (int i = 0; i < static_cast<int>(seconds / SimPlant::kStepSeconds); ++i)
        p.Step();
}

// Sets the fields of one settings word together, as a write of the block would.
void SetAll(SettingsBlocks& s, std::initializer_list<std::pair<SettingField, uint32_t>> fields) {
    // Fields are set in list order with no Step between them, so the plant never runs on a
    // half-written word.
    for (const auto& [field, value] : fields)
        s.Set(field, value);
}

} // namespace

TEST(SimPlant, TheSameSeedGivesTheSameRunAndAnotherSeedAnother) {
    // The pair a and b is checked at seven points, every 600,000 ms up to an hour; c only has to
    // differ at the end.
    SimController a({.seed = 42}, 0), b({.seed = 42}, 0), c({.seed = 43}, 0);
    for (int64_t t = 0; t <= 3'600'000; t += 600'000) {
        a.AdvanceTo(t);
        b.AdvanceTo(t);
        c.AdvanceTo(t);
        EXPECT_EQ(a.Block(10), b.Block(10)) << t;
    }
    EXPECT_NE(a.Block(10), c.Block(10));
}

TEST(SimPlant, SpeedRunsTheClockFaster) {
    // Worked example: 30,000 ms of real time is 30 s × 1440 = 43,200 s, which is 12 h from
    // midnight.
    SimController sim({.seed = 1, .speed = 1440, .startTimeOfDaySeconds = 0}, 0);
    sim.AdvanceTo(30'000); // half a real minute is half a simulated day
    EXPECT_NEAR(sim.Plant().TimeOfDay(), 12 * 3600.0, 1.0);
}

TEST(SimPlant, SunFollowsTheDayAndLightsFollowTheDark) {
    // Starting at 11:00 and running 600 s lands near noon; the later runs reach 22:10 and then
    // 04:10.
    SimPlant plant(7, 11 * 3600.0);
    plant.SetStateOfCharge(0.5);
    RunFor(plant, 600);
    LiveFields noon = plant.Live();
    EXPECT_GT(noon.isolar, 0);
    EXPECT_GT(noon.vsolar, noon.vbat);
    EXPECT_EQ(noon.out1code, 0) << "lights off by day";

    RunFor(plant, 11 * 3600.0); // into the night
    const LiveFields night = plant.Live();
    EXPECT_EQ(night.isolar, 0);
    EXPECT_LT(night.vsolar, 50);
    EXPECT_EQ(night.out1code, 2) << "factory load 1 is dusk to dawn";
    EXPECT_EQ(night.out2code, 2) << "load 2 runs 6 h after dusk";
    EXPECT_GT(night.iout, 0);
    RunFor(plant, 6 * 3600.0);
    EXPECT_EQ(plant.Live().out1code, 2);
    EXPECT_EQ(plant.Live().out2code, 0) << "load 2 timed off";

    // Switched off, a load stays dark; dimmed modes show code 3 at half current.
    using F = SettingField;
    SetAll(plant.settings,
           {{F::Load1Mode, 1}, {F::Load1Switch, 0}, {F::Load1DelayOn, 0}, {F::Load1DelayOff, 0}});
    // mode 8: dimmed, always on
    SetAll(plant.settings,
           {{F::Load2Mode, 8}, {F::Load2Switch, 1}, {F::Load2DelayOn, 0}, {F::Load2DelayOff, 0}});
    // One second of steps is enough for the new load settings to show in Live().
    RunFor(plant, 1);
    EXPECT_EQ(plant.Live().out1code, 0);
    EXPECT_EQ(plant.Live().out2code, 3);
    EXPECT_NEAR(plant.Live().iout, 12, 2);
}

TEST(SimPlant, StateCodeFollowsTheBatterySettings) {
    // Starts at midnight with neither wind nor sun, so nothing charges and the battery stays where
    // SetStateOfCharge puts it.
    SimPlant plant(3, 0);
    plant.windOverride = 0;
    plant.sunOverride = 0;
    plant.SetStateOfCharge(0.05);
    RunFor(plant, 10);
    EXPECT_EQ(plant.Live().statecode, 1) << "LOW below the low-voltage point";
    EXPECT_LT(plant.Live().vbat, 108);
    EXPECT_EQ(plant.Live().out1code, 1) << "loads cut off while LOW";

    // Charged above the low point but below the recover point: still LOW.
    plant.SetStateOfCharge(0.6); // about 12.0 V
    RunFor(plant, 10);
    EXPECT_GT(plant.Live().vbat, 108);
    EXPECT_LT(plant.Live().vbat, 123);
    EXPECT_EQ(plant.Live().statecode, 1);
    plant.SetStateOfCharge(0.8);
    RunFor(plant, 10);
    EXPECT_EQ(plant.Live().statecode, 0) << "recovered";

    // Full sun on a full battery for 180 s lets the controller reach FULL and stop charging.
    plant.sunOverride = 1.0;
    plant.SetStateOfCharge(1.0);
    RunFor(plant, 180);
    EXPECT_EQ(plant.Live().statecode, 2) << "FULL above the full point";
    EXPECT_EQ(plant.Live().isolar, 0) << "charging stops when full";

    // Lowering the full point in the settings changes the decision.
    plant.settings.Set(SettingField::FullVoltage, 160);
    plant.settings.Set(SettingField::FullVoltageRecover, 155);
    plant.SetStateOfCharge(0.7);
    RunFor(plant, 10);
    EXPECT_EQ(plant.Live().statecode, 0);
}

TEST(SimPlant, BrakeOnOverspeedOrByHandStopsTheRotor) {
    SimPlant plant(5, 12 * 3600.0);
    plant.windOverride = 20.0; // 1100 r/min free-running, above the factory 600
    RunFor(plant, 30);
    EXPECT_EQ(plant.Live().statecode, 3);
    // Twenty more seconds let the braked rotor spin down below 50.
    RunFor(plant, 20);
    EXPECT_LT(plant.Live().nrotate, 50);
    EXPECT_EQ(plant.Live().iwind, 0);

    plant.windOverride = 6.0;
    RunFor(plant, 120);
    EXPECT_NE(plant.Live().statecode, 3) << "released once the wind calms";
    EXPECT_GT(plant.Live().nrotate, 200);

    plant.settings.Set(SettingField::ManualBrake, 1);
    RunFor(plant, 1);
    EXPECT_EQ(plant.Live().statecode, 3);
}

TEST(SimPlant, BoostCodeAndDumpFlagComeFromTheWindSettings) {
    SimPlant plant(1, 12 * 3600.0);
    // No Step is run here: both codes are read straight from the settings, as the change after the
    // writes shows.
    EXPECT_EQ(plant.Live().boostcode, 1) << "factory MPPT on";
    EXPECT_EQ(plant.Live().dumpflag, 1) << "factory wind charging on";
    plant.settings.Set(SettingField::Mppt, 0);
    plant.settings.Set(SettingField::WindCharge, 0);
    EXPECT_EQ(plant.Live().boostcode, 0);
    EXPECT_EQ(plant.Live().dumpflag, 0);
}

TEST(SimPlant, InstallationFaultsShowInTheLoadAndTheBattery) {
    // A failed lamp: the output is on at night but nothing flows.
    SimPlant failed(5, 20 * 3600.0);
    failed.faults.lampFailed = true;
    RunFor(failed, 60);
    EXPECT_EQ(failed.Live().out1code, 2);
    EXPECT_EQ(failed.Live().iout, 0);

    // A lamp stuck on burns at noon.
    SimPlant stuck(5, 12 * 3600.0);
    // A start at noon would have the lamp off, so current flowing here comes only from the stuck
    // fault.
    stuck.faults.lampStuckOn = true;
    RunFor(stuck, 60);
    EXPECT_EQ(stuck.Live().out1code, 2);
    EXPECT_GT(stuck.Live().iout, 20);

    // A worn battery of 10 Ah runs flat in the evening and the controller cuts the load.
    SimPlant weak(5, 18.5 * 3600.0);
    weak.faults.capacityAh = 10;
    weak.windOverride = 0;
    weak.SetStateOfCharge(0.5);
    // The loop is bounded at 180 simulated minutes, from 18:30 to 21:30 at most, and stops early
    // once the state is LOW.
    for (int minute = 0; minute < 180 && weak.Live().statecode != 1; ++minute)
        RunFor(weak, 60);
    EXPECT_EQ(weak.Live().statecode, 1);
    EXPECT_EQ(weak.Live().out1code, 1);
    EXPECT_EQ(weak.Live().iout, 0);
}

TEST(SimPlant, CoarseStepsKeepTheDayAndNight) {
    SimPlant coarse(9, 0);
    // Exactly 86,400 one-second steps make one day, so the time of day wraps back to midnight
    // within floating-point drift.
    for (int s = 0; s < 86400; ++s) {
        coarse.Step(1.0);
        if (s == 12 * 3600) {
            EXPECT_FALSE(coarse.IsNight());
        }
        if (s == 23 * 3600) {
            EXPECT_TRUE(coarse.IsNight());
        }
    }
    EXPECT_NEAR(coarse.TimeOfDay(), 0.0, 1e-3);
    // solarWh keeps adding up over the whole day, which shows that one-second steps still collect
    // the sun.
    EXPECT_GT(coarse.solarWh, 100.0);
}
