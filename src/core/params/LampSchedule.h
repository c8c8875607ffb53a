#pragma once
// What the load outputs' settings say the lamp should do on a night: on at dusk or some hours after,
// off at dawn or some hours after it came on, always, or never. The alert rules and the night report
// judge the lamp against this, never against dusk and dawn alone, so a lamp set to "Constant On" is
// not "on in daylight" and one set to go off six hours after dusk is not "cut off early".
#include "core/common/DeviceBlocks.h"

#include <cstdint>
#include <optional>

namespace ambrevo {

// One load output as last read from the controller (block 13).
struct OutputSchedule {
    int mode = 1;          // 1..9, the dialog's list: "1(L-On and L-Off)" .. "9(Constant Off)"
    bool enabled = true;   // the output's switch
    int delayOnHours = 0;  // 0..24
    int delayOffHours = 0; // 0..24
};

// Both outputs; the stored samples hold one load current for the two.
struct LoadSchedule {
    OutputSchedule out1, out2;
    bool known = false; // false: never read; the night report's old rule (dusk to dawn) applies
};
LoadSchedule LoadScheduleFrom(const SettingsBlocks& blocks);

// The lamp's expected state over one night, from dusk to dawn (seconds since 1970).
struct NightPlan {
    enum class Kind : uint8_t {
        Window,    // on from `on` to `off`, off the rest of the night and in the day
        AlwaysOn,  // on through day and night
        AlwaysOff, // off through day and night (or both outputs switched off)
        Unknown,   // a mode whose meaning is not certain: judge nothing
    };
    Kind kind = Kind::Window;
    // Window only: dusk <= on <= off <= dawn. on == off is a night on which nothing is expected of the
    // lamp (an off delay of 0 hours, or an on delay that runs past dawn): neither lit nor dark is a fault.
    int64_t on = 0, off = 0;

    // Whether the schedule wants the lamp lit, or dark, at t (a time of this night or the day before).
    // Both are false for Unknown: nothing is judged.
    bool ExpectsOn(int64_t t) const;
    bool ExpectsOff(int64_t t) const;
    bool ExpectsLightAtAll() const { return kind == Kind::AlwaysOn || (kind == Kind::Window && off > on); }
};
// Modes (either output; the lamp's one current is on while either output is):
//   1 "L-On and L-Off"  dusk to dawn
//   2 "L-On and T-Off"  dusk to dusk + delay to turn off (0 h: not lit that night)
//   3 "T-On and T-Off"  dusk + delay to turn on, for the delay to turn off (counted from the turn-on)
//   4 "Constant On", 9 "Constant Off", an output switched off: off
//   5..8 (the H- variants) and any other value: Unknown
// Every window ends at dawn at the latest: the light control turns the lamp off in the day. Two windows
// that neither overlap nor touch are Unknown (the stored current cannot tell the outputs apart).
// Without a known schedule (never read): dusk to dawn, the night report's old rule.
NightPlan PlanNight(const LoadSchedule& schedule, int64_t dusk, int64_t dawn);

} // namespace ambrevo
