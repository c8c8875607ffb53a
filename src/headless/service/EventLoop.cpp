#include "headless/service/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ambrevo::service {

Result<std::unique_ptr<EventLoop>> EventLoop::Create() {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return Error{ErrorCode::Io, e, std::string("cannot start the event loop: ") + std::strerror(e),
                     "eventfd"};
    }
    return std::unique_ptr<EventLoop>(new EventLoop(fd));
}

EventLoop::~EventLoop() {
    close(wakeFd_);
}

long long EventLoop::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void EventLoop::Run() {
    // A Quit that came before Run still ends it; the flag is cleared on the way out so the loop can run
    // again.
    while (!quit_)
        RunOnce(-1);
    quit_ = false;
}

bool EventLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const long long deadline = NowMs() + limit.count();
    while (!done()) {
        const long long left = deadline - NowMs();
        if (left <= 0)
            return done();
        RunOnce(static_cast<int>(left));
    }
    return true;
}

void EventLoop::Quit() {
    quit_ = true;
    Signal();
}

void EventLoop::RunOnce(int maxWaitMs) {
    long long wait = maxWaitMs;
    for (const LoopTimers* t : timers_) {
        const long long due = t->NextDueMs();
        if (due < 0)
            continue;
        const long long untilDue = std::max(0LL, due - NowMs());
        if (wait < 0 || untilDue < wait)
            wait = untilDue;
    }
    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
    const std::vector<LoopFdWatch*> watched = watches_;
    for (const LoopFdWatch* w : watched)
        // A negative descriptor is skipped by poll: a watch with no events costs nothing.
        fds.push_back({w->events_ || w->hangUps_ ? w->fd_ : -1, w->events_, 0});
    if (poll(fds.data(), fds.size(), static_cast<int>(wait)) > 0) {
        if (fds[0].revents) {
            uint64_t count;
            while (read(wakeFd_, &count, sizeof count) > 0) {
            }
            RunWakeups();
        }
        for (size_t i = 0; i < watched.size(); ++i) {
            LoopFdWatch* w = watched[i];
            // An earlier handler may have destroyed this watch.
            if (!fds[i + 1].revents || std::find(watches_.begin(), watches_.end(), w) == watches_.end())
                continue;
            // A copy: the handler may destroy its own watch (a client that hung up).
            if (const auto handler = w->handler_)
                handler(fds[i + 1].revents);
        }
    }
    FireDueTimers();
}

void EventLoop::FireDueTimers() {
    const long long now = NowMs();
    // A handler may remove timer owners (itself included): only those still registered are asked.
    const std::vector<LoopTimers*> owners = timers_;
    for (LoopTimers* t : owners)
        if (std::find(timers_.begin(), timers_.end(), t) != timers_.end())
            t->FireDue(now);
}

void EventLoop::RunWakeups() {
    const std::vector<LoopWakeup*> wakeups = wakeups_;
    for (LoopWakeup* w : wakeups) {
        if (std::find(wakeups_.begin(), wakeups_.end(), w) == wakeups_.end())
            continue;
        // Cleared before the handler runs: a signal that comes during the run wakes the loop again.
        if (w->pending_.exchange(false) && w->handler_)
            w->handler_();
    }
}

void EventLoop::Signal() {
    const uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void EventLoop::Add(LoopFdWatch* watch) {
    watches_.push_back(watch);
}

void EventLoop::Remove(LoopFdWatch* watch) {
    watches_.erase(std::remove(watches_.begin(), watches_.end(), watch), watches_.end());
}

void EventLoop::Add(LoopTimers* timers) {
    timers_.push_back(timers);
}

void EventLoop::Remove(LoopTimers* timers) {
    timers_.erase(std::remove(timers_.begin(), timers_.end(), timers), timers_.end());
}

void EventLoop::Add(LoopWakeup* wakeup) {
    wakeups_.push_back(wakeup);
}

void EventLoop::Remove(LoopWakeup* wakeup) {
    wakeups_.erase(std::remove(wakeups_.begin(), wakeups_.end(), wakeup), wakeups_.end());
}

LoopTimers::LoopTimers(EventLoop& loop, std::function<void(int)> onTimer)
    : loop_(loop), onTimer_(std::move(onTimer)) {
    loop_.Add(this);
}

LoopTimers::~LoopTimers() {
    loop_.Remove(this);
}

void LoopTimers::SetTimer(int id, int periodMs) {
    // A period below 1 ms would be due on every round: the loop would spin.
    const int period = std::max(1, periodMs);
    timers_[id] = Timer{period, NowMs() + period};
}

void LoopTimers::KillTimer(int id) {
    timers_.erase(id);
}

int LoopTimers::Period(int id) const {
    const auto it = timers_.find(id);
    return it == timers_.end() ? -1 : it->second.periodMs;
}

long long LoopTimers::NextDueMs() const {
    long long next = -1;
    for (const auto& [id, t] : timers_)
        if (next < 0 || t.dueMs < next)
            next = t.dueMs;
    return next;
}

void LoopTimers::FireDue(long long nowMs) {
    std::vector<int> due;
    for (const auto& [id, t] : timers_)
        if (t.dueMs <= nowMs)
            due.push_back(id);
    // Earliest first, as the ticks would have come one by one.
    std::sort(due.begin(), due.end(), [&](int a, int b) { return timers_[a].dueMs < timers_[b].dueMs; });
    for (int id : due) {
        // An earlier handler may have killed or re-armed this one.
        auto it = timers_.find(id);
        if (it == timers_.end() || it->second.dueMs > nowMs)
            continue;
        // Ticks missed while the thread was busy are not made up, as with a window timer: the next
        // one falls a period after the last one that was due.
        it->second.dueMs += it->second.periodMs;
        if (it->second.dueMs <= nowMs)
            it->second.dueMs = nowMs + it->second.periodMs;
        if (onTimer_)
            onTimer_(id);
    }
}

LoopWakeup::LoopWakeup(EventLoop& loop, std::function<void()> handler)
    : loop_(loop), handler_(std::move(handler)) {
    loop_.Add(this);
}

LoopWakeup::~LoopWakeup() {
    loop_.Remove(this);
}

void LoopWakeup::Signal() {
    if (!pending_.exchange(true))
        loop_.Signal();
}

LoopFdWatch::LoopFdWatch(EventLoop& loop, int fd, short events, std::function<void(short)> handler)
    : loop_(loop), fd_(fd), events_(events), handler_(std::move(handler)) {
    loop_.Add(this);
}

LoopFdWatch::~LoopFdWatch() {
    loop_.Remove(this);
}

void LoopTasks::Post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    wakeup_.Signal();
}

void LoopTasks::Clear() {
    std::lock_guard lock(mutex_);
    posted_.clear();
}

void LoopTasks::RunPosted() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(posted_);
    }
    for (auto& t : tasks)
        t();
}

} // namespace ambrevo::service
