#include "headless/service/Logger.h"

#include "core/common/Log.h"

#include "core/store/SampleStore.h"

#include <chrono>
#include <thread>

namespace ambrevo::service {

namespace {
constexpr int kTimerFlush = 1;
// Between two tries to write the held samples on the way out: long enough not to spin on a locked
// file, short enough that the wait ends soon after the lock is let go.
constexpr int kExitRetryMs = 100;
} // namespace

Logger::Logger(EventLoop& loop, const PortResolver& resolver, SampleStore& store, Clock clock, Clock monotonic)
    : store_(store), clock_(std::move(clock)), monotonic_(std::move(monotonic)), recorder_(store), timers_(loop, [this](int) { FlushStore(); }),
      link_(loop, resolver, *this), requests_(loop, link_) {
    // A row a second has no use for an answer the moment it comes: the logger alone collects the
    // answers at the next poll and is woken once per poll instead of twice. Whoever wants the live
    // values as they come - a publisher, a caller on the control socket - makes them prompt again.
    link_.CollectAnswersWhenIdle([this] { return !subscribers_.AnyWantsPromptAnswers() && requests_.Waiting() == 0; });
    subscribers_.Subscribe(recording_);
    requests_.SetSettingsListener([this](const SettingsBlocks& blocks) { subscribers_.PublishSettings(blocks); });
}

Logger::~Logger() = default;

Status Logger::OpenStore() {
    const Status opened = recorder_.Open(clock_());
    FlushStore();
    if (opened)
        return {};
    return RequestError(ErrorCode::Database, "cannot open " + store_.Path() + ": " + opened.error().userText);
}

Status Logger::Start(int portNumber) {
    return link_.Start(portNumber);
}

void Logger::OnBlock(int blockType, int payloadLength) {
    (void)payloadLength;
    if (blockType == kBlockLive) {
        // Taken first: the engine hands the block over as soon as the answer's last byte is read, and
        // storing it below takes time of its own that is part of what a subscriber waits for.
        const int64_t answeredMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
        // The desktop program's rule: a live block the latest answer filled only in part mixes new and
        // old bytes and never becomes a row.
        const bool whole = link_.Engine().ReceivedLength(kBlockLive) >= kLiveBlockSize;
        WatchClock();
        const auto slot = link_.BlockSlot(kBlockLive);
        const LiveUpdateResult r =
            liveUpdate_.Apply(slot.first<kLiveBlockSize>(), clock_(), whole, /*dialogVisible=*/false, answeredMs);
        if (r.sample)
            subscribers_.Publish(r.reading);
    }
    requests_.OnBlock(blockType);
}

void Logger::Recording::OnReading(const Reading& r) {
    logger_.recorder_.Add(SampleOf(r));
    logger_.FlushStore();
}

void Logger::OnLinkUp() {
    if (everUp_)
        ++reconnects_;
    everUp_ = true;
}

void Logger::WatchClock() {
    if (const auto step = clockWatch_.Look(clock_(), monotonic_()))
        Log(logcat::kStore, LogLevel::Warning,
            "the wall clock was " + ClockStepText(*step) +
                "; seconds already in the history are not stored again");
}

void Logger::FlushStore() {
    WatchClock();
    recorder_.Flush(clock_());
    // The timer runs only while there is work without a sample coming (held rows, a reopen, an index
    // build); an idle logger wakes for nothing but the polls.
    if (!recorder_.NeedsFlush())
        timers_.KillTimer(kTimerFlush);
    else if (!timers_.IsActive(kTimerFlush))
        timers_.SetTimer(kTimerFlush, kFlushPeriodMs);
}

size_t Logger::Finish(int waitMs) {
    requests_.CancelAll();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        recorder_.Flush(clock_());
        // A file that is not open (no folder, no access) will not open within the wait: only a file
        // held by another connection is worth waiting for.
        if (recorder_.Held() == 0 || !store_.IsOpen() || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kExitRetryMs));
    }
    timers_.KillAll();
    return recorder_.Held();
}

LoggerStats Logger::Stats() const {
    LoggerStats s;
    s.held = recorder_.Held();
    s.dropped = recorder_.Dropped();
    s.rowsStored = recorder_.Stored();
    s.linkUp = link_.IsConnected();
    s.reconnects = reconnects_;
    s.clockSteps = clockWatch_.Steps();
    return s;
}

std::string Logger::StatusLine() const {
    const LoggerStats s = Stats();
    std::string line = std::to_string(s.rowsStored) + " rows stored, link " + (s.linkUp ? "up" : "down") +
                       ", " + std::to_string(s.reconnects) + " reconnects";
    if (s.held)
        line += ", " + std::to_string(s.held) + " held";
    if (s.dropped)
        line += ", " + std::to_string(s.dropped) + " dropped";
    if (s.clockSteps)
        line += ", " + std::to_string(s.clockSteps) + (s.clockSteps == 1 ? " clock step" : " clock steps");
    const std::string store = StoreStatusText(recorder_.Status());
    if (!store.empty())
        line += ", " + store;
    return line;
}

} // namespace ambrevo::service
