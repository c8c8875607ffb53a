#include "core/link/ReconnectPolicy.h"

#include "core/common/IniFile.h"

namespace ambrevo {

void ReconnectPolicy::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled)
        waiting_ = false;
}

void ReconnectPolicy::Choose(int portNumber, const LineSettings& line) {
    portNumber_ = portNumber;
    line_ = line;
    waiting_ = false;
    tries_ = 0;
}

bool ReconnectPolicy::OnPortFailure(long long nowMs) {
    if (!enabled_ || !HasTarget())
        return false;
    // A failure while already waiting (a reopened port that failed again at once) restarts the period
    // rather than trying again at once: that would spin on a device that opens and hangs up.
    if (!waiting_)
        tries_ = 0;
    waiting_ = true;
    nextTryMs_ = nowMs + kRetryPeriodMs;
    return true;
}

void ReconnectPolicy::OnTryResult(bool opened, long long nowMs) {
    if (!waiting_)
        return;
    ++tries_;
    if (opened) {
        waiting_ = false;
        return;
    }
    nextTryMs_ = nowMs + kRetryPeriodMs;
}

long long ReconnectPolicy::MsUntilTry(long long nowMs) const {
    if (!waiting_)
        return -1;
    return nextTryMs_ > nowMs ? nextTryMs_ - nowMs : 0;
}

bool ReadAutoReconnect(const std::string& settingsFile) {
    IniFile ini;
    ini.Load(settingsFile);
    const std::optional<std::string> value = ini.Get("General", "AutoReconnect");
    return !(value && *value == "0");
}

} // namespace ambrevo
