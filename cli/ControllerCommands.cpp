// The commands that talk to a controller over a serial port this tool opens itself.
#include "CliCommands.h"
#include "JsonText.h"

#include "core/link/FrameCodec.h"
#include "core/link/MapPortResolver.h"
#include "core/link/PortCatalog.h"
#include "core/link/PortSelection.h"
#include "core/report/LampLife.h"
#include "core/report/SqlUtil.h"
#include "headless/service/ControlSocket.h"
#include "headless/service/DirectController.h"
#include "headless/service/LiveStatus.h"
#include "headless/service/SettingsByName.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

namespace ambrevo::cli {

// Implements the subcommands that talk to a controller (status, watch, params get and set,
// clear-energy, recover), along with the ports listing. Each handler first turns its arguments
// into Options with Parse. OpenSession then fills a Session in one of two ways: through a running
// logger that holds the port, or by opening the port itself with its own event loop and
// DirectController. Either way the handler works through the same ControllerAccess pointer.
// Failures leave through Usage (exit 2) or ReportError. watch installs handlers for SIGINT and
// SIGTERM that set g_stop, and Session hands that flag to the link so waits end early.
#define PORT_OPTIONS                                                                                         \
    "  --port PORT   COM<n> (as the desktop program names it, AMBREVO_PORTMAP included) or a device path\n"  \
    "  --baud B      9600, 19200 (default) or 57600\n"

// PORT_OPTIONS is a string literal, so adjacent-literal concatenation appends it to the end of
// each usage text when compiling.
const char* const kStatusUsage =
    "Usage: ambrevo-cli status --port PORT [--baud B] [--json] [--db PATH]\n\n"
    "One live reading: the dashboard's values with their units and the state.\n"
    "--json prints one object: scaled values under fixed keys, the decoded\n"
    "fields of the live block under \"raw\".\n"
    "After the reading come the lamp's counters and the battery's figures (as 'counters' prints\n"
    "them; under \"counters\" with --json): from the logger that holds the port, as it last\n"
    "counted them (at its start and then once an hour), or else from the samples in PATH when\n"
    "--db is given; without either, none.\n\n" PORT_OPTIONS;

// RunWatch starts with code kExitOk and changes it only on an error that is not a timeout, which
// is why an interrupted watch exits with 0.
const char* const kWatchUsage =
    "Usage: ambrevo-cli watch --port PORT [--baud B]\n\n"
    "A line a second, each with the local time and a live reading, until\n"
    "interrupted (Ctrl-C or SIGTERM ends it with exit code 0). A second without\n"
    "an answer is reported on standard error and the watch goes on.\n\n" PORT_OPTIONS;

// Both params forms share this text; RunParams picks the form from the first word and accepts bare
// words (NAME=VALUE) only for set.
const char* const kParamsUsage =
    "Usage: ambrevo-cli params get --port PORT [--baud B] [--json]\n"
    "       ambrevo-cli params set --port PORT [--baud B] NAME=VALUE... [--dry-run] [--force] [--verbose]\n\n"
    "get reads the four settings blocks and prints every setting in the parameters\n"
    "dialog's units: switches on/off, load modes 1 to 9, delays in whole hours.\n\n"
    "set checks every value against the dialog's ranges before anything is sent (a name\n"
    "given twice is refused), reads the settings, refuses a change that leaves them\n"
    "contradicting each other or the battery (the message names the rule), changes only\n"
    "the named ones, writes only the blocks that changed and reads them back to compare.\n"
    "It prints each change as 'NAME: OLD -> NEW' and says when a value is stored rounded.\n"
    "NAME is one of the names 'params get' prints.\n"
    "  --dry-run   print what would change; send nothing but the reads\n"
    "  --force     write a change that breaks a settings rule anyway, and say which rule\n"
    "  --verbose   also print the write frames (hex)\n\n" PORT_OPTIONS;

// clear-energy and recover both end in RunCommand, which sends a single command code and prints
// "done".
const char* const kClearEnergyUsage = "Usage: ambrevo-cli clear-energy --port PORT [--baud B]\n\n"
                                      "Clears the controller's energy totals.\n\n" PORT_OPTIONS;

// RunRecover checks --yes before OpenSession, so without it the port is never opened.
const char* const kRecoverUsage =
    "Usage: ambrevo-cli recover --port PORT [--baud B] --yes\n\n"
    "Restores the controller's factory settings. Without --yes nothing is sent.\n\n" PORT_OPTIONS;

// ports needs no --port, so RunPorts reads its one option itself rather than calling Parse, which
// demands --port.
const char* const kPortsUsage = "Usage: ambrevo-cli ports [--json]\n\n"
                                "The serial ports under their COM<n> names with their device paths; a USB\n"
                                "adapter keeps its number, which is stored the first time it is seen.\n";

namespace {

// The dialog waits this long for every answer; so does this tool.
constexpr int kAnswerTimeoutMs = 3000;

// Parse fills these; an option the command does not accept is refused, so its field keeps the
// default shown here.
struct Options {
    std::string port;
    int baud = 19200;
    bool json = false;
    bool dryRun = false;
    bool force = false;
    bool verbose = false;
    bool yes = false;
    std::string db;                 // status: where the counters come from without a logger
    std::vector<std::string> words; // anything else that is not an option
};

// Parses the options a command accepts (`accepted`, e.g. "json,dry-run"); --port and --baud always.
Status Parse(const Args& args, const std::string& accepted, Options& o) {
    // Both the list and the name are wrapped in commas, so only whole entries match:
    // "dry-run,force" becomes ",dry-run,force," and ",force," is found, while ",dry," is not.
    const auto accepts = [&](const char* name) {
        return ("," + accepted + ",").find(std::string(",") + name + ",") != std::string::npos;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Every command takes --port and --baud; the value is the next argument, consumed by ++i
        // so the loop does not see it as an option.
        if (a == "--port" || a == "--baud") {
            if (i + 1 >= args.size())
                return UsageError(a + " needs a value");
            const std::string& v = args[++i];
            if (a == "--port") {
                o.port = v;
            } else if (v == "9600" || v == "19200" || v == "57600") {
                o.baud = std::atoi(v.c_str());
            } else {
                return UsageError("--baud: '" + v + "' is not 9600, 19200 or 57600");
            }
        } else if (a == "--db" && accepts("db")) {
            // An empty --db is refused here, whereas an empty --port value leaves port empty and
            // is refused after the loop.
            if (i + 1 >= args.size() || args[i + 1].empty())
                return UsageError("--db needs a value");
            o.db = args[++i];
        } else if (a == "--json" && accepts("json")) {
            o.json = true;
        } else if (a == "--dry-run" && accepts("dry-run")) {
            o.dryRun = true;
        } else if (a == "--force" && accepts("force")) {
            o.force = true;
        } else if (a == "--verbose" && accepts("verbose")) {
            o.verbose = true;
        } else if (a == "--yes" && accepts("yes")) {
            o.yes = true;
        } else if (a.rfind("--", 0) == 0 || !accepts("words")) {
            return UsageError("unknown option '" + a + "'");
        } else {
            o.words.push_back(a);
        }
    }
    // This is checked after the loop so --port may appear anywhere; a repeated option keeps its
    // last value.
    if (o.port.empty())
        return UsageError("--port is needed");
    return {};
}

// Prints the parser's message and the --help hint, and returns kExitUsage (2).
int Usage(const char* command, const std::string& error, std::ostream& err) {
    err << "ambrevo-cli " << command << ": " << error << "\nTry 'ambrevo-cli " << command << " --help'.\n";
    return kExitUsage;
}

// The port named on the command line, open and polled, on an event loop of its own.
struct Session {
    // loop, resolver and direct are set only when the port is opened here. Members are destroyed
    // in reverse order, so direct goes before the resolver and loop it holds references to.
    std::unique_ptr<service::EventLoop> loop; // the own link's, made when the command opens the port itself
    std::unique_ptr<PortResolver> resolver;
    // A link of this command's own, or the running logger that holds the port: the commands work the
    // same through either, with the same validation and read-back.
    std::unique_ptr<service::DirectController> direct;
    // Set when a logger answered for the port; in that case loop, resolver and direct stay empty.
    std::unique_ptr<service::ControllerAccess> viaLogger;
    // Points at whichever of direct or viaLogger is set; it is null until OpenSession succeeds.
    service::ControllerAccess* controller = nullptr;
    // Only RunUntil's wait loop reads this; the direct link gets its own copy through SetStopFlag.
    const volatile std::sig_atomic_t* stop = nullptr;
    // This stays 1 for a device path, whose DevicePathResolver ignores the number.
    int portNumber = 1;

    // The flag goes to the direct link as well, so its own RunUntil can end early too.
    void SetStopFlag(const volatile std::sig_atomic_t* flag) {
        stop = flag;
        if (direct)
            direct->SetStopFlag(flag);
    }
    // Lets time pass until the deadline: the own link keeps polling meanwhile; with a logger there is
    // nothing to run here, so the command only waits (a stop signal ends the wait).
    void RunUntil(long long deadlineMs) {
        // With its own link the loop must keep running to poll the port, so the wait is handed to
        // it.
        if (direct) {
            direct->RunUntil(deadlineMs);
            return;
        }
        // The loop sleeps in slices of at most 100 ms and checks the flag between them: a deadline
        // 250 ms away sleeps 100, 100, then 50 ms.
        for (long long now = service::EventLoop::NowMs(); now < deadlineMs && !(stop && *stop);
             now = service::EventLoop::NowMs()) {
            const long long ms = std::min(deadlineMs - now, 100LL);
            // This splits milliseconds into seconds and nanoseconds, so 100 ms becomes {0,
            // 100000000}. A signal that cuts a slice short only leads to an early re-check.
            timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
};

// Opens the port; an error is the exit code's reason.
Status OpenSession(const Options& o, Session& s) {
    // A '/' marks a device path; anything else must be a COM name.
    if (o.port.find('/') != std::string::npos) {
        // A logger may hold the device under its path too.
        if ((s.viaLogger = service::ConnectToLogger(o.port))) {
            s.controller = s.viaLogger.get();
            return {};
        }
        s.resolver = std::make_unique<DevicePathResolver>(o.port);
    } else {
        // ParseComName gives 0 for text that is not COM<n>, which is refused here with the
        // accepted range in the message.
        s.portNumber = ParseComName(o.port);
        if (s.portNumber == 0)
            return Error{ErrorCode::BadInput,
                         0,
                         "--port: '" + o.port + "' is neither COM<n> (1..255) nor a device path",
                         {}};
        // A logger that holds the port answers for it instead of the port being "busy".
        if ((s.viaLogger = service::ConnectToLogger(PortName(s.portNumber)))) {
            // The command works through the logger's connection, and the port is not opened here.
            s.controller = s.viaLogger.get();
            return {};
        }
        // For a COM number the catalog supplies the device path the number stands for.
        s.resolver = std::make_unique<PortCatalog>(DefaultPortCatalogOptions());
    }
    // The event loop is made only for a link of this command's own.
    auto loop = service::EventLoop::Create();
    if (!loop)
        return loop.error();
    s.loop = std::move(loop.value());
    // DirectController is built on references to the loop and the resolver, which is why Session
    // owns both.
    s.direct = std::make_unique<service::DirectController>(*s.loop, *s.resolver);
    s.controller = s.direct.get();
    LineSettings line;
    line.baudRate = o.baud;
    Status opened = s.direct->Open(s.portNumber, line);
    // A Status that tests true means the port opened; the session is ready.
    if (opened)
        return opened;
    // One line that says which of missing, busy or not permitted, then the system's words.
    const Error& e = opened.error();
    // Only the message is rewritten; code, systemCode and detail are kept so ExitCodeFor still
    // picks the port's exit code.
    return Error{e.code, e.systemCode, PortFailureLine(o.port, s.resolver->DevicePath(s.portNumber), e),
                 e.detail};
}

// Shared by the signal handler and RunWatch; volatile sig_atomic_t makes the handler's write
// visible to the loop.
volatile std::sig_atomic_t g_stop = 0;

// This is declared extern "C" because it is installed as a C signal handler through sigaction.
extern "C" void OnWatchStopSignal(int) {
    g_stop = 1;
}

// This is local wall-clock time. localtime_r fills a local tm, and the 19-character text fits the
// 32-byte buffer.
std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Any failure, whether opening the port or sending the command, exits through ReportError with the
// matching exit code.
int RunCommand(const char* command, uint8_t code, const Options& o, std::ostream& out, std::ostream& err) {
    Session s;
    if (Status opened = OpenSession(o, s); !opened)
        return ReportError(command, opened.error(), err);
    if (Status done = s.controller->SendCommand(code, kAnswerTimeoutMs); !done)
        return ReportError(command, done.error(), err);
    out << "done\n";
    return kExitOk;
}

// The --json form prints SettingsJson in one line; otherwise each entry of kSettingNames gets a
// line with key, value and unit.
int ParamsGet(const Options& o, std::ostream& out, std::ostream& err) {
    Session s;
    if (Status opened = OpenSession(o, s); !opened)
        return ReportError("params get", opened.error(), err);
    Result<SettingsBlocks> blocks = s.controller->ReadSettings(kAnswerTimeoutMs);
    if (!blocks)
        return ReportError("params get", blocks.error(), err);
    if (o.json) {
        out << service::SettingsJson(blocks.value()) << "\n";
        return kExitOk;
    }
    for (const service::SettingName& name : service::kSettingNames) {
        std::string line = name.key;
        // Each key is made exactly 34 columns wide so the values line up.
        line.resize(34, ' ');
        line += service::SettingText(blocks.value(), name);
        // An empty unit string adds nothing, not even the space.
        if (*name.unit)
            line += std::string(" ") + name.unit;
        out << line << "\n";
    }
    return kExitOk;
}

// The order matters: parse and check every value, open the port, check the conditionally offered
// settings, then update.
int ParamsSet(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.words.empty())
        return Usage("params", "params set needs at least one NAME=VALUE", err);
    // Every value is checked before the port is opened, so a mistake sends nothing at all.
    std::vector<service::Assignment> assignments;
    for (const std::string& w : o.words) {
        Result<service::Assignment> a = service::ParseAssignment(w);
        if (!a)
            return ReportError("params set", a.error(), err);
        assignments.push_back(a.value());
    }
    // A name given twice is refused before anything is sent.
    if (Status distinct = service::CheckDistinct(assignments); !distinct)
        return ReportError("params set", distinct.error(), err);
    // Rounding notes are printed before the port is opened, so they appear even if opening then
    // fails.
    for (const service::Assignment& a : assignments)
        if (const std::string note = service::RoundingNote(a); !note.empty())
            out << note << "\n";
    Session s;
    if (Status opened = OpenSession(o, s); !opened)
        return ReportError("params set", opened.error(), err);
    // The two settings the dialog offers only for some controllers are checked on a fresh reading.
    if (Status offered = service::CheckOfferedNow(*s.controller, assignments, kAnswerTimeoutMs); !offered)
        return ReportError("params set", offered.error(), err);
    // The update reads, checks the rules, writes and reads back. dryRun and force travel in
    // UpdateOptions along with the timeout.
    Result<service::SettingsUpdate> update = service::UpdateSettings(
        *s.controller, assignments, service::UpdateOptions{o.dryRun, o.force, kAnswerTimeoutMs});
    if (!update)
        return ReportError("params set", update.error(), err);
    const service::SettingsUpdate& u = update.value();
    // With no changed block there is nothing to write, so no change lines are printed.
    if (u.changedBlocks.empty()) {
        out << "nothing to change: the controller already has these settings\n";
        return kExitOk;
    }
    for (const std::string& line : service::ChangeLines(u.before, u.after))
        out << line << "\n";
    for (const std::string& rule : u.overridden)
        out << (o.dryRun ? "--force would override " : "--force overrode ") << rule << "\n";
    // frames[i] belongs to changedBlocks[i]; both are walked with one index.
    if (o.verbose)
        for (size_t i = 0; i < u.changedBlocks.size(); ++i)
            out << (o.dryRun ? "would write block " : "wrote block ") << u.changedBlocks[i] << ": "
                << FrameHex(u.frames[i]) << "\n";
    // This line is reached only when UpdateSettings returned no error.
    out << (o.dryRun ? "dry run: nothing written\n" : "read back: as written\n");
    return kExitOk;
}

// A one-off reading: taken when its answer came in, without a run's energy counters.
Reading ReadingOfAnswer(const LiveFields& fields) {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return MakeReading(fields, ms / 1000, ms, nullptr);
}

} // namespace

// The folder check runs before the port is opened, so a wrong --db fails without talking to the
// controller.
int RunStatus(const Args& args, std::ostream& out, std::ostream& err) {
    Options o;
    if (Status parsed = Parse(args, "json,db", o); !parsed)
        return Usage("status", parsed.error().userText, err);
    if (!o.db.empty())
        if (std::optional<Error> folder = FolderAsDatabase(o.db))
            return ReportError("status", *folder, err);
    Session s;
    if (Status opened = OpenSession(o, s); !opened)
        return ReportError("status", opened.error(), err);
    Result<LiveFields> live = s.controller->ReadLive(kAnswerTimeoutMs);
    if (!live)
        return ReportError("status", live.error(), err);
    const Reading reading = ReadingOfAnswer(live.value());
    // The counters: the logger's own (it counts off its loop), else from the file named.
    std::optional<std::string> counters;
    // dynamic_cast gives a logger only when the session went through one; then --db is not read at
    // all.
    if (auto* logger = dynamic_cast<service::SocketController*>(s.viaLogger.get())) {
        // A logger that has not counted yet (or an older one) leaves them out; the reading stands.
        if (Result<std::string> c = logger->Counters(!o.json, kAnswerTimeoutMs))
            counters = c.value();
    } else if (!o.db.empty()) {
        // No battery or night options exist for status, so the defaults and the file's kept
        // settings hold.
        const Result<report::LampLife> life = report::ComputeLampLife(
            report::ReadOnlyConnections(o.db), report::NightSettings{}, report::BatteryOverrides{});
        // Unlike a logger that has no counters yet, a --db that cannot be counted ends the command
        // with an error.
        if (!life)
            return ReportError(
                "status", DatabaseError("cannot count from " + o.db + ": " + life.error().userText), err);
        counters = o.json ? report::LampLifeJson(life.value()) : report::LampLifeText(life.value());
    }
    // In text form the counters follow the reading after a blank line.
    if (!o.json) {
        out << service::LiveStatusText(reading);
        if (counters)
            out << "\n" << *counters;
        return kExitOk;
    }
    std::string json = service::LiveStatusJson(reading);
    if (counters) {
        // Trailing newlines are stripped so the spliced JSON stays on one line.
        while (!counters->empty() && counters->back() == '\n')
            counters->pop_back();
        // LiveStatusJson is one object on one line: the counters go in before its closing brace.
        const size_t close = json.rfind('}');
        // For example, {"a": 1} and counters {"b": 2} give {"a": 1, "counters": {"b": 2}}.
        json = json.substr(0, close) + ", \"counters\": " + *counters + json.substr(close);
    }
    out << json;
    return kExitOk;
}

// A reading that times out is reported and the watch goes on; any other error ends it with that
// error's exit code.
int RunWatch(const Args& args, std::ostream& out, std::ostream& err) {
    Options o;
    if (Status parsed = Parse(args, "", o); !parsed)
        return Usage("watch", parsed.error().userText, err);
    Session s;
    if (Status opened = OpenSession(o, s); !opened)
        return ReportError("watch", opened.error(), err);
    // The flag is cleared first, so a stop from an earlier run does not end this one at once.
    g_stop = 0;
    // The handlers are installed only after the port opened, so Ctrl-C while opening keeps the
    // default action.
    struct sigaction stop {};
    stop.sa_handler = OnWatchStopSignal;
    sigemptyset(&stop.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{};
    // The previous actions are saved here and put back once the loop ends.
    sigaction(SIGINT, &stop, &oldInt);
    sigaction(SIGTERM, &stop, &oldTerm);
    s.SetStopFlag(&g_stop);

    int code = kExitOk;
    while (!g_stop) {
        Result<LiveFields> live = s.controller->ReadLive(kAnswerTimeoutMs);
        if (live) {
            // The flush makes each line appear as soon as it is read, even when output is piped.
            out << LocalTimeText() << "  " << service::LiveStatusLine(ReadingOfAnswer(live.value())) << std::flush;
        } else if (live.error().code == ErrorCode::Timeout) {
            err << "ambrevo-cli watch: " << LocalTimeText() << " " << live.error().userText << "\n";
        } else {
            // Any other failure ends the watch; its exit code replaces kExitOk.
            code = ReportError("watch", live.error(), err);
            break;
        }
        // The next reading is the first block after the clock's next second begins, so that every
        // line has a second of its own whatever the poll's phase. The wait runs on the loop's clock,
        // which may end it a hair before the wall clock's second turns: wait again until it has.
        auto wallMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
        // Suppose a reading finishes at wall time 12.400 s. Then shownSecond is 12 and RunUntil
        // runs 600 ms on the loop clock. If the wall then reads 12.999, the loop waits once more;
        // at 13.000 the next reading starts.
        const long long shownSecond = wallMs() / 1000;
        for (long long now = wallMs(); !g_stop && now / 1000 == shownSecond; now = wallMs())
            s.RunUntil(service::EventLoop::NowMs() + 1000 - now % 1000);
    }
    // The saved actions are restored whichever way the loop ended.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    return code;
}

int RunParams(const Args& args, std::ostream& out, std::ostream& err) {
    // The first word picks the form; the remaining arguments go to Parse without it.
    if (args.empty() || (args[0] != "get" && args[0] != "set"))
        return Usage("params", "give get or set", err);
    const bool set = args[0] == "set";
    Options o;
    if (Status parsed =
            Parse(Args(args.begin() + 1, args.end()), set ? "dry-run,force,verbose,words" : "json", o);
        !parsed)
        return Usage("params", parsed.error().userText, err);
    // Only set accepts bare words, so a word given to get is refused as an unknown option.
    return set ? ParamsSet(o, out, err) : ParamsGet(o, out, err);
}

int RunClearEnergy(const Args& args, std::ostream& out, std::ostream& err) {
    Options o;
    if (Status parsed = Parse(args, "", o); !parsed)
        return Usage("clear-energy", parsed.error().userText, err);
    // Without options of its own, clear-energy goes straight to the port.
    return RunCommand("clear-energy", kCommandClearTotalPower, o, out, err);
}

int RunRecover(const Args& args, std::ostream& out, std::ostream& err) {
    Options o;
    if (Status parsed = Parse(args, "yes", o); !parsed)
        return Usage("recover", parsed.error().userText, err);
    if (!o.yes)
        return Usage("recover", "this restores the factory settings; add --yes to do it", err);
    return RunCommand("recover", kCommandOneKeyRecover, o, out, err);
}

std::string PortsText(const std::vector<PortEntry>& ports, bool json) {
    // Indexed by PortSource's integer value, in the order map, uart, usb.
    static const char* const kSource[] = {"map", "uart", "usb"};
    std::string text;
    if (json) {
        for (const PortEntry& p : ports) {
            JsonObject j;
            j.Add("name", JsonString("COM" + std::to_string(p.number)));
            j.Add("path", JsonString(p.path));
            j.Add("source", JsonString(kSource[static_cast<int>(p.source)]));
            // The identity a USB adapter keeps its number under; the other sources have none.
            j.Add("identity", p.source == PortSource::Usb ? JsonString(p.detail) : "null");
            // The first object opens the array with "[" and later ones are joined with ", ".
            text += (text.empty() ? "[" : ", ") + j.Text();
        }
        // An empty list prints "[]".
        return (text.empty() ? "[" : text) + "]\n";
    }
    for (const PortEntry& p : ports) {
        std::string line = "COM" + std::to_string(p.number);
        // The COM name takes 8 columns. The path is padded to 30 only when shorter, so a long path
        // is printed whole.
        line.resize(8, ' ');
        line += p.path;
        if (line.size() < 30)
            line.resize(30, ' ');
        line += std::string(" ") + kSource[static_cast<int>(p.source)];
        // The detail is added only when there is one.
        if (!p.detail.empty())
            line += "  " + p.detail;
        text += line + "\n";
    }
    return text;
}

// --json is the only option, and repeating it is harmless.
int RunPorts(const Args& args, std::ostream& out, std::ostream& err) {
    bool json = false;
    for (const std::string& a : args) {
        if (a != "--json")
            return Usage("ports", "unknown option '" + a + "'", err);
        json = true;
    }
    PortCatalog catalog(DefaultPortCatalogOptions());
    out << PortsText(catalog.ListPorts(), json);
    return kExitOk;
}

} // namespace ambrevo::cli
