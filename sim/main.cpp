/*
 * Entry point of the simulator: installs a stderr log sink before anything can log, answers a lone
 * --version, then parses the arguments. A parse error, --help, --write-history and serving the
 * line are checked in that order, so help wins over history and history over serving.
 */
#include "AmbrevoVersion.h"
#include "SimServer.h"
#include "core/common/StderrLogSink.h"

#include <cstdio>

int main(int argc, char** argv) {
    using namespace ambrevo::sim;
    // Made first so it outlives everything that logs; QT_LOGGING_RULES picks the lines.
    ambrevo::StderrLogSink logSink;
    ambrevo::SetLogSink(&logSink);
    const std::vector<std::string> args(argv + 1, argv + argc);
    // --version counts only as the sole argument; alongside others it goes to the parser like any
    // other word.
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("ambrevo-sim %s\n", AMBREVO_VERSION);
        return 0;
    }
    const ambrevo::Result<SimCommandLine> parsed = ParseSimCommandLine(args);
    if (!parsed) {
        std::fprintf(stderr, "ambrevo-sim: %s\nTry 'ambrevo-sim --help'.\n", parsed.error().userText.c_str());
        // Exit code 2 marks a command line that could not be parsed.
        return 2;
    }
    const SimCommandLine& options = parsed.value();
    if (options.help) {
        std::fputs(SimUsage().c_str(), stdout);
        return 0;
    }
    if (!options.historyPath.empty())
        return RunWriteHistory(options);
    return RunSim(options);
}
