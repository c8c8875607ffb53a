#include "core/alerts/AlertRules.h"

#include "core/common/IsoTime.h"

#include <algorithm>
#include <cmath>

namespace ambrevo {

namespace {

constexpr int64_t kHour = 3600;
constexpr int64_t kNever = INT64_MAX;

std::string DateOf(int64_t t) {
    return FormatDate(LocalDateOf(t));
}

double Round2(double v) {
    return std::round(v * 100.0) / 100.0;
}

} // namespace

AlertSettings AlertSettingsFrom(const SettingsBlocks* blocks, const AlertOverrides& o, AlertSettings s) {
    if (blocks) {
        // The night report's reading of the light-control and low-voltage points (a block never read
        // leaves its defaults), and the low-voltage recovery point beside them.
        s.night = report::SettingsFromBlocks({blocks->Block(kBlockSolar), size_t(BlockSize(kBlockSolar))},
                                             {blocks->Block(kBlockBattery), size_t(BlockSize(kBlockBattery))});
        if (const uint32_t rec = blocks->Get(SettingField::LowVoltageRecover); rec && blocks->Get(SettingField::LowVoltage))
            s.lowRecoverV = rec * 0.1;
    }
    if (o.lightOn)
        s.night.lightOn = *o.lightOn;
    if (o.lightOff)
        s.night.lightOff = *o.lightOff;
    if (o.lowV)
        s.night.lowV = *o.lowV;
    if (o.lowRecoverV)
        s.lowRecoverV = *o.lowRecoverV;
    return s;
}

report::Cell CellOfSecond(int64_t second, int vbat, int vsolar, int iout, int64_t pload) {
    report::Cell c;
    c.t = second;
    c.dur = 1;
    c.n = 1;
    c.vbatMin = c.vbatMax = vbat;
    c.vbatSum = vbat;
    c.vsolarMin = c.vsolarMax = vsolar;
    c.lampOn = iout >= report::kLampCurrent;
    c.ploadSum = pload;
    return c;
}

AlertEngine::AlertEngine(const AlertSettings& settings, ScheduleAt schedule, Emit emit)
    : s_(settings), schedule_(std::move(schedule)), emit_(std::move(emit)), watch_(settings.night, settings.duskHoldSeconds) {}

void AlertEngine::SetSettings(const AlertSettings& settings) {
    const bool newLight = settings.night.lightOn != s_.night.lightOn ||
                          settings.night.lightOff != s_.night.lightOff || settings.duskHoldSeconds != s_.duskHoldSeconds;
    s_ = settings;
    // New light-control points start the dusk watch afresh: a run measured against the old points
    // says nothing about the new ones.
    if (newLight)
        watch_ = report::DuskDawnWatch(s_.night, s_.duskHoldSeconds);
}

void AlertEngine::Resume(const std::vector<AlertEvent>& open) {
    for (const AlertEvent& e : open)
        if (!e.end && !open_[size_t(e.rule)])
            open_[size_t(e.rule)] = e;
}

void AlertEngine::Raise(AlertRule rule, int64_t start, const std::string& night, std::vector<AlertValue> values,
                        int64_t now) {
    const size_t i = size_t(rule);
    if (open_[i])
        return;
    // The cooldown: a fault that comes and goes is told once per cooldown, not at every swing.
    if (lastRaised_[i] && now < *lastRaised_[i] + s_.cooldownSeconds)
        return;
    AlertEvent e;
    e.rule = rule;
    e.start = start;
    e.night = night;
    e.values = std::move(values);
    open_[i] = e;
    lastRaised_[i] = now;
    if (emit_)
        emit_({AlertNotice::Kind::Raised, e});
}

void AlertEngine::Recover(AlertRule rule, int64_t end) {
    const size_t i = size_t(rule);
    if (!open_[i])
        return;
    AlertEvent e = *open_[i];
    e.end = std::max(end, e.start);
    open_[i].reset();
    if (emit_)
        emit_({AlertNotice::Kind::Recovered, e});
}

std::vector<AlertValue> AlertEngine::ValuesOf(const report::Cell& c) const {
    if (c.n <= 0)
        return {};
    return {{"battery_voltage_v", Round2(double(c.vbatSum) / double(c.n) * 0.1)},
            {"solar_voltage_v", Round2(c.vsolarMin * 0.1)},
            {"load_power_w", Round2(double(c.ploadSum) * 0.01 / double(c.n))}};
}

void AlertEngine::Feed(const AlertObservation& o) {
    const report::Cell& c = o.cell;
    if (last_ != INT64_MIN && c.t < lastStart_)
        return;
    lastStart_ = c.t;
    const int64_t now = c.t + std::max(c.dur, 0);
    last_ = std::max(last_, now);

    // logger_storage: the samples held in memory for a while (a file locked for a moment is not yet
    // a fault).
    if (o.storageFailing) {
        if (!storageSince_)
            storageSince_ = c.t;
        if (now - *storageSince_ >= s_.storageSeconds)
            Raise(AlertRule::LoggerStorage, *storageSince_, "", {{"held_seconds", double(now - *storageSince_)}}, now);
    } else {
        storageSince_.reset();
        Recover(AlertRule::LoggerStorage, c.t);
    }

    // controller_offline: the source says when the silence has lasted (three polls live, a stretch
    // without rows in a replay); the fault began when the last answer came.
    if (!o.answered || c.n <= 0) {
        if (!silentSince_)
            silentSince_ = lastAnswerEnd_ ? std::min(*lastAnswerEnd_, c.t) : c.t;
        Raise(AlertRule::ControllerOffline, *silentSince_, "", {{"silent_seconds", double(now - *silentSince_)}},
              now);
        return; // nothing is known of the lamp or the battery meanwhile
    }
    silentSince_.reset();
    Recover(AlertRule::ControllerOffline, c.t);
    lastAnswerEnd_ = now;

    if (const auto e = watch_.Step(c)) {
        if (e->kind == report::DuskDawnWatch::Event::Dusk)
            StartNight(e->at, now);
        else
            EndNight(e->at, now);
    }
    const bool day = report::Limits(s_.night).Above(c.vsolarMin);
    if (lastSwitch_ == INT64_MIN)
        lastSwitch_ = c.t;
    LampNotLit(c, now);
    CutOffEarly(c, now, day);
    LampOnInDaylight(c, now, day);
    LampCycling(c, now);
    BatteryLow(c, now);
    if (c.lampOn)
        lastLitEnd_ = now;
    prevLampOn_ = c.lampOn;
    havePrev_ = true;
}

void AlertEngine::StartNight(int64_t dusk, int64_t now) {
    (void)now;
    const LoadSchedule sched = schedule_ ? schedule_(dusk) : LoadSchedule{};
    const int64_t dawn = dusk + lastNightLength_;
    NightState n;
    n.dusk = dusk;
    n.date = DateOf(dusk);
    n.plan = PlanNight(sched, dusk, dawn);
    using K = NightPlan::Kind;
    switch (n.plan.kind) {
    case K::Window: {
        // An end that moves with the dawn is the dawn itself, which is only known when it comes.
        const NightPlan later = PlanNight(sched, dusk, dawn + kHour);
        n.offAtDawn = later.kind == K::Window && later.off != n.plan.off;
        n.judgeLamp = n.plan.on < n.plan.off || n.offAtDawn;
        if (n.judgeLamp)
            n.dueOn = std::max(dusk, n.plan.on);
        break;
    }
    case K::AlwaysOn: // lit through the night as well: judged from dusk to dawn
        n.offAtDawn = true;
        n.judgeLamp = true;
        n.dueOn = dusk;
        break;
    case K::AlwaysOff: // never lit: nothing to judge
    case K::Unknown:   // a mode whose meaning is not certain: no alert rather than a false one
        break;
    }
    if (n.dueOn)
        n.litSinceDue = lastLitEnd_ > *n.dueOn;
    night_ = n;
    offSince_.reset();
}

void AlertEngine::EndNight(int64_t dawn, int64_t now) {
    dayBeganAt_ = now;
    if (night_) {
        const int64_t length = dawn - night_->dusk;
        if (length >= 4 * kHour && length <= 20 * kHour)
            lastNightLength_ = length;
        lastNight_ = night_;
        night_.reset();
        AutonomyLow(lastNight_->date, dawn, now);
    }
    offSince_.reset();
    // The night is over: a lamp not lit or cut off is no longer expected lit.
    Recover(AlertRule::LampNotLit, dawn);
    Recover(AlertRule::CutOffEarly, dawn);
}

void AlertEngine::LampNotLit(const report::Cell& c, int64_t now) {
    if (!night_ || !night_->dueOn) {
        // An event reloaded from an earlier run, before this run has seen a dusk: it ends when the
        // lamp lights.
        if (c.lampOn)
            Recover(AlertRule::LampNotLit, c.t);
        return;
    }
    NightState& n = *night_;
    const int64_t planEnd = n.offAtDawn ? kNever : n.plan.off;
    if (c.lampOn && c.t + c.dur > *n.dueOn) {
        n.litSinceDue = true;
        Recover(AlertRule::LampNotLit, c.t);
    }
    if (now >= planEnd) {
        Recover(AlertRule::LampNotLit, planEnd);
        return;
    }
    // Not while the solar voltage says day again: a cloud that passed at dusk.
    const bool day = report::Limits(s_.night).Above(c.vsolarMin);
    if (!n.litSinceDue && !day && now >= *n.dueOn + s_.graceSeconds) {
        std::vector<AlertValue> v = ValuesOf(c);
        v.push_back({"minutes_dark", double((now - *n.dueOn) / 60)});
        Raise(AlertRule::LampNotLit, *n.dueOn, n.date, std::move(v), now);
    }
}

void AlertEngine::CutOffEarly(const report::Cell& c, int64_t now, bool day) {
    if (c.lampOn) {
        lastLitVbat_ = c.vbatMin;
        offSince_.reset();
        Recover(AlertRule::CutOffEarly, c.t);
        return;
    }
    if (!night_ || !night_->judgeLamp)
        return;
    const NightState& n = *night_;
    const int64_t planEnd = n.offAtDawn ? kNever : n.plan.off;
    if (havePrev_ && prevLampOn_ && n.dueOn && c.t >= *n.dueOn && c.t < planEnd - s_.cutOffSeconds) {
        // The lamp went off while it should have stayed lit.
        offSince_ = c.t;
        offVbat_ = std::min(lastLitVbat_, c.vbatMin);
    } else if (offSince_) {
        offVbat_ = std::min(offVbat_, c.vbatMin);
    }
    if (now >= planEnd) {
        Recover(AlertRule::CutOffEarly, planEnd);
        offSince_.reset();
        return;
    }
    const double lowRaw = s_.night.lowV * 10.0 + 1e-9;
    if (offSince_ && !day && now - *offSince_ >= s_.cutOffSeconds && offVbat_ <= lowRaw) {
        std::vector<AlertValue> v = ValuesOf(c);
        v.push_back({"battery_at_cut_off_v", Round2(offVbat_ * 0.1)});
        Raise(AlertRule::CutOffEarly, *offSince_, n.date, std::move(v), now);
    }
}

bool AlertEngine::LampExpectedAt(int64_t t) const {
    using K = NightPlan::Kind;
    const LoadSchedule sched = schedule_ ? schedule_(t) : LoadSchedule{};
    const NightPlan p = PlanNight(sched, t, t + 12 * kHour);
    if (p.kind == K::AlwaysOn || p.kind == K::Unknown)
        return true;
    // A timed end may fall after the dawn: the lamp is then expected lit into the morning.
    if (lastNight_ && lastNight_->plan.kind == K::Window && !lastNight_->offAtDawn && t < lastNight_->plan.off)
        return true;
    return false;
}

void AlertEngine::LampOnInDaylight(const report::Cell& c, int64_t now, bool day) {
    if (!c.lampOn) {
        dayLitSince_.reset();
        Recover(AlertRule::LampOnInDaylight, c.t);
        return;
    }
    if (!day) {
        // Lit under a dark panel (a shadow, snow, the evening): not daylight; an open event waits
        // for the lamp to go off.
        dayLitSince_.reset();
        return;
    }
    if (LampExpectedAt(c.t)) {
        dayLitSince_.reset();
        Recover(AlertRule::LampOnInDaylight, c.t);
        return;
    }
    if (!dayLitSince_)
        dayLitSince_ = c.t;
    // Not before the dawn has held, and counted from then at the earliest: a lamp that a controller
    // keeps lit a little past sunrise belongs to the night that is ending.
    if (!night_ && now - std::max(*dayLitSince_, dayBeganAt_) >= s_.daylightSeconds) {
        std::vector<AlertValue> v = ValuesOf(c);
        v.push_back({"minutes_lit", double((now - *dayLitSince_) / 60)});
        Raise(AlertRule::LampOnInDaylight, *dayLitSince_, DateOf(*dayLitSince_), std::move(v), now);
    }
}

void AlertEngine::LampCycling(const report::Cell& c, int64_t now) {
    if (havePrev_ && c.lampOn != prevLampOn_) {
        lastSwitch_ = c.t;
        if (c.lampOn)
            switchOns_.push_back(c.t);
    }
    while (!switchOns_.empty() && switchOns_.front() <= now - kHour)
        switchOns_.pop_front();
    if (IsOpen(AlertRule::LampCycling)) {
        if (now - lastSwitch_ >= s_.cyclingQuietSeconds) {
            Recover(AlertRule::LampCycling, lastSwitch_);
            // The switches that raised it are told: only new ones count towards the next alert.
            switchOns_.clear();
        }
        return;
    }
    if (int(switchOns_.size()) <= s_.cyclingSwitches)
        return;
    const LoadSchedule sched = schedule_ ? schedule_(c.t) : LoadSchedule{};
    if (PlanNight(sched, c.t, c.t + 12 * kHour).kind == NightPlan::Kind::Unknown)
        return;
    const int64_t start = switchOns_.front();
    std::vector<AlertValue> v = ValuesOf(c);
    v.push_back({"switch_ons_per_hour", double(switchOns_.size())});
    Raise(AlertRule::LampCycling, start, night_ ? night_->date : DateOf(start), std::move(v), now);
}

void AlertEngine::BatteryLow(const report::Cell& c, int64_t now) {
    const double mean = double(c.vbatSum) / double(c.n);
    if (mean < s_.night.lowV * 10.0 - 1e-9) {
        if (!lowSince_)
            lowSince_ = c.t;
        if (now - *lowSince_ >= s_.batteryLowSeconds) {
            std::vector<AlertValue> v = ValuesOf(c);
            v.push_back({"low_voltage_v", s_.night.lowV});
            Raise(AlertRule::BatteryLow, *lowSince_, "", std::move(v), now);
        }
        return;
    }
    lowSince_.reset();
    if (mean >= s_.lowRecoverV * 10.0 - 1e-9)
        Recover(AlertRule::BatteryLow, c.t);
}

void AlertEngine::AutonomyLow(const std::string& nightDate, int64_t dawn, int64_t now) {
    if (!autonomy_)
        return;
    // Once a day: the night's draw is only known when it is over. A figure not known (too few
    // nights, a lamp that drew nothing) leaves the rule as it was.
    const std::optional<double> nights = autonomy_(nightDate, dawn);
    if (!nights)
        return;
    if (*nights < s_.autonomyMinNights - 1e-9)
        Raise(AlertRule::AutonomyLow, dawn, "",
              {{"autonomy_nights", Round2(*nights)}, {"autonomy_min_nights", s_.autonomyMinNights}}, now);
    else
        Recover(AlertRule::AutonomyLow, dawn);
}

} // namespace ambrevo
