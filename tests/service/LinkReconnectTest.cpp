#include "core/link/LinkReconnect.h"
#include "link/LinkTestSupport.h"

#include <gtest/gtest.h>

using namespace ambrevo;
using namespace ambrevo::test;

namespace {

constexpr int kReconnect = LinkReconnect::kTimerReconnect;
const Error kLineFailed{ErrorCode::Io, EIO, "COM7: the connection to the device was lost", "read on COM7"};
const Error kConfigFailed{ErrorCode::Config, EINVAL, "config", "SetCommState() on COM7"};
const Error kGone{ErrorCode::NotFound, ENOENT, "COM7 does not exist", "COM7"};

const Error kNotPermitted{ErrorCode::Permission, EACCES, "COM7: permission denied", "open COM7: denied"};

// A port whose opens fail (with `why`) while `present` is false.
struct SwitchPort : LinkPort {
    bool present = true;
    Error why = kGone;
    std::vector<std::pair<int, LineSettings>> opens;
    Status Open(PortOwner&, int port, const LineSettings& line) override {
        opens.emplace_back(port, line);
        if (!present)
            return why;
        return {};
    }
    Status StartWatcher() override { return {}; }
    void QueueWrite(const uint8_t*, int) override {}
    void RequestShutdown() override {}
};

struct LinkReconnectTest : ::testing::Test {
    SwitchPort port;
    NullOwner owner;
    FakeClock clock;
    RecordingEvents events;
    LinkEngine engine{port, owner, clock, events};
    LinkReconnect reconnect{engine, clock};
    const LineSettings line{.baudRate = 57600};

    void SetUp() override {
        clock.onFire = [this](int id) {
            if (!reconnect.OnTimer(id))
                engine.OnTimer(id);
        };
    }
    // The line fails as the engine reports it to its front end.
    void LineFails() {
        engine.OnPortFailure(kLineFailed);
        reconnect.OnPortFailure(kLineFailed);
    }
    void Answer(const Bytes& payload) {
        for (uint8_t b : Frame(kTypeData, kBlockLive, payload))
            engine.OnRxChar(b);
    }
};

} // namespace

TEST_F(LinkReconnectTest, ReopensTheChosenPortOnceASecondUntilItIsBack) {
    ASSERT_TRUE(reconnect.Choose(7, line).ok());
    engine.StartPolling();
    port.opens.clear();

    RecordingLog log;
    port.present = false;
    LineFails();
    clock.Advance(999);
    EXPECT_TRUE(port.opens.empty());
    clock.Advance(1);
    ASSERT_EQ(port.opens.size(), 1u);
    EXPECT_EQ(port.opens[0], std::make_pair(7, line));
    clock.Advance(3000);
    EXPECT_EQ(port.opens.size(), 4u);
    // Why it does not open is logged once as a warning, not once a second.
    int warnings = 0, quiet = 0;
    for (const auto& line : log.lines)
        if (line.message == kGone.detail)
            ++(line.level == LogLevel::Warning ? warnings : quiet);
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(quiet, 3);

    port.present = true;
    clock.Advance(1000);
    EXPECT_EQ(port.opens.size(), 5u);
    EXPECT_FALSE(reconnect.Policy().Waiting());
    EXPECT_EQ(clock.timers.count(kReconnect), 0u);
    // The poll went on all along: the device answers and the link is up again.
    Answer(LivePayload());
    EXPECT_TRUE(engine.IsConnected());
    clock.Advance(5000);
    EXPECT_EQ(port.opens.size(), 5u);
}

// A logger started before its adapter: the front end has told the user why the port did not open, so
// the tries say it again only when the reason changes (the adapter is back, but not for this user).
TEST_F(LinkReconnectTest, AWaitForAPortNotYetThereLogsOnlyAChangedReason) {
    RecordingLog log;
    port.present = false;
    const Status opened = reconnect.Choose(7, line, LogLevel::Debug);
    ASSERT_FALSE(opened.ok());
    reconnect.WaitFor(7, line, opened.error());
    engine.StartPolling();
    clock.Advance(3000);
    EXPECT_EQ(port.opens.size(), 4u);
    port.why = kNotPermitted;
    clock.Advance(3000);
    std::vector<std::string> warnings;
    for (const auto& entry : log.lines)
        if (entry.level >= LogLevel::Warning)
            warnings.push_back(entry.message);
    EXPECT_EQ(warnings, std::vector<std::string>{kNotPermitted.detail});
}

TEST_F(LinkReconnectTest, OnlyAFailedLineOfAnOpenedChoiceIsReopened) {
    // Config: the port is open and used as it is.
    ASSERT_TRUE(reconnect.Choose(7, line).ok());
    reconnect.OnPortFailure(kConfigFailed);
    EXPECT_FALSE(reconnect.Policy().Waiting());

    // A choice that does not open leaves the old target: the failed line is COM7's.
    port.present = false;
    EXPECT_FALSE(reconnect.Choose(9, LineSettings{}).ok());
    LineFails();
    port.present = true;
    clock.Advance(1000);
    EXPECT_EQ(port.opens.back(), std::make_pair(7, line));

    // A choice that opens while waiting replaces the target and ends the wait.
    port.present = false;
    LineFails();
    port.present = true;
    ASSERT_TRUE(reconnect.Choose(9, LineSettings{}).ok());
    const size_t opens = port.opens.size();
    clock.Advance(3000);
    EXPECT_EQ(port.opens.size(), opens);

    // Off: nothing is reopened.
    reconnect.SetEnabled(false);
    LineFails();
    clock.Advance(3000);
    EXPECT_EQ(port.opens.size(), opens);
}

TEST_F(LinkReconnectTest, NothingFromBeforeTheLossPassesForNew) {
    ASSERT_TRUE(reconnect.Choose(7, line).ok());
    Answer(LivePayload());
    ASSERT_EQ(engine.ReceivedLength(10), 14);
    // Half a frame is on its way when the line fails.
    const Bytes frame = Frame(kTypeData, kBlockLive, LivePayload());
    for (size_t i = 0; i < 8; ++i)
        engine.OnRxChar(frame[i]);

    LineFails();
    EXPECT_FALSE(engine.ReceivingFrame());
    EXPECT_EQ(engine.ReceivedLength(10), 0);
    const auto slot = engine.BlockSlot(10);
    EXPECT_EQ(Bytes(slot.begin(), slot.end()), Bytes(14, 0));

    // The new device's first answer is short: it fills only its bytes, the rest stays forgotten, and
    // its length says it is not whole.
    clock.Advance(1000);
    events.notes.clear();
    Answer({0x7C, 0x01});
    EXPECT_EQ(engine.ReceivedLength(10), 2);
    EXPECT_EQ(Bytes(slot.begin(), slot.end()), Concat({{0x7C, 0x01}, Bytes(12, 0)}));
    EXPECT_EQ(events.notes, (std::vector<Note>{{Note::Block, 10, 2}, {Note::Up}}));
}
