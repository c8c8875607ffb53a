/*
 * Holds the process's one sink in an atomic pointer. Log loads it with acquire ordering to match
 * SetLogSink's release store. LogError flattens an Error into one line before passing it to Log.
 */
#include "core/common/Log.h"

#include "core/common/Result.h"

#include <atomic>
#include <string>

namespace ambrevo {

namespace {
std::atomic<LogSink*> g_sink{nullptr};
} // namespace

void SetLogSink(LogSink* sink) {
    g_sink.store(sink, std::memory_order_release);
}

void Log(std::string_view category, LogLevel level, std::string_view message) {
    if (LogSink* sink = g_sink.load(std::memory_order_acquire))
        sink->Write(category, level, message);
}

bool LogEnabled() {
    return g_sink.load(std::memory_order_relaxed) != nullptr;
}

void LogError(std::string_view category, LogLevel level, const Error& error) {
    if (!LogEnabled())
        return;
    std::string line = error.userText;
    if (!error.detail.empty())
        line += (line.empty() ? "" : " (") + error.detail + (line.empty() ? "" : ")");
    if (error.systemCode != 0)
        line += " [code " + std::to_string(error.systemCode) + "]";
    Log(category, level, line);
}

} // namespace ambrevo
