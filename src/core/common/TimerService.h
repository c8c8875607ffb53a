#pragma once

namespace ambrevo {

// Window timers by id, as the core sees them. SetTimer on a running id re-arms
// it with the new period; the owner calls back OnTimer(id) on every expiry.
class TimerService {
public:
    virtual ~TimerService() = default;
    virtual void SetTimer(int id, int periodMs) = 0;
    virtual void KillTimer(int id) = 0;
    // Milliseconds on a steady clock (any origin): what the timers run on.
    virtual long long NowMs() const = 0;
};

} // namespace ambrevo
