#include "core/store/SampleRecorder.h"

#include "core/store/SampleStore.h"

#include "core/common/Log.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace ambrevo {

std::string StoreStatusText(const StoreStatus& status) {
    switch (status.state) {
    case StoreStatus::State::Indexing:
        return "Indexing the sample history...";
    case StoreStatus::State::NotSaving:
        return "Not saving: " + status.reason;
    default:
        return {};
    }
}

ambrevo::Status SampleRecorder::Open(int64_t now) {
    lastFlush_ = now;
    return TryOpen(now);
}

ambrevo::Status SampleRecorder::TryOpen(int64_t now) {
    nextOpen_ = now + kReopenSeconds;
    ambrevo::Status opened = store_.OpenSampleDb();
    if (!opened)
        Failed(now, opened.error());
    return opened;
}

void SampleRecorder::Add(const LiveSample& sample) {
    held_.push_back(sample);
    if (held_.size() > kHeldLimit) {
        // Once per hour of loss, not per second: the status pane already says it is not saving.
        if (dropped_ % 3600 == 0)
            Log(logcat::kStore, LogLevel::Warning,
                "the store has taken nothing for " + std::to_string(kHeldLimit) +
                    " s; the oldest held samples are dropped (" + std::to_string(dropped_ + 1) + " so far)");
        held_.pop_front();
        ++dropped_;
    }
}

void SampleRecorder::Flush(int64_t now) {
    lastFlush_ = now;
    if (!store_.IsOpen()) {
        // A clock set back must not put the next try off by as much.
        const bool due = now >= nextOpen_ || now < nextOpen_ - kReopenSeconds;
        if (!due || !TryOpen(now).ok())
            return;
    }
    if (now != lastMoveCheck_) {
        lastMoveCheck_ = now;
        // Deleted or replaced: everything written from now on would be lost
        // with the old file, so the file at the path is opened instead.
        if (store_.FileMoved()) {
            const bool logLost = store_.SideFilesReplaced();
            store_.Close();
            if (logLost) {
                // The file itself is the same history: the seconds it lacks now
                // are written again (the look-up skips those it kept).
                Log(logcat::kStore, LogLevel::Warning,
                    "the log beside " + store_.Path() + " was removed or replaced by another program; opening " +
                        "the file again and writing the last " + std::to_string(recent_.size()) +
                        " samples again where they are missing");
                held_.insert(held_.begin(), recent_.begin(), recent_.end());
            } else {
                Log(logcat::kStore, LogLevel::Info, store_.Path() + " was deleted or replaced; opening it again");
            }
            recent_.clear();
            if (!TryOpen(now).ok())
                return;
        }
    }
    if (const ambrevo::Status setup = store_.Setup(); !setup) {
        if (!store_.IndexBuilding())
            Failed(now, setup.error());
        return;
    }
    WriteHeld(now);
}

void SampleRecorder::WriteHeld(int64_t now) {
    if (held_.empty())
        return;
    const size_t taken = std::min(held_.size(), kRowsPerFlush);
    const std::vector<LiveSample> batch(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(taken));
    // The store looks every second up in the file: which seconds are there is
    // not known here (a clock set back, rows written ahead of the clock by
    // another program, a file replaced).
    const Result<size_t> written = store_.InsertSamples(batch);
    if (!written) {
        Failed(now, written.error());
        if (store_.FileMoved()) {
            if (store_.SideFilesReplaced())
                held_.insert(held_.begin(), recent_.begin(), recent_.end());
            recent_.clear();
            store_.Close();
            nextOpen_ = now;
        } else if ((written.error().systemCode & 0xFF) == SQLITE_READONLY) {
            // A connection made while the file was read-only stays so; a new
            // one sees a file that has become writable.
            store_.Close();
            nextOpen_ = now + kReopenSeconds;
        }
        return;
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(taken));
    recent_.insert(recent_.end(), batch.begin(), batch.end());
    while (recent_.size() > kRecentKept)
        recent_.pop_front();
    stored_ += written.value();
    const size_t skipped = taken - written.value();
    skipped_ += skipped;
    if (skipped && !skipping_)
        Log(logcat::kStore, LogLevel::Info,
            std::to_string(skipped) + " of the seconds to store are already in " + store_.Path() +
                " and are not stored again (a restart within a stored second, or a clock behind the stored history)");
    skipping_ = skipped != 0;
    if (failing_)
        Log(logcat::kStore, LogLevel::Info,
            "storing again after " + std::to_string(now - failingSince_) + " s; " +
                std::to_string(held_.size()) + " samples still held");
    failing_ = false;
    reason_.clear();
}

void SampleRecorder::Failed(int64_t now, const Error& error) {
    if (!failing_) {
        failing_ = true;
        failingSince_ = now;
        // Once per spell of failures: the samples are held meanwhile, and the
        // status pane shows the reason only after a while.
        LogError(logcat::kStore, LogLevel::Warning, error);
    }
    reason_ = error.userText;
}

StoreStatus SampleRecorder::Status() const {
    if (store_.IsOpen() && store_.IndexBuilding())
        return {StoreStatus::State::Indexing, {}};
    if (failing_ && lastFlush_ - failingSince_ > kReportAfterSeconds)
        return {StoreStatus::State::NotSaving, reason_};
    return {};
}

bool SampleRecorder::NeedsFlush() const {
    return !held_.empty() || failing_ || !store_.IsOpen() || !store_.SetupDone();
}

} // namespace ambrevo
