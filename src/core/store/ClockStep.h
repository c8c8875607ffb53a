#pragma once
// Steps of the wall clock: a box without a battery-backed clock boots with a
// wrong time and jumps when NTP synchronises, and clocks are set by hand. The
// history is stamped with the wall clock, so a step decides which seconds are
// stored (and which are already in the file); the user is told about each one.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ambrevo {

// Compares the wall clock with a monotonic clock at each look: their
// difference moves only when the wall clock is stepped. Slewing (NTP's slow
// adjustment) and the wall clock's whole-second resolution stay below the
// threshold.
class ClockStepWatch {
public:
    static constexpr int64_t kThresholdMs = 3000; // "more than a few seconds"

    // wallSeconds: whole seconds since 1970; monotonicMs: any monotonic
    // milliseconds. Returns the step in milliseconds (positive: forward) when
    // the wall clock moved by more than the threshold against the monotonic
    // one since the last look.
    std::optional<int64_t> Look(int64_t wallSeconds, int64_t monotonicMs);
    int Steps() const { return steps_; }

private:
    bool started_ = false;
    int64_t offsetMs_ = 0; // wall - monotonic at the last look
    int steps_ = 0;
};

// "set back by 1 min 0 s", "moved forward by 2 h 5 min".
std::string ClockStepText(int64_t stepMs);

// The process's monotonic clock, milliseconds.
inline int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace ambrevo
