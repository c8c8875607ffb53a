#pragma once
#include "core/link/LinkPort.h"

#include <string>

namespace ambrevo {

// When to try the chosen port again after it failed. Pure bookkeeping on a millisecond clock the caller
// passes in: it arms no timer and opens nothing. The caller asks MsUntilTry() to arm one timer, tries
// when TryDue() says so and tells the result; between tries nothing needs to run, so a device that stays
// away costs one wake-up a second.
class ReconnectPolicy {
public:
    // About once a second: quick enough that a replugged adapter is back within two seconds of
    // answering, slow enough that a missing one costs nothing noticeable.
    static constexpr int kRetryPeriodMs = 1000;

    explicit ReconnectPolicy(bool enabled = true) : enabled_(enabled) {}

    // Off: a failure starts no waiting and a wait in progress ends.
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }

    // The port the link is meant to be on (chosen at start or by the user). A new choice replaces the
    // target and ends any waiting for the old one.
    void Choose(int portNumber, const LineSettings& line);
    bool HasTarget() const { return portNumber_ > 0; }
    int TargetPort() const { return portNumber_; }
    const LineSettings& TargetLine() const { return line_; }

    // The target is closed (its line failed, or it could not be opened at start): waiting starts when
    // enabled and a port was chosen, with the first try one period after nowMs. Returns Waiting().
    bool OnPortFailure(long long nowMs);
    // Whether a try is due at nowMs.
    bool TryDue(long long nowMs) const { return waiting_ && nowMs >= nextTryMs_; }
    // The result of a try made at nowMs: an open ends waiting, a failure puts the next try one
    // period later.
    void OnTryResult(bool opened, long long nowMs);

    bool Waiting() const { return waiting_; }
    // Milliseconds until the next try, 0 when it is due, -1 when not waiting.
    long long MsUntilTry(long long nowMs) const;
    // Tries made since the wait began.
    int Tries() const { return tries_; }

private:
    bool enabled_;
    int portNumber_ = 0;
    LineSettings line_;
    bool waiting_ = false;
    long long nextTryMs_ = 0;
    int tries_ = 0;
};

// [General] AutoReconnect of a settings file: "0" turns reconnecting off; missing, unreadable or any
// other value leaves it on.
bool ReadAutoReconnect(const std::string& settingsFile);

} // namespace ambrevo
