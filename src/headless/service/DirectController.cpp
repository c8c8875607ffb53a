/*
 * Builds ControllerAccess's blocking calls on top of the asynchronous ControllerExchange by
 * running the event loop until the request's callback fires. Open starts the link without
 * reconnecting. OnPortFailure keeps a Config error raised during Open for Open to return; any
 * other failure is kept as lineError_, and that ends every later wait. Ask starts a request and
 * hands control to Wait, and when it gives up it cancels whatever the exchange still holds.
 */
#include "headless/service/DirectController.h"

#include "core/link/FrameCodec.h"

#include <algorithm>

namespace ambrevo::service {

namespace {

// Id of the single timer that drives the exchange's deadlines.
constexpr int kTimerExchange = 1;
// The exchange answers every request by its own deadline; this margin only keeps a fault from hanging.
constexpr long long kAnswerMarginMs = 5000;

// The words ambrevo-cli has always printed.
Error Wording(ErrorCode code, const std::string& what) {
    // Refused and Cancelled keep their codes. Every other code is reported as Timeout, with what
    // naming the request.
    switch (code) {
    case ErrorCode::Refused:
        return Error{code, 0, "the controller refused " + what + " (setting conflict)", {}};
    case ErrorCode::Cancelled:
        return Error{code, 0, "interrupted", {}};
    default:
        return Error{ErrorCode::Timeout, 0, "no answer from the controller (" + what + ")", {}};
    }
}

} // namespace

DirectController::DirectController(EventLoop& loop, const PortResolver& resolver)
    : loop_(loop), link_(loop, resolver, *this, /*autoReconnect=*/false),
      timers_(loop, [this](int) { exchange_.OnTimer(); }), exchange_(line_, timers_, kTimerExchange, Wording) {}

Status DirectController::Open(int portNumber, const LineSettings& line) {
    // opening_ is true only while Start runs, so a Config failure is kept for Open only during
    // that call.
    opening_ = true;
    Status opened = link_.Start(portNumber, line);
    opening_ = false;
    if (opened && configError_)
        return *configError_;
    return opened;
}

void DirectController::OnPortFailure(const Error& error) {
    // Once lineError_ is set it is never cleared, so every later Ask ends at once with that error.
    if (error.code != ErrorCode::Config)
        lineError_ = error;
    else if (opening_)
        configError_ = error;
}

bool DirectController::Wait(const std::function<bool()>& done, long long deadlineMs) {
    while (!done()) {
        // Checked before each round, so a line error or the stop flag seen during a round ends the
        // wait after that round.
        if (lineError_ || (stop_ && *stop_))
            return false;
        const long long left = deadlineMs - EventLoop::NowMs();
        // Example: a timeout of 2000 ms gives a deadline 7000 ms ahead. That is at least 70 rounds
        // of at most 100 ms each while nothing is due.
        if (left <= 0)
            return false;
        // Rounds are short so that a signal's flag is seen soon even while nothing else happens.
        loop_.RunOnce(static_cast<int>(std::min<long long>(left, 100)));
    }
    return true;
}

template <class T, class Start> Result<T> DirectController::Ask(int timeoutMs, Start start) {
    std::optional<Result<T>> answer;
    // A negative timeout is passed on as 0. The callback stores its result in the local answer,
    // which Wait checks after each round.
    start(std::max(0, timeoutMs), [&](Result<T> a) { answer = std::move(a); });
    const long long deadline = EventLoop::NowMs() + std::max(0, timeoutMs) + kAnswerMarginMs;
    if (Wait([&] { return answer.has_value(); }, deadline))
        return std::move(*answer);
    // Given up: the failed line, the stop flag, or (never expected) an engine that did not answer.
    exchange_.CancelAll(ErrorCode::Cancelled);
    // When several reasons apply, the line error wins over the stop flag, and the stop flag wins
    // over the timeout.
    if (lineError_)
        return *lineError_;
    if (stop_ && *stop_)
        return Wording(ErrorCode::Cancelled, {});
    return Wording(ErrorCode::Timeout, "the request");
}

Result<LiveFields> DirectController::ReadLive(int timeoutMs) {
    auto bytes = Ask<LiveBlockBytes>(timeoutMs, [&](int t, auto done) { exchange_.ReadLive(t, done); });
    if (!bytes)
        return bytes.error();
    // The exchange's bytes are a whole live block, so the fixed-size span matches kLiveBlockSize.
    return DecodeLiveBlock(std::span<const uint8_t, kLiveBlockSize>(bytes.value()));
}

Result<SettingsBlocks> DirectController::ReadSettings(int timeoutMs) {
    return Ask<SettingsBlocks>(timeoutMs, [&](int t, auto done) { exchange_.ReadSettings(t, done); });
}

Status DirectController::WriteBlock(int block, std::span<const uint8_t> bytes, int timeoutMs) {
    // A wrong block number or size is refused before anything reaches the exchange.
    if (!IsSettingsBlock(block) || bytes.size() != size_t(BlockSize(block)))
        return Error{ErrorCode::Internal, 0, "block " + std::to_string(block) + " cannot be written", {}};
    auto r = Ask<bool>(timeoutMs, [&](int t, auto done) { exchange_.WriteBlock(block, bytes, t, done); });
    // The bool inside the Result is dropped; only success or the error is passed on.
    return r ? Status{} : Status(r.error());
}

Status DirectController::SendCommand(uint8_t command, int timeoutMs) {
    auto r = Ask<bool>(timeoutMs, [&](int t, auto done) { exchange_.SendCommand(command, t, done); });
    return r ? Status{} : Status(r.error());
}

} // namespace ambrevo::service
