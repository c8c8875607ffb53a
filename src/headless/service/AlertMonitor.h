#pragma once
// The alert rules on a running logger (the core's AlertWatch, which the desktop runs too): each
// reading that became a sample is one observation, and a loop timer once a second watches the link
// and the store between readings. Events go into data.db and to every sink.
#include "core/alerts/AlertWatch.h"
#include "core/reading/ReadingSubscribers.h"
#include "headless/service/EventLoop.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ambrevo::service {

class Logger;

class AlertMonitor final : public ReadingSubscriber, private AlertHost {
public:
    static constexpr int kOfflinePolls = AlertWatch::kOfflinePolls;
    static constexpr int64_t kStartGraceSeconds = AlertWatch::kStartGraceSeconds;

    using Clock = AlertWatch::Clock; // whole seconds since 1970

    // `overrides` win over the controller's settings as they are read; `base` holds the rules' times.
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
    void AddSink(AlertSink& sink) { watch_.AddSink(sink); }
    void RemoveSink(AlertSink& sink) { watch_.RemoveSink(sink); }
    // Where autonomy_low takes the battery's nights of autonomy at each dawn: a figure already
    // computed off the loop (the counters' latest), never a computation on the loop's thread.
    void SetAutonomySource(AlertEngine::AutonomyOf source) { watch_.SetAutonomySource(std::move(source)); }
    // The rules whose alert is open (taken up from an earlier run included), for the deliveries' states.
    std::vector<AlertRule> OpenRules() const { return watch_.OpenRules(); }

    void OnReading(const Reading& reading) override { watch_.OnReading(reading); }
    void OnSettings(const SettingsBlocks& blocks) override { watch_.OnSettings(blocks); }
    bool WantsPromptAnswers() const override { return false; } // judged by the second, not the millisecond

private:
    int MissedPolls() const override;
    bool LinkUp() const override;
    bool SamplesHeld() const override;
    bool AskSettings() override;

    Logger& logger_;
    LoopTimers timers_;
    AlertWatch watch_;
    bool subscribed_ = false;
};

} // namespace ambrevo::service
