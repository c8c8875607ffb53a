/*
 * Checks how the lamp schedule of a charge controller's two load outputs becomes one expected
 * lighting plan for a night. PlanNight merges the outputs into a NightPlan that is a Window
 * between two times, AlwaysOn, AlwaysOff or Unknown, clipped to the night from dusk to dawn. Its
 * ExpectsOn, ExpectsOff and ExpectsLightAtAll queries are then asked about single moments.
 * LoadScheduleFrom decodes the same schedule from the raw load settings block.
 */
#include "core/params/LampSchedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ambrevo {
namespace {

// Times are whole seconds, so every delay in hours is scaled by this before it is compared.
constexpr int64_t kH = 3600;
constexpr int64_t kDusk = 1'800'000'000, kDawn = kDusk + 12 * kH; // a twelve-hour night
using K = NightPlan::Kind;

// Fields are filled in the order mode, enabled, on delay, off delay, with the output enabled by
// default.
OutputSchedule Out(int mode, int on = 0, int off = 0, bool enabled = true) {
    return {mode, enabled, on, off};
}
// A disabled output in mode 1: the pair cases show that it adds nothing, since mode 1 beside it
// still gives exactly dusk to dawn.
OutputSchedule Off() {
    return Out(1, 0, 0, false);
}

struct Case {
    const char* what;
    OutputSchedule out1, out2;
    int64_t nightHours;
    K kind;
    // Both are counted in hours from dusk, so 2 and 8 on a twelve-hour night mean a window from
    // dusk + 7200 s to dusk + 28800 s.
    int64_t onAfterDusk, offAfterDusk; // hours, Window only
};

// Each window is clipped to the night. In mode 3, on 8 h plus 6 h would end at 14 h, so it ends at
// 12 h. An on delay of 13 h clips both ends to 12 h, leaving an empty window at dawn. Two outputs
// merge only when their windows touch or overlap.
TEST(PlanNight, GivesEachModeAndDelayItsExpectedWindow) {
    const std::vector<Case> cases = {
        {"1: dusk to dawn", Out(1), Off(), 12, K::Window, 0, 12},
        {"1: the delays do not matter", Out(1, 3, 4), Off(), 12, K::Window, 0, 12},
        {"2: off 6 h after dusk", Out(2, 0, 6), Off(), 12, K::Window, 0, 6},
        {"2: the on delay does not matter", Out(2, 5, 6), Off(), 12, K::Window, 0, 6},
        {"2: an off delay past dawn ends at dawn", Out(2, 0, 14), Off(), 12, K::Window, 0, 12},
        {"2: an off delay of 0 expects nothing", Out(2, 0, 0), Off(), 12, K::Window, 0, 0},
        {"3: on 2 h after dusk for 6 h", Out(3, 2, 6), Off(), 12, K::Window, 2, 8},
        {"3: off counts from the turn-on, not from dusk", Out(3, 4, 2), Off(), 12, K::Window, 4, 6},
        {"3: a window running past dawn ends at dawn", Out(3, 8, 6), Off(), 12, K::Window, 8, 12},
        {"3: an on delay past dawn expects nothing", Out(3, 13, 6), Off(), 12, K::Window, 12, 12},
        {"3: a short summer night cuts the window", Out(3, 2, 6), Off(), 7, K::Window, 2, 7},
        {"3: delays above the list's 24 h", Out(3, 31, 31), Off(), 12, K::Window, 12, 12},
        {"4: constant on", Out(4), Off(), 12, K::AlwaysOn, 0, 0},
        {"9: constant off", Out(9), Off(), 12, K::AlwaysOff, 0, 0},
        {"both outputs switched off", Off(), Off(), 12, K::AlwaysOff, 0, 0},
        {"5: H- mode not judged", Out(5), Off(), 12, K::Unknown, 0, 0},
        {"6: H- mode not judged", Out(6, 0, 6), Off(), 12, K::Unknown, 0, 0},
        {"7: H- mode not judged", Out(7, 2, 6), Off(), 12, K::Unknown, 0, 0},
        {"8: H- constant on not judged", Out(8), Off(), 12, K::Unknown, 0, 0},
        {"mode 0 (no list entry) not judged", Out(0), Off(), 12, K::Unknown, 0, 0},
        {"mode 12 (no list entry) not judged", Out(12), Off(), 12, K::Unknown, 0, 0},
        {"an H- mode on a switched-off output does not matter", Out(1), Out(6, 0, 0, false), 12, K::Window, 0, 12},
        {"the factory pair: 1 and 2 (6 h) span dusk to dawn", Out(1), Out(2, 0, 6), 12, K::Window, 0, 12},
        {"2 (6 h) and 3 (on at 6 h for 3 h) touch", Out(2, 0, 6), Out(3, 6, 3), 12, K::Window, 0, 9},
        {"2 (2 h) and 3 (on at 6 h) leave a gap: not judged", Out(2, 0, 2), Out(3, 6, 3), 12, K::Unknown, 0, 0},
        {"an empty window adds nothing to the other", Out(2, 0, 0), Out(3, 6, 3), 12, K::Window, 6, 9},
        {"two empty windows expect nothing", Out(2, 0, 0), Out(3, 13, 1), 12, K::Window, 12, 12},
        {"constant on beats the other output", Out(4), Out(9), 12, K::AlwaysOn, 0, 0},
        {"constant off leaves the other output's window", Out(9), Out(3, 2, 6), 12, K::Window, 2, 8},
        {"an H- output makes the pair unknown", Out(1), Out(7, 2, 6), 12, K::Unknown, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t dawn = kDusk + c.nightHours * kH;
        // The third field marks the schedule as known, so the outputs' modes are what gets judged.
        const NightPlan p = PlanNight({c.out1, c.out2, true}, kDusk, dawn);
        EXPECT_EQ(p.kind, c.kind);
        // Only a Window has times worth checking; the other kinds are judged by their kind alone.
        if (c.kind == K::Window) {
            EXPECT_EQ(p.on, kDusk + c.onAfterDusk * kH);
            EXPECT_EQ(p.off, kDusk + c.offAfterDusk * kH);
        }
    }
}

TEST(PlanNight, WithoutKnownSettingsExpectsDuskToDawn) {
    // A default LoadSchedule is not known, so its modes are ignored and the whole night from dusk
    // to dawn is expected.
    LoadSchedule never;
    never.out1 = Out(9); // what an unread block would say is not used
    const NightPlan p = PlanNight(never, kDusk, kDawn);
    EXPECT_EQ(p.kind, K::Window);
    EXPECT_EQ(p.on, kDusk);
    EXPECT_EQ(p.off, kDawn);
}

// A window is half open: the lamp is wanted from on up to one second before off, and off at off
// itself and outside the window, even on the day before. AlwaysOn expects light even before dusk.
// An empty window expects none, and Unknown answers no to both questions at any time.
TEST(PlanNight, SaysWhenTheLampIsWantedOnOrDarkAndJudgesNothingWhenUnknown) {
    const NightPlan window = PlanNight({Out(3, 2, 6), Off(), true}, kDusk, kDawn);
    EXPECT_TRUE(window.ExpectsOff(kDusk - 4 * kH)); // the day before
    EXPECT_TRUE(window.ExpectsOff(kDusk + kH));
    EXPECT_TRUE(window.ExpectsOn(kDusk + 2 * kH));
    EXPECT_TRUE(window.ExpectsOn(kDusk + 8 * kH - 1));
    EXPECT_TRUE(window.ExpectsOff(kDusk + 8 * kH));
    EXPECT_TRUE(window.ExpectsLightAtAll());

    const NightPlan empty = PlanNight({Out(2, 0, 0), Off(), true}, kDusk, kDawn);
    EXPECT_FALSE(empty.ExpectsLightAtAll());
    EXPECT_FALSE(empty.ExpectsOn(kDusk));

    const NightPlan on = PlanNight({Out(4), Off(), true}, kDusk, kDawn);
    EXPECT_TRUE(on.ExpectsOn(kDusk - 4 * kH));
    EXPECT_FALSE(on.ExpectsOff(kDusk - 4 * kH));

    const NightPlan unknown = PlanNight({Out(5), Off(), true}, kDusk, kDawn);
    for (int64_t t : {kDusk - 4 * kH, kDusk, kDusk + 6 * kH}) {
        EXPECT_FALSE(unknown.ExpectsOn(t));
        EXPECT_FALSE(unknown.ExpectsOff(t));
    }
    EXPECT_FALSE(unknown.ExpectsLightAtAll());
}

TEST(LoadScheduleFrom, ReadsBothOutputsFromTheLoadBlock) {
    SettingsBlocks b;
    // Load 1: mode 3, on, 2 h on delay, 6 h off delay; load 2: mode 7, off, 1 h and 24 h.
    const uint16_t w1 = 3 | 1 << 4 | 2 << 5 | 6 << 10, w2 = 7 | 0 << 4 | 1 << 5 | 24 << 10;
    // Each 16-bit word goes in low byte first. By the shifts above, the mode sits in bits 0 to 3,
    // enabled in bit 4, the on delay from bit 5 and the off delay from bit 10. An off delay of 24
    // shifted up is 24576, which still fits the word.
    const uint8_t bytes[4] = {uint8_t(w1 & 0xFF), uint8_t(w1 >> 8), uint8_t(w2 & 0xFF), uint8_t(w2 >> 8)};
    b.SetBlock(kBlockLoad, bytes, 4);
    const LoadSchedule s = LoadScheduleFrom(b);
    // Reading a load block makes the schedule known, unlike the default in the dusk-to-dawn test.
    EXPECT_TRUE(s.known);
    EXPECT_EQ(s.out1.mode, 3);
    EXPECT_TRUE(s.out1.enabled);
    EXPECT_EQ(s.out1.delayOnHours, 2);
    EXPECT_EQ(s.out1.delayOffHours, 6);
    EXPECT_EQ(s.out2.mode, 7);
    EXPECT_FALSE(s.out2.enabled);
    EXPECT_EQ(s.out2.delayOnHours, 1);
    EXPECT_EQ(s.out2.delayOffHours, 24);
}

} // namespace
} // namespace ambrevo
