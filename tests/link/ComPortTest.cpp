#include "link/ComPort.h"
#include "LinkTestSupport.h"
#include "common/WindowMessages.h"
#include "link/MapPortResolver.h"
#include "link/SyncDelivery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace ambrevo;
using namespace ambrevo::test;

namespace {

// Records what the monitor thread delivers, straight on that thread.
struct RecordingOwner : PortOwner {
    struct Message {
        int message;
        unsigned wParam;
        int lParam;
    };
    mutable std::mutex mutex;
    std::vector<Message> messages;

    void OnPortMessage(int message, unsigned wParam, int lParam) override {
        std::lock_guard lock(mutex);
        messages.push_back({message, wParam, lParam});
    }
    std::vector<Message> Snapshot() const {
        std::lock_guard lock(mutex);
        return messages;
    }
    size_t Count(int message) const {
        size_t n = 0;
        for (const auto& m : Snapshot())
            n += m.message == message;
        return n;
    }
    Bytes Received() const {
        Bytes bytes;
        for (const auto& m : Snapshot())
            if (m.message == WM_PORT_RXCHAR)
                bytes.push_back(static_cast<uint8_t>(m.wParam));
        return bytes;
    }
};

// Runs work on this thread; if it has not finished within the limit, a watchdog calls rescue until it
// does, so a deadlock fails the test instead of hanging it. True when no rescue was needed.
bool FinishesUnaided(const std::function<void()>& work, const std::function<void()>& rescue,
                     std::chrono::milliseconds within = 5s) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> rescued{false};
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (cv.wait_for(lock, within, [&] { return done; }))
            return;
        rescued = true;
        while (!done) {
            lock.unlock();
            rescue();
            std::this_thread::sleep_for(10ms);
            lock.lock();
        }
    });
    work();
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    return !rescued;
}

struct PortTest : ::testing::Test {
    Pty pty;
    MapPortResolver resolver{"COM7=" + pty.slavePath};
    RecordingSink sink;
    RecordingOwner owner;
    std::unique_ptr<CComPort> port = std::make_unique<CComPort>(resolver, sink);

    bool OpenAndWatch(PortOwner* o, int number = 7, int baud = 19200, uint32_t mask = kEvRxChar) {
        return port->Open(o, number, baud, 'N', 8, kOneStopBit, kLineOn, kLineOn, mask, 1024) &&
               port->StartWatcher();
    }
};

} // namespace

TEST_F(PortTest, BytesArriveOneByOneInOrderWithThePortNumber) {
    ASSERT_TRUE(OpenAndWatch(&owner));
    EXPECT_TRUE(port->IsAlive());
    EXPECT_EQ(port->DeviceName(), "COM7");
    EXPECT_EQ(port->SettingsText(), "baud=19200 parity=N data=8 stop=1");
    Bytes sent(300);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i * 7);
    pty.Write({0xA5, 0x00, 0x11}); // three bytes at once
    pty.Write(sent);
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(WM_PORT_RXCHAR) == 303; }));
    EXPECT_EQ(owner.Received(), Concat({{0xA5, 0x00, 0x11}, sent}));
    for (const auto& m : owner.Snapshot())
        EXPECT_EQ(m.lParam, 7);
    EXPECT_TRUE(sink.boxes.empty());
}

TEST_F(PortTest, LineIsRaw8N1AtTheRequestedRateAndTheOpenIsExclusive) {
    ASSERT_TRUE(OpenAndWatch(&owner, 7, 57600));
    CComPort second(resolver, sink);
    EXPECT_FALSE(second.Open(&owner, 7, 57600, 'N', 8, kOneStopBit, kLineOn, kLineOn, kEvRxChar, 1024))
        << "a port in use cannot be opened again";
    EXPECT_EQ(second.LastFailure().problem, PortProblem::Busy);
    const int fd = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        EXPECT_EQ(errno, EBUSY); // TIOCEXCL keeps everyone else out
    } else {
        // Privileged callers pass TIOCEXCL; use that to look at the line settings.
        termios tio{};
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        close(fd);
        EXPECT_EQ(cfgetospeed(&tio), B57600);
        EXPECT_EQ(cfgetispeed(&tio), B57600);
        EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
        EXPECT_NE(tio.c_cflag & CLOCAL, tcflag_t(0));
        EXPECT_NE(tio.c_cflag & CREAD, tcflag_t(0));
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), tcflag_t(0));
        EXPECT_EQ(tio.c_oflag & OPOST, tcflag_t(0));
    }
    EXPECT_TRUE(sink.boxes.empty()) << "a pty has no modem lines, which must not be reported";
}

TEST_F(PortTest, WriteDiscardsUnreadInputThenGoesOutAndIsFollowedByTxDone) {
    // Without the receive event the thread leaves input alone, so unread bytes can be made to wait.
    ASSERT_TRUE(OpenAndWatch(&owner, 7, 19200, 0));
    pty.Write({1, 2, 3, 4, 5});
    ASSERT_TRUE(WaitUntil([&] { return port->InputQueued() == 5; }));

    const Bytes poll = Frame(3, 10);
    port->QueueWrite(poll.data(), static_cast<int>(poll.size()));
    EXPECT_EQ(pty.Read(poll.size()), poll);
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(WM_PORT_TXDONE) == 1; }));
    EXPECT_EQ(port->InputQueued(), 0);
    const auto messages = owner.Snapshot();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].wParam, 0u);
    EXPECT_EQ(messages[0].lParam, 7);

    // The next write replaces the buffer's content entirely.
    const Bytes command = Frame(6, 15, {1});
    port->QueueWrite(command.data(), static_cast<int>(command.size()));
    EXPECT_EQ(pty.Read(command.size()), command);
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(WM_PORT_TXDONE) == 2; }));
}

TEST_F(PortTest, ClosedMasterGivesExactlyOneFailureAndEndsTheThread) {
    ASSERT_TRUE(OpenAndWatch(&owner));
    pty.Write({9});
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(WM_PORT_RXCHAR) == 1; }));
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !port->IsAlive(); }));
    EXPECT_EQ(owner.Count(WM_PORT_FAILURE), 1u);
    EXPECT_EQ(owner.Snapshot().back().lParam, 0);
    EXPECT_FALSE(port->IsOpen()) << "the thread closes the port before it ends";

    // A write requested now goes nowhere, and a later open starts afresh without waiting.
    const Bytes poll = Frame(3, 10);
    port->QueueWrite(poll.data(), static_cast<int>(poll.size()));
    Pty other;
    MapPortResolver otherResolver("COM7=" + other.slavePath);
    CComPort again(otherResolver, sink);
    ASSERT_TRUE(again.Open(&owner, 7, 19200, 'N', 8, kOneStopBit, kLineOn, kLineOn, kEvRxChar, 1024));
    EXPECT_EQ(owner.Count(WM_PORT_FAILURE), 1u);
    EXPECT_TRUE(sink.boxes.empty());
}

TEST_F(PortTest, ReopenOnARunningDriverEndsTheOldThreadAndClosesTheOldPortSilently) {
    Pty second;
    MapPortResolver both("COM7=" + pty.slavePath + ";COM8=" + second.slavePath);
    port = std::make_unique<CComPort>(both, sink);
    ASSERT_TRUE(OpenAndWatch(&owner, 7));
    const Bytes poll = Frame(3, 10);
    port->QueueWrite(poll.data(), static_cast<int>(poll.size()));
    ASSERT_EQ(pty.Read(poll.size()), poll);
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(WM_PORT_TXDONE) == 1; }));

    ASSERT_TRUE(OpenAndWatch(&owner, 8));
    EXPECT_TRUE(pty.WaitSlaveClosed()) << "the old port is closed";
    EXPECT_EQ(owner.Count(WM_PORT_FAILURE), 0u);
    second.Write({0x42});
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(WM_PORT_RXCHAR) == 1; }));
    EXPECT_EQ(owner.Snapshot().back().lParam, 8);

    // And back to the first one, whose exclusive hold was released.
    ASSERT_TRUE(OpenAndWatch(&owner, 7));
    EXPECT_EQ(port->PortNumber(), 7);
    EXPECT_EQ(owner.Count(WM_PORT_FAILURE), 0u);
}

TEST_F(PortTest, MissingDeviceReturnsFalseAndShowsNothing) {
    MapPortResolver map("COM3=/nonexistent/ambrevo-tty");
    CComPort missing(map, sink);
    EXPECT_FALSE(missing.Open(&owner, 3, 19200, 'N', 8, kOneStopBit, kLineOn, kLineOn, kEvRxChar, 1024));
    EXPECT_EQ(missing.LastFailure().problem, PortProblem::NotFound);
    EXPECT_EQ(missing.LastFailure().path, "/nonexistent/ambrevo-tty");
    EXPECT_FALSE(missing.Open(&owner, 4, 19200, 'N', 8, kOneStopBit, kLineOn, kLineOn, kEvRxChar, 1024));
    EXPECT_EQ(missing.LastFailure().problem, PortProblem::NotFound);
    EXPECT_EQ(missing.LastFailure().portNumber, 4);
    EXPECT_EQ(missing.LastFailure().path, "") << "COM4 names no device at all";
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_TRUE(sink.boxes.empty());
}

// Root opens whatever the file modes say, so the failures of open() that a user meets are put in here.
TEST_F(PortTest, AFailedOpenRecordsWhyAndAnOpenThatWorksForgetsIt) {
    struct Case {
        int error;
        PortProblem problem;
    };
    int failWith = 0;
    CComPort device(resolver, sink, [&](const char* path, int flags) {
        if (failWith == 0)
            return ::open(path, flags);
        errno = failWith;
        return -1;
    });
    for (Case c : {Case{EACCES, PortProblem::NoPermission}, Case{EPERM, PortProblem::NoPermission},
                   Case{EBUSY, PortProblem::Busy}, Case{ENOENT, PortProblem::NotFound},
                   Case{ENXIO, PortProblem::NotFound}, Case{ENODEV, PortProblem::NotFound},
                   Case{EIO, PortProblem::Other}}) {
        failWith = c.error;
        EXPECT_FALSE(device.Open(&owner, 7, 19200, 'N', 8, kOneStopBit, kLineOn, kLineOn, kEvRxChar, 1024));
        const PortOpenFailure why = device.LastFailure();
        EXPECT_EQ(why.problem, c.problem) << c.error;
        EXPECT_EQ(why.error, c.error);
        EXPECT_EQ(why.portNumber, 7);
        EXPECT_EQ(why.path, pty.slavePath);
        EXPECT_EQ(why.group.empty(), c.problem != PortProblem::NoPermission)
            << "only a permission names a group";
        EXPECT_FALSE(device.IsOpen());
    }
    EXPECT_TRUE(sink.boxes.empty()) << "the caller tells the user";

    failWith = 0;
    EXPECT_TRUE(device.Open(&owner, 7, 19200, 'N', 8, kOneStopBit, kLineOn, kLineOn, kEvRxChar, 1024));
    EXPECT_EQ(device.LastFailure().problem, PortProblem::None);
}

TEST_F(PortTest, FailedConfigurationStepIsShownButThePortStaysOpen) {
    // Not a terminal: the line settings cannot be read.
    MapPortResolver map("COM9=/dev/null");
    CComPort notATerminal(map, sink);
    EXPECT_TRUE(notATerminal.Open(&owner, 9, 19200, 'N', 8, kOneStopBit, kLineOn, kLineOn, kEvRxChar, 1024));
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].text, "WARNING:  GetCommState()\n Failed with the following error: "
                                  "\nInappropriate ioctl for device\nPort: 9");
    EXPECT_EQ(sink.boxes[0].caption, "Application Error");
    EXPECT_EQ(sink.boxes[0].icon, MessageSink::Icon::Error);

    // A rate the line cannot take: the settings text does not build, the rest is skipped.
    ASSERT_TRUE(port->Open(&owner, 7, 12345, 'N', 8, kOneStopBit, kLineOn, kLineOn, kEvRxChar, 1024));
    ASSERT_EQ(sink.boxes.size(), 2u);
    EXPECT_EQ(sink.boxes[1].text,
              "WARNING:  BuildCommDCB()\n Failed with the following error: \nInvalid argument\nPort: 7");
    ASSERT_TRUE(port->StartWatcher());
    pty.Write({0x55});
    EXPECT_TRUE(WaitUntil([&] { return owner.Count(WM_PORT_RXCHAR) == 1; }));
}

// The owner hands each message to its own thread and waits there. Here this test thread is that owner
// thread and never dispatches: ending the monitor thread must still finish.
TEST_F(PortTest, TeardownWhileADeliveryIsBlockedFinishes) {
    Bytes handled;
    SyncDelivery delivery([&](int, unsigned w, int) { handled.push_back(static_cast<uint8_t>(w)); }, nullptr);
    ASSERT_TRUE(OpenAndWatch(&delivery));
    pty.Write({1, 2, 3});
    ASSERT_TRUE(WaitUntil([&] { return delivery.HasPending(); }));

    EXPECT_TRUE(FinishesUnaided([&] { port.reset(); }, [&] { delivery.DispatchPending(); }));
    EXPECT_TRUE(handled.empty()) << "the blocked byte was abandoned, not handled";
}

// The bytes of one read cross to the owner's thread together: one dispatch runs the handler once per
// byte, in order, and only then does the monitor thread go on.
TEST_F(PortTest, BytesOfOneReadAreOneHandOverHandledInOrder) {
    Bytes handled;
    SyncDelivery delivery(
        [&](int m, unsigned w, int l) {
            EXPECT_EQ(m, WM_PORT_RXCHAR);
            EXPECT_EQ(l, 7);
            handled.push_back(static_cast<uint8_t>(w));
        },
        nullptr);
    ASSERT_TRUE(OpenAndWatch(&delivery));
    pty.Write({0x01, 0x17, 0xA5, 0x03});
    ASSERT_TRUE(delivery.DispatchPendingWithin(5s));
    EXPECT_EQ(handled, (Bytes{0x01, 0x17, 0xA5, 0x03}));
    port.reset(); // before the delivery it uses
}

// A handler may run an event loop in which the port is re-opened or closed (the delivery is abandoned
// there): the rest of that read is dropped, and the monitor thread is released.
TEST(SyncDeliveryTest, AbandoningInsideAHandlerDropsTheRestOfTheRead) {
    Bytes handled;
    SyncDelivery* self = nullptr;
    SyncDelivery delivery(
        [&](int, unsigned w, int) {
            handled.push_back(static_cast<uint8_t>(w));
            if (w == 2)
                self->AbandonDeliveries();
        },
        nullptr);
    self = &delivery;
    const uint8_t bytes[] = {1, 2, 3, 4};
    std::thread monitor([&] { delivery.OnPortBytes(bytes, 4, 7); });
    ASSERT_TRUE(delivery.DispatchPendingWithin(5s));
    monitor.join(); // released by the abandoning
    EXPECT_EQ(handled, (Bytes{1, 2}));

    delivery.ResumeDeliveries();
    std::thread next([&] { delivery.OnPortMessage(WM_PORT_TXDONE, 0, 7); });
    ASSERT_TRUE(delivery.DispatchPendingWithin(5s));
    next.join();
}

// A message the owner has no handler for is answered on the monitor thread: nothing waits for the
// owner's thread, and the handler never sees it.
TEST(SyncDeliveryTest, AMessageAnsweredInPlaceNeedsNoDispatch) {
    std::vector<int> handled;
    SyncDelivery delivery([&](int m, unsigned, int) { handled.push_back(m); }, nullptr);
    delivery.AnswerInPlace(WM_PORT_TXDONE);
    delivery.OnPortMessage(WM_PORT_TXDONE, 0, 7); // returns although nobody dispatches
    EXPECT_FALSE(delivery.HasPending());

    std::thread monitor([&] { delivery.OnPortMessage(WM_PORT_FAILURE, 0, 0); });
    ASSERT_TRUE(delivery.DispatchPendingWithin(5s));
    monitor.join();
    EXPECT_EQ(handled, (std::vector<int>{WM_PORT_FAILURE}));
}

TEST_F(PortTest, ReopenWhileADeliveryIsBlockedFinishesAndDeliveriesResume) {
    Pty second;
    MapPortResolver both("COM7=" + pty.slavePath + ";COM8=" + second.slavePath);
    port = std::make_unique<CComPort>(both, sink);
    Bytes handled;
    SyncDelivery delivery(
        [&](int m, unsigned w, int) {
            if (m == WM_PORT_RXCHAR)
                handled.push_back(static_cast<uint8_t>(w));
        },
        nullptr);
    ASSERT_TRUE(OpenAndWatch(&delivery, 7));
    pty.Write({1});
    ASSERT_TRUE(delivery.DispatchPendingWithin(5s)); // byte 1 handled
    pty.Write({2, 3});
    ASSERT_TRUE(WaitUntil([&] { return delivery.HasPending(); })); // bytes 2 and 3 wait for us

    bool reopened = false;
    EXPECT_TRUE(
        FinishesUnaided([&] { reopened = OpenAndWatch(&delivery, 8); }, [&] { delivery.DispatchPending(); }));
    ASSERT_TRUE(reopened);
    second.Write({7, 8});
    EXPECT_TRUE(WaitUntil([&] {
        delivery.DispatchPending();
        return handled.size() >= 3;
    }));
    EXPECT_EQ(handled, (Bytes{1, 7, 8}));
    port.reset(); // before the delivery it uses
}

TEST_F(PortTest, TeardownFinishesWhileTheDeviceKeepsTalking) {
    ASSERT_TRUE(OpenAndWatch(&owner));
    std::atomic<bool> talk{true};
    std::thread device([&] {
        const Bytes chunk(64, 0x33);
        while (talk) {
            pollfd p{pty.master, POLLOUT, 0};
            if (poll(&p, 1, 10) == 1 && (p.revents & POLLOUT))
                (void)!::write(pty.master, chunk.data(), chunk.size());
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(WM_PORT_RXCHAR) > 1000; }));
    EXPECT_TRUE(FinishesUnaided([&] { port.reset(); }, [&] { talk = false; }));
    talk = false;
    device.join();
    EXPECT_EQ(owner.Count(WM_PORT_FAILURE), 0u);
}

TEST(MapPortResolver, ParsesTheExplicitMap) {
    const MapPortResolver map(" COM7=/dev/pts/3 ; com8 = /tmp/my port ;COM0=/x;COM07=/y;COM256=/z;COM9=;"
                              "bogus;COM12=/a;COM12=/b;COM255=/dev/ttyUSB0");
    EXPECT_EQ(map.DevicePath(7), "/dev/pts/3");
    EXPECT_EQ(map.DevicePath(8), "/tmp/my port");
    EXPECT_EQ(map.DevicePath(12), "/a") << "the first entry for a number wins";
    EXPECT_EQ(map.DevicePath(255), "/dev/ttyUSB0");
    for (int n : {0, 9, 256, 1})
        EXPECT_FALSE(map.DevicePath(n)) << n;
    EXPECT_EQ(map.Entries().size(), 4u);
    EXPECT_TRUE(MapPortResolver("").Entries().empty());

    setenv(MapPortResolver::kEnvironmentVariable, "COM5=/dev/ttyS9", 1);
    EXPECT_EQ(MapPortResolver::FromEnvironment().DevicePath(5), "/dev/ttyS9");
    unsetenv(MapPortResolver::kEnvironmentVariable);
    EXPECT_TRUE(MapPortResolver::FromEnvironment().Entries().empty());
}
