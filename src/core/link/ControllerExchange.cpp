#include "core/link/ControllerExchange.h"

#include "core/common/Log.h"
#include "core/link/FrameCodec.h"

#include <algorithm>
#include <cstring>

namespace ambrevo {

ControllerExchange::ControllerExchange(ExchangeLine& line, TimerService& timers, int timerId, Wording wording)
    : line_(line), timers_(timers), timerId_(timerId), wording_(std::move(wording)) {}

void ControllerExchange::ReadLive(int timeoutMs, Done<LiveBlockBytes> done) {
    live_.push_back({timers_.NowMs() + std::max(0, timeoutMs), std::move(done)});
    ArmTimer();
}

void ControllerExchange::ReadSettings(int timeoutMs, Done<SettingsBlocks> done) {
    Exchange e;
    e.kind = Exchange::Kind::Settings;
    e.timeoutMs = std::max(0, timeoutMs);
    e.settingsDone = std::move(done);
    Enqueue(std::move(e));
}

void ControllerExchange::WriteBlock(int block, std::span<const uint8_t> bytes, int timeoutMs, Done<bool> done) {
    Exchange e;
    e.kind = Exchange::Kind::Write;
    e.timeoutMs = std::max(0, timeoutMs);
    e.frame = BuildFrame(kTypeWrite, static_cast<uint8_t>(block), bytes.data(), bytes.size());
    e.replyDone = std::move(done);
    Enqueue(std::move(e));
}

void ControllerExchange::SendCommand(uint8_t command, int timeoutMs, Done<bool> done) {
    Exchange e;
    e.kind = Exchange::Kind::Command;
    e.timeoutMs = std::max(0, timeoutMs);
    e.frame = BuildFrame(kTypeWrite, kSubCommand, {command});
    e.replyDone = std::move(done);
    Enqueue(std::move(e));
}

void ControllerExchange::Enqueue(Exchange exchange) {
    exchange.deadline = timers_.NowMs() + exchange.timeoutMs;
    exchanges_.push_back(std::move(exchange));
    if (exchanges_.size() == 1)
        SendFront();
    ArmTimer();
}

void ControllerExchange::SendFront() {
    if (exchanges_.empty())
        return;
    Exchange& e = exchanges_.front();
    const long long now = timers_.NowMs();
    // A request whose time is up is not written (a time of 0 included): the timer answers it.
    if (e.deadline <= now)
        return;
    // Its reply could not be told from the late reply of a write of the same block that timed out:
    // it waits for that one, or for its window's end (the timer is armed for it).
    if (e.kind != Exchange::Kind::Settings && late_.Owed(e.frame[2], now))
        return;
    if (e.kind == Exchange::Kind::Settings) {
        e.frame = BuildFrame(kTypeRead, static_cast<uint8_t>(e.nextBlock));
        e.repeatAt = now + kReadRepeatMs;
    }
    e.ticket = line_.QueueFrame(e.frame);
    e.sent = true;
}

void ControllerExchange::OnBlock(int blockType, int payloadLength) {
    // A block the latest answer filled only in part is no answer: the rest of the slot is old.
    if (!IsBlock(blockType) || payloadLength < BlockSize(blockType))
        return;
    if (blockType == kBlockLive) {
        if (live_.empty())
            return;
        LiveBlockBytes bytes;
        std::memcpy(bytes.data(), line_.BlockSlot(kBlockLive).data(), bytes.size());
        auto waiting = std::move(live_);
        live_.clear();
        for (LiveWait& w : waiting)
            w.done(bytes);
        ArmTimer();
        return;
    }
    if (exchanges_.empty())
        return;
    Exchange& e = exchanges_.front();
    // A block answers only the read on the line, and only the block it asked for.
    if (e.kind != Exchange::Kind::Settings || !e.sent || blockType != e.nextBlock)
        return;
    const auto slot = line_.BlockSlot(blockType);
    e.settings.SetBlock(blockType, slot.data(), slot.size());
    if (e.nextBlock == kLastBlock) {
        FinishFront(nullptr);
        return;
    }
    ++e.nextBlock;
    SendFront();
    ArmTimer();
}

void ControllerExchange::OnReply(int type, int sub) {
    if (type != kTypeAccepted && type != kTypeRefused)
        return;
    const long long now = timers_.NowMs();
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
    // exchange on the line only when that is a write or command of the same sub byte.
    if (exchanges_.empty() || exchanges_.front().kind == Exchange::Kind::Settings || !exchanges_.front().sent ||
        sub != exchanges_.front().frame[2]) {
        Log(logcat::kLink, LogLevel::Info,
            "reply " + std::to_string(type) + " for block " + std::to_string(sub) + " answers no request; ignored");
        return;
    }
    if (type == kTypeAccepted) {
        FinishFront(nullptr);
    } else {
        const Error refused = wording_(ErrorCode::Refused, What(exchanges_.front()));
        FinishFront(&refused);
    }
}

// The exchange on the line has run out of time. A frame still waiting in the link's queue is taken back;
// a write that was written may still be answered, and that answer is kept from answering anything else.
void ControllerExchange::TimeOutFront(long long now) {
    Exchange& e = exchanges_.front();
    if (e.sent && !line_.Unqueue(e.ticket) && e.kind != Exchange::Kind::Settings)
        late_.Expect(e.frame[2], e.timeoutMs, now);
    const Error timeout = wording_(ErrorCode::Timeout, What(e));
    FinishFront(&timeout);
}

void ControllerExchange::FinishFront(const Error* error) {
    Exchange e = std::move(exchanges_.front());
    exchanges_.pop_front();
    // The next one goes on the line before this caller hears back, so an answer that asks again
    // queues behind it.
    SendFront();
    ArmTimer();
    if (error) {
        if (e.kind == Exchange::Kind::Settings)
            e.settingsDone(*error);
        else
            e.replyDone(*error);
    } else if (e.kind == Exchange::Kind::Settings) {
        e.settingsDone(e.settings);
    } else {
        e.replyDone(true);
    }
}

void ControllerExchange::Fail(Exchange& e, ErrorCode code) const {
    const Error error = wording_(code, What(e));
    if (e.kind == Exchange::Kind::Settings)
        e.settingsDone(error);
    else
        e.replyDone(error);
}

std::string ControllerExchange::What(const Exchange& e) const {
    switch (e.kind) {
    case Exchange::Kind::Settings:
        return "settings block " + std::to_string(e.nextBlock);
    case Exchange::Kind::Write:
        return "the write of block " + std::to_string(e.frame[2]);
    case Exchange::Kind::Command:
        break;
    }
    return "the command";
}

void ControllerExchange::OnTimer() {
    const long long now = timers_.NowMs();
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
    while (!exchanges_.empty() && exchanges_.front().deadline <= now)
        TimeOutFront(now);
    if (!exchanges_.empty()) {
        Exchange& e = exchanges_.front();
        if (!e.sent) {
            // A write that waited for a late reply whose window has now passed.
            SendFront();
        } else if (e.kind == Exchange::Kind::Settings && e.repeatAt <= now) {
            // No answer to the read: asked again, the one copy in the queue at most.
            line_.Unqueue(e.ticket);
            e.ticket = line_.QueueFrame(e.frame);
            e.repeatAt = now + kReadRepeatMs;
        }
    }
    ArmTimer();
    const Error timeout = wording_(ErrorCode::Timeout, "live reading");
    for (LiveWait& w : lateLive)
        w.done(timeout);
    for (Exchange& e : lateQueued)
        Fail(e, ErrorCode::Timeout);
}

void ControllerExchange::ArmTimer() {
    const long long now = timers_.NowMs();
    long long next = -1;
    const auto consider = [&](long long at) { next = next < 0 ? at : std::min(next, at); };
    for (const LiveWait& w : live_)
        consider(w.deadline);
    for (const Exchange& e : exchanges_)
        consider(e.deadline);
    if (!exchanges_.empty()) {
        const Exchange& e = exchanges_.front();
        if (e.sent && e.kind == Exchange::Kind::Settings)
            consider(e.repeatAt);
        // A write held back for a late reply goes when the reply's window ends.
        if (!e.sent)
            if (const auto end = late_.NextEnd(now))
                consider(*end);
    }
    if (next < 0) {
        timers_.KillTimer(timerId_);
        return;
    }
    timers_.SetTimer(timerId_, static_cast<int>(std::max(1LL, next - now)));
}

void ControllerExchange::CancelAll(ErrorCode code) {
    const long long now = timers_.NowMs();
    auto live = std::move(live_);
    live_.clear();
    auto exchanges = std::move(exchanges_);
    exchanges_.clear();
    timers_.KillTimer(timerId_);
    if (!exchanges.empty()) {
        Exchange& e = exchanges.front();
        if (e.sent && !line_.Unqueue(e.ticket) && e.kind != Exchange::Kind::Settings)
            late_.Expect(e.frame[2], e.timeoutMs, now);
    }
    for (LiveWait& w : live)
        w.done(wording_(code, "live reading"));
    for (Exchange& e : exchanges)
        Fail(e, code);
}

} // namespace ambrevo
