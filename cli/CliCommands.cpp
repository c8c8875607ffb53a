#include "CliCommands.h"

namespace ambrevo::cli {

namespace {

void Usage(std::ostream& out) {
    out << "Usage: ambrevo-cli <command> [options]\n"
           "       ambrevo-cli <command> --help\n"
           "       ambrevo-cli --version\n\n"
           "Commands:\n";
    for (const Subcommand& c : Subcommands())
        out << "  " << c.name << std::string(12 - std::string(c.name).size(), ' ') << c.summary << "\n";
    out << "\nExit codes: 0 done, 1 failed, 2 bad command line.\n";
}

} // namespace

const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> table = {
        {"report", "one row per night from a data.db: dusk, dawn, lamp, battery, energy, flags", kReportUsage,
         RunReport},
    };
    return table;
}

int RunCli(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        Usage(err);
        return kExitUsage;
    }
    const std::string& first = args[0];
    if (first == "--help" || first == "-h" || first == "help") {
        Usage(out);
        return kExitOk;
    }
    if (first == "--version") {
        out << "ambrevo-cli " << AMBREVO_VERSION << "\n";
        return kExitOk;
    }
    for (const Subcommand& c : Subcommands()) {
        if (first != c.name)
            continue;
        const Args rest(args.begin() + 1, args.end());
        for (const std::string& a : rest)
            if (a == "--help" || a == "-h") {
                out << c.usage;
                return kExitOk;
            }
        return c.run(rest, out, err);
    }
    err << "ambrevo-cli: unknown command '" << first << "'\nTry 'ambrevo-cli --help'.\n";
    return kExitUsage;
}

} // namespace ambrevo::cli
