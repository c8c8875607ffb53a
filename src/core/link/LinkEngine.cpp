#include "core/link/LinkEngine.h"

#include "core/common/Log.h"
#include "core/common/WindowMessages.h"
#include "core/link/FrameCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace ambrevo {

namespace {
// Smallest length byte of a frame (no payload); anything shorter cannot hold its own CRC.
constexpr int kMinFrameLen = 3;
} // namespace

LinkEngine::LinkEngine(LinkPort& port, PortOwner& portOwner, TimerService& timers, LinkEvents& events)
    : port_(port), portOwner_(portOwner), timers_(timers), events_(events) {
    for (int b = kFirstBlock; b <= kLastBlock; ++b)
        blocks_[size_t(b - kFirstBlock)] = InitialBlock(b);
}

LinkEngine::~LinkEngine() {
    txQueue_.clear();
    port_.RequestShutdown();
}

Status LinkEngine::Start(int portNumber, int baudRate) {
    Status opened = OpenPort(portNumber, LineSettings{.baudRate = baudRate});
    StartPolling();
    return opened;
}

Status LinkEngine::OpenPort(int portNumber, const LineSettings& line, std::optional<LogLevel> openFailureLevel) {
    Status opened = port_.Open(portOwner_, portNumber, line);
    if (!opened && opened.error().code != ErrorCode::Config) {
        baudRate_ = line.baudRate;
        if (openFailureLevel)
            Log(logcat::kLink, *openFailureLevel, opened.error().detail);
        return opened;
    }
    if (!opened) {
        Log(logcat::kLink, LogLevel::Warning, opened.error().detail);
        events_.OnPortFailure(opened.error());
    }
    // A port without its monitor thread neither reads nor writes; the rate of the previous port stays
    // in force for pacing.
    if (Status watching = port_.StartWatcher(); !watching) {
        Log(logcat::kLink, LogLevel::Warning, watching.error().detail);
        return watching;
    }
    baudRate_ = line.baudRate;
    Log(logcat::kLink, LogLevel::Info,
        port_.PortName(portNumber) + " open at " + std::to_string(line.baudRate) + " baud");
    return {};
}

void LinkEngine::StartPolling() {
    timers_.SetTimer(kTimerPoll, kPollPeriodMs);
    timers_.SetTimer(kTimerTxPacing, kIdlePacingMs);
    pacingPaused_ = false;
}

uint64_t LinkEngine::QueueFrame(const uint8_t* bytes, int n) {
    if (n <= 0 || bytes == nullptr)
        return 0;
    const uint64_t ticket = nextTicket_++;
    txQueue_.push_back({ticket, std::vector<uint8_t>(bytes, bytes + n)});
    if (pacingPaused_)
        ResumeForQueuedFrame();
    return ticket;
}

bool LinkEngine::Unqueue(uint64_t ticket) {
    const auto it =
        std::find_if(txQueue_.begin(), txQueue_.end(), [&](const QueuedFrame& f) { return f.ticket == ticket; });
    if (ticket == 0 || it == txQueue_.end())
        return false;
    txQueue_.erase(it);
    return true;
}

std::span<uint8_t> LinkEngine::BlockSlot(int blockType) {
    if (!IsBlock(blockType))
        return {};
    return std::span(blocks_[size_t(blockType - kFirstBlock)]).first(size_t(BlockSize(blockType)));
}

int LinkEngine::ReceivedLength(int blockType) const {
    return IsBlock(blockType) ? receivedLength_[size_t(blockType - kFirstBlock)] : 0;
}

std::span<const uint8_t> LinkEngine::BlockSlot(int blockType) const {
    return const_cast<LinkEngine*>(this)->BlockSlot(blockType);
}

void LinkEngine::OnTimer(int timerId) {
    if (timerId == kTimerTxPacing)
        PacingTick();
    else if (timerId == kTimerPoll)
        PollTick();
}

void LinkEngine::PollTick() {
    if (answered_) {
        missCount_ = 0;
    } else if (missCount_ < kMissLimit) {
        ++missCount_;
        if (missCount_ == kMissLimit && connected_) {
            connected_ = false;
            Log(logcat::kLink, LogLevel::Info, "the device stopped answering");
            events_.OnLinkLost();
        }
    }
    static const std::vector<uint8_t> poll = BuildFrame(kTypeRead, kBlockLive);
    QueueFrame(poll.data(), static_cast<int>(poll.size()));
    answered_ = false;
}

// Pacing: one frame per tick of the pacing timer, which is re-armed with the frame's delay after a write
// and ticks every 100 ms while the queue is empty. Ticks that would find the queue empty change nothing,
// so they are not taken: the timer is paused and, once a frame is queued, armed for the tick at which
// a timer ticking all along would have written it. Frames go out at the same moments; the thread is
// not woken ten times a second for nothing.
void LinkEngine::PacingTick() {
    timers_.KillTimer(kTimerTxPacing);
    if (txQueue_.empty()) {
        PauseAt(timers_.NowMs() + kIdlePacingMs);
        return;
    }
    const std::vector<uint8_t> frame = std::move(txQueue_.front().bytes);
    txQueue_.pop_front();
    const int n = static_cast<int>(frame.size());
    port_.QueueWrite(frame.data(), n);
    const int delay = PacingDelayMs(n, baudRate_);
    if (txQueue_.empty())
        PauseAt(timers_.NowMs() + delay);
    else
        timers_.SetTimer(kTimerTxPacing, delay);
}

void LinkEngine::PauseAt(long long firstTick) {
    pacingPaused_ = true;
    pausedFirstTick_ = firstTick;
}

void LinkEngine::ResumeForQueuedFrame() {
    pacingPaused_ = false;
    const long long now = timers_.NowMs();
    if (writeQuietLineAtOnce_ && pausedFirstTick_ <= now) {
        PacingTick();
        return;
    }
    long long due = pausedFirstTick_;
    // The first tick at or after now; one falling due at this very moment is still to come, as a
    // running timer due now would tick once the current handler has returned.
    if (due < now)
        due += (now - due + kIdlePacingMs - 1) / kIdlePacingMs * kIdlePacingMs;
    timers_.SetTimer(kTimerTxPacing, static_cast<int>(due - now));
}

int LinkEngine::PacingDelayMs(int frameLength, int baud) {
    if (baud == 0)
        return kMinPacingMs;
    const double lineMs = std::trunc((11000.0 * frameLength + 110000.0) / baud);
    const double d = lineMs + 15;
    if (!(d >= kMinPacingMs))
        return kMinPacingMs;
    // A rate of 1 baud and the longest frame still fits an int comfortably; clamp anyway for odd rates.
    return d > 1e9 ? 1000000000 : static_cast<int>(d);
}

void LinkEngine::OnRxChar(uint8_t b) {
    if (!rxInFrame_) {
        if (b != kFrameStart)
            return;
        rxFrame_[0] = kFrameStart;
        rxPos_ = 1;
        rxLen_ = 0;
        rxInFrame_ = true;
        return;
    }
    if (rxPos_ == 1 || rxPos_ == 2) {
        rxFrame_[rxPos_++] = b;
        return;
    }
    if (rxPos_ == 3) {
        rxLen_ = b;
        // A length shorter than an empty frame cannot be right either: abandoning it keeps a bad length
        // byte from swallowing the following frames.
        if (b > kMaxFrameLen || b < kMinFrameLen) {
            rxInFrame_ = false;
            return;
        }
    }
    rxFrame_[rxPos_++] = b;
    if (rxLen_ + 3 == rxPos_)
        FrameComplete();
}

void LinkEngine::FrameComplete() {
    rxInFrame_ = false;
    if (FrameCrcValid(rxFrame_.data(), rxPos_)) {
        Dispatch();
        return;
    }
    // Line noise costs a frame now and then; the next poll asks again.
    if (LogEnabled())
        Log(logcat::kLink, LogLevel::Info,
            "dropped a frame with a bad CRC: type " + std::to_string(rxFrame_[1]) + ", sub " +
                std::to_string(rxFrame_[2]) + ", " + std::to_string(rxPos_) + " bytes");
}

void LinkEngine::Dispatch() {
    const uint8_t type = rxFrame_[1];
    const uint8_t sub = rxFrame_[2];
    if (type == kTypeRead || type == 5)
        return;
    if (type != kTypeData) {
        events_.OnReply(type, sub);
        return;
    }
    const std::span<uint8_t> slot = BlockSlot(sub);
    if (slot.empty())
        return;
    const int payload = rxLen_ - 3;
    std::memcpy(slot.data(), &rxFrame_[4], std::min<size_t>(static_cast<size_t>(payload), slot.size()));
    receivedLength_[size_t(sub - kFirstBlock)] = uint8_t(payload);
    events_.OnBlock(sub, payload);
    answered_ = true;
    if (!connected_) {
        connected_ = true;
        events_.OnLinkUp();
    }
}

void LinkEngine::OnPortBytes(const uint8_t* bytes, int n, int /*portNumber*/) {
    for (int i = 0; i < n; ++i)
        OnRxChar(bytes[i]);
}

void LinkEngine::OnPortFailure(const Error& error) {
    port_.RequestShutdown();
    connected_ = false;
    ForgetLiveData();
    Log(logcat::kLink, LogLevel::Warning, error.detail);
    events_.OnPortFailure(error);
    events_.OnLinkLost();
}

// Whatever comes after a failed line comes from a device that may have been replaced, on a port that
// may be reopened any moment: half a frame of the old line must not be completed by the new one, and
// the live block and its length must not let an answer of the new device pass for whole while
// part of it is the old one's.
void LinkEngine::ForgetLiveData() {
    rxInFrame_ = false;
    rxPos_ = 0;
    rxLen_ = 0;
    blocks_[size_t(kBlockLive - kFirstBlock)] = InitialBlock(kBlockLive);
    receivedLength_.fill(0);
}

void LinkEngine::OnDestroy() {
    timers_.KillTimer(kTimerPoll);
    timers_.KillTimer(kTimerTxPacing);
    pacingPaused_ = false; // a frame queued now is never sent
}

} // namespace ambrevo
