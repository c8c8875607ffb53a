// The program's own link engine and serial driver talking to ambrevo-sim over
// a real pseudo-terminal, as the desktop program does.
#include "SimPlant.h"
#include "core/common/TimerService.h"
#include "core/common/WindowMessages.h"
#include "core/link/ComPort.h"
#include "core/link/FrameCodec.h"
#include "core/link/LinkEngine.h"
#include "core/link/PortCatalog.h"
#include "core/monitor/LiveUpdate.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace ambrevo;
using namespace ambrevo::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The link's events, noted under the numbers of the window messages the desktop program sends for them.
struct Notes : LinkEvents {
    std::vector<std::pair<int, std::pair<unsigned, int>>> notes;
    void OnBlock(int blockType, int) override { Note(WM_LINK_BLOCK, static_cast<unsigned>(blockType)); }
    void OnReply(int type, int sub) override { Note(WM_LINK_REPLY, static_cast<unsigned>(type), sub); }
    void OnLinkUp() override { Note(WM_LINK_UP); }
    void OnLinkLost() override { Note(WM_LINK_LOST); }
    void OnPortFailure(const Error&) override {}
    void Note(int message, unsigned wParam = 0, int lParam = 0) {
        notes.push_back({message, {wParam, lParam}});
    }
    int Count(int message, std::optional<unsigned> wParam = std::nullopt) const {
        int n = 0;
        for (const auto& note : notes)
            n += note.first == message && (!wParam || note.second.first == *wParam);
        return n;
    }
};

// Window timers on the steady clock, fired by the test's own event loop.
struct Timers : TimerService {
    std::map<int, std::pair<int, Clock::time_point>> armed;
    void SetTimer(int id, int periodMs) override {
        armed[id] = {periodMs, Clock::now() + std::chrono::milliseconds(periodMs)};
    }
    void KillTimer(int id) override { armed.erase(id); }
    long long NowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    }
};

// Plays the link's window: the port's monitor thread hands each message over
// under the lock that the test's event loop holds while it runs the engine,
// so the engine is only ever used by one thread at a time.
struct Owner : PortOwner {
    std::mutex& lock;
    LinkEngine* engine = nullptr;
    std::atomic<bool> abandoned{false};
    std::atomic<int> failures{0};
    explicit Owner(std::mutex& l) : lock(l) {}
    void OnPortBytes(const uint8_t* bytes, int n, int portNumber) override {
        WithEngine([&] { engine->OnPortBytes(bytes, n, portNumber); });
    }
    void OnPortFailure(const Error& error) override {
        ++failures;
        WithEngine([&] { engine->OnPortFailure(error); });
    }
    void WithEngine(const std::function<void()>& handle) {
        while (!abandoned) {
            // try_lock rather than a blocking lock: the port may abandon this delivery
            // while the test thread holds the lock and waits for the monitor thread.
            if (lock.try_lock()) {
                if (!abandoned && engine)
                    handle();
                lock.unlock();
                return;
            }
            std::this_thread::sleep_for(200us);
        }
    }
    void AbandonDeliveries() override { abandoned = true; }
    void ResumeDeliveries() override { abandoned = false; }
};

class SimLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (SimExecutable().empty())
            GTEST_SKIP() << "AMBREVO_SIM is not set (run through ctest)";
        dir_ = tmp_.Path().string();
        link_ = dir_ + "/com5";
        ASSERT_TRUE(sim_.Start({"--link", link_, "--map", "COM5", "--seed", "11"},
                               {{"XDG_CONFIG_HOME", dir_ + "/cfg"}}));
        ASSERT_TRUE(sim_.ReadLine(5s).has_value()) << sim_.ErrorText();
        PortCatalogOptions options;
        options.root = dir_ + "/no-hardware";
        options.userSettings = dir_ + "/cfg/ambrevo/ambrevo.conf";
        catalog_ = std::make_unique<PortCatalog>(options);
        port_ = std::make_unique<CComPort>(*catalog_);
        engine_ = std::make_unique<LinkEngine>(*port_, owner_, timers_, notes_);
        owner_.engine = engine_.get();
    }
    void TearDown() override {
        if (engine_) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                engine_->OnDestroy();
            }
            // Ending the port waits for its monitor thread, which may be waiting for the lock.
            engine_.reset();
            port_.reset();
        }
    }

    // The test's event loop: fires due timers and lets deliveries in until
    // `done` holds (checked under the lock) or the time is up.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds within = 5s) {
        const auto deadline = Clock::now() + within;
        while (true) {
            Clock::time_point next = deadline;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (done())
                    return true;
                if (Clock::now() >= deadline)
                    return false;
                const auto now = Clock::now();
                std::vector<int> due;
                for (auto& [id, t] : timers_.armed)
                    if (t.second <= now) {
                        due.push_back(id);
                        t.second += std::chrono::milliseconds(t.first);
                    }
                for (int id : due) {
                    if (!timers_.armed.count(id))
                        continue;
                    if (id == kTimerPoll)
                        ++polls_;
                    engine_->OnTimer(id);
                }
                for (auto& [id, t] : timers_.armed)
                    next = std::min(next, t.second);
            }
            // Wake at the next timer, but often enough to look at `done` again.
            std::this_thread::sleep_until(std::min(next, Clock::now() + 5ms));
        }
    }
    void Locked(const std::function<void()>& f) {
        std::lock_guard<std::mutex> guard(lock_);
        f();
    }

    test::TempDir tmp_{"ambrevo-simlink"};
    std::string dir_, link_;
    SimProcess sim_;
    Notes notes_;
    Timers timers_;
    std::mutex lock_;
    Owner owner_{lock_};
    std::unique_ptr<PortCatalog> catalog_;
    std::unique_ptr<CComPort> port_;
    std::unique_ptr<LinkEngine> engine_;
    int polls_ = 0;
};

} // namespace

TEST_F(SimLinkTest, LinkComesUpStoresBlocksGoesDownWhenSilentAndFailsWhenTheSimulatorExits) {
    Status started;
    Locked([&] { started = engine_->Start(5, 19200); });
    ASSERT_TRUE(started) << started.error().userText;
    ASSERT_TRUE(RunUntil([&] { return notes_.Count(WM_LINK_UP) == 1; }));
    EXPECT_LE(polls_, 2) << "link up within two polls";

    // The stored live block is a whole, plausible block of the simulator.
    Locked([&] {
        EXPECT_GE(notes_.Count(WM_LINK_BLOCK, kBlockLive), 1);
        uint8_t block[kLiveBlockSize];
        std::memcpy(block, engine_->BlockSlot(kBlockLive).data(), sizeof block);
        const LiveFields f = DecodeLiveBlock(block);
        EXPECT_GT(f.vbat, 100);
        EXPECT_LT(f.vbat, 160);
        EXPECT_LE(f.batlevel, 100);
        EXPECT_LE(f.statecode, 3);
        EXPECT_EQ(f.boostcode, 1);
        EXPECT_EQ(f.dumpflag, 1);
    });

    // A settings read lands in the block store byte for byte; a write is accepted.
    Locked([&] {
        const auto read = BuildFrame(kTypeRead, kBlockBattery);
        engine_->QueueFrame(read.data(), static_cast<int>(read.size()));
        const auto write = BuildFrame(kTypeWrite, kBlockSolar, {45, 55, 1});
        engine_->QueueFrame(write.data(), static_cast<int>(write.size()));
    });
    ASSERT_TRUE(RunUntil([&] { return notes_.Count(WM_LINK_REPLY) == 1; }));
    Locked([&] {
        const SettingsBlocks factory = sim::FactorySettings();
        const auto slot = engine_->BlockSlot(kBlockBattery);
        EXPECT_TRUE(std::equal(slot.begin(), slot.end(), factory.Block(kBlockBattery)));
        EXPECT_EQ(notes_.Count(WM_LINK_REPLY, kTypeAccepted), 1);
    });

    // Answers sent byte by byte behind noise still arrive.
    sim_.Send("bytewise on");
    sim_.Send("garbage 4");
    ASSERT_TRUE(sim_.ReadLine(3s).has_value());
    ASSERT_TRUE(sim_.ReadLine(3s).has_value());
    int blocks = 0;
    Locked([&] { blocks = notes_.Count(WM_LINK_BLOCK, kBlockLive); });
    EXPECT_TRUE(RunUntil([&] { return notes_.Count(WM_LINK_BLOCK, kBlockLive) >= blocks + 5; }));
    sim_.Send("clear");
    ASSERT_TRUE(sim_.ReadLine(3s).has_value());

    // Told to stop answering, the simulator lets the link go down after 15 silent polls.
    sim_.Send("silent on");
    ASSERT_EQ(sim_.ReadLine(3s).value_or(""), "ok silent on");
    int pollsAtSilence = 0;
    Locked([&] { pollsAtSilence = polls_; });
    ASSERT_TRUE(RunUntil([&] { return notes_.Count(WM_LINK_LOST) == 1; }, 6s));
    EXPECT_GE(polls_ - pollsAtSilence, 15);
    EXPECT_LE(polls_ - pollsAtSilence, 17);
    EXPECT_EQ(owner_.failures.load(), 0);

    sim_.Send("silent off");
    ASSERT_TRUE(RunUntil([&] { return notes_.Count(WM_LINK_UP) == 2; }));

    // The simulator ends: the driver reports a port failure and the link goes down.
    sim_.Signal(SIGTERM);
    ASSERT_EQ(sim_.Wait(5s), std::optional<int>(0));
    ASSERT_TRUE(RunUntil([&] { return owner_.failures.load() == 1 && notes_.Count(WM_LINK_LOST) == 2; }));
    Locked([&] { EXPECT_FALSE(engine_->IsConnected()); });
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
}
