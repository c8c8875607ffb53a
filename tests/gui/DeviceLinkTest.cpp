#include "desktop/link/DeviceLink.h"
#include "GuiTestSupport.h"
#include "desktop/common/QtWindowMessage.h"
#include "core/common/WindowMessages.h"
#include "core/link/FrameCodec.h"
#include "core/link/MapPortResolver.h"
#include "support/LiveBlock.h"
#include "support/Pty.h"

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace ambrevo;
using namespace std::chrono_literals;

namespace {

// Records the notifications that reach the link's parent and grandparent.
struct Receiver : QWidget {
    std::vector<std::pair<int, uintptr_t>> got;
    bool offThread = false; // a notification arrived on another thread than the window's
    using QWidget::QWidget;
    bool event(QEvent* e) override {
        const int t = static_cast<int>(e->type());
        if (t == WM_LINK_BLOCK || t == WM_LINK_UP || t == WM_LINK_LOST || t == WM_LINK_REPLY) {
            got.emplace_back(t, static_cast<QtWindowMessage*>(e)->wParam);
            offThread |= QThread::currentThread() != thread();
            return true;
        }
        return QWidget::event(e);
    }
    int Count(int message) const {
        int n = 0;
        for (auto& g : got)
            n += g.first == message;
        return n;
    }
};

// Fails the test program if a step does not finish in time: a deadlock must
// not hang the suite.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit, const char* what) {
        thread_ = std::thread([this, limit, what] {
            std::unique_lock<std::mutex> lock(m_);
            if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "deadlock: %s did not finish\n", what);
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> g(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

std::vector<uint8_t> LiveAnswer() {
    const LiveBlockBytes live = test::PackLive({.vbat = 125});
    return BuildFrame(kTypeData, kBlockLive, live.data(), live.size());
}

} // namespace

TEST(DeviceLink, DeliversBytesOnTheWindowThreadAndNotifiesParentAndGrandparent) {
    // The test holds a slave open too: only closing the master hangs the line up.
    test::Pty pty(true);
    test::RecordingSink sink;
    MapPortResolver resolver("COM9=" + pty.slavePath);
    Receiver frame;
    auto* view = new Receiver(&frame);
    auto* link = new CDeviceLink(resolver, sink, view);
    link->Start(9, 19200);
    ASSERT_TRUE(sink.boxes.empty());

    // The poll goes out on the line.
    std::vector<uint8_t> seen;
    ASSERT_TRUE(test::WaitFor(
        [&] {
            uint8_t buf[64];
            ssize_t n = read(pty.master, buf, sizeof buf);
            if (n > 0)
                seen.insert(seen.end(), buf, buf + n);
            return seen.size() >= 6;
        },
        3s));
    EXPECT_EQ(std::vector<uint8_t>(seen.begin(), seen.begin() + 6),
              (std::vector<uint8_t>{0xA5, 0x03, 0x0A, 0x03, 0x94, 0x49}));

    const auto answer = LiveAnswer();
    ASSERT_EQ(write(pty.master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    ASSERT_TRUE(test::WaitFor([&] { return view->Count(WM_LINK_BLOCK) > 0; }, 3s));
    EXPECT_EQ(view->got.front(), (std::pair<int, uintptr_t>{WM_LINK_BLOCK, 10}));
    EXPECT_EQ(frame.Count(WM_LINK_UP), 1);
    EXPECT_EQ(link->BlockSlot(10)[0], 125);
    EXPECT_TRUE(link->IsConnected());
    EXPECT_FALSE(view->offThread);

    // The line hangs up: the link reports the loss to the frame.
    pty.CloseMaster();
    EXPECT_TRUE(test::WaitFor([&] { return frame.Count(WM_LINK_LOST) > 0; }, 5s));
    delete link;
}

TEST(DeviceLink, TeardownAndReopenDoNotDeadlockWhileBytesFlow) {
    test::Pty first(true), second(true);
    test::RecordingSink sink;
    MapPortResolver resolver("COM5=" + first.slavePath + ";COM6=" + second.slavePath);
    Receiver frame;
    auto* view = new Receiver(&frame);
    auto* link = new CDeviceLink(resolver, sink, view);
    link->Start(5, 57600);

    // A writer floods the line with answers, so the monitor thread is nearly
    // always waiting for this thread to take a byte.
    std::atomic<bool> stop{false};
    auto flood = [&stop](int fd) {
        const auto answer = LiveAnswer();
        while (!stop) {
            if (write(fd, answer.data(), answer.size()) < 0)
                std::this_thread::sleep_for(1ms);
        }
    };
    std::thread writer1(flood, first.master);
    std::thread writer2(flood, second.master);
    ASSERT_TRUE(test::WaitFor([&] { return view->Count(WM_LINK_BLOCK) > 20; }, 5s));

    {
        Watchdog dog(20s, "re-open while bytes flow");
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(link->OpenPort(i % 2 ? 5 : 6, 57600));
            const int before = view->Count(WM_LINK_BLOCK);
            ASSERT_TRUE(test::WaitFor([&] { return view->Count(WM_LINK_BLOCK) > before + 5; }, 5s));
        }
    }
    {
        // Destroying the window waits for the monitor thread, which is blocked
        // in a delivery to this very thread.
        Watchdog dog(20s, "teardown while bytes flow");
        delete link;
    }
    stop = true;
    writer1.join();
    writer2.join();
    EXPECT_TRUE(sink.boxes.empty());
    EXPECT_FALSE(view->offThread);
}

// The link decides how the port's failures are shown: a port that does not open in the "Ambrevo" box,
// a configuration step the device refused in the driver's own "Application Error" box.
TEST(DeviceLink, PortFailuresAreShownInTheirBoxes) {
    test::RecordingSink sink;
    MapPortResolver resolver("COM9=/dev/null");
    Receiver frame;
    auto* view = new Receiver(&frame);
    auto* link = new CDeviceLink(resolver, sink, view);
    link->Start(4, 19200);
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].text,
              "Open Series Port Failure!\nCOM4: there is no such port on this machine.\n"
              "Plug in the adapter, or choose another port under \"Serial Port Setting\".");
    EXPECT_EQ(sink.boxes[0].caption, "Ambrevo");
    EXPECT_EQ(sink.boxes[0].icon, MessageSink::Icon::Warning);

    // Not a terminal: it opens, but its line settings cannot be read; the link moves there anyway.
    EXPECT_TRUE(link->OpenPort(9, 19200));
    ASSERT_EQ(sink.boxes.size(), 2u);
    EXPECT_EQ(sink.boxes[1].text, "WARNING:  GetCommState()\n Failed with the following error: "
                                  "\nInappropriate ioctl for device\nPort: 9");
    EXPECT_EQ(sink.boxes[1].caption, "Application Error");
    EXPECT_EQ(sink.boxes[1].icon, MessageSink::Icon::Error);
    EXPECT_EQ(link->Port().PortNumber(), 9);
    delete link;
}
