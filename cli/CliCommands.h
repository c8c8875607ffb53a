#pragma once
// ambrevo-cli: the program's work that needs no window, one subcommand each.
// Subcommands live in one table (name, one-line summary, handler); adding one
// is adding a row.
#include <ostream>
#include <string>
#include <vector>

namespace ambrevo::cli {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // the work itself failed (file, database)
constexpr int kExitUsage = 2;  // the command line was not understood

using Args = std::vector<std::string>;

struct Subcommand {
    const char* name;
    const char* summary;
    const char* usage; // full help text of the subcommand
    int (*run)(const Args& args, std::ostream& out, std::ostream& err);
};

const std::vector<Subcommand>& Subcommands();

// The whole tool: args without the program name.
int RunCli(const Args& args, std::ostream& out, std::ostream& err);

// Handlers.
int RunReport(const Args& args, std::ostream& out, std::ostream& err);
extern const char* const kReportUsage;

} // namespace ambrevo::cli
