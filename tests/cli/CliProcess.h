#pragma once
// ambrevo-cli (or another program) run as a process to its end, for the tests that check what a user
// sees: the exit code and both output streams.
#include "support/SimProcess.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace ambrevo::testing {

struct ToolRun {
    int code = -2; // -2: did not end in time
    std::string out, err;
};

// Runs `executable` (default: ambrevo-cli) with `args` to its end (at most `limit`), in the folder `cwd`
// when one is given and without the environment variables named in `unset`, and collects what it
// printed. Standard output is read while it runs, so a large output cannot hold the program up.
inline ToolRun Tool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(20), const std::string& cwd = {},
                    const std::string& executable = AMBREVO_CLI_PATH, const std::vector<std::string>& unset = {}) {
    using namespace std::chrono;
    test::SimProcess p;
    ToolRun r;
    std::vector<std::string> all = args;
    std::string exe = executable;
    if (!cwd.empty() || !unset.empty()) {
        std::vector<std::string> before;
        for (const std::string& name : unset)
            before.insert(before.end(), {"-u", name});
        if (!cwd.empty())
            before.insert(before.end(), {"-C", cwd});
        before.push_back(executable);
        all.insert(all.begin(), before.begin(), before.end());
        exe = "/usr/bin/env";
    }
    if (!p.Start(all, env, exe))
        return r;
    const auto deadline = steady_clock::now() + limit;
    while (steady_clock::now() < deadline) {
        if (const std::optional<std::string> line = p.ReadLine(milliseconds(100)))
            r.out += *line + "\n";
        else if (p.Wait(milliseconds(0)))
            break;
    }
    if (const std::optional<int> code = p.Wait(milliseconds(0)))
        r.code = *code;
    while (const std::optional<std::string> line = p.ReadLine(milliseconds(200)))
        r.out += *line + "\n";
    r.err = p.ErrorText();
    return r;
}

} // namespace ambrevo::testing
