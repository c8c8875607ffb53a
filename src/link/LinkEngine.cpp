#include "link/LinkEngine.h"

#include "common/WindowMessages.h"
#include "link/FrameCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ambrevo {

namespace {
// Smallest length byte of a frame (no payload); anything shorter cannot hold its own CRC.
constexpr int kMinFrameLen = 3;
} // namespace

LinkEngine::LinkEngine(LinkPort& port, PortOwner& owner, TimerService& timerService, MessageSink& messageSink,
                       LinkNotifier& linkNotifier)
    : comPort(port), portOwner(owner), timers(timerService), messages(messageSink), notifier(linkNotifier) {
    for (int b = kFirstBlock; b <= kLastBlock; ++b)
        blocks_[size_t(b - kFirstBlock)] = InitialBlock(b);
}

LinkEngine::~LinkEngine() {
    txQueue.clear();
    comPort.RequestShutdown();
}

void LinkEngine::Start(int portNumber, int baud) {
    if (!OpenPort(portNumber, baud, 'N', 8, kOneStopBit, kEvRxChar, kWriteBufferSize))
        messages.ShowMessage(OpenFailureText(), "Ambrevo", MessageSink::Icon::Warning);
    timers.SetTimer(kTimerPoll, kPollPeriodMs);
    timers.SetTimer(kTimerTxPacing, kIdlePacingMs);
    pacingPaused = false;
}

bool LinkEngine::OpenPort(int portNumber, int baud, char parity, int dataBits, int stopBits,
                          uint32_t eventMask, int writeBufferSize) {
    if (!comPort.Open(&portOwner, portNumber, baud, parity, dataBits, stopBits, kLineOn, kLineOn, eventMask,
                      writeBufferSize)) {
        baudRate = baud;
        return false;
    }
    // A port without its monitor thread neither reads nor writes; the rate of the previous port stays
    // in force for pacing.
    if (!comPort.StartWatcher())
        return false;
    baudRate = baud;
    return true;
}

std::string LinkEngine::OpenFailureText() const {
    return PortOpenFailureText(comPort.LastFailure());
}

void LinkEngine::QueueFrame(const uint8_t* bytes, int n) {
    if (n <= 0 || bytes == nullptr)
        return;
    txQueue.emplace_back(bytes, bytes + n);
    if (pacingPaused)
        ResumeForQueuedFrame();
}

std::span<uint8_t> LinkEngine::BlockSlot(int blockType) {
    if (!IsBlock(blockType))
        return {};
    return std::span(blocks_[size_t(blockType - kFirstBlock)]).first(size_t(BlockSize(blockType)));
}

int LinkEngine::ReceivedLength(int blockType) const {
    return blockType >= 10 && blockType <= 14 ? receivedLength[size_t(blockType - 10)] : 0;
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
    if (answered) {
        missCount = 0;
    } else if (missCount < kMissLimit) {
        ++missCount;
        if (missCount == kMissLimit && connected) {
            connected = false;
            notifier.Notify(LinkNotifier::Receiver::Grandparent, WM_LINK_LOST, 0, 0);
        }
    }
    static const std::vector<uint8_t> poll = BuildFrame(kTypeRead, kBlockLive);
    QueueFrame(poll.data(), static_cast<int>(poll.size()));
    answered = false;
}

// Pacing: one frame per tick of timer 11, which is re-armed with the frame's delay after a write and
// ticks every 100 ms while the queue is empty. Ticks that would find the queue empty change nothing,
// so they are not taken: the timer is paused and, once a frame is queued, armed for the tick at which
// a timer ticking all along would have written it. Frames go out at the same moments; the thread is
// not woken ten times a second for nothing.
void LinkEngine::PacingTick() {
    timers.KillTimer(kTimerTxPacing);
    if (txQueue.empty()) {
        PauseAt(timers.NowMs() + kIdlePacingMs);
        return;
    }
    const std::vector<uint8_t> frame = std::move(txQueue.front());
    txQueue.pop_front();
    const int n = static_cast<int>(frame.size());
    comPort.QueueWrite(frame.data(), n);
    const int delay = PacingDelayMs(n, baudRate);
    if (txQueue.empty())
        PauseAt(timers.NowMs() + delay);
    else
        timers.SetTimer(kTimerTxPacing, delay);
}

void LinkEngine::PauseAt(long long firstTick) {
    pacingPaused = true;
    pausedFirstTick = firstTick;
}

void LinkEngine::ResumeForQueuedFrame() {
    pacingPaused = false;
    const long long now = timers.NowMs();
    long long due = pausedFirstTick;
    // The first tick at or after now; one falling due at this very moment is still to come, as a
    // running timer due now would tick once the current handler has returned.
    if (due < now)
        due += (now - due + kIdlePacingMs - 1) / kIdlePacingMs * kIdlePacingMs;
    timers.SetTimer(kTimerTxPacing, static_cast<int>(due - now));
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
    if (!rxInFrame) {
        if (b != kFrameStart)
            return;
        rxFrame[0] = kFrameStart;
        rxPos = 1;
        rxLen = 0;
        rxInFrame = true;
        return;
    }
    if (rxPos == 1 || rxPos == 2) {
        rxFrame[rxPos++] = b;
        return;
    }
    if (rxPos == 3) {
        rxLen = b;
        // A length shorter than an empty frame cannot be right either: abandoning it keeps a bad length
        // byte from swallowing the following frames.
        if (b > kMaxFrameLen || b < kMinFrameLen) {
            rxInFrame = false;
            return;
        }
    }
    rxFrame[rxPos++] = b;
    if (rxLen + 3 != rxPos)
        return;
    rxInFrame = false;
    if (!FrameCrcValid(rxFrame.data(), rxPos))
        return;
    Dispatch();
}

void LinkEngine::Dispatch() {
    const uint8_t type = rxFrame[1];
    const uint8_t sub = rxFrame[2];
    if (type == kTypeRead || type == 5)
        return;
    if (type != kTypeData) {
        notifier.Notify(LinkNotifier::Receiver::Parent, WM_LINK_REPLY, type, sub);
        return;
    }
    const std::span<uint8_t> slot = BlockSlot(sub);
    if (slot.empty())
        return;
    const size_t n = std::min<size_t>(rxLen >= 3 ? rxLen - 3 : 0, slot.size());
    std::memcpy(slot.data(), &rxFrame[4], n);
    receivedLength[size_t(sub - 10)] = uint8_t(rxLen >= 3 ? rxLen - 3 : 0);
    notifier.Notify(LinkNotifier::Receiver::Parent, WM_LINK_BLOCK, sub, 0);
    answered = true;
    if (!connected) {
        connected = true;
        notifier.Notify(LinkNotifier::Receiver::Grandparent, WM_LINK_UP, 0, 0);
    }
}

void LinkEngine::OnPortFailure() {
    comPort.RequestShutdown();
    connected = false;
    notifier.Notify(LinkNotifier::Receiver::Grandparent, WM_LINK_LOST, 0, 0);
}

void LinkEngine::OnPortMessage(int message, unsigned wParam, int /*lParam*/) {
    if (message == WM_PORT_RXCHAR)
        OnRxChar(static_cast<uint8_t>(wParam));
    else if (message == WM_PORT_FAILURE)
        OnPortFailure();
    // WM_PORT_TXDONE needs nothing here.
}

void LinkEngine::OnDestroy() {
    timers.KillTimer(kTimerPoll);
    timers.KillTimer(kTimerTxPacing);
    pacingPaused = false; // a frame queued now is never sent
}

} // namespace ambrevo
