// The link engine and the serial driver together, with a tiny scripted device on the master side of
// a pseudo-terminal. The test thread plays the user-interface thread: it moves a fake clock and handles
// the driver's deliveries as a window adapter would.
#include "LinkTestSupport.h"
#include "common/WindowMessages.h"
#include "link/ComPort.h"
#include "link/LinkEngine.h"
#include "link/MapPortResolver.h"
#include "link/SyncDelivery.h"

#include <gtest/gtest.h>

using namespace ambrevo;
using namespace ambrevo::test;
using Receiver = LinkNotifier::Receiver;

namespace {

struct LinkOverPty : ::testing::Test {
    Pty pty;
    MapPortResolver resolver{"COM7=" + pty.slavePath};
    RecordingSink sink;
    RecordingNotifier notifier;
    FakeClock clock;
    int txDone = 0;
    std::vector<long> writeTimes; // fake-clock time of every frame handed to the port
    // Declared in this order so the engine goes first, then the port (ending its thread), then the
    // delivery the port may still be using.
    SyncDelivery delivery{[this](int message, unsigned wParam, int lParam) {
                              txDone += message == WM_PORT_TXDONE;
                              engine.OnPortMessage(message, wParam, lParam);
                          },
                          nullptr};
    CComPort port{resolver, sink};
    LinkEngine engine{port, delivery, clock, sink, notifier};

    LinkOverPty() {
        clock.onFire = [this](int id) {
            const size_t queued = engine.QueuedFrames();
            const int done = txDone;
            engine.OnTimer(id);
            // A frame went to the port: let its write complete before time moves on, as the pacing
            // guarantees on a real clock.
            if (engine.QueuedFrames() < queued) {
                writeTimes.push_back(clock.now);
                if (port.IsAlive()) {
                    EXPECT_TRUE(PumpUntil([&] { return txDone == done + 1; }))
                        << "no TXDONE at " << clock.now;
                }
            }
        };
    }

    template <class Pred> bool PumpUntil(Pred pred, std::chrono::milliseconds within = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            delivery.DispatchPendingWithin(10ms);
        }
        return true;
    }
};

} // namespace

TEST_F(LinkOverPty, PollsEvery200MsAndAnAnswerBringsTheLinkUp) {
    const Bytes poll = {0xA5, 0x03, 0x0A, 0x03, 0x94, 0x49};
    engine.Start(7, 19200);
    EXPECT_TRUE(sink.boxes.empty());
    ASSERT_TRUE(port.IsAlive());
    ASSERT_TRUE(port.IsOpen());
    // Each poll queued at a 200 ms tick goes out at the next pacing tick, at most 100 ms later.
    for (long period = 1; period <= 5; ++period) {
        clock.AdvanceTo(period * LinkEngine::kPollPeriodMs + LinkEngine::kIdlePacingMs);
        EXPECT_EQ(pty.Read(poll.size()), poll) << "period " << period;
        ASSERT_EQ(writeTimes.size(), size_t(period));
        EXPECT_GE(writeTimes.back(), period * LinkEngine::kPollPeriodMs);
    }
    EXPECT_FALSE(engine.IsConnected());
    EXPECT_TRUE(notifier.notes.empty());

    // The device answers the last poll, the answer split over two writes and after some line noise.
    const Bytes answer = Frame(4, 10, LivePayload());
    pty.Write({0x00, 0xFF});
    pty.Write(Bytes(answer.begin(), answer.begin() + 7));
    pty.Write(Bytes(answer.begin() + 7, answer.end()));
    ASSERT_TRUE(PumpUntil([&] { return engine.IsConnected(); }));
    EXPECT_EQ(notifier.notes, (std::vector<Note>{{Receiver::Parent, WM_LINK_BLOCK, 10, 0},
                                                 {Receiver::Grandparent, WM_LINK_UP, 0, 0}}));
    const auto slot = engine.BlockSlot(10);
    EXPECT_EQ(Bytes(slot.begin(), slot.end()), LivePayload());

    // Silence: the tick after the answer clears the count, fifteen more take the link down.
    for (long period = 6; period <= 21; ++period) {
        clock.AdvanceTo(period * LinkEngine::kPollPeriodMs + LinkEngine::kIdlePacingMs);
        ASSERT_EQ(pty.Read(poll.size()), poll) << "period " << period;
        EXPECT_EQ(notifier.Count(WM_LINK_LOST), period == 21 ? 1 : 0) << "period " << period;
    }

    // The device goes away: the port failure is reported as a loss and the monitor thread ends.
    pty.CloseMaster();
    ASSERT_TRUE(PumpUntil([&] { return notifier.Count(WM_LINK_LOST) == 2; }));
    EXPECT_TRUE(WaitUntil([&] { return !port.IsAlive(); }));
    EXPECT_FALSE(port.IsOpen());
    // Polls are still queued and handed to the port, which no longer sends them.
    clock.Advance(5 * LinkEngine::kPollPeriodMs);
    EXPECT_EQ(engine.QueuedFrames(), 0u);
    EXPECT_EQ(notifier.Count(WM_LINK_LOST), 2);
}

TEST_F(LinkOverPty, MissingPortIsReportedAndPollingStillRuns) {
    MapPortResolver none;
    CComPort absent(none, sink);
    LinkEngine lonely(absent, delivery, clock, sink, notifier);
    lonely.Start(4, 19200);
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].text,
              "Open Series Port Failure!\nCOM4: there is no such port on this machine.\n"
              "Plug in the adapter, or choose another port under \"Serial Port Setting\".");
    EXPECT_EQ(clock.calls, (std::vector<std::string>{"set 12 200", "set 11 100"}));
}
