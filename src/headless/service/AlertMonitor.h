#pragma once
// The alert rules on a running logger: each reading that became a sample is one observation, and a
// timer once a second watches the link and the store between readings (the controller that
// stops answering sends no reading to judge by). Events go into data.db and to every sink.
#include "core/alerts/AlertRules.h"
#include "core/reading/ReadingSubscribers.h"
#include "headless/service/EventLoop.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace ambrevo::service {

class Logger;

class AlertMonitor final : public ReadingSubscriber {
public:
    // Polls in a row without an answer that make the controller offline (600 ms at 200 ms a poll).
    static constexpr int kOfflinePolls = 3;
    // A run's first answer may take this long (a port that appears late) before silence counts.
    static constexpr int64_t kStartGraceSeconds = 60;

    using Clock = std::function<int64_t()>; // whole seconds since 1970

    // `overrides` win over the controller's settings as they are read; `base` holds the rules' times.
    // Without a `schedule`, the lamp is judged by the load outputs' settings as last read.
    AlertMonitor(EventLoop& loop, Logger& logger, std::string dbPath, const AlertOverrides& overrides,
                 const AlertSettings& base, AlertEngine::ScheduleAt schedule, Clock clock);
    ~AlertMonitor();
    AlertMonitor(const AlertMonitor&) = delete;
    AlertMonitor& operator=(const AlertMonitor&) = delete;

    // Opens its own connection to the database, takes up the events a previous run left open,
    // subscribes to the logger and starts watching. A database that cannot be opened is tried again
    // at the next event; the rules run all the same.
    Status Start();
    // Told of every alert and recovery, in order, on the loop's thread; must outlive the monitor or
    // be removed first.
    void AddSink(AlertSink& sink) { sinks_.push_back(&sink); }
    void RemoveSink(AlertSink& sink) { std::erase(sinks_, &sink); }
    // Where autonomy_low takes the battery's nights of autonomy at each dawn: a figure already
    // computed off the loop (the counters' latest), never a computation on the loop's thread.
    void SetAutonomySource(AlertEngine::AutonomyOf source) { engine_.SetAutonomySource(std::move(source)); }
    // The rules whose alert is open (taken up from an earlier run included), for the deliveries' states.
    std::vector<AlertRule> OpenRules() const;

    void OnReading(const Reading& reading) override;
    void OnSettings(const SettingsBlocks& blocks) override;
    bool WantsPromptAnswers() const override { return false; } // judged by the second, not the millisecond

private:
    void Tick();
    void OnNotice(const AlertNotice& notice);
    bool OpenDb();
    void SaveUnsaved();
    void Warn(const std::string& text);
    void AskSettings(int64_t now);

    Logger& logger_;
    std::string dbPath_;
    AlertOverrides overrides_;
    AlertSettings base_;
    Clock clock_;
    AlertEngine engine_;
    LoopTimers timers_;
    sqlite3* db_ = nullptr;
    bool subscribed_ = false;
    bool answeredOnce_ = false;
    int64_t startedAt_ = 0;
    long long lastReadingMs_ = 0; // the loop's clock at the latest reading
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

} // namespace ambrevo::service
