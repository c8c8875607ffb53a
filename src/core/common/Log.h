#pragma once
// Failures that nobody sees in a window still leave a line in the log. The
// core writes through one process-wide sink that each program's main installs
// (the desktop program forwards to Qt's logging categories, so QT_LOGGING_RULES
// enables them; the headless tools print to standard error). Before a sink is
// installed, and in tests that install none, log lines go nowhere.
#include <string_view>

// One category per subsystem of every layer, named like Qt's: "ambrevo.<subsystem>".
// Every log line names one of these, so QT_LOGGING_RULES reaches all of them.
namespace ambrevo::logcat {

// the window-free core and the desktop program
inline constexpr std::string_view kLink = "ambrevo.link";
inline constexpr std::string_view kStore = "ambrevo.store";
inline constexpr std::string_view kMonitor = "ambrevo.monitor";
inline constexpr std::string_view kParams = "ambrevo.params";
inline constexpr std::string_view kChart = "ambrevo.chart";
inline constexpr std::string_view kReport = "ambrevo.report";
inline constexpr std::string_view kSim = "ambrevo.sim";
inline constexpr std::string_view kXls = "ambrevo.xls";
inline constexpr std::string_view kCli = "ambrevo.cli";
// the headless side
inline constexpr std::string_view kService = "ambrevo.service"; // the logger service and its control socket
inline constexpr std::string_view kMqtt = "ambrevo.mqtt";       // MQTT publishing and settings
inline constexpr std::string_view kVm = "ambrevo.vm";           // forwarding to VictoriaMetrics

// All of them, for a sink that maps each to a category of its own.
inline constexpr std::string_view kAll[] = {kLink, kStore, kMonitor, kParams,  kChart, kReport,
                                            kSim,  kXls,   kCli,     kService, kMqtt,  kVm};

} // namespace ambrevo::logcat

namespace ambrevo {

enum class LogLevel { Debug, Info, Warning, Critical };

class LogSink {
public:
    virtual ~LogSink() = default;
    // Called from any thread; the sink serialises its own output.
    virtual void Write(std::string_view category, LogLevel level, std::string_view message) = 0;
};

// Installs the process's sink (null: drop every line). The sink must outlive
// every later Log call; main installs it before it builds anything.
void SetLogSink(LogSink* sink);
void Log(std::string_view category, LogLevel level, std::string_view message);
// Whether a sink is installed: a caller on a busy path asks this before it builds a message.
bool LogEnabled();

struct Error;
// A failure the caller handles without showing it: its user text and, after
// it, the detail (the failed step, the path, the system's words).
void LogError(std::string_view category, LogLevel level, const Error& error);

} // namespace ambrevo
