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
#include "store/WorkbookPlan.h"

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
extern "C" int __lsan_is_turned_off() { return 1; }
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

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "ambrevo-xls " << AMBREVO_VERSION << "\n";
        return 0;
    }
    OfficeOptions options;
    if (const char* p = std::getenv("AMBREVO_XLS_PROFILE"); p && *p)
        options.profileDir = p;
    if (const char* h = std::getenv("AMBREVO_XLS_HEADLESS"); h && std::string(h) == "1")
        options.headless = true;

    std::string planFile, csvFile;
    int rows = -1;
    bool terminate = false, printPlan = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                Usage(std::string(what) + " needs a value");
                std::exit(kExitUsage);
            }
            return argv[++i];
        };
        if (a == "--headless")
            options.headless = true;
        else if (a == "--profile")
            options.profileDir = value("--profile");
        else if (a == "--pipe")
            options.pipeName = value("--pipe");
        else if (a == "--timeout") {
            options.timeoutSeconds = std::atoi(value("--timeout"));
            if (options.timeoutSeconds < 1)
                return Usage("--timeout must be a positive number of seconds");
        } else if (a == "--csv")
            csvFile = value("--csv");
        else if (a == "--rows") {
            rows = std::atoi(value("--rows"));
            if (rows < 1)
                return Usage("--rows must be at least 1");
        } else if (a == "--print-plan")
            printPlan = true;
        else if (a == "--terminate")
            terminate = true;
        else if (a == "--help" || a == "-h")
            return Usage("help");
        else if (!a.empty() && a[0] == '-' && a != "-")
            return Usage("unknown option " + a);
        else if (planFile.empty())
            planFile = a;
        else
            return Usage("more than one plan file");
    }
    if (!options.profileDir.empty() && options.profileDir[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            options.profileDir = std::string(cwd) + "/" + options.profileDir;
    }

    OfficeSession session(options);
    if (terminate) {
        std::string ignored;
        auto office = session.Connect(false, ignored);
        if (office.is()) {
            TerminateOffice(office);
            office.clear();
            // Return only once the office has let go of its profile, so the
            // caller may remove a private profile at once.
            const std::string lock =
                options.profileDir.empty() ? std::string() : options.profileDir + "/.lock";
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < deadline) {
                bool locked = !lock.empty() && ::access(lock.c_str(), F_OK) == 0;
                if (!locked && !session.Connect(false, ignored).is())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        return kExitDone;
    }

    WorkbookPlan plan;
    if (!csvFile.empty()) {
        if (rows < 1)
            return Usage("--csv needs --rows");
        char cwd[4096];
        plan = BuildWorkbookPlan(::getcwd(cwd, sizeof cwd) ? cwd : ".", csvFile, rows);
        if (printPlan) {
            std::cout << SerializeWorkbookPlan(plan);
            return kExitDone;
        }
    } else {
        std::string text;
        if (planFile.empty() || planFile == "-") {
            ReadAll(std::cin, text);
        } else {
            std::ifstream in(planFile, std::ios::binary);
            if (!in)
                return Usage("cannot read plan file " + planFile);
            ReadAll(in, text);
        }
        std::string error;
        if (!ParseWorkbookPlan(text, plan, &error))
            return Usage("bad plan: " + error);
    }

    std::string error;
    auto office = session.Connect(true, error);
    if (!office.is()) {
        std::cerr << "ambrevo-xls: no office: " << error << "\n";
        return kExitNoOffice;
    }
    if (!RunPlan(office, plan, error)) {
        std::cerr << "ambrevo-xls: " << error << "\n";
        return kExitFailed;
    }
    return kExitDone;
}
