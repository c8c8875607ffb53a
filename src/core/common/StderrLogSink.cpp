#include "core/common/StderrLogSink.h"

namespace ambrevo {

namespace {

const char* LevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Info:
        return "info";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Critical:
        return "critical";
    }
    return "";
}

} // namespace

void StderrLogSink::Write(std::string_view category, LogLevel level, std::string_view message) {
    if (!rules_.Enabled(category, level))
        return;
    // One write per line under the lock: lines of two threads never interleave.
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(out_, "%.*s: %s: %.*s\n", int(category.size()), category.data(), LevelName(level),
                 int(message.size()), message.data());
    std::fflush(out_);
}

} // namespace ambrevo
