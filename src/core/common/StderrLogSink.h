#pragma once
// The log of the headless tools: one line per entry on standard error,
// filtered by the same rules as the desktop program's Qt categories.
#include "core/common/Log.h"
#include "core/common/LogRules.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace ambrevo {

class StderrLogSink final : public LogSink {
public:
    explicit StderrLogSink(LogRules rules = LogRules::FromEnvironment(), std::FILE* out = stderr)
        : rules_(std::move(rules)), out_(out) {}

    void Write(std::string_view category, LogLevel level, std::string_view message) override;

private:
    LogRules rules_;
    std::FILE* out_;
    std::mutex mutex_;
};

} // namespace ambrevo
