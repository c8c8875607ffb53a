#pragma once
#include "core/link/LinkEvents.h"
#include "core/monitor/LiveUpdate.h"
#include "core/reading/ReadingSubscribers.h"
#include "headless/service/ControllerRequests.h"
#include "headless/service/EventLoop.h"
#include "headless/service/HeadlessLink.h"
#include "core/store/ClockStep.h"
#include "core/store/SampleRecorder.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ambrevo {
class PortResolver;
class SampleStore;
} // namespace ambrevo

namespace ambrevo::service {

struct LoggerStats {
    uint64_t rowsStored = 0; // rows written since start (a second already in the file is not)
    size_t held = 0;         // samples waiting for the store
    size_t dropped = 0;      // held samples given up (the oldest, beyond two hours)
    bool linkUp = false;
    int reconnects = 0; // times the link came back after it was lost
    int clockSteps = 0; // steps of the wall clock seen since start
};

// The desktop program's polling and storing without its window: the same link engine on the same port
// settings, the live update's rule for which block becomes a sample (one a second, only from a block
// received whole) and the same recorder that keeps samples across a locked, full or replaced file.
// Every sample is written as soon as it comes, so each row is committed within about a second.
//
// Runs on the loop's thread; the loop must outlive it.
class Logger final : private LinkEvents {
public:
    static constexpr int kFlushPeriodMs = 1000;

    using Clock = std::function<int64_t()>; // whole seconds since 1970

    // monotonic: milliseconds of a clock that never steps, to tell a step of `clock` by.
    Logger(EventLoop& loop, const PortResolver& resolver, SampleStore& store, Clock clock,
           Clock monotonic = MonotonicMs);
    ~Logger() override;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Opens the store (a failure is retried once a minute, as in the desktop program; the reason is
    // returned for the user) and starts polling the port, which is tried once a second until it opens.
    Status OpenStore();
    Status Start(int portNumber);

    // For the way out, once the loop has stopped running (nothing new comes): answers the waiting
    // control requests, then writes what is held, trying again while the store refuses it for at
    // most waitMs (another program holding the file for a moment must not cost the last samples).
    // Returns how many samples are still held.
    size_t Finish(int waitMs);

    LoggerStats Stats() const;
    // The status line: rows stored, link state, reconnects, clock steps.
    std::string StatusLine() const;
    ControllerRequests& Requests() { return requests_; }

    // The outputs. A subscriber is told, on the loop's thread, of each reading that became a sample
    // (with the run's energy counters and the instant its answer came in) after the recorder has taken
    // it, and of every settings read on the link. It must unsubscribe before it is destroyed.
    void Subscribe(ReadingSubscriber& s) { subscribers_.Subscribe(s); }
    void Unsubscribe(ReadingSubscriber& s) { subscribers_.Unsubscribe(s); }
    const HeadlessLink& Link() const { return link_; }

private:
    void OnBlock(int blockType, int payloadLength) override;
    void OnReply(int type, int sub) override { requests_.OnReply(type, sub); }
    void OnLinkUp() override;
    void OnLinkLost() override {}
    void OnPortFailure(const Error&) override {}
    void FlushStore();
    void WatchClock();

    SampleStore& store_;
    Clock clock_;
    Clock monotonic_;
    ClockStepWatch clockWatch_;
    SampleRecorder recorder_;
    // The recorder is the first subscriber: a reading is in the store's hands before anyone publishes it.
    class Recording final : public ReadingSubscriber {
    public:
        explicit Recording(Logger& logger) : logger_(logger) {}
        void OnReading(const Reading& r) override;
        bool WantsPromptAnswers() const override { return false; } // a row a second can wait for the poll
    private:
        Logger& logger_;
    };

    LiveUpdate liveUpdate_;
    ReadingSubscribers subscribers_;
    Recording recording_{*this};
    bool everUp_ = false;
    int reconnects_ = 0;
    LoopTimers timers_;
    HeadlessLink link_;
    ControllerRequests requests_;
};

} // namespace ambrevo::service
