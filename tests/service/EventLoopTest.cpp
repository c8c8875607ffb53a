#include "headless/service/EventLoop.h"
#include "support/NoFreeDescriptors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ambrevo;
using namespace ambrevo::service;
using namespace std::chrono_literals;

TEST(EventLoop, TimersTickByPeriodAndCanBeReArmedOrKilledFromAHandler) {
    const std::unique_ptr<EventLoop> loopOwner = std::move(EventLoop::Create().value());
    EventLoop& loop = *loopOwner;
    std::vector<std::pair<int, long long>> ticks; // id, ms since start
    const long long t0 = EventLoop::NowMs();
    LoopTimers* self = nullptr;
    LoopTimers timers(loop, [&](int id) {
        ticks.emplace_back(id, EventLoop::NowMs() - t0);
        if (id == 2)
            self->KillTimer(2); // one-shot use, as the reconnect timer is used
        if (id == 1 && ticks.size() >= 4)
            self->SetTimer(1, 60); // re-armed with a new period from its own handler
    });
    self = &timers;
    timers.SetTimer(1, 20);
    timers.SetTimer(2, 50);
    ASSERT_TRUE(loop.RunUntil([&] { return ticks.size() >= 8; }, 5s));

    int twos = 0;
    int ones = 0;
    for (auto [id, at] : ticks) {
        twos += id == 2;
        // Never early: the n-th tick of the 20 ms timer comes n periods after it was armed at the
        // soonest (the first four, before it was re-armed).
        if (id == 1 && ++ones <= 4)
            EXPECT_GE(at, 20 * ones - 1) << "tick " << ones;
    }
    EXPECT_EQ(twos, 1);
    EXPECT_EQ(timers.Period(1), 60);
    EXPECT_FALSE(timers.IsActive(2));
}

TEST(EventLoop, SleepsWhileNothingIsDue) {
    const std::unique_ptr<EventLoop> loopOwner = std::move(EventLoop::Create().value());
    EventLoop& loop = *loopOwner;
    int ticks = 0;
    LoopTimers timers(loop, [&](int) { ++ticks; });
    timers.SetTimer(1, 100);
    // Every round either waits for the timer or handles it: a loop that does not sleep would make
    // thousands of rounds in this time.
    int rounds = 0;
    loop.RunUntil(
        [&] {
            ++rounds;
            return ticks >= 3;
        },
        5s);
    EXPECT_EQ(ticks, 3);
    EXPECT_LE(rounds, 8);

    // With no timer at all a round waits for its limit.
    timers.KillAll();
    const long long before = EventLoop::NowMs();
    loop.RunOnce(50);
    EXPECT_GE(EventLoop::NowMs() - before, 49);
}

TEST(EventLoop, WakeupsFromOtherThreadsRunOnTheLoopThread) {
    const std::unique_ptr<EventLoop> loopOwner = std::move(EventLoop::Create().value());
    EventLoop& loop = *loopOwner;
    const auto loopThread = std::this_thread::get_id();
    std::atomic<int> signalled{0};
    int runs = 0;
    bool onLoopThread = true;
    LoopWakeup wakeup(loop, [&] {
        ++runs;
        onLoopThread = onLoopThread && std::this_thread::get_id() == loopThread;
    });

    std::thread other([&] {
        for (int i = 0; i < 100; ++i) {
            wakeup.Signal();
            ++signalled;
        }
    });
    other.join();
    ASSERT_TRUE(loop.RunUntil([&] { return runs >= 1; }, 5s));
    loop.RunOnce(0);
    // Signals before the run are merged into it.
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(onLoopThread);

    // Quit from another thread ends Run().
    std::thread quitter([&] { loop.Quit(); });
    loop.Run();
    quitter.join();
}

// Out of file descriptors, no loop is made and the failure is an Io error, not an exception.
TEST(EventLoop, WithNoDescriptorLeftCreateFailsAsAnIoError) {
    Result<std::unique_ptr<EventLoop>> loop = std::unique_ptr<EventLoop>();
    {
        test::NoFreeDescriptors full;
        ASSERT_TRUE(full.Active());
        loop = EventLoop::Create();
    }
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().code, ErrorCode::Io);
    EXPECT_EQ(loop.error().systemCode, EMFILE);
    EXPECT_NE(loop.error().userText.find("cannot start the event loop"), std::string::npos);
    EXPECT_TRUE(EventLoop::Create()) << "a loop is made again once a descriptor is free";
}
