#include "core/params/LampSchedule.h"

#include <algorithm>

namespace ambrevo {

namespace {

constexpr int64_t kHour = 3600;

// A window of the night: what the light control allows is dusk to dawn, so a time past dawn is dawn,
// and a lamp whose delay runs past dawn is not expected on at all that night (an empty window).
NightPlan Window(int64_t dusk, int64_t dawn, int64_t on, int64_t off) {
    on = std::clamp(on, dusk, dawn);
    off = std::clamp(off, on, dawn);
    return {NightPlan::Kind::Window, on, off};
}

NightPlan PlanOutput(const OutputSchedule& o, int64_t dusk, int64_t dawn) {
    using K = NightPlan::Kind;
    if (!o.enabled)
        return {K::AlwaysOff};
    switch (o.mode) {
    case 1: // "L-On and L-Off": the light control alone
        return Window(dusk, dawn, dusk, dawn);
    case 2: // "L-On and T-Off": on at dusk, off when the delay to turn off has run
        // A delay of 0 turns the lamp off as it comes on: nothing is expected of it that night.
        return Window(dusk, dawn, dusk, dusk + o.delayOffHours * kHour);
    case 3: {
        // "T-On and T-Off": on when the delay to turn on has run after dusk, then off when the delay to
        // turn off has run after that. The off timer counts from the moment the lamp came on, as it
        // does in mode 2 (where that moment is dusk): the timer the two modes share is the lamp's time
        // on, and a delay to turn off shorter than the delay to turn on still gives a lit window.
        const int64_t on = dusk + o.delayOnHours * kHour;
        return Window(dusk, dawn, on, on + o.delayOffHours * kHour);
    }
    case 4:
        return {K::AlwaysOn};
    case 9:
        return {K::AlwaysOff};
    default:
        // 5 to 8, the H- variants, whose behaviour the controller's texts do not settle, and the
        // values 0 and 10 to 15 a word can hold that no list entry names: judge nothing rather than
        // raise an alert the controller may well explain.
        return {K::Unknown};
    }
}

bool Empty(const NightPlan& p) {
    return p.kind == NightPlan::Kind::Window && p.on == p.off;
}

} // namespace

LoadSchedule LoadScheduleFrom(const SettingsBlocks& blocks) {
    LoadSchedule s;
    auto get = [&](SettingField f) { return int(blocks.Get(f)); };
    s.out1 = {get(SettingField::Load1Mode), get(SettingField::Load1Switch) != 0, get(SettingField::Load1DelayOn),
              get(SettingField::Load1DelayOff)};
    s.out2 = {get(SettingField::Load2Mode), get(SettingField::Load2Switch) != 0, get(SettingField::Load2DelayOn),
              get(SettingField::Load2DelayOff)};
    s.known = true;
    return s;
}

NightPlan PlanNight(const LoadSchedule& schedule, int64_t dusk, int64_t dawn) {
    using K = NightPlan::Kind;
    if (dawn < dusk)
        dawn = dusk;
    if (!schedule.known)
        return {K::Window, dusk, dawn};
    NightPlan a = PlanOutput(schedule.out1, dusk, dawn), b = PlanOutput(schedule.out2, dusk, dawn);
    // One current for both outputs: the lamp is expected on while either output is.
    if (a.kind == K::Unknown || b.kind == K::Unknown)
        return {K::Unknown};
    if (a.kind == K::AlwaysOn || b.kind == K::AlwaysOn)
        return {K::AlwaysOn};
    // An output with nothing to do this night adds nothing to the other's window.
    if (Empty(a) && b.kind == K::Window)
        return b;
    if (Empty(b) && a.kind == K::Window)
        return a;
    if (a.kind == K::AlwaysOff)
        return b;
    if (b.kind == K::AlwaysOff)
        return a;
    // Two windows: judged as their span only when they overlap or touch.
    if (a.on > b.off || b.on > a.off)
        return {K::Unknown};
    return {K::Window, std::min(a.on, b.on), std::max(a.off, b.off)};
}

bool NightPlan::ExpectsOn(int64_t t) const {
    switch (kind) {
    case Kind::AlwaysOn:
        return true;
    case Kind::Window:
        return t >= on && t < off;
    default:
        return false;
    }
}

bool NightPlan::ExpectsOff(int64_t t) const {
    switch (kind) {
    case Kind::AlwaysOff:
        return true;
    case Kind::Window:
        return t < on || t >= off;
    default:
        return false;
    }
}

} // namespace ambrevo
