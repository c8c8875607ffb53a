/*
 * Runs posted jobs one at a time, in order, on its own thread: Post appends under the mutex and
 * wakes Run, which calls each job outside the lock, so Post never waits for a running job.
 */
#include "headless/service/JobThread.h"

namespace ambrevo::service {

JobThread::JobThread(size_t max) : max_(max), thread_([this] { Run(); }) {}

JobThread::~JobThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        jobs_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

bool JobThread::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stop_ || jobs_.size() >= max_)
            return false;
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
    return true;
}

void JobThread::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            // Stopping wins over waiting jobs; the destructor has cleared them already.
            if (stop_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace ambrevo::service
