// ambrevo-xls: makes the formatted .xls workbook of a history export by
// driving LibreOffice Calc over UNO, and leaves it open for the user.
//
//   ambrevo-xls [options] [PLAN-FILE | -]      plan text as written by the program (default: stdin)
//   ambrevo-xls [options] --csv FILE --rows N  build the plan for FILE with N sheet rows
//   ambrevo-xls --csv FILE --rows N --print-plan  write that plan's text and stop
//   ambrevo-xls [options] --terminate          quit the office that accepts on our pipe
//   ambrevo-xls --version                      print the version and stop
//
// Options: --headless, --profile DIR (private LibreOffice profile), --timeout SECONDS,
// --pipe NAME. AMBREVO_XLS_PROFILE and AMBREVO_XLS_HEADLESS=1 set the first two
// from the environment, so the desktop program's tests can run it headless.
// Exit codes: see XlsExitCodes.h.
#include "OfficeSession.h"
#include "PlanRunner.h"
#include "XlsExitCodes.h"
#include "core/store/WorkbookPlan.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "AmbrevoVersion.h"
#include <unistd.h>

using namespace ambrevo;
using namespace ambrevo::xls;

#ifdef AMBREVO_XLS_NO_LEAK_CHECK
// Sanitizer builds: the UNO runtime's process-lifetime allocations are not ours.
extern "C" int __lsan_is_turned_off() {
    return 1;
}
#endif

namespace {

int Usage(const std::string& why) {
    std::cerr << "ambrevo-xls: " << why << "\n"
              << "usage: ambrevo-xls [--headless] [--profile DIR] [--timeout S] [--pipe NAME]\n"
              << "                   [PLAN-FILE | - | --csv FILE --rows N | --terminate]\n";
    return kExitUsage;
}

bool ReadAll(std::istream& in, std::string& out) {
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// What the command line asks for.
struct Command {
    OfficeOptions options;
    std::string planFile, csvFile;
    int rows = -1;
    bool terminate = false, printPlan = false;
};

Error UsageError(std::string why) {
    return Error{
        .code = ErrorCode::BadInput, .systemCode = 0, .userText = std::move(why), .detail = "command line"};
}

// The options and their environment defaults; an error's userText is the usage line's reason.
Result<Command> ParseCommandLine(int argc, char** argv) {
    Command c;
    OfficeOptions& options = c.options;
    if (const char* p = std::getenv("AMBREVO_XLS_PROFILE"); p && *p)
        options.profileDir = p;
    if (const char* h = std::getenv("AMBREVO_XLS_HEADLESS"); h && std::string(h) == "1")
        options.headless = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue =
            a == "--profile" || a == "--pipe" || a == "--timeout" || a == "--csv" || a == "--rows";
        if (takesValue && i + 1 >= argc)
            return UsageError(a + " needs a value");
        const char* value = takesValue ? argv[++i] : nullptr;
        if (a == "--headless")
            options.headless = true;
        else if (a == "--profile")
            options.profileDir = value;
        else if (a == "--pipe")
            options.pipeName = value;
        else if (a == "--timeout") {
            options.timeoutSeconds = std::atoi(value);
            if (options.timeoutSeconds < 1)
                return UsageError("--timeout must be a positive number of seconds");
        } else if (a == "--csv")
            c.csvFile = value;
        else if (a == "--rows") {
            c.rows = std::atoi(value);
            if (c.rows < 1)
                return UsageError("--rows must be at least 1");
        } else if (a == "--print-plan")
            c.printPlan = true;
        else if (a == "--terminate")
            c.terminate = true;
        else if (a == "--help" || a == "-h")
            return UsageError("help");
        else if (!a.empty() && a[0] == '-' && a != "-")
            return UsageError("unknown option " + a);
        else if (c.planFile.empty())
            c.planFile = a;
        else
            return UsageError("more than one plan file");
    }
    if (!options.profileDir.empty() && options.profileDir[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            options.profileDir = std::string(cwd) + "/" + options.profileDir;
    }
    return c;
}

// --terminate: quits the office on our pipe and returns once it has let go of
// its profile, so the caller may remove a private profile at once.
int Terminate(OfficeSession& session, const OfficeOptions& options) {
    auto connected = session.Connect(false);
    if (!connected || !connected.value().is())
        return kExitDone;
    TerminateOffice(connected.value());
    connected.value().clear();
    const std::string lock = options.profileDir.empty() ? std::string() : options.profileDir + "/.lock";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        bool locked = !lock.empty() && ::access(lock.c_str(), F_OK) == 0;
        if (!locked && !session.Connect(false))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return kExitDone;
}

// The plan: built from --csv and --rows, or read from the plan file (or standard input).
Result<WorkbookPlan> LoadPlan(const Command& c) {
    if (!c.csvFile.empty()) {
        if (c.rows < 1)
            return UsageError("--csv needs --rows");
        char cwd[4096];
        return BuildWorkbookPlan(::getcwd(cwd, sizeof cwd) ? cwd : ".", c.csvFile, c.rows);
    }
    std::string text;
    if (c.planFile.empty() || c.planFile == "-") {
        ReadAll(std::cin, text);
    } else {
        std::ifstream in(c.planFile, std::ios::binary);
        if (!in)
            return UsageError("cannot read plan file " + c.planFile);
        ReadAll(in, text);
    }
    Result<WorkbookPlan> parsed = ParseWorkbookPlan(text);
    if (!parsed)
        return UsageError("bad plan: " + parsed.error().userText);
    return parsed;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "ambrevo-xls " << AMBREVO_VERSION << "\n";
        return 0;
    }
    const Result<Command> command = ParseCommandLine(argc, argv);
    if (!command)
        return Usage(command.error().userText);
    const Command& c = command.value();
    OfficeSession session(c.options);
    if (c.terminate)
        return Terminate(session, c.options);

    const Result<WorkbookPlan> plan = LoadPlan(c);
    if (!plan)
        return Usage(plan.error().userText);
    if (!c.csvFile.empty() && c.printPlan) {
        std::cout << SerializeWorkbookPlan(plan.value());
        return kExitDone;
    }
    const auto office = session.Connect(true);
    if (!office) {
        std::cerr << "ambrevo-xls: no office: " << office.error().userText << "\n";
        return kExitNoOffice;
    }
    if (const Status made = RunPlan(office.value(), plan.value()); !made) {
        std::cerr << "ambrevo-xls: " << made.error().userText << "\n";
        return kExitFailed;
    }
    return kExitDone;
}
