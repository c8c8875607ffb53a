#pragma once
#include "core/common/LiveSample.h"
#include "core/common/Result.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace ambrevo {

class SampleStore;

// What the user is told about storing.
struct StoreStatus {
    enum class State { Saving, Indexing, NotSaving };
    State state = State::Saving;
    std::string reason; // the SQLite text, for NotSaving
    bool operator==(const StoreStatus&) const = default;
};

// The status pane's text: empty while saving.
std::string StoreStatusText(const StoreStatus& status);

// Keeps every sample until the store has taken it. Samples are held in memory
// (oldest first) while the file is locked, full, read-only, not open or being
// indexed, and written in order, many in one transaction, as soon as it takes
// writes again. A sample whose second is already in the file is let go
// unwritten, whatever the clock did to bring it there. It reopens the store once a minute while it is closed, and at
// once when the file at the path was deleted or replaced. All calls come from
// one thread; `now` is whole seconds since 1970.
class SampleRecorder {
public:
    static constexpr size_t kHeldLimit = 7200;   // two hours at one sample a second
    static constexpr size_t kRowsPerFlush = 600; // keeps one catching-up flush short
    static constexpr int64_t kReopenSeconds = 60;
    static constexpr int64_t kReportAfterSeconds = 10; // failures shorter than this are not shown
    // The last samples written, offered again when the log beside the file was
    // removed under the store: until a checkpoint they were only in that log.
    static constexpr size_t kRecentKept = 1800;

    explicit SampleRecorder(SampleStore& store) : store_(store) {}

    // The first open. On failure the next try comes a minute later.
    ambrevo::Status Open(int64_t now);

    // Holds one sample; beyond kHeldLimit the oldest one is dropped.
    void Add(const LiveSample& sample);
    // Writes what is held, if the store takes it; reopens when due.
    void Flush(int64_t now);

    // As of the last Flush.
    StoreStatus Status() const;
    size_t Held() const { return held_.size(); }
    size_t Dropped() const { return dropped_; }
    // Samples written, and samples let go because their second was in the file.
    uint64_t Stored() const { return stored_; }
    uint64_t Skipped() const { return skipped_; }
    // Whether Flush has work even when no sample comes: something held, a
    // reopen due, a failure or an index build to follow.
    bool NeedsFlush() const;

private:
    ambrevo::Status TryOpen(int64_t now);
    void Failed(int64_t now, const Error& error);
    void WriteHeld(int64_t now);

    SampleStore& store_;
    std::deque<LiveSample> held_;
    std::deque<LiveSample> recent_; // written, newest last
    size_t dropped_ = 0;
    uint64_t stored_ = 0;
    uint64_t skipped_ = 0;
    bool skipping_ = false; // the last write let a second go: logged once per spell

    int64_t nextOpen_ = 0;
    int64_t lastMoveCheck_ = -1;
    bool failing_ = false;
    int64_t failingSince_ = 0;
    int64_t lastFlush_ = 0;
    std::string reason_;
};

} // namespace ambrevo
