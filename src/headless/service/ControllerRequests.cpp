#include "headless/service/ControllerRequests.h"

#include "core/common/Log.h"
#include "core/link/FrameCodec.h"
#include "headless/service/HeadlessLink.h"

#include <algorithm>
#include <cstring>

namespace ambrevo::service {

namespace {
constexpr int kTimerDeadline = 1;

int ClampTimeout(int timeoutMs) {
    return std::clamp(timeoutMs, 0, ControllerRequests::kMaxTimeoutMs);
}

long long DeadlineFor(int timeoutMs) {
    return EventLoop::NowMs() + ClampTimeout(timeoutMs);
}
} // namespace

Error RequestError(ErrorCode code, const std::string& text) {
    Error e;
    e.code = code;
    e.userText = text;
    e.detail = text;
    return e;
}

ControllerRequests::ControllerRequests(EventLoop& loop, HeadlessLink& link)
    : link_(link), timers_(loop, [this](int) { OnTimer(); }) {}

// Callers still waiting are not called back: their owners may be gone already (CancelAll first
// answers them while everything still stands).
ControllerRequests::~ControllerRequests() = default;

void ControllerRequests::ReadLive(int timeoutMs, Done<LiveBlockBytes> done) {
    live_.push_back({DeadlineFor(timeoutMs), std::move(done)});
    ArmTimer();
}

void ControllerRequests::ReadSettings(int timeoutMs, Done<SettingsBlocks> done) {
    Exchange e;
    e.kind = Exchange::Kind::Settings;
    e.deadline = DeadlineFor(timeoutMs);
    e.settingsDone = std::move(done);
    Enqueue(std::move(e), timeoutMs);
}

void ControllerRequests::WriteBlock(int block, const std::vector<uint8_t>& bytes, int timeoutMs,
                                    Done<bool> done) {
    if (!IsSettingsBlock(block) || static_cast<int>(bytes.size()) != BlockSize(block)) {
        done(RequestError(ErrorCode::BadInput, "block " + std::to_string(block) + " does not take " +
                                                   std::to_string(bytes.size()) + " bytes"));
        return;
    }
    Exchange e;
    e.kind = Exchange::Kind::Write;
    e.deadline = DeadlineFor(timeoutMs);
    e.frame = BuildFrame(kTypeWrite, static_cast<uint8_t>(block), bytes);
    e.replyDone = std::move(done);
    Enqueue(std::move(e), timeoutMs);
}

void ControllerRequests::SendCommand(uint8_t command, int timeoutMs, Done<bool> done) {
    if (command != kCommandClearTotalPower && command != kCommandOneKeyRecover) {
        done(RequestError(ErrorCode::BadInput, "unknown command " + std::to_string(command)));
        return;
    }
    Exchange e;
    e.kind = Exchange::Kind::Command;
    e.deadline = DeadlineFor(timeoutMs);
    e.frame = BuildFrame(kTypeWrite, kSubCommand, {command});
    e.replyDone = std::move(done);
    Enqueue(std::move(e), timeoutMs);
}

void ControllerRequests::Enqueue(Exchange exchange, int timeoutMs) {
    exchange.timeoutMs = ClampTimeout(timeoutMs);
    exchanges_.push_back(std::move(exchange));
    if (exchanges_.size() == 1)
        SendFront();
    ArmTimer();
}

void ControllerRequests::SendFront() {
    if (exchanges_.empty())
        return;
    Exchange& e = exchanges_.front();
    const long long now = EventLoop::NowMs();
    // A request whose time is up is not written (a time of 0 included): the timer answers it.
    if (e.deadline <= now)
        return;
    // Its reply could not be told from the late reply of a write of the same block that timed out:
    // it waits for that one, or for its window's end (the timer is armed for it).
    if (e.kind != Exchange::Kind::Settings && late_.Owed(e.frame[2], now))
        return;
    if (e.kind == Exchange::Kind::Settings)
        e.frame = BuildFrame(kTypeRead, static_cast<uint8_t>(e.nextBlock));
    // Queued behind the polls: the engine paces every frame the same way.
    e.ticket = link_.QueueFrame(e.frame.data(), static_cast<int>(e.frame.size()));
    e.sent = true;
}

void ControllerRequests::OnBlock(int blockType) {
    if (blockType == kBlockLive) {
        // A block the latest answer filled only in part is no reading.
        if (link_.Engine().ReceivedLength(kBlockLive) < kLiveBlockSize || live_.empty())
            return;
        LiveBlockBytes bytes;
        std::memcpy(bytes.data(), link_.BlockSlot(kBlockLive).data(), bytes.size());
        auto waiting = std::move(live_);
        live_.clear();
        for (LiveWait& w : waiting)
            w.done(bytes);
        return;
    }
    if (exchanges_.empty())
        return;
    Exchange& e = exchanges_.front();
    if (e.kind != Exchange::Kind::Settings || blockType != e.nextBlock)
        return;
    const auto slot = link_.BlockSlot(blockType);
    e.settings.SetBlock(blockType, slot.data(), slot.size());
    if (e.nextBlock == kLastBlock) {
        FinishFront(nullptr);
        return;
    }
    ++e.nextBlock;
    SendFront();
}

void ControllerRequests::OnReply(int type, int sub) {
    if (type != kTypeAccepted && type != kTypeRefused)
        return;
    const long long now = EventLoop::NowMs();
    if (late_.Swallow(type, sub, now)) {
        Log(logcat::kLink, LogLevel::Info,
            std::string(type == kTypeAccepted ? "acceptance" : "refusal") + " of block " + std::to_string(sub) +
                " came after its request had timed out; it answers nothing else");
        // A write of the same block that waited for it goes now.
        if (!exchanges_.empty() && !exchanges_.front().sent) {
            SendFront();
            ArmTimer();
        }
        return;
    }
    // An acceptance or refusal names what it answers (the block, or 15 for a command): it answers the
    // exchange on the line only when that is a write or command of the same block.
    if (exchanges_.empty() || exchanges_.front().kind == Exchange::Kind::Settings || !exchanges_.front().sent ||
        sub != exchanges_.front().frame[2] /* the request's sub byte */) {
        Log(logcat::kLink, LogLevel::Info,
            "reply " + std::to_string(type) + " for block " + std::to_string(sub) + " answers no request; ignored");
        return;
    }
    if (type == kTypeAccepted) {
        FinishFront(nullptr);
    } else {
        const Error refused = RequestError(ErrorCode::Refused, "the controller refused it");
        FinishFront(&refused);
    }
}

// The exchange on the line has run out of time. A frame still waiting in the link's queue is taken back;
// one that was written may still be answered, and that answer is kept from answering anything else.
void ControllerRequests::TimeOutFront(long long now) {
    Exchange& e = exchanges_.front();
    if (e.sent && !link_.Unqueue(e.ticket) && e.kind != Exchange::Kind::Settings)
        late_.Expect(e.frame[2], e.timeoutMs, now);
    const Error timeout = RequestError(ErrorCode::Timeout, "the controller did not answer in time");
    FinishFront(&timeout);
}

void ControllerRequests::FinishFront(const Error* error) {
    Exchange e = std::move(exchanges_.front());
    exchanges_.pop_front();
    // The next one goes on the line before this caller hears back, so an answer that asks again
    // queues behind it.
    SendFront();
    if (error)
        Fail(e, *error);
    else if (e.kind == Exchange::Kind::Settings) {
        if (settingsRead_)
            settingsRead_(e.settings);
        e.settingsDone(e.settings);
    } else
        e.replyDone(true);
    ArmTimer();
}

void ControllerRequests::Fail(Exchange& e, const Error& error) {
    if (e.kind == Exchange::Kind::Settings)
        e.settingsDone(error);
    else
        e.replyDone(error);
}

void ControllerRequests::OnTimer() {
    const long long now = EventLoop::NowMs();
    const Error timeout = RequestError(ErrorCode::Timeout, "the controller did not answer in time");
    // Taken out of the queues before anyone is called back: an answer may ask again at once.
    std::vector<LiveWait> lateLive;
    for (auto it = live_.begin(); it != live_.end();) {
        if (it->deadline <= now) {
            lateLive.push_back(std::move(*it));
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
    // Only the front exchange is on the line; one behind it whose time is up is answered as well.
    std::vector<Exchange> lateQueued;
    for (auto it = exchanges_.begin(); it != exchanges_.end();) {
        if (it != exchanges_.begin() && it->deadline <= now) {
            lateQueued.push_back(std::move(*it));
            it = exchanges_.erase(it);
        } else {
            ++it;
        }
    }
    for (LiveWait& w : lateLive)
        w.done(timeout);
    for (Exchange& e : lateQueued)
        Fail(e, timeout);
    while (!exchanges_.empty() && exchanges_.front().deadline <= now)
        TimeOutFront(now);
    // A write that waited for a late reply whose window has now passed.
    if (!exchanges_.empty() && !exchanges_.front().sent)
        SendFront();
    ArmTimer();
}

void ControllerRequests::ArmTimer() {
    long long next = -1;
    for (const LiveWait& w : live_)
        next = next < 0 ? w.deadline : std::min(next, w.deadline);
    for (const Exchange& e : exchanges_)
        next = next < 0 ? e.deadline : std::min(next, e.deadline);
    // A write held back for a late reply goes when the reply's window ends.
    if (!exchanges_.empty() && !exchanges_.front().sent)
        if (const auto end = late_.NextEnd(EventLoop::NowMs()))
            next = next < 0 ? *end : std::min(next, *end);
    if (next < 0) {
        timers_.KillTimer(kTimerDeadline);
        return;
    }
    timers_.SetTimer(kTimerDeadline, static_cast<int>(std::max(1LL, next - EventLoop::NowMs())));
}

void ControllerRequests::CancelAll() {
    const Error cancelled = RequestError(ErrorCode::Cancelled, "the logger is stopping");
    auto live = std::move(live_);
    live_.clear();
    auto exchanges = std::move(exchanges_);
    exchanges_.clear();
    for (LiveWait& w : live)
        w.done(cancelled);
    for (Exchange& e : exchanges)
        Fail(e, cancelled);
    timers_.KillTimer(kTimerDeadline);
}

} // namespace ambrevo::service
