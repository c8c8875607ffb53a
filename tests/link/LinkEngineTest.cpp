/*
 * Drives LinkEngine through a recording port, a clock that logs timer calls as strings such as
 * "set 11 51" and can fire them, and an event sink that keeps every note and failure. The tests
 * cover the byte-by-byte receiver, the link going up and down with poll ticks, port failures, the
 * pacing and taking back of queued frames, and opening the port. Timer 12 is the poll timer and 11
 * the pacing timer, as the Start and OnDestroy tests show.
 */
#include "core/link/LinkEngine.h"
#include "LinkTestSupport.h"
#include "core/common/WindowMessages.h"

#include <gtest/gtest.h>

#include <optional>

using namespace ambrevo;
using namespace ambrevo::test;

namespace {

// Returns whatever openResult and startResult hold; left default-constructed they count as
// success, as the Start test expects. Every call is kept or counted for later checks.
struct FakePort : LinkPort {
    struct OpenCall {
        PortOwner* owner;
        int port;
        LineSettings line;
    };
    Status openResult;
    Status startResult;
    std::vector<OpenCall> opens;
    int watchersStarted = 0;
    std::vector<Bytes> writes;
    int shutdownRequests = 0;

    Status Open(PortOwner& owner, int port, const LineSettings& line) override {
        opens.push_back({&owner, port, line});
        return openResult;
    }
    Status StartWatcher() override {
        ++watchersStarted;
        return startResult;
    }
    void QueueWrite(const uint8_t* bytes, int n) override { writes.emplace_back(bytes, bytes + n); }
    void RequestShutdown() override { ++shutdownRequests; }
};

struct EngineTest : ::testing::Test {
    FakePort port;
    NullOwner owner;
    FakeClock clock;
    RecordingEvents events;
    // Held in an optional so a test can build a fresh engine over the same fakes with emplace, or
    // destroy it with reset.
    std::optional<LinkEngine> engine{std::in_place, port, owner, clock, events};

    // One OnRxChar call per byte, so every frame crosses the receiver's state machine byte by
    // byte.
    void Feed(const Bytes& bytes) {
        for (uint8_t b : bytes)
            engine->OnRxChar(b);
    }
    Bytes Slot(int block) const {
        const auto s = engine->BlockSlot(block);
        return Bytes(s.begin(), s.end());
    }
};

// A block note names the block and the payload length the frame carried; 14 is both the size of
// block 10 and of LivePayload.
const Note kBlock10{Note::Block, 10, 14};
const Note kUp{Note::Up};
const Note kLost{Note::Lost};
// The third field is what the front end is shown, the fourth the detail that goes to the log.
const Error kLineFailed{ErrorCode::Io, EIO, "COM7: the connection to the device was lost", "read on COM7"};

} // namespace

// Blocks 10 to 14 exist from the start with sizes 14, 10, 3, 4 and 16; any other number gives an
// empty span.
TEST_F(EngineTest, BlockStoreStartsWithItsDefaultsAndSlotsHaveTheBlockSizes) {
    EXPECT_EQ(Slot(10), Bytes(14, 0));
    EXPECT_EQ(Slot(11), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Slot(12), Bytes(3, 0));
    EXPECT_EQ(Slot(13), (Bytes{1, 0, 1, 0}));
    EXPECT_EQ(Slot(14), Bytes(16, 0));
    for (int none : {0, 9, 15, 255})
        EXPECT_TRUE(engine->BlockSlot(none).empty()) << none;
    EXPECT_FALSE(engine->IsConnected());
}

// Each case feeds bytes into a fresh engine and lists the notifications and the slot content expected.
TEST_F(EngineTest, ReceiveStateMachine) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<Note> notes;
        int block = 0; // slot to check, 0 for none
        Bytes slot;
    };
    // Index 7 lies in the payload, which starts at index 4, so only the CRC can reject this frame.
    Bytes corrupt = Frame(4, 10, LivePayload());
    corrupt[7] ^= 0x01;
    Bytes withStart = LivePayload();
    withStart[0] = 0xA5;
    withStart[5] = 0xA5;
    // A header whose length byte is 101, one above the largest taken.
    Bytes len101 = {0xA5, 0x04, 0x0A, 101};
    const Bytes live = Frame(4, 10, LivePayload());
    const Bytes block12of5 = Frame(4, 12, {7, 8, 9, 10, 11});
    const Note block12of5Note{Note::Block, 12, 5};

    // The length byte counts the payload plus three, so 3 is the smallest a frame can have and
    // 100, a 97-byte payload, the largest taken; 0, 1, 2 and 101 make the receiver drop the header
    // and wait for the next 0xA5. A slot keeps its size: extra bytes are dropped, and a shorter
    // payload overwrites only its leading bytes.
    const Case cases[] = {
        {.name = "leading garbage, then a type-3 frame",
         .bytes = Concat({{0x00, 0x17}, Frame(3, 10)}),
         .notes = {},
         .block = 0,
         .slot = {}},
        {.name = "live block", .bytes = live, .notes = {kBlock10, kUp}, .block = 10, .slot = LivePayload()},
        {.name = "garbage before a live block",
         .bytes = Concat({{0x00, 0x17, 0x94}, live}),
         .notes = {kBlock10, kUp},
         .block = 10,
         .slot = LivePayload()},
        {.name = "one payload byte altered",
         .bytes = corrupt,
         .notes = {},
         .block = 10,
         .slot = Bytes(14, 0)},
        {.name = "0xA5 inside a frame is data",
         .bytes = Frame(4, 10, withStart),
         .notes = {kBlock10, kUp},
         .block = 10,
         .slot = withStart},
        {.name = "length 101 abandons; the next A5 starts a frame",
         .bytes = Concat({len101, live}),
         .notes = {kBlock10, kUp},
         .block = 10,
         .slot = LivePayload()},
        {.name = "length 0 abandons",
         .bytes = Concat({{0xA5, 0x04, 0x0A, 0}, live}),
         .notes = {kBlock10, kUp},
         .block = 10,
         .slot = LivePayload()},
        {.name = "length 1 abandons",
         .bytes = Concat({{0xA5, 0x04, 0x0A, 1}, live}),
         .notes = {kBlock10, kUp},
         .block = 10,
         .slot = LivePayload()},
        {.name = "length 2 abandons",
         .bytes = Concat({{0xA5, 0x04, 0x0A, 2}, live}),
         .notes = {kBlock10, kUp},
         .block = 10,
         .slot = LivePayload()},
        {.name = "length 100 is still taken",
         .bytes = Frame(7, 3, Bytes(97, 0x5A)),
         .notes = {{Note::Reply, 7, 3}},
         .block = 0,
         .slot = {}},
        {.name = "block 12 with 5 bytes stores 3",
         .bytes = block12of5,
         .notes = {block12of5Note, kUp},
         .block = 12,
         .slot = {7, 8, 9}},
        {.name = "block 12 with 2 bytes keeps its third byte",
         .bytes = Concat({Frame(4, 12, {1, 2, 3}), Frame(4, 12, {5, 6})}),
         .notes = {{Note::Block, 12, 3}, kUp, {Note::Block, 12, 2}},
         .block = 12,
         .slot = {5, 6, 3}},
        {.name = "empty type-4 payload notifies and keeps the slot",
         .bytes = Frame(4, 11),
         .notes = {{Note::Block, 11, 0}, kUp},
         .block = 11,
         .slot = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {.name = "type 3 and 5 are ignored",
         .bytes = Concat({Frame(3, 10, LivePayload()), Frame(5, 10, LivePayload())}),
         .notes = {},
         .block = 10,
         .slot = Bytes(14, 0)},
        {.name = "type 4 outside blocks 10..14 is ignored",
         .bytes = Concat({Frame(4, 9, {1}), Frame(4, 15, {1})}),
         .notes = {},
         .block = 0,
         .slot = {}},
        {.name = "type 1 and 2 and 7 are replies",
         .bytes = Concat({Frame(1, 15), Frame(2, 13), Frame(7, 0x22)}),
         .notes = {{Note::Reply, 1, 15}, {Note::Reply, 2, 13}, {Note::Reply, 7, 0x22}},
         .block = 0,
         .slot = {}},
        {.name = "second block brings no second link-up",
         .bytes = Concat({live, live}),
         .notes = {kBlock10, kUp, kBlock10},
         .block = 10,
         .slot = LivePayload()},
        {.name = "a bad frame does not swallow the next one",
         .bytes = Concat({corrupt, live}),
         .notes = {kBlock10, kUp},
         .block = 10,
         .slot = LivePayload()},
    };
    // Each case gets a new engine so the single link-up note and the slots start fresh; events
    // lives in the fixture and has to be cleared by hand.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine.emplace(port, owner, clock, events);
        events.notes.clear();
        Feed(c.bytes);
        EXPECT_EQ(events.notes, c.notes);
        if (c.block) {
            EXPECT_EQ(Slot(c.block), c.slot);
        }
        EXPECT_FALSE(engine->ReceivingFrame()) << "every case ends between frames";
    }
}

TEST_F(EngineTest, PartialFrameIsHeldUntilItsLastByte) {
    const Bytes live = Frame(4, 10, LivePayload());
    // Everything but the frame's last CRC byte: the receiver must stay mid-frame and report
    // nothing yet.
    Feed(Bytes(live.begin(), live.end() - 1));
    EXPECT_TRUE(engine->ReceivingFrame());
    EXPECT_TRUE(events.notes.empty());
    engine->OnRxChar(live.back());
    EXPECT_EQ(events.notes, (std::vector<Note>{kBlock10, kUp}));
}

// As these ticks show, the first poll tick after a block sets the miss count to 0, each later tick
// without a block adds one, and the tick that reaches 15 reports the loss. Once down, further
// ticks leave the count at 15 and report nothing more.
TEST_F(EngineTest, LinkGoesDownAfterFifteenSilentPollPeriodsAndOnlyOnce) {
    Feed(Frame(4, 10, LivePayload()));
    ASSERT_TRUE(engine->IsConnected());
    engine->OnTimer(kTimerPoll); // the clearing tick
    EXPECT_EQ(engine->MissCount(), 0);
    for (int i = 1; i <= 14; ++i) {
        // Command answers do not count as the device answering.
        Feed(Frame(1, 15));
        engine->OnTimer(kTimerPoll);
        EXPECT_EQ(engine->MissCount(), i);
    }
    EXPECT_TRUE(engine->IsConnected());
    EXPECT_EQ(events.Count(Note::Lost), 0);
    engine->OnTimer(kTimerPoll);
    EXPECT_FALSE(engine->IsConnected());
    EXPECT_EQ(events.notes.back(), kLost);
    for (int i = 0; i < 5; ++i)
        engine->OnTimer(kTimerPoll);
    EXPECT_EQ(events.Count(Note::Lost), 1);
    EXPECT_EQ(engine->MissCount(), 15);

    // The first block after a loss brings the link up at once; the next tick clears the count.
    Feed(Frame(4, 10, LivePayload()));
    EXPECT_TRUE(engine->IsConnected());
    EXPECT_EQ(events.notes.back(), kUp);
    engine->OnTimer(kTimerPoll);
    EXPECT_EQ(engine->MissCount(), 0);
}

TEST_F(EngineTest, SilenceWhileDownSendsNothing) {
    for (int i = 0; i < 20; ++i)
        engine->OnTimer(kTimerPoll);
    EXPECT_TRUE(events.notes.empty());
    // Each poll tick still queues a live-block request, but with no pacing tick none is written,
    // so 20 ticks leave 20 frames queued.
    EXPECT_EQ(engine->QueuedFrames(), 20u);
}

TEST_F(EngineTest, PortFailureShutsThePortPassesTheErrorOnAndReportsTheLossEvenWhenDown) {
    // The RecordingLog captures log lines while it is in scope, which is how the detail text is
    // found.
    RecordingLog log;
    const Note failed{Note::PortFailure, static_cast<int>(ErrorCode::Io)};
    // The port is asked to shut down, a PortFailure note with the error code comes before Lost
    // even though the link was never up, and the error is passed on unchanged; the second half
    // repeats this after a block brought the link up.
    engine->OnPortFailure(kLineFailed);
    EXPECT_EQ(port.shutdownRequests, 1);
    EXPECT_EQ(events.notes, (std::vector<Note>{failed, kLost}));
    ASSERT_EQ(events.failures.size(), 1u);
    EXPECT_EQ(events.failures[0].userText, kLineFailed.userText);
    EXPECT_TRUE(log.Has(kLineFailed.detail));

    Feed(Frame(4, 10, LivePayload()));
    engine->OnPortFailure(kLineFailed);
    EXPECT_FALSE(engine->IsConnected());
    EXPECT_EQ(events.notes, (std::vector<Note>{failed, kLost, kBlock10, kUp, failed, kLost}));
    EXPECT_EQ(port.shutdownRequests, 2);
}

TEST_F(EngineTest, PortReportsFeedTheReceiverAndTxDoneChangesNothing) {
    const Bytes live = Frame(4, 10, LivePayload());
    // The live frame is split after 7 bytes with a TxDone report between the halves; the receiver
    // keeps its place across both.
    engine->OnPortBytes(live.data(), 7, 7);
    engine->OnPortTxDone(7);
    engine->OnPortBytes(live.data() + 7, static_cast<int>(live.size()) - 7, 7);
    EXPECT_EQ(events.notes, (std::vector<Note>{kBlock10, kUp}));
}

// Nobody sees a frame lost to line noise; the log does, and only when a sink is installed.
TEST_F(EngineTest, ADroppedFrameIsLogged) {
    Bytes corrupt = Frame(4, 10, LivePayload());
    corrupt[7] ^= 0x01;
    Feed(corrupt); // no sink: nothing to write to, nothing breaks
    RecordingLog log;
    Feed(corrupt);
    // 20 bytes is the whole frame: 14 payload bytes plus six of framing.
    EXPECT_TRUE(log.Has("bad CRC: type 4, sub 10, 20 bytes"));
    EXPECT_TRUE(events.notes.empty());
}

TEST(LinkPacing, DelayFromFrameLengthAndRate) {
    struct Case {
        int length, baud, expected;
    };
    // A delay below 40 ms comes out as 40, and so does a rate of 0; for example 22 bytes at 19200
    // gives trunc(352000 / 19200) + 15 = 33, raised to 40.
    const Case cases[] = {
        {.length = 6, .baud = 19200, .expected = 40}, // 24 raised to the minimum
        {.length = 22, .baud = 9600, .expected = 51}, // trunc(352000 / 9600) + 15
        {.length = 6, .baud = 57600, .expected = 40},    {.length = 22, .baud = 57600, .expected = 40},
        {.length = 6, .baud = 0, .expected = 40},        {.length = 22, .baud = 19200, .expected = 40},
        {.length = 16, .baud = 9600, .expected = 44},    // trunc(286000 / 9600) + 15
        {.length = 103, .baud = 1200, .expected = 1050}, // trunc(1243000 / 1200) + 15
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkEngine::PacingDelayMs(c.length, c.baud), c.expected)
            << c.length << " bytes at " << c.baud;
}

TEST_F(EngineTest, PacingWritesOneFramePerTickAndRearmsWithTheDelay) {
    ASSERT_TRUE(engine->OpenPort(3, LineSettings{.baudRate = 9600}));
    const Bytes big = Frame(6, 14, Bytes(16, 0x11)); // 22 bytes
    engine->QueueFrame(big.data(), static_cast<int>(big.size()));
    // Frames of length 0 or less are not queued, so the queue holds only the first.
    engine->QueueFrame(big.data(), 0);
    engine->QueueFrame(big.data(), -3);
    EXPECT_EQ(engine->QueuedFrames(), 1u);
    // The poll tick queues the live-block request behind the large frame.
    engine->OnTimer(kTimerPoll);
    ASSERT_EQ(engine->QueuedFrames(), 2u);

    clock.calls.clear();
    // The first tick writes the 22-byte frame and rearms with its 51 ms delay at 9600; the second
    // writes the 6-byte poll request and, the queue now empty, only kills the timer; the third
    // finds nothing. Timer 99 leaves no call at all.
    engine->OnTimer(kTimerTxPacing);
    engine->OnTimer(kTimerTxPacing);
    engine->OnTimer(kTimerTxPacing);
    engine->OnTimer(99); // not ours
    EXPECT_EQ(port.writes, (std::vector<Bytes>{big, Frame(3, 10)}));
    // After the last queued frame the timer pauses instead of ticking on an empty queue.
    EXPECT_EQ(clock.calls, (std::vector<std::string>{"kill 11", "set 11 51", "kill 11", "kill 11"}));
}

// A request whose time runs out while its frame still waits in the queue is taken back and never
// written; one already written cannot be.
TEST_F(EngineTest, AFrameTakenBackBeforeItsTurnIsNeverWritten) {
    ASSERT_TRUE(engine->OpenPort(3, LineSettings{.baudRate = 9600}));
    const Bytes first = Frame(6, 11, Bytes(10, 0x11)), second = Frame(6, 12, Bytes(3, 0x22));
    const uint64_t a = engine->QueueFrame(first.data(), static_cast<int>(first.size()));
    const uint64_t b = engine->QueueFrame(second.data(), static_cast<int>(second.size()));
    // QueueFrame returns a ticket for taking the frame back; a rejected empty frame gets 0.
    EXPECT_EQ(engine->QueueFrame(first.data(), 0), 0u);
    // This tick writes the first frame, so its ticket no longer works; the second is still queued
    // and can be taken back once.
    engine->OnTimer(kTimerTxPacing);
    EXPECT_FALSE(engine->Unqueue(a)) << "written already";
    EXPECT_TRUE(engine->Unqueue(b));
    EXPECT_FALSE(engine->Unqueue(b));
    EXPECT_FALSE(engine->Unqueue(0));
    engine->OnTimer(kTimerTxPacing);
    engine->OnTimer(kTimerTxPacing);
    EXPECT_EQ(port.writes, std::vector<Bytes>{first});
}

// Frames go out at the moments a pacing timer ticking all along would write them (every 100 ms while
// the queue is empty, the frame's delay after a write), but the empty ticks are not taken.
TEST_F(EngineTest, PausedPacingWritesAtTheTicksOfAnAlwaysRunningTimer) {
    ASSERT_TRUE(engine->Start(7, 19200)); // timer 12 every 200 ms, timer 11 first at 100
    std::vector<long> writeTimes;
    int pacingTicks = 0;
    // Every timer the clock fires runs through the engine; a tick that wrote has its time
    // recorded, and pacing ticks are counted apart.
    clock.onFire = [&](int id) {
        const size_t before = port.writes.size();
        pacingTicks += id == kTimerTxPacing;
        engine->OnTimer(id);
        if (port.writes.size() > before)
            writeTimes.push_back(clock.now);
    };
    const Bytes big = Frame(6, 14, Bytes(16, 0x11)); // 22 bytes: 40 ms at 19200, like the poll
    clock.AdvanceTo(400);
    engine->QueueFrame(big.data(), static_cast<int>(big.size())); // behind the poll queued at 400
    clock.AdvanceTo(1000);
    engine->QueueFrame(big.data(), static_cast<int>(big.size())); // on its own, between polls
    clock.AdvanceTo(1100);

    // Always-running ticks: 100 200 | poll 200 written at 200, ticks 240 340 440 | poll 400 at 440,
    // big at 480, ticks 520 620 | poll 600 at 620, ticks 660 760 860 | poll 800 at 860, ticks 900
    // 1000 | poll 1000 (queued before big, same moment) at 1000, big at 1040.
    EXPECT_EQ(writeTimes, (std::vector<long>{200, 440, 480, 620, 860, 1000, 1040}));
    ASSERT_EQ(port.writes.size(), 7u);
    // Writes 2 and 6 are the large frames, each right behind the poll request queued at or before
    // its own moment.
    EXPECT_EQ(port.writes[2], big);
    EXPECT_EQ(port.writes[6], big);
    // One tick per write, plus the first one after Start that found the queue empty; a timer ticking
    // all along would have ticked 15 times.
    EXPECT_EQ(pacingTicks, 8);
}

// A program without a window writes a frame for a quiet line at once: the same script as above, but
// each frame leaves when it is queued or, on a line still within the previous frame's delay, when
// that delay ends - never later than above, never closer to the previous frame than its delay.
TEST_F(EngineTest, AQuietLineIsWrittenAtOnceWithTheSameSpacing) {
    // With this set, a frame for a quiet line is written inside QueueFrame itself rather than on a
    // timer tick.
    engine->SetWriteQuietLineAtOnce(true);
    ASSERT_TRUE(engine->Start(7, 19200));
    std::vector<long> writeTimes;
    clock.onFire = [&](int id) {
        const size_t before = port.writes.size();
        engine->OnTimer(id);
        if (port.writes.size() > before)
            writeTimes.push_back(clock.now);
    };
    const Bytes big = Frame(6, 14, Bytes(16, 0x11)); // 40 ms at 19200, like the poll
    clock.AdvanceTo(400);
    engine->QueueFrame(big.data(), static_cast<int>(big.size())); // behind the poll written at 400
    clock.AdvanceTo(1000);
    engine->QueueFrame(big.data(), static_cast<int>(big.size())); // right after the poll of 1000
    clock.AdvanceTo(1130);
    engine->QueueFrame(big.data(), static_cast<int>(big.size())); // on a quiet line between polls
    // This write happened inside QueueFrame, not in a timer callback, so onFire never saw it; its
    // time is recorded by hand.
    writeTimes.push_back(clock.now);
    clock.AdvanceTo(1200);

    // Each poll leaves at its own moment because the line is quiet then, and each large frame 40
    // ms after the poll ahead of it; the frame at 1130 leaves at once, 90 ms after the write at
    // 1040, and the poll at 1200 is 70 ms after that.
    EXPECT_EQ(writeTimes, (std::vector<long>{200, 400, 440, 600, 800, 1000, 1040, 1130, 1200}));
    EXPECT_EQ(port.writes.size(), 9u);
}

TEST_F(EngineTest, PollQueuesTheLiveBlockRequest) {
    engine->OnTimer(kTimerPoll);
    engine->OnTimer(kTimerTxPacing);
    // The poll's request is the type-3 frame for block 10 with no payload, the first entry of the
    // FrameCodec catalogue.
    EXPECT_EQ(port.writes, (std::vector<Bytes>{{0xA5, 0x03, 0x0A, 0x03, 0x94, 0x49}}));
}

TEST_F(EngineTest, StartOpensAt8N1AndArmsBothTimersEvenWhenTheOpenFails) {
    // Start opens at the given rate with 8 data bits, no parity and one stop bit, starts the
    // watcher, then arms the poll timer at 200 ms and the pacing timer at 100 ms.
    EXPECT_TRUE(engine->Start(5, 19200));
    ASSERT_EQ(port.opens.size(), 1u);
    const auto& o = port.opens[0];
    EXPECT_EQ(o.owner, &owner);
    EXPECT_EQ(o.port, 5);
    EXPECT_EQ(o.line, (LineSettings{19200, Parity::None, 8, StopBits::One, true, true}));
    EXPECT_EQ(port.watchersStarted, 1);
    EXPECT_EQ(clock.calls, (std::vector<std::string>{"set 12 200", "set 11 100"}));

    const Error refused{ErrorCode::Permission, EACCES, "Open Series Port Failure!\nCOM6: permission denied.",
                        "open COM6"};
    port.openResult = refused;
    clock.calls.clear();
    RecordingLog log;
    // A refused open makes Start fail with the port's own error and log its detail, with no
    // watcher and no note, while both timers are still armed.
    const Status started = engine->Start(6, 19200);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, ErrorCode::Permission);
    EXPECT_EQ(started.error().userText, refused.userText) << "the port's reason, handed on unchanged";
    EXPECT_TRUE(log.Has("open COM6"));
    EXPECT_EQ(port.watchersStarted, 1) << "no watcher for a port that did not open";
    EXPECT_EQ(clock.calls, (std::vector<std::string>{"set 12 200", "set 11 100"}));
    EXPECT_TRUE(events.notes.empty());
}

TEST_F(EngineTest, OpenPortKeepsThePreviousRateOnlyWhenTheThreadFailsToStart) {
    RecordingLog log;
    EXPECT_TRUE(engine->OpenPort(1, LineSettings{.baudRate = 57600}));
    EXPECT_EQ(engine->BaudRate(), 57600);
    EXPECT_TRUE(log.Has("COM1 open at 57600 baud"));
    port.startResult = Error{ErrorCode::Io, EAGAIN, "no thread", "watch COM1"};
    // The port opened but its watcher did not start, so the rate stays at 57600.
    const Status unwatched = engine->OpenPort(1, LineSettings{.baudRate = 9600});
    ASSERT_FALSE(unwatched);
    EXPECT_EQ(unwatched.error().userText, "no thread");
    EXPECT_EQ(engine->BaudRate(), 57600);
    port.openResult = Error{ErrorCode::NotFound, ENOENT, "gone", "open COM2"};
    EXPECT_FALSE(engine->OpenPort(2, LineSettings{.baudRate = 9600}));
    // An open that fails still takes its new rate, so BaudRate alone does not show that the port
    // opened.
    EXPECT_EQ(engine->BaudRate(), 9600);
}

// A port that opened but refused a configuration step is used as it is; the front end hears why.
TEST_F(EngineTest, AFailedConfigurationStepIsReportedAndThePortIsStillWatched) {
    // A Config error from Open means opened with a warning: OpenPort succeeds, the watcher starts,
    // the rate is taken, and the error reaches the front end as a PortFailure note.
    port.openResult = Error{ErrorCode::Config, EINVAL, "WARNING:  SetCommState()", "configure COM3"};
    EXPECT_TRUE(engine->OpenPort(3, LineSettings{.baudRate = 9600}));
    EXPECT_EQ(port.watchersStarted, 1);
    EXPECT_EQ(engine->BaudRate(), 9600);
    EXPECT_EQ(events.notes, (std::vector<Note>{{Note::PortFailure, static_cast<int>(ErrorCode::Config)}}));
    EXPECT_EQ(events.failures[0].userText, "WARNING:  SetCommState()");
}

TEST_F(EngineTest, OpenPortLeavesConnectionQueueAndReceiveStateAlone) {
    // A live block, a queued poll request and five bytes of a half-received frame set up state
    // that reopening must leave as it is, timers included.
    Feed(Frame(4, 10, LivePayload()));
    engine->OnTimer(kTimerPoll);
    const Bytes live = Frame(4, 10, LivePayload());
    Feed(Bytes(live.begin(), live.begin() + 5));
    clock.calls.clear();
    EXPECT_TRUE(engine->OpenPort(2, LineSettings{}));
    EXPECT_TRUE(engine->IsConnected());
    EXPECT_EQ(engine->QueuedFrames(), 1u);
    EXPECT_TRUE(engine->ReceivingFrame());
    EXPECT_TRUE(clock.calls.empty());
}

TEST_F(EngineTest, DestroyKillsTimersAndDestructionShutsThePort) {
    engine->OnDestroy();
    EXPECT_EQ(clock.calls, (std::vector<std::string>{"kill 12", "kill 11"}));
    // A tick after OnDestroy must not fail; destroying the engine then asks the port to shut down
    // exactly once.
    engine->OnTimer(kTimerPoll);
    engine.reset();
    EXPECT_EQ(port.shutdownRequests, 1);
}
