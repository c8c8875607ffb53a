// ambrevo-cli counters: the lamp's counters since their resets and the battery's figures, from a data.db;
// ambrevo-cli counters reset: a dated reset stored in the file.
#include "CliCommands.h"

#include "core/report/HistorySummary.h"
#include "core/report/LampLife.h"
#include "core/report/SqlUtil.h"

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

namespace ambrevo::cli {

// Implements `counters`. It reads the lamp's counters and the battery's figures from a SQLite
// file, or with `reset` stores the current time as the start of the chosen counters. Parse turns
// the arguments into Options. RunCounters then refuses a folder given as the path, and either
// Reset writes through its own connection, or an optional BuildSummaries pass writes first and
// ComputeLampLife reads through read-only connections. The battery values given on the command
// line are recorded apart in Options::given, so the file's kept settings fill in the rest.
const char* const kCountersUsage =
    "Usage: ambrevo-cli counters [--db PATH] [--json] [--build-summaries] [battery options]\n"
    "       ambrevo-cli counters reset [--db PATH] [--what LIST]\n\n"
    "The counters a street-lighting system keeps per luminaire, from the samples in PATH\n"
    "(default data.db in the current folder), each with the moment it counts from: its last\n"
    "reset, or the first sample when it was never reset:\n"
    "  burning_hours  hours with the load current at or above 0.1 A (the report's lamp-on level)\n"
    "  cycles         times the lamp went from dark to lit\n"
    "  supply_losses  spells of more than 60 s without a sample: the controller (powered by its\n"
    "                 battery) or its line gone; a stopped logger counts too, the file cannot tell\n"
    "  load_energy    Wh drawn by the load (battery voltage x load current)\n"
    "and the battery's figures as of the last sample's date:\n"
    "  nights of autonomy: rated Ah x usable fraction over the 90th percentile of the lamp's\n"
    "  nightly Ah on the last 14 nights; capacity estimate: the median Ah drawn from the full point\n"
    "  to the low point on the latest 5 nights that went from one to the other (90 days back).\n\n"
    "Battery options: the rated capacity and the full and low points come from the latest\n"
    "settings read the logger kept in the file (the controller's battery block); these override it,\n"
    "and without a kept read the defaults hold:\n"
    "  --battery-ah AH          rated capacity (default 200, the battery block's factory value)\n"
    "  --usable-fraction F      of the rating the battery may give (default 0.5, lead-acid)\n"
    "  --full-v V, --low-v V    the full and low points (default 14.4 and 10.8)\n"
    "  --light-on V, --light-off V  dusk and dawn, as for 'report' (default 5.0 and 6.0)\n\n"
    "reset stores the current time as the start of the counters in LIST (comma-separated names\n"
    "from above, or all; default all). The database is opened read-only except by reset and\n"
    "--build-summaries, which adds the minute and hour summaries to the file first (once; the\n"
    "program keeps them current from then on): without them every sample is read.\n";

namespace {

// The defaults here hold for any option not given. what stays empty until --what is parsed, and
// Parse fills it with every counter for a reset.
struct Options {
    std::string db = "data.db";
    bool json = false;
    bool reset = false;
    bool buildSummaries = false;
    std::vector<report::Counter> what;
    report::NightSettings night;
    // The range check in Parse writes here; the values reach ComputeLampLife only through given.
    report::BatterySettings battery;
    report::BatteryOverrides given; // the battery options given: the rest come from the file
};

// The whole text must be a number within [min, max]. "12.5V" stops at 'V' and fails, and NaN fails
// both comparisons. out is left untouched on failure.
bool ParseNumber(const std::string& text, double min, double max, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !(v >= min && v <= max))
        return false;
    out = v;
    return true;
}

Result<Options> Parse(const Args& args) {
    Options o;
    size_t i = 0;
    // reset is recognised only as the first word; after that it would be an unknown option.
    if (!args.empty() && args[0] == "reset") {
        o.reset = true;
        i = 1;
    }
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string v;
        const bool hasValue = i + 1 < args.size();
        // --json and --build-summaries are flags outside reset only; in a reset they fall through
        // to the unknown-option check below.
        if (a == "--json" && !o.reset) {
            o.json = true;
            continue;
        }
        if (a == "--build-summaries" && !o.reset) {
            o.buildSummaries = true;
            continue;
        }
        // A reset takes only --db and --what; otherwise --db, the battery options and the light
        // levels. Each of these needs a value.
        if (a != "--db" && (o.reset ? a != "--what"
                                    : a != "--battery-ah" && a != "--usable-fraction" && a != "--full-v" &&
                                          a != "--low-v" && a != "--light-on" && a != "--light-off"))
            return UsageError("unknown option '" + a + "'");
        if (!hasValue)
            return UsageError(a + " needs a value");
        v = args[++i];
        if (a == "--db") {
            if (v.empty())
                return UsageError("--db: empty path");
            o.db = v;
        } else if (a == "--what") {
            std::stringstream list(v);
            std::string item;
            // The list is split at commas, and "all" replaces whatever has been collected with
            // every counter.
            while (std::getline(list, item, ',')) {
                if (item == "all") {
                    o.what.assign(std::begin(report::kAllCounters), std::end(report::kAllCounters));
                    continue;
                }
                report::Counter c;
                if (!report::ParseCounterName(item, c))
                    return UsageError(
                        "--what: '" + item +
                        "' is not a counter (burning_hours, cycles, supply_losses, load_energy, all)");
                o.what.push_back(c);
            }
            // An empty --what value yields no items, so the list stays empty and is refused.
            if (o.what.empty())
                return UsageError("--what: name at least one counter");
        } else {
            struct Range {
                const char* name;
                double* target;
                double min, max;
            };
            // Each value option has its bounds here; "--light-on 10" fails because its maximum is
            // 9.9.
            const Range ranges[] = {{"--battery-ah", &o.battery.ratedAh, 1, 9999},
                                    {"--usable-fraction", &o.battery.usableFraction, 0.01, 1},
                                    {"--full-v", &o.battery.fullV, 0, 50},
                                    {"--low-v", &o.battery.lowV, 0, 50},
                                    {"--light-on", &o.night.lightOn, 0, 9.9},
                                    {"--light-off", &o.night.lightOff, 0, 9.9}};
            for (const Range& r : ranges)
                if (a == r.name && !ParseNumber(v, r.min, r.max, *r.target)) {
                    char range[64];
                    std::snprintf(range, sizeof range, "%g to %g", r.min, r.max);
                    return UsageError(a + ": '" + v + "' is not a number from " + range);
                }
            // Only the four battery options are marked as given; the light levels go straight into
            // night.
            std::optional<double>* given = a == "--battery-ah"        ? &o.given.ratedAh
                                           : a == "--usable-fraction" ? &o.given.usableFraction
                                           : a == "--full-v"          ? &o.given.fullV
                                           : a == "--low-v"           ? &o.given.lowV
                                                                      : nullptr;
            if (given)
                *given = a == "--battery-ah"        ? o.battery.ratedAh
                         : a == "--usable-fraction" ? o.battery.usableFraction
                         : a == "--full-v"          ? o.battery.fullV
                                                    : o.battery.lowV;
        }
    }
    // A reset without --what resets every counter.
    if (o.reset && o.what.empty())
        o.what.assign(std::begin(report::kAllCounters), std::end(report::kAllCounters));
    return o;
}

int Reset(const Options& o, std::ostream& out, std::ostream& err) {
    // Reset writes, so it opens its own connection rather than using the read-only ones.
    const Result<sqlite3*> opened = report::OpenDatabase(o.db, true);
    if (!opened)
        return ReportError("counters", DatabaseError("cannot open " + o.db + ": " + opened.error().userText),
                           err);
    sqlite3* db = opened.value();
    // The logger may be writing: wait for it rather than fail.
    sqlite3_busy_timeout(db, 5000);
    // The same moment is both stored and printed, so the printed time matches the file.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const Status done = report::ResetCounters(db, o.what, now);
    // The connection is closed before the result is checked, so it is closed on both paths.
    sqlite3_close(db);
    if (!done)
        return ReportError("counters", DatabaseError(done.error().userText), err);
    for (report::Counter c : o.what)
        out << report::CounterName(c) << " counts from " << IsoLocalTime(now) << "\n";
    return kExitOk;
}

} // namespace

// Usage errors print the --help hint and return kExitUsage; everything after that goes through
// ReportError.
int RunCounters(const Args& args, std::ostream& out, std::ostream& err) {
    const Result<Options> parsed = Parse(args);
    if (!parsed) {
        err << "ambrevo-cli counters: " << parsed.error().userText
            << "\nTry 'ambrevo-cli counters --help'.\n";
        return kExitUsage;
    }
    const Options& o = parsed.value();
    // The folder check comes before any open, so a folder gets its own message instead of
    // SQLite's.
    if (std::optional<Error> folder = FolderAsDatabase(o.db))
        return ReportError("counters", *folder, err);
    if (o.reset)
        return Reset(o, out, err);
    // The summaries are built before counting, so this run can already use them.
    if (o.buildSummaries) {
        const Result<sqlite3*> opened = report::OpenDatabase(o.db, true);
        if (!opened)
            return ReportError("counters", DatabaseError("cannot open " + o.db + ": " + opened.error().userText),
                               err);
        sqlite3_busy_timeout(opened.value(), 5000);
        const Status built = report::BuildSummaries(opened.value());
        sqlite3_close(opened.value());
        if (!built)
            return ReportError("counters", DatabaseError(built.error().userText), err);
    }
    // Only the overrides given on the command line are passed; the file's kept settings, or the
    // defaults, supply the rest.
    const Result<report::LampLife> life =
        report::ComputeLampLife(report::ReadOnlyConnections(o.db), o.night, o.given);
    if (!life)
        return ReportError("counters", DatabaseError(life.error().userText), err);
    out << (o.json ? report::LampLifeJson(life.value()) : report::LampLifeText(life.value()));
    return kExitOk;
}

} // namespace ambrevo::cli
