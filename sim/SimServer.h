#pragma once
#include "SimController.h"
#include "SimHistory.h"

#include <optional>
#include <string>
#include <vector>

namespace ambrevo::sim {

struct SimCommandLine {
    std::string link;   // --link PATH: serve a new pseudo-terminal, PATH a symlink to it
    std::string device; // --device PATH: serve a real serial device
    std::string map;    // --map COMn: add COMn=PATH to the user settings file's [Ports]
    std::optional<uint64_t> seed;
    double speed = 1.0;
    std::optional<double> startSeconds; // --start HH:MM
    int baud = 19200;                   // for --device
    std::string frameLog;               // --frame-log PATH: the time of each request frame received
    std::string wireLog;                // --wire-log PATH: the bytes of each request and answer
    SimFaults faults;
    PlantFaults plantFaults;
    std::string historyPath; // --write-history PATH: write days of samples and exit
    HistoryOptions history;
    bool help = false;
};

// Parses argv; ErrorCode::BadInput with the message for anything it does not understand.
Result<SimCommandLine> ParseSimCommandLine(const std::vector<std::string>& args);
std::string SimUsage();

// Writes the history file of --write-history; the process exit code.
int RunWriteHistory(const SimCommandLine& options);

// Serves the line until SIGINT/SIGTERM, "quit" on standard input, or a device
// failure. Returns the process exit code.
int RunSim(const SimCommandLine& options);

} // namespace ambrevo::sim
