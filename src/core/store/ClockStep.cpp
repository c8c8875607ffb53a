#include "core/store/ClockStep.h"

#include <cstdlib>

namespace ambrevo {

std::optional<int64_t> ClockStepWatch::Look(int64_t wallSeconds, int64_t monotonicMs) {
    const int64_t offset = wallSeconds * 1000 - monotonicMs;
    if (!started_) {
        started_ = true;
        offsetMs_ = offset;
        return std::nullopt;
    }
    const int64_t moved = offset - offsetMs_;
    // The offset follows every look, so slow drift never adds up to a step;
    // a whole-second wall clock makes it jitter by up to a second.
    offsetMs_ = offset;
    if (std::llabs(moved) <= kThresholdMs)
        return std::nullopt;
    ++steps_;
    return moved;
}

std::string ClockStepText(int64_t stepMs) {
    const int64_t s = (std::llabs(stepMs) + 500) / 1000;
    std::string size;
    if (s >= 86400)
        size = std::to_string(s / 86400) + " d " + std::to_string(s % 86400 / 3600) + " h";
    else if (s >= 3600)
        size = std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
    else if (s >= 60)
        size = std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    else
        size = std::to_string(s) + " s";
    return (stepMs < 0 ? "set back by " : "moved forward by ") + size;
}

} // namespace ambrevo
