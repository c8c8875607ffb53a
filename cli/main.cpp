#include "CliCommands.h"
#include "core/common/StderrLogSink.h"

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    // Made first so it outlives everything that logs; QT_LOGGING_RULES picks the lines. The commands
    // say in their own words, one line each, why a port failed: the link's own warnings about it would
    // say it twice, so they are off unless the rules ask for them (the logger has rules of its own).
    const char* rules = std::getenv("QT_LOGGING_RULES");
    ambrevo::StderrLogSink logSink(
        ambrevo::LogRules::Parse(std::string("ambrevo.link.warning=false;") + (rules ? rules : "")));
    ambrevo::SetLogSink(&logSink);
    return ambrevo::cli::RunCli(ambrevo::cli::Args(argv + 1, argv + argc), std::cout, std::cerr);
}
