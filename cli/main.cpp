#include "CliCommands.h"
#include "common/StderrLogSink.h"

#include <iostream>

int main(int argc, char** argv) {
    // Made first so it outlives everything that logs; QT_LOGGING_RULES picks the lines.
    ambrevo::StderrLogSink logSink;
    ambrevo::SetLogSink(&logSink);
    return ambrevo::cli::RunCli(ambrevo::cli::Args(argv + 1, argv + argc), std::cout, std::cerr);
}
