#pragma once
// Jobs that may wait (a controller request through the logger, a query of data.db) run one at a time
// on a thread of their own, never on the loop. At most `max` wait: a full queue refuses, and the
// caller says so (busy) rather than letting a flood of requests pile up.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ambrevo::service {

class JobThread {
public:
    explicit JobThread(size_t max);
    // Drops what waits, lets the job in progress end, and joins: an owner going away has its jobs
    // give up first (a LoopController's stop check, say).
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Any thread. False when `max` wait already or the thread is stopping.
    bool Post(std::function<void()> job);

private:
    void Run();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    size_t max_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace ambrevo::service
