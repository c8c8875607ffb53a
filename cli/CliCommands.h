#pragma once
// ambrevo-cli: the program's work that needs no window, one subcommand each.
// Subcommands live in one table (name, one-line summary, handler); adding one
// is adding a row.
#include "core/alerts/AlertRules.h"
#include "core/common/Result.h"
#include "core/link/PortCatalog.h"
#include "core/link/PortResolver.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ambrevo::cli {

// Exit codes (listed by --help and in the README).
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // anything not below (a file that cannot be written, a fault of the tool)
constexpr int kExitUsage = 2;    // the command line or a value was not understood or is out of range
constexpr int kExitNoAnswer = 3; // the controller did not answer in time
constexpr int kExitRefused = 4;  // the controller refused (setting conflict)
constexpr int kExitMismatch = 5; // the settings read back differ from what was written
constexpr int kExitPort = 6;     // the port is missing, busy (held by another program) or not permitted
constexpr int kExitDatabase = 7; // the database could not be opened or read

using Args = std::vector<std::string>;

struct Subcommand {
    const char* name;
    const char* summary;
    const char* usage; // full help text of the subcommand
    int (*run)(const Args& args, std::ostream& out, std::ostream& err);
};

const std::vector<Subcommand>& Subcommands();

// The whole tool: args without the program name.
int RunCli(const Args& args, std::ostream& out, std::ostream& err);

// The exit code for a failure of the core; the one place where the two meet.
int ExitCodeFor(const Error& error);
// A command line the subcommand cannot take: its parser's failure, shown with the usage hint.
inline Error UsageError(std::string text) {
    return Error{ErrorCode::BadInput, 0, std::move(text), {}};
}
inline Error DatabaseError(std::string text) {
    return Error{ErrorCode::Database, 0, std::move(text), {}};
}
// A --db path that names a folder, as the user's mistake it is (SQLite would say "disk I/O error"
// or "unable to open database file"); nothing when it names anything else.
std::optional<Error> FolderAsDatabase(const std::string& path);
// A device path given as --port, under any number: it is opened as it is and named as it was given.
class DevicePathResolver final : public PortResolver {
public:
    explicit DevicePathResolver(std::string path) : path_(std::move(path)) {}
    std::optional<std::string> DevicePath(int) const override { return path_; }
    std::string PortName(int) const override { return path_; }

private:
    std::string path_;
};

// A port that did not open, as one line in the command line's words: what is wrong, the port as the
// user named it (with the device a COM name stands for), the system's reason and, for a refused
// permission, the group to join. `named` false leaves the port's name out (a line that names it already).
std::string PortFailureLine(const std::string& port, const std::optional<std::string>& device, const Error& e,
                            bool named = true);

// A message written for a box, which may span several lines, as one line of standard error.
std::string OneLine(std::string text);
// Writes "ambrevo-cli <command>: <what went wrong>" as one line and returns its exit code.
int ReportError(const char* command, const Error& error, std::ostream& err);

// The alert rules' options, shared by `alerts replay` and `log`: the user's voltages over the
// controller's, and the rules' times. args[i] is taken (with its value) when it is one: true; an
// option of another kind: false; a bad value: the error.
struct AlertRuleOptions {
    AlertOverrides overrides;
    AlertSettings settings;
};
Result<bool> ParseAlertRuleOption(const Args& args, size_t& i, AlertRuleOptions& options);
extern const char* const kAlertRuleOptionsUsage;

// Handlers.
int RunAlerts(const Args& args, std::ostream& out, std::ostream& err);
extern const char* const kAlertsUsage;
int RunReport(const Args& args, std::ostream& out, std::ostream& err);
extern const char* const kReportUsage;
int RunPorts(const Args& args, std::ostream& out, std::ostream& err);
// The port list as `ports` prints it (a JSON array with --json).
std::string PortsText(const std::vector<PortEntry>& ports, bool json);
extern const char* const kPortsUsage;
int RunStatus(const Args& args, std::ostream& out, std::ostream& err);
extern const char* const kStatusUsage;
int RunWatch(const Args& args, std::ostream& out, std::ostream& err);
extern const char* const kWatchUsage;
int RunParams(const Args& args, std::ostream& out, std::ostream& err);
extern const char* const kParamsUsage;
int RunClearEnergy(const Args& args, std::ostream& out, std::ostream& err);
extern const char* const kClearEnergyUsage;
int RunRecover(const Args& args, std::ostream& out, std::ostream& err);
extern const char* const kRecoverUsage;
int RunExport(const Args& args, std::ostream& out, std::ostream& err);
extern const char* const kExportUsage;
int RunLog(const Args& args, std::ostream& out, std::ostream& err);
extern const char* const kLogUsage;
int RunMqtt(const Args& args, std::ostream& out, std::ostream& err);
extern const char* const kMqttUsage;
int RunCounters(const Args& args, std::ostream& out, std::ostream& err);
extern const char* const kCountersUsage;
int RunWeb(const Args& args, std::ostream& out, std::ostream& err);
extern const char* const kWebUsage;

} // namespace ambrevo::cli
