#pragma once
// Ties a running logger to its MQTT publisher: each stored reading goes out as the state object, the
// controller link's state as a retained topic, the settings after each read, and (only when allowed)
// settings changes sent to .../settings/set are applied as the command line applies them. Built and
// destroyed on the loop's thread; settings changes wait on a worker thread of their own, never on the loop.
#include "headless/fleet/MqttPublisher.h"
#include "core/reading/ReadingSubscribers.h"
#include "headless/service/EventLoop.h"
#include "headless/service/JobThread.h"

#include <atomic>
#include <functional>
#include <memory>

namespace ambrevo::service {
class Logger;
class LoopController;
} // namespace ambrevo::service

namespace ambrevo::fleet {

// Subscribed to the logger's readings for its life: to add an output, subscribe as this does.
class MqttLogBridge final : private ReadingSubscriber {
public:
    // `discovery` is announced once the controller has answered for the first time: a port that never
    // opens, or a controller that never answers, leaves no entities behind in Home Assistant.
    MqttLogBridge(service::EventLoop& loop, service::Logger& logger, MqttPublisher& publisher, MqttTopics topics,
                  bool allowSettings, std::vector<MqttMessage> discovery);
    // Ends the worker and says the link is offline (a clean stop leaves nothing that looks current);
    // call while the loop can still run (or after it stopped for good).
    ~MqttLogBridge();
    MqttLogBridge(const MqttLogBridge&) = delete;
    MqttLogBridge& operator=(const MqttLogBridge&) = delete;

private:
    void OnReading(const Reading& reading) override;
    void OnSettings(const SettingsBlocks& blocks) override;
    void CheckLink();
    void OnSettingsSet(const std::string& payload, bool retained);
    void OnCommand(const std::string& payload, bool retained);
    bool RefuseRetained(const std::string& topic, const std::string& payload, bool retained);
    void Queue(std::function<void()> job);
    bool Stopping();
    service::LoopController Controller();

    service::Logger& logger_;
    MqttPublisher& publisher_;
    MqttTopics topics_;
    bool allowSettings_;
    std::vector<MqttMessage> discovery_;
    bool announced_ = false;
    service::LoopTimers timers_;
    service::LoopTasks loopTasks_; // requests on the link, started on the loop
    int linkKnown_ = -1; // -1 not published yet, else 0 / 1

    std::atomic<bool> stopping_{false};
    std::unique_ptr<service::JobThread> jobs_; // settings reads and changes
};

} // namespace ambrevo::fleet
