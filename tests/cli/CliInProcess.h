#pragma once
// ambrevo-cli's commands run inside the test (no process): the exit code and both output streams; and
// a file's bytes, for comparing what a command wrote.
#include "CliCommands.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace ambrevo::testing {

struct CliOutcome {
    int code;
    std::string out, err;
};

inline CliOutcome Cli(const cli::Args& args) {
    std::ostringstream out, err;
    const int code = cli::RunCli(args, out, err);
    return {code, out.str(), err.str()};
}

inline std::string Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

} // namespace ambrevo::testing
