#pragma once
// Where a server password comes from: the first line of a file named on the command line (or handed
// over by systemd as a credential), else an environment variable, never the command line itself,
// where every user of the machine could read it in the process list.
#include "core/common/Result.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace ambrevo {

// The password from `file` (its first line; a trailing newline is no part of it) when one is named,
// else from the variable `envVar`, else empty. `option` names the file option in the error.
inline Result<std::string> ReadPassword(const std::string& file, const char* envVar, const std::string& option) {
    std::string password;
    if (!file.empty()) {
        std::ifstream in(file);
        if (!in)
            return Error{ErrorCode::BadInput, 0, option + ": cannot read '" + file + "'", {}};
        std::getline(in, password);
    } else if (const char* env = std::getenv(envVar)) {
        password = env;
    }
    return password;
}

} // namespace ambrevo
