#pragma once
#include "core/common/Result.h"
#include "core/common/TimerService.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ambrevo::service {

class LoopTimers;
class LoopWakeup;
class LoopFdWatch;

// A single-threaded event loop for programs without a window system: it sleeps in poll() until the
// earliest timer of its LoopTimers falls due or another thread signals one of its LoopWakeups, then runs
// what is due on its own thread. Nothing ticks while nothing is due, so an idle program sleeps.
// Everything but LoopWakeup::Signal and Quit belongs to the loop's thread.
class EventLoop {
public:
    // A loop, or Io when the system gives no wake-up descriptor (out of file descriptors).
    static Result<std::unique_ptr<EventLoop>> Create();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Runs until Quit() (one called before Run counts).
    void Run();
    // Runs until done() holds (asked after every round) or the time limit passes; returns done().
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // One round: waits at most maxWaitMs (0: does not wait) for a timer or a wake-up, then handles
    // whatever is due.
    void RunOnce(int maxWaitMs);
    // Any thread: Run() returns after the round in progress.
    void Quit();

    // Milliseconds on the steady clock, the clock of every timer of this loop.
    static long long NowMs();

private:
    friend class LoopTimers;
    friend class LoopWakeup;
    friend class LoopFdWatch;

    explicit EventLoop(int wakeFd) : wakeFd_(wakeFd) {}

    void Add(LoopTimers* timers);
    void Remove(LoopTimers* timers);
    void Add(LoopWakeup* wakeup);
    void Remove(LoopWakeup* wakeup);
    void Add(LoopFdWatch* watch);
    void Remove(LoopFdWatch* watch);
    void Signal();
    void FireDueTimers();
    void RunWakeups();

    int wakeFd_ = -1; // eventfd: a LoopWakeup was signalled or Quit was called
    std::atomic<bool> quit_{false};
    std::vector<LoopTimers*> timers_;
    std::vector<LoopWakeup*> wakeups_;
    std::vector<LoopFdWatch*> watches_;
};

// Timers by id on an event loop, for one owner (each owner has its own ids): periodic, re-armed with
// the new period by SetTimer, like the window timers the link engine was written for. Calls onTimer(id)
// on the loop's thread. Lives on the loop's thread, must not outlive the loop and must not be destroyed
// by its own handler.
class LoopTimers : public TimerService {
public:
    LoopTimers(EventLoop& loop, std::function<void(int id)> onTimer);
    ~LoopTimers() override;
    LoopTimers(const LoopTimers&) = delete;
    LoopTimers& operator=(const LoopTimers&) = delete;

    void SetTimer(int id, int periodMs) override;
    void KillTimer(int id) override;
    long long NowMs() const override { return EventLoop::NowMs(); }
    void KillAll() { timers_.clear(); }
    bool IsActive(int id) const { return timers_.count(id) != 0; }
    // The period of a running timer, -1 when it is not running.
    int Period(int id) const;

private:
    friend class EventLoop;
    struct Timer {
        int periodMs;
        long long dueMs;
    };
    // The earliest due time, or -1 with no timer running.
    long long NextDueMs() const;
    void FireDue(long long nowMs);

    EventLoop& loop_;
    std::function<void(int)> onTimer_;
    std::map<int, Timer> timers_;
};

// Lets another thread wake an event loop to run a handler on the loop's thread. Signals that come
// before the handler has run are merged into one run; a signal during the run brings another. Built and
// destroyed on the loop's thread, after any thread that signals it has stopped doing so.
class LoopWakeup {
public:
    LoopWakeup(EventLoop& loop, std::function<void()> handler);
    ~LoopWakeup();
    LoopWakeup(const LoopWakeup&) = delete;
    LoopWakeup& operator=(const LoopWakeup&) = delete;

    // Any thread.
    void Signal();

private:
    friend class EventLoop;
    EventLoop& loop_;
    std::function<void()> handler_;
    std::atomic<bool> pending_{false};
};

// Tasks that any thread hands to the loop's thread, run there in the order given (what an output's
// worker needs to start a request on the link). Built and destroyed on the loop's thread.
class LoopTasks {
public:
    explicit LoopTasks(EventLoop& loop) : wakeup_(loop, [this] { RunPosted(); }) {}
    LoopTasks(const LoopTasks&) = delete;
    LoopTasks& operator=(const LoopTasks&) = delete;

    // Any thread.
    void Post(std::function<void()> task);
    // Any thread: drops what has not run yet (a stopping owner's requests are not started any more).
    void Clear();

private:
    void RunPosted();
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    LoopWakeup wakeup_;
};

// Calls a handler on the loop's thread when a file descriptor is ready (poll events: POLLIN, POLLOUT;
// the handler gets the returned events, POLLHUP and POLLERR included). For sockets the loop serves
// beside the link: the descriptor should be non-blocking so that a handler never waits. Does not own
// the descriptor. Built and destroyed on the loop's thread, possibly from within its own handler.
class LoopFdWatch {
public:
    LoopFdWatch(EventLoop& loop, int fd, short events, std::function<void(short revents)> handler);
    ~LoopFdWatch();
    LoopFdWatch(const LoopFdWatch&) = delete;
    LoopFdWatch& operator=(const LoopFdWatch&) = delete;

    // 0: the descriptor is not watched until events are set again - unless hang-ups are watched.
    void SetEvents(short events) { events_ = events; }
    // On: with no events set, the descriptor stays watched for what poll reports unasked (POLLHUP,
    // POLLERR, POLLNVAL), so a line whose input is collected at set times still tells of a hang-up.
    void SetHangUpsWatched(bool on) { hangUps_ = on; }
    int Fd() const { return fd_; }

private:
    friend class EventLoop;
    EventLoop& loop_;
    int fd_;
    short events_;
    bool hangUps_ = false;
    std::function<void(short)> handler_;
};

} // namespace ambrevo::service
