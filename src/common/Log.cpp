/*
 * Holds one process-wide log sink as an atomic pointer it does not own. Log drops every message
 * until SetLogSink installs a sink.
 */
#include "common/Log.h"

#include <atomic>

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

} // namespace ambrevo
