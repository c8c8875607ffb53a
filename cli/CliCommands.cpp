/*
 * Holds the shared plumbing of ambrevo-cli: the subcommand table, the top-level dispatcher, and
 * helpers that turn an Error into one line on standard error and an exit code. RunCli chooses the
 * command by the first argument. It answers --help anywhere in the rest with that command's usage
 * text, and otherwise passes the remaining arguments to the command's run function. ExitCodeFor
 * has to stay in step with the exit codes listed by Usage.
 */
#include "CliCommands.h"

#include "AmbrevoVersion.h"

#include "core/link/PortAccess.h"

#include <cstring>
#include <filesystem>

namespace ambrevo::cli {

namespace {

// Pads each command name to 14 columns so the summaries line up: "ports" gets 9 spaces.
void Usage(std::ostream& out) {
    out << "Usage: ambrevo-cli <command> [options]\n"
           "       ambrevo-cli <command> --help\n"
           "       ambrevo-cli --version\n\n"
           "Commands:\n";
    for (const Subcommand& c : Subcommands())
        out << "  " << c.name << std::string(14 - std::string(c.name).size(), ' ') << c.summary << "\n";
    out << "\nExit codes:\n"
           "  0  done\n"
           "  1  failed otherwise (a file that cannot be written)\n"
           "  2  bad command line or value\n"
           "  3  no answer from the controller\n"
           "  4  refused by the controller (setting conflict)\n"
           "  5  the settings read back differ from what was written\n"
           "  6  port missing, busy (held by another program) or not permitted\n"
           "  7  database error\n"
           "Errors go to standard error, one line each.\n";
}

} // namespace

// Five error codes share exit code 6. Internal and any code not listed fall through to 1, the
// general failure.
int ExitCodeFor(const Error& error) {
    switch (error.code) {
    case ErrorCode::BadInput:
        return kExitUsage;
    case ErrorCode::Timeout:
        return kExitNoAnswer;
    case ErrorCode::Refused:
        return kExitRefused;
    case ErrorCode::Mismatch:
        return kExitMismatch;
    case ErrorCode::NotFound:
    case ErrorCode::Permission:
    case ErrorCode::Busy:
    case ErrorCode::Io:
    case ErrorCode::Config:
        return kExitPort;
    case ErrorCode::Database:
        return kExitDatabase;
    case ErrorCode::Cancelled:
        // watch runs until it is interrupted, so a cancellation is its normal end and exits with
        // 0.
        return kExitOk; // stopped by the user, which is how watch ends
    case ErrorCode::Internal:
        break;
    }
    return kExitFailed;
}

// The error_code overload makes a path that cannot be examined count as not a folder instead of
// throwing. A missing file also passes here and is left for the open to report.
std::optional<Error> FolderAsDatabase(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec))
        return std::nullopt;
    return DatabaseError(path + " is a folder, not a database file (name the file, e.g. " +
                         (std::filesystem::path(path) / "data.db").string() + ")");
}

// where adds the device in parentheses only when it differs from the port name. The system's
// message for systemCode is preferred over the generic wording. named decides whether the port
// appears in the line at all.
std::string PortFailureLine(const std::string& port, const std::optional<std::string>& device, const Error& e,
                            bool named) {
    const std::string where = !device || *device == port ? port : port + " (" + *device + ")";
    const std::string system = e.systemCode ? std::strerror(e.systemCode) : "";
    const std::string at = named ? where + ": " : "";
    switch (e.code) {
    case ErrorCode::NotFound:
        // Without a device the port name did not resolve on this machine, so the line points to
        // the ports command.
        if (!device)
            return "port missing: " + (named ? port + " is " : std::string()) +
                   "not a port on this machine (see 'ambrevo-cli ports')";
        return "port missing: " + at + (system.empty() ? "the device does not exist" : system);
    case ErrorCode::Busy:
        return "port busy (held by another program)" + (named ? ": " + where : std::string());
    case ErrorCode::Permission: {
        // With no device to look at, the group named is dialout.
        const std::string group = device ? DeviceGroup(*device) : "dialout";
        return "port not permitted: " + at + (system.empty() ? "permission denied" : system) +
               "; add your user to the " + group + " group and log in again (sudo usermod -aG " + group +
               " $USER)";
    }
    case ErrorCode::Config:
        return "port failed: " + at + "the line could not be set up" + (system.empty() ? "" : ": " + system);
    default:
        return "port failed: " + at + (system.empty() ? OneLine(e.userText) : system);
    }
}

// Replaces each CR and LF with a space, keeping the usage's promise of one line per error.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// Falls back to the detail when the error has no user text, then maps the error to its exit code.
int ReportError(const char* command, const Error& error, std::ostream& err) {
    err << "ambrevo-cli " << command << ": "
        << OneLine(error.userText.empty() ? error.detail : error.userText) << "\n";
    return ExitCodeFor(error);
}

// The order here is the order of the help listing. A null run marks a command that RunCli reports
// as not in this build.
const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> table = {
        {"ports", "the serial ports under their COM<n> names", kPortsUsage, RunPorts},
        {"status", "one live reading of the controller", kStatusUsage, RunStatus},
        {"watch", "a live reading a second until interrupted", kWatchUsage, RunWatch},
        {"params", "read (get) or change (set) the controller's settings", kParamsUsage, RunParams},
        {"clear-energy", "clear the controller's energy totals", kClearEnergyUsage, RunClearEnergy},
        {"recover", "restore the controller's factory settings", kRecoverUsage, RunRecover},
        {"export", "a time range of a data.db to CSV (and .xls)", kExportUsage, RunExport},
        {"report", "one row per night from a data.db: dusk, dawn, lamp, battery, energy, flags", kReportUsage,
         RunReport},
        {"alerts", "the alerts stored in a data.db, or the rules replayed over its history", kAlertsUsage,
         RunAlerts},
        {"counters", "the lamp's burning hours, cycles, supply losses, energy; the battery's autonomy",
         kCountersUsage, RunCounters},
        {"log", "poll a controller and store one row a second into a data.db, until stopped", kLogUsage, RunLog},
        {"mqtt", "forget: clear a device's retained messages on an MQTT broker", kMqttUsage, RunMqtt},
        {"web", "passwd: set a web dashboard user's password", kWebUsage, RunWeb},
    };
    return table;
}

int RunCli(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        Usage(err);
        return kExitUsage;
    }
    const std::string& first = args[0];
    if (first == "--help" || first == "-h" || first == "help") {
        Usage(out);
        return kExitOk;
    }
    if (first == "--version") {
        out << "ambrevo-cli " << AMBREVO_VERSION << "\n";
        return kExitOk;
    }
    for (const Subcommand& c : Subcommands()) {
        if (first != c.name)
            continue;
        const Args rest(args.begin() + 1, args.end());
        // --help or -h anywhere after the command wins, even where it sits as another option's
        // value: "export --db --help" prints the usage.
        for (const std::string& a : rest)
            if (a == "--help" || a == "-h") {
                out << c.usage;
                return kExitOk;
            }
        if (!c.run) {
            err << "ambrevo-cli: '" << first << "' is not in this build\n";
            return kExitFailed;
        }
        return c.run(rest, out, err);
    }
    err << "ambrevo-cli: unknown command '" << first << "'\nTry 'ambrevo-cli --help'.\n";
    return kExitUsage;
}

} // namespace ambrevo::cli
