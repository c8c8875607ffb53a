// Any byte stream through the link's receive state machine, with poll and pacing ticks mixed in:
// no crash, no access outside a buffer, and the engine's state stays consistent after every step.
#include "core/common/WindowMessages.h"
#include "core/link/FrameCodec.h"
#include "core/link/LinkEngine.h"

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
    Status Open(PortOwner&, int, const LineSettings&) override { return {}; }
    Status StartWatcher() override { return {}; }
    void QueueWrite(const uint8_t* bytes, int n) override {
        Check(n > 0 && n <= 103 && bytes[0] == kFrameStart);
    }
    void RequestShutdown() override {}
};
struct NullOwner : PortOwner {
    void OnPortBytes(const uint8_t*, int, int) override {}
    void OnPortFailure(const Error&) override {}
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
// Tracks what the events say the link's state is and checks each one as it comes.
struct CheckingEvents : LinkEvents {
    bool up = false;
    int blocks = 0;
    void OnBlock(int blockType, int payloadLength) override {
        Check(blockType >= 10 && blockType <= 14 && payloadLength >= 0 && payloadLength <= kMaxFrameLen - 3);
        ++blocks;
    }
    void OnReply(int type, int sub) override {
        Check(type != 3 && type != 4 && type != 5 && type >= 0 && type <= 255 && sub >= 0 && sub <= 255);
    }
    void OnLinkUp() override {
        Check(!up);
        up = true;
    }
    void OnLinkLost() override { up = false; }
    void OnPortFailure(const Error&) override { Check(false); } // no port here to fail
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NullPort port;
    NullOwner owner;
    NullTimers timers;
    CheckingEvents events;
    LinkEngine engine(port, owner, timers, events);
    Check(engine.Start(1, 19200).ok());

    // The first byte sets how often a poll tick and a pacing tick come between received bytes.
    const unsigned every = size > 0 ? data[0] : 0;
    const uint8_t pole = engine.BlockSlot(kBlockWind)[9];
    for (size_t i = 1; i < size; ++i) {
        const int blocksBefore = events.blocks;
        engine.OnRxChar(data[i]);
        Check(engine.IsConnected() == events.up);
        if (engine.ReceivingFrame())
            Check(engine.ReceivedBytes() >= 1 && engine.ReceivedBytes() <= 102);
        Check(events.blocks - blocksBefore <= 1);
        if (every != 0 && i % every == 0) {
            engine.OnTimer(kTimerPoll);
            engine.OnTimer(kTimerTxPacing);
            Check(engine.MissCount() >= 0 && engine.MissCount() <= LinkEngine::kMissLimit);
            Check(engine.IsConnected() == events.up);
        }
    }
    // Only a stored block 11 may change its pole byte.
    if (events.blocks == 0)
        Check(engine.BlockSlot(kBlockWind)[9] == pole);
    for (int block = 10; block <= 14; ++block)
        Check(engine.BlockSlot(block).size() == static_cast<size_t>(BlockSize(block)));
    return 0;
}
