#include "core/link/ComPort.h"
#include "LinkTestSupport.h"
#include "core/link/MapPortResolver.h"
#include "core/link/PortAccess.h"
#include "core/link/SyncDelivery.h"
#include "support/NoFreeDescriptors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace ambrevo;
using namespace ambrevo::test;

namespace {

// Records what the monitor thread delivers, straight on that thread.
struct RecordingOwner : PortOwner {
    enum Kind { Byte, TxDone, Failure };
    struct Report {
        Kind kind;
        uint8_t byte;
        int portNumber;
    };
    mutable std::mutex mutex;
    std::vector<Report> reports;
    std::vector<Error> failures;

    void OnPortBytes(const uint8_t* bytes, int n, int portNumber) override {
        std::lock_guard lock(mutex);
        for (int i = 0; i < n; ++i)
            reports.push_back({Byte, bytes[i], portNumber});
    }
    void OnPortTxDone(int portNumber) override {
        std::lock_guard lock(mutex);
        reports.push_back({TxDone, 0, portNumber});
    }
    void OnPortFailure(const Error& error) override {
        std::lock_guard lock(mutex);
        reports.push_back({Failure, 0, 0});
        failures.push_back(error);
    }
    std::vector<Report> Snapshot() const {
        std::lock_guard lock(mutex);
        return reports;
    }
    size_t Count(Kind kind) const {
        size_t n = 0;
        for (const auto& r : Snapshot())
            n += r.kind == kind;
        return n;
    }
    Bytes Received() const {
        Bytes bytes;
        for (const auto& r : Snapshot())
            if (r.kind == Byte)
                bytes.push_back(r.byte);
        return bytes;
    }
};

// What a SyncDelivery hands over on the owner's thread: the bytes, one call each, and the other reports
// by name.
struct HandledReports : PortEvents {
    Bytes bytes;
    std::vector<std::string> others;
    std::function<void(uint8_t)> onByte;
    void OnPortBytes(const uint8_t* b, int n, int portNumber) override {
        EXPECT_EQ(n, 1) << "a parcel is handed on one byte at a time";
        EXPECT_EQ(portNumber, 7);
        bytes.push_back(b[0]);
        if (onByte)
            onByte(b[0]);
    }
    void OnPortTxDone(int) override { others.push_back("tx done"); }
    void OnPortFailure(const Error&) override { others.push_back("failure"); }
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
    RecordingOwner owner;
    std::unique_ptr<CComPort> port = std::make_unique<CComPort>(resolver);

    bool OpenAndWatch(PortOwner& o, int number = 7, int baud = 19200) {
        return port->Open(o, number, LineSettings{.baudRate = baud}) && port->StartWatcher();
    }
};

} // namespace

TEST_F(PortTest, BytesArriveOneByOneInOrderWithThePortNumber) {
    ASSERT_TRUE(OpenAndWatch(owner));
    EXPECT_TRUE(port->IsAlive());
    EXPECT_EQ(port->DeviceName(), "COM7");
    EXPECT_EQ(port->SettingsText(), "baud=19200 parity=N data=8 stop=1");
    Bytes sent(300);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i * 7);
    pty.Write({0xA5, 0x00, 0x11}); // three bytes at once
    pty.Write(sent);
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(RecordingOwner::Byte) == 303; }));
    EXPECT_EQ(owner.Received(), Concat({{0xA5, 0x00, 0x11}, sent}));
    for (const auto& r : owner.Snapshot())
        EXPECT_EQ(r.portNumber, 7);
}

// Out of file descriptors, a port is still made (nothing in its constructor can fail or throw); its
// Open says the port cannot be watched, and once descriptors are free again the same port works.
TEST_F(PortTest, WithNoDescriptorLeftThePortIsMadeAndItsOpenFailsUntilOneIsFree) {
    std::unique_ptr<CComPort> late;
    Status opened;
    {
        test::NoFreeDescriptors full;
        ASSERT_TRUE(full.Active());
        late = std::make_unique<CComPort>(resolver);
        opened = late->Open(owner, 7, LineSettings{});
    }
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().userText.find("COM7: the port could not be watched"), std::string::npos)
        << opened.error().userText;
    EXPECT_EQ(opened.error().systemCode, EMFILE);
    port = std::move(late);
    ASSERT_TRUE(OpenAndWatch(owner));
    pty.Write({0x5A});
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(RecordingOwner::Byte) == 1; }));
}

TEST_F(PortTest, LineIsRaw8N1AtTheRequestedRateAndTheOpenIsExclusive) {
    ASSERT_TRUE(OpenAndWatch(owner, 7, 57600));
    CComPort second(resolver);
    const Status again = second.Open(owner, 7, LineSettings{.baudRate = 57600});
    ASSERT_FALSE(again) << "a port in use cannot be opened again";
    EXPECT_EQ(again.error().code, ErrorCode::Busy);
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
}

// The settings other than the program's own 8N1 reach the line; a stop-bit count no POSIX line has is
// refused as a configuration step, and a pty's missing modem lines are no failure at all.
TEST_F(PortTest, LineSettingsReachTheLine) {
    LineSettings sevenOddTwo{.baudRate = 9600, .parity = Parity::Odd, .dataBits = 7, .stopBits = StopBits::Two};
    sevenOddTwo.dtrOn = false;
    ASSERT_TRUE(port->Open(owner, 7, sevenOddTwo));
    EXPECT_EQ(port->SettingsText(), "baud=9600 parity=O data=7 stop=1");
    termios tio{};
    const int fd = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) { // only where TIOCEXCL lets us in, as above
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        close(fd);
        // A pty always reads as 8 bits without parity, but keeps the rate, the stop bits and the odd flag.
        EXPECT_EQ(cfgetospeed(&tio), B9600);
        EXPECT_EQ(tio.c_cflag & (PARODD | CSTOPB), tcflag_t(PARODD | CSTOPB));
    }

    const Status oneAndAHalf = port->Open(owner, 7, LineSettings{.stopBits = StopBits::OnePointFive});
    ASSERT_FALSE(oneAndAHalf);
    EXPECT_EQ(oneAndAHalf.error().code, ErrorCode::Config);
    EXPECT_EQ(oneAndAHalf.error().userText,
              "WARNING:  SetCommState()\n Failed with the following error: \nInvalid argument\nPort: 7");
    EXPECT_TRUE(port->IsOpen()) << "a configuration step that fails leaves the port open";
}

TEST_F(PortTest, WriteDiscardsUnreadInputThenGoesOutAndIsFollowedByTxDone) {
    // A thread that does not watch input leaves it alone, so unread bytes can be made to wait.
    port = std::make_unique<CComPort>(resolver, CComPort::Options{.openDevice = {}, .watchInput = false});
    ASSERT_TRUE(OpenAndWatch(owner));
    pty.Write({1, 2, 3, 4, 5});
    ASSERT_TRUE(WaitUntil([&] { return port->InputQueued() == 5; }));

    const Bytes poll = Frame(3, 10);
    port->QueueWrite(poll.data(), static_cast<int>(poll.size()));
    EXPECT_EQ(pty.Read(poll.size()), poll);
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(RecordingOwner::TxDone) == 1; }));
    EXPECT_EQ(port->InputQueued(), 0);
    const auto reports = owner.Snapshot();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].portNumber, 7);

    // The next write replaces the buffer's content entirely.
    const Bytes command = Frame(6, 15, {1});
    port->QueueWrite(command.data(), static_cast<int>(command.size()));
    EXPECT_EQ(pty.Read(command.size()), command);
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(RecordingOwner::TxDone) == 2; }));
}

TEST_F(PortTest, ClosedMasterGivesExactlyOneFailureAndEndsTheThread) {
    ASSERT_TRUE(OpenAndWatch(owner));
    pty.Write({9});
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(RecordingOwner::Byte) == 1; }));
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !port->IsAlive(); }));
    EXPECT_EQ(owner.Count(RecordingOwner::Failure), 1u);
    const Error failure = owner.failures.at(0);
    EXPECT_EQ(failure.code, ErrorCode::Io);
    EXPECT_EQ(failure.userText.rfind("COM7 (" + pty.slavePath + "): the connection to the device was lost (", 0),
              0u)
        << failure.userText;
    EXPECT_FALSE(port->IsOpen()) << "the thread closes the port before it ends";

    // A write requested now goes nowhere, and a later open starts afresh without waiting.
    const Bytes poll = Frame(3, 10);
    port->QueueWrite(poll.data(), static_cast<int>(poll.size()));
    Pty other;
    MapPortResolver otherResolver("COM7=" + other.slavePath);
    CComPort again(otherResolver);
    ASSERT_TRUE(again.Open(owner, 7, LineSettings{}));
    EXPECT_EQ(owner.Count(RecordingOwner::Failure), 1u);
}

TEST_F(PortTest, ReopenOnARunningDriverEndsTheOldThreadAndClosesTheOldPortSilently) {
    Pty second;
    MapPortResolver both("COM7=" + pty.slavePath + ";COM8=" + second.slavePath);
    port = std::make_unique<CComPort>(both);
    ASSERT_TRUE(OpenAndWatch(owner, 7));
    const Bytes poll = Frame(3, 10);
    port->QueueWrite(poll.data(), static_cast<int>(poll.size()));
    ASSERT_EQ(pty.Read(poll.size()), poll);
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(RecordingOwner::TxDone) == 1; }));

    ASSERT_TRUE(OpenAndWatch(owner, 8));
    EXPECT_TRUE(pty.WaitSlaveClosed()) << "the old port is closed";
    EXPECT_EQ(owner.Count(RecordingOwner::Failure), 0u);
    second.Write({0x42});
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(RecordingOwner::Byte) == 1; }));
    EXPECT_EQ(owner.Snapshot().back().portNumber, 8);

    // And back to the first one, whose exclusive hold was released.
    ASSERT_TRUE(OpenAndWatch(owner, 7));
    EXPECT_EQ(port->PortNumber(), 7);
    EXPECT_EQ(owner.Count(RecordingOwner::Failure), 0u);
}

TEST_F(PortTest, MissingDeviceFailsWithWhichPortAndWhy) {
    MapPortResolver map("COM3=/nonexistent/ambrevo-tty");
    CComPort missing(map);
    Status opened = missing.Open(owner, 3, LineSettings{});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, ErrorCode::NotFound);
    EXPECT_EQ(opened.error().systemCode, ENOENT);
    EXPECT_EQ(opened.error().userText,
              PortOpenFailureText({PortProblem::NotFound, 3, "/nonexistent/ambrevo-tty", ENOENT, {}}));
    opened = missing.Open(owner, 4, LineSettings{});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, ErrorCode::NotFound);
    EXPECT_EQ(opened.error().userText, PortOpenFailureText({PortProblem::NotFound, 4, "", ENOENT, {}}))
        << "COM4 names no device at all";
    EXPECT_FALSE(missing.IsOpen());
}

// Root opens whatever the file modes say, so the failures of open() that a user meets are put in here.
TEST_F(PortTest, AFailedOpenSaysWhyAndAnOpenThatWorksAfterwardsSucceeds) {
    struct Case {
        int error;
        PortProblem problem;
        ErrorCode code;
    };
    int failWith = 0;
    CComPort device(resolver, CComPort::Options{.openDevice = [&](const char* path, int flags) {
                        if (failWith == 0)
                            return ::open(path, flags);
                        errno = failWith;
                        return -1;
                    }});
    for (Case c : {Case{EACCES, PortProblem::NoPermission, ErrorCode::Permission},
                   Case{EPERM, PortProblem::NoPermission, ErrorCode::Permission},
                   Case{EBUSY, PortProblem::Busy, ErrorCode::Busy},
                   Case{ENOENT, PortProblem::NotFound, ErrorCode::NotFound},
                   Case{ENXIO, PortProblem::NotFound, ErrorCode::NotFound},
                   Case{ENODEV, PortProblem::NotFound, ErrorCode::NotFound},
                   Case{EIO, PortProblem::Other, ErrorCode::Io}}) {
        failWith = c.error;
        const Status opened = device.Open(owner, 7, LineSettings{});
        ASSERT_FALSE(opened) << c.error;
        EXPECT_EQ(opened.error().code, c.code) << c.error;
        EXPECT_EQ(opened.error().systemCode, c.error);
        // Only a permission names the group to join.
        const std::string group = c.problem == PortProblem::NoPermission ? DeviceGroup(pty.slavePath) : "";
        EXPECT_EQ(opened.error().userText, PortOpenFailureText({c.problem, 7, pty.slavePath, c.error, group}));
        EXPECT_FALSE(device.IsOpen());
    }

    failWith = 0;
    EXPECT_TRUE(device.Open(owner, 7, LineSettings{}));
}

TEST_F(PortTest, AFailedConfigurationStepIsReturnedButThePortStaysOpen) {
    // Not a terminal: the line settings cannot be read.
    MapPortResolver map("COM9=/dev/null");
    CComPort notATerminal(map);
    const Status unread = notATerminal.Open(owner, 9, LineSettings{});
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().code, ErrorCode::Config);
    EXPECT_EQ(unread.error().systemCode, ENOTTY);
    EXPECT_EQ(unread.error().userText, "WARNING:  GetCommState()\n Failed with the following error: "
                                       "\nInappropriate ioctl for device\nPort: 9");
    EXPECT_TRUE(notATerminal.IsOpen());

    // A rate the line cannot take: the settings do not build, the rest is skipped.
    const Status oddRate = port->Open(owner, 7, LineSettings{.baudRate = 12345});
    ASSERT_FALSE(oddRate);
    EXPECT_EQ(oddRate.error().code, ErrorCode::Config);
    EXPECT_EQ(oddRate.error().userText,
              "WARNING:  BuildCommDCB()\n Failed with the following error: \nInvalid argument\nPort: 7");
    ASSERT_TRUE(port->StartWatcher());
    pty.Write({0x55});
    EXPECT_TRUE(WaitUntil([&] { return owner.Count(RecordingOwner::Byte) == 1; }));
}

// The owner hands each report to its own thread and waits there. Here this test thread is that owner
// thread and never dispatches: ending the monitor thread must still finish.
TEST_F(PortTest, TeardownWhileADeliveryIsBlockedFinishes) {
    HandledReports handled;
    SyncDelivery delivery(handled, nullptr);
    ASSERT_TRUE(OpenAndWatch(delivery));
    pty.Write({1, 2, 3});
    ASSERT_TRUE(WaitUntil([&] { return delivery.HasPending(); }));

    EXPECT_TRUE(FinishesUnaided([&] { port.reset(); }, [&] { delivery.DispatchPending(); }));
    EXPECT_TRUE(handled.bytes.empty()) << "the blocked byte was abandoned, not handled";
}

// The bytes of one read cross to the owner's thread together: one dispatch hands them on one by one,
// in order, and only then does the monitor thread go on.
TEST_F(PortTest, BytesOfOneReadAreOneHandOverHandledInOrder) {
    HandledReports handled;
    SyncDelivery delivery(handled, nullptr);
    ASSERT_TRUE(OpenAndWatch(delivery));
    pty.Write({0x01, 0x17, 0xA5, 0x03});
    ASSERT_TRUE(delivery.DispatchPendingWithin(5s));
    EXPECT_EQ(handled.bytes, (Bytes{0x01, 0x17, 0xA5, 0x03}));
    EXPECT_TRUE(handled.others.empty());
    port.reset(); // before the delivery it uses
}

// A handler may run an event loop in which the port is re-opened or closed (the delivery is abandoned
// there): the rest of that read is dropped, and the monitor thread is released.
TEST(SyncDeliveryTest, AbandoningInsideAHandlerDropsTheRestOfTheRead) {
    HandledReports handled;
    SyncDelivery delivery(handled, nullptr);
    handled.onByte = [&](uint8_t b) {
        if (b == 2)
            delivery.AbandonDeliveries();
    };
    const uint8_t bytes[] = {1, 2, 3, 4};
    std::thread monitor([&] { delivery.OnPortBytes(bytes, 4, 7); });
    ASSERT_TRUE(delivery.DispatchPendingWithin(5s));
    monitor.join(); // released by the abandoning
    EXPECT_EQ(handled.bytes, (Bytes{1, 2}));

    delivery.ResumeDeliveries();
    std::thread next([&] { delivery.OnPortTxDone(7); });
    ASSERT_TRUE(delivery.DispatchPendingWithin(5s));
    next.join();
    EXPECT_EQ(handled.others, (std::vector<std::string>{"tx done"}));
}

// The end of a write, for a target that does nothing with it, is answered on the monitor thread:
// nothing waits for the owner's thread. A failure still crosses, with its error.
TEST(SyncDeliveryTest, TxDoneAnsweredInPlaceNeedsNoDispatch) {
    struct Target : HandledReports {
        Error failure;
        void OnPortFailure(const Error& error) override {
            HandledReports::OnPortFailure(error);
            failure = error;
        }
    } handled;
    SyncDelivery delivery(handled, nullptr);
    delivery.AnswerTxDoneInPlace();
    delivery.OnPortTxDone(7); // returns although nobody dispatches
    EXPECT_FALSE(delivery.HasPending());

    std::thread monitor([&] { delivery.OnPortFailure({ErrorCode::Io, EIO, "lost", "read on COM7"}); });
    ASSERT_TRUE(delivery.DispatchPendingWithin(5s));
    monitor.join();
    EXPECT_EQ(handled.others, (std::vector<std::string>{"failure"}));
    EXPECT_EQ(handled.failure.userText, "lost");
    EXPECT_EQ(handled.failure.systemCode, EIO);
}

TEST_F(PortTest, ReopenWhileADeliveryIsBlockedFinishesAndDeliveriesResume) {
    Pty second;
    MapPortResolver both("COM7=" + pty.slavePath + ";COM8=" + second.slavePath);
    port = std::make_unique<CComPort>(both);
    struct AnyPort : HandledReports {
        void OnPortBytes(const uint8_t* b, int, int) override { bytes.push_back(b[0]); }
    } handled;
    SyncDelivery delivery(handled, nullptr);
    ASSERT_TRUE(OpenAndWatch(delivery, 7));
    pty.Write({1});
    ASSERT_TRUE(delivery.DispatchPendingWithin(5s)); // byte 1 handled
    pty.Write({2, 3});
    ASSERT_TRUE(WaitUntil([&] { return delivery.HasPending(); })); // bytes 2 and 3 wait for us

    bool reopened = false;
    EXPECT_TRUE(
        FinishesUnaided([&] { reopened = OpenAndWatch(delivery, 8); }, [&] { delivery.DispatchPending(); }));
    ASSERT_TRUE(reopened);
    second.Write({7, 8});
    EXPECT_TRUE(WaitUntil([&] {
        delivery.DispatchPending();
        return handled.bytes.size() >= 3;
    }));
    EXPECT_EQ(handled.bytes, (Bytes{1, 7, 8}));
    port.reset(); // before the delivery it uses
}

TEST_F(PortTest, TeardownFinishesWhileTheDeviceKeepsTalking) {
    ASSERT_TRUE(OpenAndWatch(owner));
    std::atomic<bool> talk{true};
    std::thread device([&] {
        const Bytes chunk(64, 0x33);
        while (talk) {
            pollfd p{pty.master, POLLOUT, 0};
            if (poll(&p, 1, 10) == 1 && (p.revents & POLLOUT))
                (void)!::write(pty.master, chunk.data(), chunk.size());
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(RecordingOwner::Byte) > 1000; }));
    EXPECT_TRUE(FinishesUnaided([&] { port.reset(); }, [&] { talk = false; }));
    talk = false;
    device.join();
    EXPECT_EQ(owner.Count(RecordingOwner::Failure), 0u);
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
