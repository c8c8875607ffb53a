#pragma once
#include "core/common/Result.h"
#include "core/common/TimerService.h"
#include "core/link/LinkEngine.h"
#include "core/link/ReconnectPolicy.h"

#include <optional>

namespace ambrevo {

// Keeps a link engine on its chosen port: a port chosen through Choose() becomes the target, and when
// its line fails the port is reopened once a second, by number, so the resolver finds the device again
// wherever it came back. Shared by the desktop link window and the headless link; both hand it the
// engine's port failures and the expiry of its timer, on the engine's thread.
class LinkReconnect {
public:
    // The timer it arms on the engine's timer service, beside the pacing (11) and poll (12) timers.
    static constexpr int kTimerReconnect = 13;

    LinkReconnect(LinkEngine& engine, TimerService& timers, bool enabled = true);

    void SetEnabled(bool enabled);
    // Opens the port for the user or at start. On success it becomes the target and any waiting for the
    // old one ends; on failure nothing changes here (the old target stays the one to reconnect to). A
    // failure is logged at openFailureLevel (quietly when the caller tells the user itself).
    Status Choose(int portNumber, const LineSettings& line, LogLevel openFailureLevel = LogLevel::Warning);
    // Makes the port the target without opening it and starts waiting for it (a logger started before
    // its adapter is plugged in). `told` is why it did not open, which the caller has told the user:
    // the tries say so again only when the reason changes.
    void WaitFor(int portNumber, const LineSettings& line, const Error& told);
    // The engine reported a port failure; a line failure starts waiting, a configuration one is ignored
    // (that port is open and in use).
    void OnPortFailure(const Error& error);
    // The timer service's expiry: true when it was this timer's.
    bool OnTimer(int timerId);
    // The front end goes away: the timer stops.
    void Stop();

    const ReconnectPolicy& Policy() const { return policy_; }

private:
    void ArmForNextTry();

    // Why the last try failed, as last logged (code and errno): the same reason is not logged again.
    struct Reason {
        ErrorCode code;
        int systemCode;
        bool operator==(const Reason&) const = default;
    };
    std::optional<Reason> lastReason_;

    LinkEngine& engine_;
    TimerService& timers_;
    ReconnectPolicy policy_;
};

} // namespace ambrevo
