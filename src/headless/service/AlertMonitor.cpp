#include "headless/service/AlertMonitor.h"

#include "core/link/LinkEngine.h"
#include "headless/service/ControllerRequests.h"
#include "headless/service/Logger.h"

namespace ambrevo::service {

namespace {
constexpr int kSettingsTimeoutMs = 3000;
} // namespace

AlertMonitor::AlertMonitor(EventLoop& loop, Logger& logger, std::string dbPath,
                           const AlertOverrides& overrides, const AlertSettings& base,
                           AlertEngine::ScheduleAt schedule, Clock clock)
    : logger_(logger), timers_(loop, [this](int id) { watch_.OnTimer(id); }),
      watch_(*this, timers_, std::move(dbPath), overrides, base, std::move(schedule), std::move(clock)) {}

AlertMonitor::~AlertMonitor() {
    if (subscribed_)
        logger_.Unsubscribe(*this);
    timers_.KillAll();
}

Status AlertMonitor::Start() {
    Status result = watch_.Start();
    logger_.Subscribe(*this);
    subscribed_ = true;
    return result;
}

int AlertMonitor::MissedPolls() const {
    return logger_.Link().Engine().MissCount();
}

bool AlertMonitor::LinkUp() const {
    return logger_.Link().Engine().IsConnected();
}

bool AlertMonitor::SamplesHeld() const {
    return logger_.Stats().held > 0;
}

bool AlertMonitor::AskSettings() {
    // Nothing to do with the answer here: it may come after the monitor is gone (the logger answers
    // what waits when it finishes), so the callback holds nothing of it. The read reaches the rules
    // through OnSettings, as every read does.
    logger_.Requests().ReadSettings(kSettingsTimeoutMs, [](Result<SettingsBlocks>) {});
    return true;
}

} // namespace ambrevo::service
