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
        Window,    // on from `on` to `off`
        AlwaysOn,  // on through day and night
        AlwaysOff, // off through day and night (or both outputs switched off)
        Unknown,   // a mode whose meaning is not certain: judge nothing
    };
    Kind kind = Kind::Window;
    int64_t on = 0, off = 0; // Window only
};
NightPlan PlanNight(const LoadSchedule& schedule, int64_t dusk, int64_t dawn);

} // namespace ambrevo
