#include "headless/service/DirectController.h"

#include "core/common/Log.h"
#include "core/link/FrameCodec.h"

#include <algorithm>

namespace ambrevo::service {

namespace {

// A read request that got no answer is asked again after this long: a frame lost on the line must not
// cost the whole wait, and a slow controller must not get the same request piling up.
constexpr long long kReadRepeatMs = 1500;

size_t Slot(int block) {
    return static_cast<size_t>(block - kFirstBlock);
}

} // namespace

DirectController::DirectController(EventLoop& loop, const PortResolver& resolver)
    : loop_(loop), link_(loop, resolver, *this, /*autoReconnect=*/false) {}

Status DirectController::Open(int portNumber, const LineSettings& line) {
    opening_ = true;
    Status opened = link_.Start(portNumber, line);
    opening_ = false;
    if (opened && configError_)
        return *configError_;
    return opened;
}

void DirectController::OnBlock(int blockType, int payloadLength) {
    // A short answer leaves old bytes in the rest of the slot: it is no reading of its own.
    if (IsBlock(blockType) && payloadLength >= BlockSize(blockType))
        ++wholeBlocks_[Slot(blockType)];
}

void DirectController::OnReply(int type, int sub) {
    if (type != kTypeAccepted && type != kTypeRefused)
        return;
    if (late_.Swallow(type, sub, EventLoop::NowMs())) {
        Log(logcat::kLink, LogLevel::Info,
            "reply " + std::to_string(type) + " for block " + std::to_string(sub) +
                " came after its request had timed out; it answers nothing else");
        return;
    }
    // An acceptance or refusal names the block it answers: one for another block answers nothing here.
    if (sub != awaitedSub_) {
        Log(logcat::kLink, LogLevel::Info,
            "reply " + std::to_string(type) + " for block " + std::to_string(sub) + " answers no request; ignored");
        return;
    }
    lastReplyType_ = type;
    ++replies_;
}

void DirectController::OnPortFailure(const Error& error) {
    if (error.code != ErrorCode::Config)
        lineError_ = error;
    else if (opening_)
        configError_ = error;
}

bool DirectController::Wait(const std::function<bool()>& done, long long deadlineMs) {
    while (!done()) {
        if (lineError_ || (stop_ && *stop_))
            return false;
        const long long left = deadlineMs - EventLoop::NowMs();
        if (left <= 0)
            return false;
        // Rounds are short so that a signal's flag is seen soon even while nothing else happens.
        loop_.RunOnce(static_cast<int>(std::min<long long>(left, 100)));
    }
    return true;
}

Status DirectController::Failed(const std::string& what) const {
    if (lineError_)
        return *lineError_;
    if (stop_ && *stop_)
        return Error{ErrorCode::Cancelled, 0, "interrupted", {}};
    return Error{ErrorCode::Timeout, 0, "no answer from the controller (" + what + ")", {}};
}

Result<LiveFields> DirectController::ReadLive(int timeoutMs) {
    const long long deadline = EventLoop::NowMs() + timeoutMs;
    const long seen = wholeBlocks_[Slot(kBlockLive)];
    if (!Wait([&] { return wholeBlocks_[Slot(kBlockLive)] > seen; }, deadline))
        return Failed("live reading").error();
    const auto slot = link_.BlockSlot(kBlockLive);
    return DecodeLiveBlock(std::span<const uint8_t, kLiveBlockSize>(slot.data(), kLiveBlockSize));
}

Result<SettingsBlocks> DirectController::ReadSettings(int timeoutMs) {
    const long long deadline = EventLoop::NowMs() + timeoutMs;
    SettingsBlocks blocks;
    for (int block = kFirstSettingsBlock; block <= kLastBlock; ++block) {
        const long seen = wholeBlocks_[Slot(block)];
        const auto arrived = [&] { return wholeBlocks_[Slot(block)] > seen; };
        const std::vector<uint8_t> request = BuildFrame(kTypeRead, static_cast<uint8_t>(block));
        while (!arrived()) {
            // A request whose time is up is not written (a time of 0 included).
            if (EventLoop::NowMs() >= deadline)
                return Failed("settings block " + std::to_string(block)).error();
            const uint64_t ticket = link_.QueueFrame(request.data(), static_cast<int>(request.size()));
            const long long repeatAt = std::min(deadline, EventLoop::NowMs() + kReadRepeatMs);
            if (!Wait(arrived, repeatAt) &&
                (lineError_ || (stop_ && *stop_) || EventLoop::NowMs() >= deadline)) {
                link_.Unqueue(ticket);
                return Failed("settings block " + std::to_string(block)).error();
            }
        }
        const auto slot = link_.BlockSlot(block);
        blocks.SetBlock(block, slot.data(), slot.size());
    }
    return blocks;
}

Status DirectController::Answer(const std::vector<uint8_t>& frame, const std::string& what, int timeoutMs) {
    timeoutMs = std::max(0, timeoutMs);
    const long long deadline = EventLoop::NowMs() + timeoutMs;
    const int sub = frame[2];
    // The reply to this request could not be told from the late reply of an earlier request for the
    // same block that timed out: it goes only once that reply has come or its window has passed.
    if (late_.Owed(sub, EventLoop::NowMs()) &&
        !Wait([&] { return !late_.Owed(sub, EventLoop::NowMs()); }, deadline))
        return Failed(what);
    // A request whose time is up is not written (a time of 0 included).
    if (EventLoop::NowMs() >= deadline)
        return Failed(what);
    const long seen = replies_;
    awaitedSub_ = sub;
    const uint64_t ticket = link_.QueueFrame(frame.data(), static_cast<int>(frame.size()));
    const bool answered = Wait([&] { return replies_ > seen; }, deadline);
    awaitedSub_ = -1;
    if (!answered) {
        // Still in the link's queue: taken back, never written. Written: its reply may still come.
        if (!link_.Unqueue(ticket))
            late_.Expect(sub, timeoutMs, EventLoop::NowMs());
        return Failed(what);
    }
    if (lastReplyType_ == kTypeRefused)
        return Error{ErrorCode::Refused, 0, "the controller refused " + what + " (setting conflict)", {}};
    return {};
}

Status DirectController::WriteBlock(int block, std::span<const uint8_t> bytes, int timeoutMs) {
    if (!IsSettingsBlock(block) || bytes.size() != size_t(BlockSize(block)))
        return Error{ErrorCode::Internal, 0, "block " + std::to_string(block) + " cannot be written", {}};
    return Answer(BuildFrame(kTypeWrite, static_cast<uint8_t>(block), bytes.data(), bytes.size()),
                  "the write of block " + std::to_string(block), timeoutMs);
}

Status DirectController::SendCommand(uint8_t command, int timeoutMs) {
    return Answer(BuildFrame(kTypeWrite, kSubCommand, {command}), "the command", timeoutMs);
}

} // namespace ambrevo::service
