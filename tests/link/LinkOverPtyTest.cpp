// The link engine and the serial driver together, with a tiny scripted device on the master side of
// a pseudo-terminal. The test thread plays the user-interface thread: it moves a fake clock and handles
// the driver's deliveries as a window adapter would.
#include "LinkTestSupport.h"
#include "core/link/ComPort.h"
#include "core/link/LinkEngine.h"
#include "core/link/MapPortResolver.h"
#include "core/link/SyncDelivery.h"

#include <gtest/gtest.h>

using namespace ambrevo;
using namespace ambrevo::test;

namespace {

struct LinkOverPty : ::testing::Test {
    Pty pty;
    MapPortResolver resolver{"COM7=" + pty.slavePath};
    RecordingEvents events;
    FakeClock clock;
    int txDone = 0;
    std::vector<long> writeTimes; // fake-clock time of every frame handed to the port
    // The engine's side of the port, counting the ends of writes on the way.
    struct CountingTarget : PortEvents {
        LinkOverPty& test;
        explicit CountingTarget(LinkOverPty& t) : test(t) {}
        void OnPortBytes(const uint8_t* bytes, int n, int port) override { test.engine.OnPortBytes(bytes, n, port); }
        void OnPortTxDone(int) override { ++test.txDone; }
        void OnPortFailure(const Error& error) override { test.engine.OnPortFailure(error); }
    } target{*this};
    // Declared in this order so the engine goes first, then the port (ending its thread), then the
    // delivery the port may still be using.
    SyncDelivery delivery{target, nullptr};
    CComPort port{resolver};
    LinkEngine engine{port, delivery, clock, events};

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
    ASSERT_TRUE(engine.Start(7, 19200));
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
    EXPECT_TRUE(events.notes.empty());

    // The device answers the last poll, the answer split over two writes and after some line noise.
    const Bytes answer = Frame(4, 10, LivePayload());
    pty.Write({0x00, 0xFF});
    pty.Write(Bytes(answer.begin(), answer.begin() + 7));
    pty.Write(Bytes(answer.begin() + 7, answer.end()));
    ASSERT_TRUE(PumpUntil([&] { return engine.IsConnected(); }));
    EXPECT_EQ(events.notes, (std::vector<Note>{{Note::Block, 10, 14}, {Note::Up}}));
    const auto slot = engine.BlockSlot(10);
    EXPECT_EQ(Bytes(slot.begin(), slot.end()), LivePayload());

    // Silence: the tick after the answer clears the count, fifteen more take the link down.
    for (long period = 6; period <= 21; ++period) {
        clock.AdvanceTo(period * LinkEngine::kPollPeriodMs + LinkEngine::kIdlePacingMs);
        ASSERT_EQ(pty.Read(poll.size()), poll) << "period " << period;
        EXPECT_EQ(events.Count(Note::Lost), period == 21 ? 1 : 0) << "period " << period;
    }

    // The device goes away: the port failure is reported, then the loss, and the monitor thread ends.
    pty.CloseMaster();
    ASSERT_TRUE(PumpUntil([&] { return events.Count(Note::Lost) == 2; }));
    ASSERT_EQ(events.failures.size(), 1u);
    EXPECT_EQ(events.failures[0].code, ErrorCode::Io);
    EXPECT_EQ(events.failures[0].userText.rfind("COM7 (" + pty.slavePath + "): ", 0), 0u)
        << events.failures[0].userText;
    EXPECT_EQ(events.notes[events.notes.size() - 2], (Note{Note::PortFailure, static_cast<int>(ErrorCode::Io)}));
    EXPECT_TRUE(WaitUntil([&] { return !port.IsAlive(); }));
    EXPECT_FALSE(port.IsOpen());
    // Polls are still queued and handed to the port, which no longer sends them.
    clock.Advance(5 * LinkEngine::kPollPeriodMs);
    EXPECT_EQ(engine.QueuedFrames(), 0u);
    EXPECT_EQ(events.Count(Note::Lost), 2);
}

TEST_F(LinkOverPty, MissingPortIsReportedAndPollingStillRuns) {
    MapPortResolver none;
    CComPort absent(none);
    LinkEngine lonely(absent, delivery, clock, events);
    const Status started = lonely.Start(4, 19200);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, ErrorCode::NotFound);
    EXPECT_EQ(started.error().userText,
              "Open Series Port Failure!\nCOM4: there is no such port on this machine.\n"
              "Plug in the adapter, or choose another port under \"Serial Port Setting\".");
    EXPECT_EQ(clock.calls, (std::vector<std::string>{"set 12 200", "set 11 100"}));
}
