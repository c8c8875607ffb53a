#include "AmbrevoVersion.h"
#include "SimServer.h"

#include <cstdio>

int main(int argc, char** argv) {
    using namespace ambrevo::sim;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("ambrevo-sim %s\n", AMBREVO_VERSION);
        return 0;
    }
    SimCommandLine options;
    std::string error;
    if (!ParseSimCommandLine(args, options, error)) {
        std::fprintf(stderr, "ambrevo-sim: %s\nTry 'ambrevo-sim --help'.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(SimUsage().c_str(), stdout);
        return 0;
    }
    if (!options.historyPath.empty())
        return RunWriteHistory(options);
    return RunSim(options);
}
