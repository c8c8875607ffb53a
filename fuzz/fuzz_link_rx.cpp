// Any byte stream through the link's receive state machine, with poll and pacing ticks mixed in:
// no crash, no access outside a buffer, and the engine's state stays consistent after every step.
#include "common/WindowMessages.h"
#include "link/FrameCodec.h"
#include "link/LinkEngine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace ambrevo;

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

struct NullPort : LinkPort {
    bool Open(PortOwner*, int, int, char, int, int, int, int, uint32_t, int) override { return true; }
    bool StartWatcher() override { return true; }
    void QueueWrite(const uint8_t* bytes, int n) override {
        Check(n > 0 && n <= 103 && bytes[0] == kFrameStart);
    }
    void RequestShutdown() override {}
};
struct NullOwner : PortOwner {
    void OnPortMessage(int, unsigned, int) override {}
};
struct NullTimers : TimerService {
    // The poll runs every 200 ms; pacing waits at least 40 ms after a write, or up to the next tick
    // of its 100 ms idle rhythm when it resumes for a queued frame.
    void SetTimer(int id, int periodMs) override {
        Check((id == 11 && periodMs >= 0) || (id == 12 && periodMs >= 40));
    }
    void KillTimer(int) override {}
    long long NowMs() const override { return 0; }
};
struct NullSink : MessageSink {
    void ShowMessage(const std::string&, const std::string&, Icon) override {}
};

// Tracks what the notifications say the link's state is and checks each one as it comes.
struct CheckingNotifier : LinkNotifier {
    bool up = false;
    int blocks = 0;
    void Notify(Receiver receiver, int message, unsigned wParam, int lParam) override {
        switch (message) {
        case WM_LINK_BLOCK:
            Check(receiver == Receiver::Parent && wParam >= 10 && wParam <= 14 && lParam == 0);
            ++blocks;
            break;
        case WM_LINK_REPLY:
            Check(receiver == Receiver::Parent && wParam != 3 && wParam != 4 && wParam != 5 &&
                  wParam <= 255 && lParam >= 0 && lParam <= 255);
            break;
        case WM_LINK_UP:
            Check(receiver == Receiver::Grandparent && !up);
            up = true;
            break;
        case WM_LINK_LOST:
            Check(receiver == Receiver::Grandparent);
            up = false;
            break;
        default:
            Check(false);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NullPort port;
    NullOwner owner;
    NullTimers timers;
    NullSink sink;
    CheckingNotifier notifier;
    LinkEngine engine(port, owner, timers, sink, notifier);
    engine.Start(1, 19200);

    // The first byte sets how often a poll tick and a pacing tick come between received bytes.
    const unsigned every = size > 0 ? data[0] : 0;
    const uint8_t pole = engine.BlockSlot(kBlockWind)[9];
    for (size_t i = 1; i < size; ++i) {
        const int blocksBefore = notifier.blocks;
        engine.OnRxChar(data[i]);
        Check(engine.IsConnected() == notifier.up);
        if (engine.ReceivingFrame())
            Check(engine.ReceivedBytes() >= 1 && engine.ReceivedBytes() <= 102);
        Check(notifier.blocks - blocksBefore <= 1);
        if (every != 0 && i % every == 0) {
            engine.OnTimer(kTimerPoll);
            engine.OnTimer(kTimerTxPacing);
            Check(engine.MissCount() >= 0 && engine.MissCount() <= LinkEngine::kMissLimit);
            Check(engine.IsConnected() == notifier.up);
        }
    }
    // Only a stored block 11 may change its pole byte.
    if (notifier.blocks == 0)
        Check(engine.BlockSlot(kBlockWind)[9] == pole);
    for (int block = 10; block <= 14; ++block)
        Check(engine.BlockSlot(block).size() == static_cast<size_t>(BlockSize(block)));
    return 0;
}
