#pragma once
#include "core/common/DeviceBlocks.h"
#include "core/common/Result.h"
#include "core/link/ControllerExchange.h"
#include "headless/service/EventLoop.h"
#include "headless/service/HeadlessLink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ambrevo::service {

// The logger's questions for the controller, asked on its running link without stopping its polling
// (the control socket and MQTT settings ask through here): the next whole live block, the four settings
// blocks, a block written, a maintenance command. Each is answered through its callback on the loop's
// thread; nothing here waits. The exchange itself (one on the line at a time, a settings read asked
// again after 1,500 ms, complete blocks only, replies checked against the request, late replies
// swallowed) is the core's ControllerExchange; this front end checks the requests, cuts the waits to
// kMaxTimeoutMs, words the errors and tells the settings listener.
class ControllerRequests {
public:
    // Longest wait a caller may ask for; longer ones are cut to it.
    static constexpr int kMaxTimeoutMs = 30000;

    template <class T> using Done = std::function<void(Result<T>)>;

    ControllerRequests(EventLoop& loop, HeadlessLink& link);
    ~ControllerRequests();
    ControllerRequests(const ControllerRequests&) = delete;
    ControllerRequests& operator=(const ControllerRequests&) = delete;

    void ReadLive(int timeoutMs, Done<LiveBlockBytes> done);
    void ReadSettings(int timeoutMs, Done<SettingsBlocks> done);
    // bytes must be BlockSize(block) bytes of a settings block; anything else is BadInput at once.
    void WriteBlock(int block, const std::vector<uint8_t>& bytes, int timeoutMs, Done<bool> done);
    void SendCommand(uint8_t command, int timeoutMs, Done<bool> done);

    // The link's events, handed on by its user.
    void OnBlock(int blockType);
    void OnReply(int type, int sub) { exchange_.OnReply(type, sub); }

    // Told of every complete settings read, whoever asked for it, before the caller hears back (the
    // logger publishes the settings as the controller last reported them).
    void SetSettingsListener(std::function<void(const SettingsBlocks&)> listener) {
        settingsRead_ = std::move(listener);
    }

    // Every waiting caller is answered with Cancelled (the logger is stopping).
    void CancelAll() { exchange_.CancelAll(ErrorCode::Cancelled); }
    size_t Waiting() const { return exchange_.Waiting(); }

private:
    HeadlessLink& link_;
    HeadlessExchangeLine line_;
    LoopTimers timers_;
    ControllerExchange exchange_;
    std::function<void(const SettingsBlocks&)> settingsRead_;
};

// An error as the callers of ControllerRequests and the control socket report it.
Error RequestError(ErrorCode code, const std::string& text);

} // namespace ambrevo::service
