/*
 * Turns the logger's asynchronous requests into calls on the shared ControllerExchange, with
 * nothing here waiting. Each public request checks its input, clamps its timeout and passes the
 * callback on. OnBlock and OnReply feed the link's events into the same exchange, and timer id 1
 * on the object's own LoopTimers drives the exchange's deadlines. Errors from the exchange get
 * their fixed wording from Wording.
 */
#include "headless/service/ControllerRequests.h"

#include "core/link/FrameCodec.h"
#include "headless/service/HeadlessLink.h"

#include <algorithm>

namespace ambrevo::service {

namespace {
constexpr int kTimerExchange = 1;

// Example: -5 becomes 0 and 60000 becomes 30000.
int ClampTimeout(int timeoutMs) {
    return std::clamp(timeoutMs, 0, ControllerRequests::kMaxTimeoutMs);
}

// The words the control socket and MQTT have always answered with.
Error Wording(ErrorCode code, const std::string&) {
    // The exchange's second argument is ignored. Any other code keeps its code but reads "the
    // request failed".
    switch (code) {
    case ErrorCode::Timeout:
        return RequestError(code, "the controller did not answer in time");
    case ErrorCode::Refused:
        return RequestError(code, "the controller refused it");
    case ErrorCode::Cancelled:
        return RequestError(code, "the logger is stopping");
    default:
        return RequestError(code, "the request failed");
    }
}
} // namespace

// The same text goes into both userText and detail.
Error RequestError(ErrorCode code, const std::string& text) {
    Error e;
    e.code = code;
    e.userText = text;
    e.detail = text;
    return e;
}

// exchange_ is declared last, so line_ and timers_, which it is built on, already exist when it is
// constructed.
ControllerRequests::ControllerRequests(EventLoop& loop, HeadlessLink& link)
    : link_(link), line_(link), timers_(loop, [this](int) { exchange_.OnTimer(); }),
      exchange_(line_, timers_, kTimerExchange, Wording) {}

// Callers still waiting are not called back: their owners may be gone already (CancelAll first
// answers them while everything still stands).
ControllerRequests::~ControllerRequests() = default;

void ControllerRequests::OnBlock(int blockType) {
    // The link hands on only the block type, so the payload length is read from the link's engine.
    exchange_.OnBlock(blockType, link_.Engine().ReceivedLength(blockType));
}

void ControllerRequests::ReadLive(int timeoutMs, Done<LiveBlockBytes> done) {
    exchange_.ReadLive(ClampTimeout(timeoutMs), std::move(done));
}

void ControllerRequests::ReadSettings(int timeoutMs, Done<SettingsBlocks> done) {
    // The done callback is moved into the lambda, which stays with the exchange until the read is
    // answered.
    exchange_.ReadSettings(ClampTimeout(timeoutMs), [this, done = std::move(done)](Result<SettingsBlocks> r) {
        // The listener sees only successful reads, and sees them before the caller. r is moved
        // into done only after the listener has read it.
        if (r && settingsRead_)
            settingsRead_(r.value());
        done(std::move(r));
    });
}

void ControllerRequests::WriteBlock(int block, const std::vector<uint8_t>& bytes, int timeoutMs,
                                    Done<bool> done) {
    // Example: block 5, or block 11 with any length but BlockSize(11), is answered BadInput at
    // once and nothing is sent.
    if (!IsSettingsBlock(block) || static_cast<int>(bytes.size()) != BlockSize(block)) {
        done(RequestError(ErrorCode::BadInput, "block " + std::to_string(block) + " does not take " +
                                                   std::to_string(bytes.size()) + " bytes"));
        return;
    }
    exchange_.WriteBlock(block, bytes, ClampTimeout(timeoutMs), std::move(done));
}

void ControllerRequests::SendCommand(uint8_t command, int timeoutMs, Done<bool> done) {
    // Only these two command bytes reach the exchange.
    if (command != kCommandClearTotalPower && command != kCommandOneKeyRecover) {
        done(RequestError(ErrorCode::BadInput, "unknown command " + std::to_string(command)));
        return;
    }
    exchange_.SendCommand(command, ClampTimeout(timeoutMs), std::move(done));
}

} // namespace ambrevo::service
