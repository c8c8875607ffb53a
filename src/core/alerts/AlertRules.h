#pragma once
// The alert rules: one implementation fed a time-ordered stream of observations, live from the
// logger's readings and ticks or from the stored history by the replay, so that a replay raises what
// the logger would have raised. Each rule has its own condition, a delay before it fires, a clear
// condition and a cooldown before it raises again.
#include "core/alerts/AlertEvent.h"
#include "core/params/LampSchedule.h"
#include "core/common/DeviceBlocks.h"
#include "core/report/NightReport.h"

#include <array>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace ambrevo {

// The thresholds and times of the rules. The voltages default from the controller's own settings
// (light control on/off, low-voltage point and its recovery point); an option given by the user
// overrides the controller's value.
struct AlertSettings {
    report::NightSettings night;     // light-control voltages (dusk, dawn) and the low-voltage point
    // A dusk or dawn holds this long (the night report's rule) before the rules take it for one.
    int64_t duskHoldSeconds = report::DuskDawnWatch::kHoldSeconds;
    double lowRecoverV = 12.3;       // battery_low clears at or above it
    int64_t graceSeconds = 15 * 60;  // lamp_not_lit: the lamp still dark this long after it was due
    int64_t daylightSeconds = 10 * 60; // lamp_on_in_daylight: lit this long while the solar says day
    int64_t cutOffSeconds = 10 * 60; // cut_off_early: off this long before dawn with a low battery
    int cyclingSwitches = 10;        // lamp_cycling: more switch-ons than this in an hour
    int64_t cyclingQuietSeconds = 15 * 60; // lamp_cycling clears after one state held this long
    int64_t batteryLowSeconds = 30 * 60;   // battery_low: below the low point this long
    int64_t storageSeconds = 60;     // logger_storage: samples held this long
    int64_t cooldownSeconds = 60 * 60; // a rule raises again no sooner than this after its last raise
    // autonomy_low: the battery carries the lamp fewer nights than this without sun. Under two, one
    // dull day is enough for the lamp to be cut off the next night: time to act before that happens.
    double autonomyMinNights = 2;
};

// The user's overrides of the controller's voltages; unset ones follow the controller.
struct AlertOverrides {
    std::optional<double> lightOn, lightOff, lowV, lowRecoverV;
};

// The controller's light-control voltages, low-voltage point and its recovery point from settings
// read from it (a block never read keeps the defaults), then the user's overrides.
AlertSettings AlertSettingsFrom(const SettingsBlocks* blocks, const AlertOverrides& overrides, AlertSettings base = {});

// What the rules see of one stretch of time. `cell` is the night report's cell: one second of a
// reading, or a stored minute that lies wholly on one side of every threshold. answered false: the
// controller did not answer (three polls in a row live; a stretch without stored rows in a replay)
// from cell.t for cell.dur seconds, and the cell's values mean nothing.
struct AlertObservation {
    report::Cell cell;
    bool answered = true;
    bool storageFailing = false; // samples held in memory because the file cannot be written
};

// A cell of one second from a reading's stored fields.
report::Cell CellOfSecond(int64_t second, int vbatCount, int vsolarCount, int ioutCount, int64_t ploadCount);

class AlertEngine {
public:
    // The schedule of the load outputs in force at a moment (the settings last read before it).
    using ScheduleAt = std::function<LoadSchedule(int64_t t)>;
    using Emit = std::function<void(const AlertNotice&)>;
    // The battery's nights of autonomy as of the night that ended at `dawn` (its night-of date); none
    // while not known. Asked once a day, at the dawn, by autonomy_low.
    using AutonomyOf = std::function<std::optional<double>(const std::string& nightDate, int64_t dawn)>;

    AlertEngine(const AlertSettings& settings, ScheduleAt schedule, Emit emit);

    // The next stretch of time; observations come in time order (an older one is ignored).
    void Feed(const AlertObservation& o);
    // Events left open by an earlier run (reloaded from the store): they are closed by their rule's
    // clear condition, and their rule does not raise again while they are open.
    void Resume(const std::vector<AlertEvent>& open);
    // Where autonomy_low takes its figure; without one the rule never raises.
    void SetAutonomySource(AutonomyOf source) { autonomy_ = std::move(source); }
    // New thresholds (a settings read); the state of every rule stays.
    void SetSettings(const AlertSettings& settings);
    const AlertSettings& Settings() const { return s_; }
    std::optional<AlertEvent> Open(AlertRule rule) const { return open_[size_t(rule)]; }
    // The end of the latest observation: when a notice sent from Feed was decided.
    int64_t Now() const { return last_; }

private:
    struct NightState {
        int64_t dusk = 0;
        std::string date;
        NightPlan plan;
        bool offAtDawn = false;        // the plan's end is the dawn itself, not known before it comes
        bool judgeLamp = false;        // the plan says when the lamp should be lit
        std::optional<int64_t> dueOn;  // lamp_not_lit: when the lamp should have come on
        bool litSinceDue = false;
    };

    void Raise(AlertRule rule, int64_t start, const std::string& night, std::vector<AlertValue> values, int64_t now);
    void Recover(AlertRule rule, int64_t end);
    bool IsOpen(AlertRule rule) const { return open_[size_t(rule)].has_value(); }

    void StartNight(int64_t dusk, int64_t now);
    void EndNight(int64_t dawn, int64_t now);
    void LampNotLit(const report::Cell& c, int64_t now);
    void LampOnInDaylight(const report::Cell& c, int64_t now, bool day);
    void CutOffEarly(const report::Cell& c, int64_t now, bool day);
    void LampCycling(const report::Cell& c, int64_t now);
    void BatteryLow(const report::Cell& c, int64_t now);
    void AutonomyLow(const std::string& nightDate, int64_t dawn, int64_t now);
    std::vector<AlertValue> ValuesOf(const report::Cell& c) const;
    // Whether the plan in force at t expects the lamp lit (for the daytime rule).
    bool LampExpectedAt(int64_t t) const;

    AlertSettings s_;
    ScheduleAt schedule_;
    Emit emit_;
    AutonomyOf autonomy_;
    report::DuskDawnWatch watch_;

    std::array<std::optional<AlertEvent>, kAlertRuleCount> open_;
    std::array<std::optional<int64_t>, kAlertRuleCount> lastRaised_;
    int64_t last_ = INT64_MIN;      // the end of the latest observation
    int64_t lastStart_ = INT64_MIN; // the start of the latest observation

    std::optional<NightState> night_;
    std::optional<NightState> lastNight_; // the night that ended most recently (its plan holds into the day)
    int64_t lastNightLength_ = 12 * 3600;
    int64_t lastLitEnd_ = INT64_MIN; // the end of the latest cell with the lamp lit
    bool prevLampOn_ = false;
    bool havePrev_ = false;
    // lamp_on_in_daylight
    std::optional<int64_t> dayLitSince_;
    int64_t dayBeganAt_ = INT64_MIN; // when the latest dawn was confirmed
    // cut_off_early
    std::optional<int64_t> offSince_;
    int offVbat_ = 0; // 0.1 V: the lower of the last lit cell's and the dark cells' battery since
    int lastLitVbat_ = 0;
    // lamp_cycling: the switch-ons of the last hour
    std::deque<int64_t> switchOns_;
    int64_t lastSwitch_ = INT64_MIN;
    // battery_low
    std::optional<int64_t> lowSince_;
    // controller_offline, logger_storage
    std::optional<int64_t> lastAnswerEnd_;
    std::optional<int64_t> silentSince_;
    std::optional<int64_t> storageSince_;
};

} // namespace ambrevo
