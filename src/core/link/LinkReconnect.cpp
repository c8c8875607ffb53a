#include "core/link/LinkReconnect.h"

#include "core/common/Log.h"

#include <string>

namespace ambrevo {

LinkReconnect::LinkReconnect(LinkEngine& engine, TimerService& timers, bool enabled)
    : engine_(engine), timers_(timers), policy_(enabled) {}

void LinkReconnect::SetEnabled(bool enabled) {
    policy_.SetEnabled(enabled);
    if (!enabled)
        timers_.KillTimer(kTimerReconnect);
}

Status LinkReconnect::Choose(int portNumber, const LineSettings& line, LogLevel openFailureLevel) {
    Status opened = engine_.OpenPort(portNumber, line, openFailureLevel);
    if (opened) {
        lastReason_.reset();
        policy_.Choose(portNumber, line);
        timers_.KillTimer(kTimerReconnect);
    }
    return opened;
}

void LinkReconnect::WaitFor(int portNumber, const LineSettings& line, const Error& told) {
    policy_.Choose(portNumber, line);
    lastReason_ = Reason{told.code, told.systemCode};
    if (policy_.OnPortFailure(timers_.NowMs()))
        ArmForNextTry();
}

void LinkReconnect::OnPortFailure(const Error& error) {
    if (error.code == ErrorCode::Config)
        return;
    const bool wasWaiting = policy_.Waiting();
    if (!policy_.OnPortFailure(timers_.NowMs()))
        return;
    if (!wasWaiting) {
        lastReason_.reset(); // the first try after a loss says why it failed
        Log(logcat::kLink, LogLevel::Info,
            engine_.PortName(policy_.TargetPort()) + " is gone; trying to reopen it once a second");
    }
    ArmForNextTry();
}

bool LinkReconnect::OnTimer(int timerId) {
    if (timerId != kTimerReconnect)
        return false;
    // One expiry per try: the timer is armed again for the next one only if this one fails.
    timers_.KillTimer(kTimerReconnect);
    const long long now = timers_.NowMs();
    if (!policy_.TryDue(now)) {
        ArmForNextTry(); // early or no longer waiting
        return true;
    }
    // The first failed try says why at the usual level; the ones after it, once a second while the
    // device stays away, would fill the log with the same line: they say so again only when the reason
    // changes (the adapter is back, but this user may not open it).
    const Status opened = engine_.OpenPort(policy_.TargetPort(), policy_.TargetLine(), std::nullopt);
    policy_.OnTryResult(opened.ok(), timers_.NowMs());
    if (opened) {
        lastReason_.reset();
        Log(logcat::kLink, LogLevel::Info,
            engine_.PortName(policy_.TargetPort()) + " is back after " + std::to_string(policy_.Tries()) +
                " tries");
    } else {
        const Reason reason{opened.error().code, opened.error().systemCode};
        Log(logcat::kLink, lastReason_ != reason ? LogLevel::Warning : LogLevel::Debug, opened.error().detail);
        lastReason_ = reason;
        ArmForNextTry();
    }
    return true;
}

void LinkReconnect::Stop() {
    timers_.KillTimer(kTimerReconnect);
}

void LinkReconnect::ArmForNextTry() {
    const long long wait = policy_.MsUntilTry(timers_.NowMs());
    if (wait < 0)
        return;
    // A timer of 0 ms would be taken at once; 1 ms is the same try without a tight loop on a clock
    // that has not moved.
    timers_.SetTimer(kTimerReconnect, static_cast<int>(wait > 0 ? wait : 1));
}

} // namespace ambrevo
