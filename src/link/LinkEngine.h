#pragma once
#include "common/DeviceBlocks.h"
#include "common/MessageSink.h"
#include "common/TimerService.h"
#include "link/LinkPort.h"

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace ambrevo {

// Where the link's four notifications go. The window adapter sends them, synchronously, to its parent
// (the dashboard view: WM_LINK_BLOCK, WM_LINK_REPLY) or grandparent (the main frame: WM_LINK_UP,
// WM_LINK_LOST).
class LinkNotifier {
public:
    enum class Receiver { Parent, Grandparent };
    virtual ~LinkNotifier() = default;
    virtual void Notify(Receiver receiver, int message, unsigned wParam, int lParam) = 0;
};

// The device link without a window: it polls the controller, paces the frames it hands to the port,
// assembles and checks answers byte by byte, keeps the latest copy of each device block and decides
// whether the device is connected. Every entry point runs on one thread (the user-interface thread);
// received bytes must arrive in order through OnRxChar / OnPortMessage.
class LinkEngine {
public:
    static constexpr int kPollPeriodMs = 200;
    static constexpr int kIdlePacingMs = 100;
    static constexpr int kMinPacingMs = 40;
    static constexpr int kMissLimit = 15; // silent poll periods before the link is lost
    static constexpr int kWriteBufferSize = 1024;

    // portOwner is what the port delivers its messages to (the window adapter, which hands them on to
    // OnPortMessage on this engine's thread).
    LinkEngine(LinkPort& port, PortOwner& portOwner, TimerService& timers, MessageSink& messages,
               LinkNotifier& notifier);
    // Frees the queued frames and asks the port's monitor thread to end; the owner of the port tears
    // it down afterwards.
    ~LinkEngine();
    LinkEngine(const LinkEngine&) = delete;
    LinkEngine& operator=(const LinkEngine&) = delete;

    // Opens the port at the given rate (8N1); tells the user when that fails; arms the poll timer (12)
    // and the pacing timer (11) in every case.
    void Start(int portNumber, int baudRate);
    // Moves the link to a port and rate; false when the port cannot be opened or its monitor thread not
    // started. Leaves the timers, the connection state, the queue and the receive state alone.
    bool OpenPort(int portNumber, int baudRate, char parity, int dataBits, int stopBits, uint32_t eventMask,
                  int writeBufferSize);
    // The message for the OpenPort that last returned false: "Open Series Port Failure!", then which
    // port, why and what the user can do about it.
    std::string OpenFailureText() const;
    bool IsConnected() const { return connected; }
    // Appends a copy of n frame bytes to the transmit queue; n <= 0 queues nothing.
    void QueueFrame(const uint8_t* bytes, int n);
    // The stored copy of a device block (10..14); empty for any other type.
    std::span<uint8_t> BlockSlot(int blockType);
    std::span<const uint8_t> BlockSlot(int blockType) const;
    // Payload length of the latest answer for a block (10..14), 0 before the first. An answer shorter
    // than the block replaced only that many leading bytes of its slot.
    int ReceivedLength(int blockType) const;

    // Timer expiry: 11 writes the next queued frame, 12 polls and supervises; other ids are ignored.
    void OnTimer(int timerId);
    // One received byte: one step of the receive state machine.
    void OnRxChar(uint8_t byte);
    // The port's monitor thread reported a failed wait, read or write.
    void OnPortFailure();
    // A port message (WM_PORT_RXCHAR / WM_PORT_TXDONE / WM_PORT_FAILURE), as the adapter receives it.
    void OnPortMessage(int message, unsigned wParam, int lParam);
    // The window goes away: both timers are killed.
    void OnDestroy();

    // Pause after writing an n-byte frame: the time of n + 10 characters of 11 bits, plus 15 ms,
    // at least 40 ms.
    static int PacingDelayMs(int frameLength, int baudRate);

    // Read-only views for the adapter and tests.
    int BaudRate() const { return baudRate; }
    int MissCount() const { return missCount; }
    size_t QueuedFrames() const { return txQueue.size(); }
    bool ReceivingFrame() const { return rxInFrame; }
    int ReceivedBytes() const { return rxPos; }

private:
    void PollTick();
    void PacingTick();
    void PauseAt(long long firstTick);
    void ResumeForQueuedFrame();
    void Dispatch();

    LinkPort& comPort;
    PortOwner& portOwner;
    TimerService& timers;
    MessageSink& messages;
    LinkNotifier& notifier;

    int baudRate = 0;
    bool answered = false;
    bool connected = false;
    std::deque<std::vector<uint8_t>> txQueue;
    // Paused pacing: timer 11 is not running because its ticks would find the queue empty; they
    // would fall at pausedFirstTick + k * kIdlePacingMs (k >= 0), and the first one after a frame
    // is queued is armed then.
    bool pacingPaused = false;
    long long pausedFirstTick = 0;
    // The latest copy of blocks 10..14, each BlockSize bytes of its row.
    std::array<std::array<uint8_t, kMaxBlockSize>, kBlockCount> blocks_{};
    std::array<uint8_t, 5> receivedLength{}; // blocks 10..14

    // Poll supervision and receive state. With one link in the program these could be shared; they are
    // kept per engine so that engines are independent.
    int missCount = 0;
    bool rxInFrame = false;
    uint8_t rxPos = 0; // wraps at 256 like the buffer size, so assembly never leaves rxFrame
    uint8_t rxLen = 0;
    std::array<uint8_t, 256> rxFrame{};
};

} // namespace ambrevo
