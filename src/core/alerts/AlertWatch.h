#pragma once
// The alert rules on a running program, the logger's and the desktop's alike: each reading that became
// a sample is one observation, and a timer once a second watches the link and the store between
// readings (the controller that stops answering sends no reading to judge by). Events go into the
// ALERT_EVENTS table of data.db and to every sink. The program gives it its link and store through
// AlertHost and its timers through a TimerService whose expiries it forwards to OnTimer.
#include "core/alerts/AlertRules.h"
#include "core/params/LampSchedule.h"
#include "core/common/Result.h"
#include "core/common/TimerService.h"
#include "core/reading/ReadingSubscribers.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace ambrevo {

// What the rules need of the program that runs them, asked at each tick and reading.
class AlertHost {
public:
    // Poll periods in a row that passed without an answer.
    virtual int MissedPolls() const = 0;
    // Whether the link counts as up (a port that failed after answering is not).
    virtual bool LinkUp() const = 0;
    // Samples held in memory because the file does not take them.
    virtual bool SamplesHeld() const = 0;
    // Asks the controller for its settings; the read comes back through OnSettings. False: this
    // program reads them only when its user asks (the desktop), the rules wait for that.
    virtual bool AskSettings() { return false; }

protected:
    ~AlertHost() = default;
};

class AlertWatch final : public ReadingSubscriber {
public:
    // Polls in a row without an answer that make the controller offline (600 ms at 200 ms a poll).
    static constexpr int kOfflinePolls = 3;
    // A run's first answer may take this long (a port that appears late) before silence counts.
    static constexpr int64_t kStartGraceSeconds = 60;
    // The timer id it sets on its TimerService.
    static constexpr int kTimerWatch = 1;

    using Clock = std::function<int64_t()>; // whole seconds since 1970

    // `overrides` win over the controller's settings as they are read; `base` holds the rules' times.
    AlertWatch(AlertHost& host, TimerService& timers, std::string dbPath, const AlertOverrides& overrides,
               const AlertSettings& base, AlertEngine::ScheduleAt schedule, Clock clock);
    ~AlertWatch();
    AlertWatch(const AlertWatch&) = delete;
    AlertWatch& operator=(const AlertWatch&) = delete;

    // Opens its own connection to the database, takes up the events a previous run left open and
    // starts the timer. A database that cannot be opened is tried again at the next event; the rules
    // run all the same. The owner subscribes it to the readings.
    Status Start();
    // The owner's TimerService fired this id.
    void OnTimer(int id);
    // Told of every alert and recovery, in order, on the owner's thread; must outlive the watch or be
    // removed first.
    void AddSink(AlertSink& sink) { sinks_.push_back(&sink); }
    // Where autonomy_low takes its figure (see AlertEngine::SetAutonomySource).
    void SetAutonomySource(AlertEngine::AutonomyOf source) { engine_.SetAutonomySource(std::move(source)); }
    void RemoveSink(AlertSink& sink) { std::erase(sinks_, &sink); }

    void OnReading(const Reading& reading) override;
    void OnSettings(const SettingsBlocks& blocks) override;
    bool WantsPromptAnswers() const override { return false; } // judged by the second, not the millisecond

    // The alerts open now (taken up from an earlier run included), by rule.
    std::vector<AlertEvent> OpenAlerts() const;
    std::vector<AlertRule> OpenRules() const;
    const AlertEngine& Engine() const { return engine_; }
    const std::string& DbPath() const { return dbPath_; }

private:
    void Tick();
    void OnNotice(const AlertNotice& notice);
    bool OpenDb();
    void SaveUnsaved();
    void Warn(const std::string& text);
    void AskSettings(int64_t now);

    AlertHost& host_;
    TimerService& timers_;
    std::string dbPath_;
    AlertOverrides overrides_;
    AlertSettings base_;
    Clock clock_;
    AlertEngine engine_;
    sqlite3* db_ = nullptr;
    bool started_ = false;
    bool answeredOnce_ = false;
    long long lastReadingMs_ = 0; // the timers' clock at the latest reading
    int64_t startedAt_ = 0;
    bool warned_ = false;
    bool settingsKnown_ = false;
    bool thresholdsSaid_ = false;
    std::optional<int64_t> settingsAskedAt_;
    std::optional<int64_t> firstAnswerAt_;
    std::vector<AlertSink*> sinks_;
    LoadSchedule lastSchedule_; // unknown until the first settings read: dusk to dawn
    std::map<AlertRule, int64_t> storedId_; // the rows of the open events
    std::vector<AlertEvent> unsaved_;       // events the database did not take yet, in order
};

// The desktop status pane's text for the open alerts: "Alert: lamp not lit since 18:32" (local time;
// with the date when it began on another day than `now`), the latest first and "(+2 more)" for the
// others; empty when none is open.
std::string AlertPaneText(const std::vector<AlertEvent>& open, int64_t now);
// A rule for people: "lamp not lit", "controller offline".
std::string AlertRuleText(AlertRule rule);

} // namespace ambrevo
