#pragma once
#include "core/common/DeviceBlocks.h"
#include "core/common/Log.h"
#include "core/common/Result.h"
#include "core/common/TimerService.h"
#include "core/link/LinkEvents.h"
#include "core/link/LinkPort.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace ambrevo {

// The device link without a window: it polls the controller, paces the frames it hands to the port,
// assembles and checks answers byte by byte, keeps the latest copy of each device block and decides
// whether the device is connected. It tells its front end through LinkEvents and returns what went wrong
// instead of showing it. Every entry point runs on one thread; the port's reports reach it on that thread,
// in order, through its PortEvents side (the port owner hands them over).
class LinkEngine : public PortEvents {
public:
    static constexpr int kPollPeriodMs = 200;
    static constexpr int kIdlePacingMs = 100;
    static constexpr int kMinPacingMs = 40;
    static constexpr int kMissLimit = 15; // silent poll periods before the link is lost

    // portOwner is what the port reports to (it hands the reports on to this engine on its thread).
    LinkEngine(LinkPort& port, PortOwner& portOwner, TimerService& timers, LinkEvents& events);
    // Frees the queued frames and asks the port's monitor thread to end; the owner of the port tears
    // it down afterwards.
    ~LinkEngine() override;
    LinkEngine(const LinkEngine&) = delete;
    LinkEngine& operator=(const LinkEngine&) = delete;

    // OpenPort at the given rate (8N1), then StartPolling whether or not the port opened: polls go
    // nowhere until a port is opened. The error is why the port did not open.
    Status Start(int portNumber, int baudRate);
    // Moves the link to a port and line settings; an error when the port cannot be opened or its monitor
    // thread not started. A configuration step that fails is reported through OnPortFailure and the
    // port is used as it is. Leaves the timers, the connection state, the queue and the receive state
    // alone. A port that does not open is logged at openFailureLevel (a reconnect that tries once a
    // second logs its repeated failures quietly), or not at all without one (the caller logs it).
    Status OpenPort(int portNumber, const LineSettings& line,
                    std::optional<LogLevel> openFailureLevel = LogLevel::Warning);
    // Arms the poll timer and, after it, the pacing timer.
    void StartPolling();
    bool IsConnected() const { return connected_; }
    // The port as the user knows it, for messages.
    std::string PortName(int portNumber) const { return port_.PortName(portNumber); }
    // Off (the window's way): a frame queued while the queue is empty waits for the tick at which the
    // pacing timer, had it run on, would have written it. On: a frame queued on a line that has been
    // quiet for at least the pacing delay of the previous frame goes at once. The spacing between
    // frames is the same and no frame leaves later; a program polling five times a second is woken
    // once per poll instead of twice.
    void SetWriteQuietLineAtOnce(bool on) { writeQuietLineAtOnce_ = on; }
    // Appends a copy of n frame bytes to the transmit queue; n <= 0 queues nothing (and returns 0).
    // Returns the frame's ticket for Unqueue.
    uint64_t QueueFrame(const uint8_t* bytes, int n);
    // Takes a frame out of the queue before it is written (its request's time ran out meanwhile);
    // false when it has been written already, or was never queued.
    bool Unqueue(uint64_t ticket);
    // The stored copy of a device block (10..14); empty for any other type.
    std::span<uint8_t> BlockSlot(int blockType);
    std::span<const uint8_t> BlockSlot(int blockType) const;
    // Payload length of the latest answer for a block (10..14), 0 before the first. An answer shorter
    // than the block replaced only that many leading bytes of its slot.
    int ReceivedLength(int blockType) const;

    // Timer expiry: the pacing timer (kTimerTxPacing) writes the next queued frame, the poll timer
    // (kTimerPoll) polls and supervises; other ids are ignored.
    void OnTimer(int timerId);
    // One received byte: one step of the receive state machine.
    void OnRxChar(uint8_t byte);
    // The port's reports, on this engine's thread.
    void OnPortBytes(const uint8_t* bytes, int n, int portNumber) override;
    // A line failure also forgets the receive state, the live block and the answers' lengths, so that
    // nothing from before the loss passes for new once the port is open again.
    void OnPortFailure(const Error& error) override;
    // The front end goes away: both timers are killed.
    void OnDestroy();

    // Pause after writing an n-byte frame: the time of n + 10 characters of 11 bits, plus 15 ms,
    // at least 40 ms.
    static int PacingDelayMs(int frameLength, int baudRate);

    // Read-only views for the front end and tests.
    int BaudRate() const { return baudRate_; }
    int MissCount() const { return missCount_; }
    size_t QueuedFrames() const { return txQueue_.size(); }
    bool ReceivingFrame() const { return rxInFrame_; }
    int ReceivedBytes() const { return rxPos_; }

private:
    void PollTick();
    void PacingTick();
    void PauseAt(long long firstTick);
    void ResumeForQueuedFrame();
    void FrameComplete();
    void ForgetLiveData();
    void Dispatch();

    LinkPort& port_;
    PortOwner& portOwner_;
    TimerService& timers_;
    LinkEvents& events_;

    int baudRate_ = 0;
    bool answered_ = false;
    bool connected_ = false;
    struct QueuedFrame {
        uint64_t ticket;
        std::vector<uint8_t> bytes;
    };
    std::deque<QueuedFrame> txQueue_;
    uint64_t nextTicket_ = 1;
    // Paused pacing: the pacing timer is not running because its ticks would find the queue empty; they
    // would fall at pausedFirstTick_ + k * kIdlePacingMs (k >= 0), and the first one after a frame
    // is queued is armed then.
    bool pacingPaused_ = false;
    long long pausedFirstTick_ = 0;
    bool writeQuietLineAtOnce_ = false;
    // The latest copy of blocks 10..14, each BlockSize bytes of its row.
    std::array<std::array<uint8_t, kMaxBlockSize>, kBlockCount> blocks_{};
    std::array<uint8_t, kBlockCount> receivedLength_{}; // by block number - kFirstBlock

    // Poll supervision and receive state.
    int missCount_ = 0;
    bool rxInFrame_ = false;
    uint8_t rxPos_ = 0; // wraps at 256 like the buffer size, so assembly never leaves rxFrame_
    uint8_t rxLen_ = 0;
    std::array<uint8_t, 256> rxFrame_{};
};

} // namespace ambrevo
