#include "headless/service/LoopSerialPort.h"

#include "core/link/FrameCodec.h"
#include "core/link/MapPortResolver.h"
#include "core/link/PortAccess.h"
#include "headless/service/EventLoop.h"
#include "support/Pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace ambrevo::service {
namespace {

using Bytes = std::vector<uint8_t>;

// What the port reported, in order, as text: "byte 7", "tx done", "failure".
struct RecordingOwner : PortOwner {
    std::vector<std::string> reports;
    Bytes bytes;
    std::vector<Error> failures;
    std::function<void()> onByte;
    void OnPortBytes(const uint8_t* b, int n, int portNumber) override {
        EXPECT_EQ(portNumber, 7);
        for (int i = 0; i < n; ++i) {
            bytes.push_back(b[i]);
            reports.push_back("byte " + std::to_string(b[i]));
            if (onByte)
                onByte();
        }
    }
    void OnPortTxDone(int) override { reports.push_back("tx done"); }
    void OnPortFailure(const Error& e) override {
        reports.push_back("failure");
        failures.push_back(e);
    }
};

struct LoopSerialPortTest : ::testing::Test {
    test::Pty pty;
    MapPortResolver resolver{"COM7=" + pty.slavePath};
    const std::unique_ptr<EventLoop> loopOwner = std::move(EventLoop::Create().value());
    EventLoop& loop = *loopOwner;
    RecordingOwner owner;
    LoopSerialPort port{loop, resolver};

    void OpenAndWatch() {
        ASSERT_TRUE(port.Open(owner, 7, LineSettings{.baudRate = 9600}));
        ASSERT_TRUE(port.StartWatcher());
    }
    bool RunUntil(const std::function<bool()>& done) { return loop.RunUntil(done, 5s); }
};

} // namespace

TEST_F(LoopSerialPortTest, BytesArriveInOrderOnTheLoopAndAWriteGoesOutWholeAndAtOnce) {
    OpenAndWatch();
    EXPECT_EQ(port.DeviceName(), "COM7");
    EXPECT_EQ(port.SettingsText(), "baud=9600 parity=N data=8 stop=1");
    Bytes sent(300);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = uint8_t(i * 7);
    pty.Write(sent); // more than one read
    ASSERT_TRUE(RunUntil([&] { return owner.bytes.size() == sent.size(); }));
    EXPECT_EQ(owner.bytes, sent);

    // Out before QueueWrite returns, without a round of the loop: a poll costs one wake-up, not two.
    owner.reports.clear();
    const Bytes poll = BuildFrame(3, 10);
    port.QueueWrite(poll.data(), int(poll.size()));
    EXPECT_EQ(owner.reports, std::vector<std::string>{"tx done"});
    EXPECT_EQ(pty.Read(poll.size()), poll);

    pty.Write({0xA5});
    ASSERT_TRUE(RunUntil([&] { return owner.reports.size() == 2; }));
    EXPECT_EQ(owner.reports.back(), "byte 165");
}

TEST_F(LoopSerialPortTest, AHangUpIsReportedOnceAndClosesThePortAClosedPortReportsNothing) {
    OpenAndWatch();
    pty.CloseMaster();
    ASSERT_TRUE(RunUntil([&] { return !owner.failures.empty(); }));
    for (int i = 0; i < 5; ++i)
        loop.RunOnce(10);
    EXPECT_EQ(owner.reports, std::vector<std::string>{"failure"});
    EXPECT_EQ(owner.failures[0].code, ErrorCode::Io);
    EXPECT_EQ(owner.failures[0].userText.rfind("COM7 (" + pty.slavePath + "): the connection to the device was lost", 0),
              0u)
        << owner.failures[0].userText;
    EXPECT_FALSE(port.IsOpen());

    // Closing on request says nothing, and a write for a closed port goes nowhere.
    test::Pty other;
    MapPortResolver otherResolver("COM7=" + other.slavePath);
    LoopSerialPort second(loop, otherResolver);
    ASSERT_TRUE(second.Open(owner, 7, LineSettings{}));
    ASSERT_TRUE(second.StartWatcher());
    second.RequestShutdown();
    EXPECT_TRUE(other.WaitSlaveClosed());
    const Bytes poll = BuildFrame(3, 10);
    second.QueueWrite(poll.data(), int(poll.size()));
    for (int i = 0; i < 5; ++i)
        loop.RunOnce(10);
    EXPECT_EQ(owner.failures.size(), 1u);
}

// The owner reopens the port while handling a byte (a reconnect, a new port): the rest of that read
// came from the line that went away and is never handed over.
TEST_F(LoopSerialPortTest, ReopeningWhileHandlingAByteDropsTheRestOfThatRead) {
    OpenAndWatch();
    owner.onByte = [&] {
        owner.onByte = nullptr;
        ASSERT_TRUE(port.Open(owner, 7, LineSettings{}));
        ASSERT_TRUE(port.StartWatcher());
    };
    pty.Write({1, 2, 3, 4});
    ASSERT_TRUE(RunUntil([&] { return !owner.bytes.empty(); }));
    for (int i = 0; i < 5; ++i)
        loop.RunOnce(10);
    EXPECT_EQ(owner.bytes, Bytes{1});
    pty.Write({9});
    ASSERT_TRUE(RunUntil([&] { return owner.bytes.size() == 2; }));
    EXPECT_EQ(owner.bytes.back(), 9);
}

// The open is the threaded port's: exclusive, and a failure says which port and why.
TEST_F(LoopSerialPortTest, OpenFailuresSayWhichPortAndWhy) {
    OpenAndWatch();
    LoopSerialPort busy(loop, resolver);
    Status second = busy.Open(owner, 7, LineSettings{});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, ErrorCode::Busy) << second.error().detail;
    EXPECT_FALSE(busy.IsOpen());

    MapPortResolver map("COM3=/nonexistent/ambrevo-tty");
    LoopSerialPort missing(loop, map);
    Status opened = missing.Open(owner, 3, LineSettings{});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, ErrorCode::NotFound);
    EXPECT_EQ(opened.error().userText,
              PortOpenFailureText({PortProblem::NotFound, 3, "/nonexistent/ambrevo-tty", ENOENT, {}}));
}

} // namespace ambrevo::service

namespace ambrevo::service {

// Input left to be collected wakes nobody: it is handed over by Collect, in order. A hang-up still
// wakes the loop and is reported.
TEST_F(LoopSerialPortTest, CollectedInputWaitsForCollectButAHangUpIsStillSeen) {
    OpenAndWatch();
    port.SetInputWatched(false);
    pty.Write({1, 2, 3});
    for (int i = 0; i < 5; ++i)
        loop.RunOnce(20);
    EXPECT_TRUE(owner.bytes.empty());
    port.Collect();
    EXPECT_EQ(owner.bytes, (Bytes{1, 2, 3}));

    pty.CloseMaster();
    ASSERT_TRUE(RunUntil([&] { return !owner.failures.empty(); }));
    EXPECT_EQ(owner.reports.back(), "failure");
    EXPECT_EQ(owner.failures.size(), 1u);
    EXPECT_FALSE(port.IsOpen());
}

} // namespace ambrevo::service
