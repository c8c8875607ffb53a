/*
 * Turns the loop-bound ControllerRequests into blocking calls: each method hands Ask a starter
 * that, run on the loop's thread, issues the request with a callback that fills a shared promise.
 * Meanwhile the calling thread polls the future until it is ready, the owner stops, or a deadline
 * passes.
 */
#include "headless/service/LoopController.h"

#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace ambrevo::service {

template <class T, class Start> Result<T> LoopController::Ask(int timeoutMs, Start start) {
    // Shared so the promise outlives this call: an answer that comes after a timeout still sets a
    // live promise.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    run_([start, promise] { start([promise](Result<T> r) { promise->set_value(std::move(r)); }); });
    // The requests answer every call by their own deadline; the margin covers a loop that is busy.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs + 5000);
    // Waking every 50 ms bounds how long a stopping owner waits for this call to give up.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stopping_())
            return RequestError(ErrorCode::Cancelled, "the logger is stopping");
        if (std::chrono::steady_clock::now() >= deadline)
            return RequestError(ErrorCode::Timeout, "the logger did not answer in time");
    }
    return future.get();
}

Result<LiveFields> LoopController::ReadLive(int timeoutMs) {
    auto bytes = Ask<LiveBlockBytes>(timeoutMs, [this, timeoutMs](auto done) { requests_.ReadLive(timeoutMs, done); });
    if (!bytes)
        return bytes.error();
    return DecodeLiveBlock(bytes.value());
}

Result<SettingsBlocks> LoopController::ReadSettings(int timeoutMs) {
    return Ask<SettingsBlocks>(timeoutMs, [this, timeoutMs](auto done) { requests_.ReadSettings(timeoutMs, done); });
}

Status LoopController::WriteBlock(int block, std::span<const uint8_t> bytes, int timeoutMs) {
    // Copied because the caller's span may be gone by the time the loop's thread runs the request.
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    auto r = Ask<bool>(timeoutMs, [this, block, copy, timeoutMs](auto done) { requests_.WriteBlock(block, copy, timeoutMs, done); });
    return r ? Status{} : Status{r.error()};
}

Status LoopController::SendCommand(uint8_t command, int timeoutMs) {
    auto r = Ask<bool>(timeoutMs, [this, command, timeoutMs](auto done) { requests_.SendCommand(command, timeoutMs, done); });
    return r ? Status{} : Status{r.error()};
}

} // namespace ambrevo::service
