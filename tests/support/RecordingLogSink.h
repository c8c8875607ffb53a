#pragma once
#include "core/common/Log.h"

#include <mutex>
#include <string>
#include <vector>

namespace ambrevo::test {

// Keeps every log line while it lives, installed as the process's sink.
class RecordingLogSink final : public LogSink {
public:
    struct Line {
        std::string category;
        LogLevel level;
        std::string message;
    };

    RecordingLogSink() { SetLogSink(this); }
    ~RecordingLogSink() override { SetLogSink(nullptr); }
    RecordingLogSink(const RecordingLogSink&) = delete;
    RecordingLogSink& operator=(const RecordingLogSink&) = delete;

    void Write(std::string_view category, LogLevel level, std::string_view message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({std::string(category), level, std::string(message)});
    }

    std::vector<Line> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

} // namespace ambrevo::test
