#include "core/store/ClockStep.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ambrevo;

namespace {
constexpr int64_t kT0 = 1700000000;
}

// The wall clock against the monotonic one: a whole-second wall clock and slow
// drift are no step; a jump of more than a few seconds either way is one, with
// its size, and is counted once.
TEST(ClockStepWatch, TellsStepsOfTheWallClockFromItsJitter) {
    struct Look {
        int64_t wall;   // s
        int64_t mono;   // ms
        int64_t stepMs; // 0: none
    };
    const std::vector<Look> looks = {
        {kT0, 0, 0},
        {kT0, 999, 0},              // the same second a moment later
        {kT0 + 1, 1001, 0},         // the second turns
        {kT0 + 3, 2400, 0},         // the wall clock's second ahead of the monotonic milliseconds
        {kT0 + 3 - 60, 3000, -60600}, // set back a minute
        {kT0 - 56, 4000, 0},
        {kT0 - 56 + 3600, 4200, 3599800}, // NTP puts it forward an hour
        {kT0 + 3545, 5300, 0},
        {kT0 + 3549, 9300, 0},  // four seconds of both: no step
        {kT0 + 3554, 10300, 4000}, // four seconds ahead of the monotonic clock: a step
    };
    ClockStepWatch watch;
    int steps = 0;
    for (const Look& l : looks) {
        SCOPED_TRACE(l.wall - kT0);
        const auto step = watch.Look(l.wall, l.mono);
        EXPECT_EQ(step.value_or(0), l.stepMs);
        steps += step.has_value();
    }
    EXPECT_EQ(watch.Steps(), steps);
    EXPECT_EQ(steps, 3);
}

TEST(ClockStepWatch, StepTextsSayTheDirectionAndSize) {
    EXPECT_EQ(ClockStepText(-60000), "set back by 1 min 0 s");
    EXPECT_EQ(ClockStepText(-4000), "set back by 4 s");
    EXPECT_EQ(ClockStepText(3599800), "moved forward by 1 h 0 min");
    EXPECT_EQ(ClockStepText(9 * 86400000LL + 7200000), "moved forward by 9 d 2 h");
}
