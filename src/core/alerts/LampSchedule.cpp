#include "core/alerts/LampSchedule.h"

#include <algorithm>

namespace ambrevo {

namespace {

constexpr int64_t kHour = 3600;

NightPlan PlanOutput(const OutputSchedule& o, int64_t dusk, int64_t dawn) {
    (void)kHour; // the timed modes will count hours from dusk
    using K = NightPlan::Kind;
    if (!o.enabled)
        return {K::AlwaysOff};
    switch (o.mode) {
    case 1: // on at dusk, off at dawn
        return {K::Window, dusk, dawn};
    case 4:
        return {K::AlwaysOn};
    case 9:
        return {K::AlwaysOff};
    default: // the timed and H- modes: not yet judged
        return {K::Unknown};
    }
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
    if (!schedule.known)
        return {K::Window, dusk, dawn};
    const NightPlan a = PlanOutput(schedule.out1, dusk, dawn), b = PlanOutput(schedule.out2, dusk, dawn);
    // One current for both outputs: the lamp is expected on while either output is.
    if (a.kind == K::Unknown || b.kind == K::Unknown)
        return {K::Unknown};
    if (a.kind == K::AlwaysOn || b.kind == K::AlwaysOn)
        return {K::AlwaysOn};
    if (a.kind == K::AlwaysOff)
        return b;
    if (b.kind == K::AlwaysOff)
        return a;
    // Two windows: judged as their span only when they overlap or touch.
    if (a.on > b.off || b.on > a.off)
        return {K::Unknown};
    return {K::Window, std::min(a.on, b.on), std::max(a.off, b.off)};
}

} // namespace ambrevo
