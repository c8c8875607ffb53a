/*
 * Implements the report command. Parse turns the arguments into Options. RunReport rejects a
 * folder given as the database, then hands the dates, night thresholds and battery overrides to
 * RunNightReport. It writes the returned nights as a fixed-width text table, JSON or CSV, and
 * battery columns are requested only for JSON and CSV. Argument errors come back from Parse as
 * BadInput and end with kExitUsage; database and report failures go through ReportError.
 */
#include "CliCommands.h"

#include "core/report/BatteryLife.h"
#include "core/report/HistorySummary.h"
#include "core/report/NightReport.h"
#include "core/report/SqlUtil.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace ambrevo::cli {

const char* const kReportUsage =
    "Usage: ambrevo-cli report --db PATH --from YYYY-MM-DD --to YYYY-MM-DD\n"
    "                          [--light-on V] [--light-off V] [--low-v V]\n"
    "                          [--json | --csv] [--build-summaries]\n"
    "                          [--battery-ah AH] [--usable-fraction F] [--full-v V]\n\n"
    "One row per night whose dusk falls on a date from --from to --to (local time).\n"
    "Dusk: the solar voltage falls below --light-on (default 5.0) and stays there 10 minutes;\n"
    "dawn: it rises above --light-off (default 6.0) and stays there 10 minutes.\n"
    "--low-v (default 10.8) is the battery's low-voltage point for the cut-off flag.\n"
    "Flags: not_lit, cut_off_early, on_in_daylight, data_missing.\n"
    "JSON and CSV also carry the battery's figures per night: lamp_ah (the load's draw from dusk\n"
    "to dawn), full_to_low_ah (the Ah from the last full point of the day before to the low point,\n"
    "on a night that got there), autonomy_nights (rated Ah x usable fraction over the 90th\n"
    "percentile of lamp_ah on the 14 nights to that one) and capacity_estimate_ah (the median\n"
    "full_to_low_ah of the latest 5 such nights within 90 days); see 'ambrevo-cli counters --help'.\n"
    "The battery's rated Ah, full point and low point come from the latest settings read the logger\n"
    "kept in the file; --battery-ah, --full-v and --low-v override them (defaults 200, 14.4 and\n"
    "10.8 when the file keeps no read), --usable-fraction is 0.5 unless given.\n\n"
    "The database is opened read-only and never changed. Without the minute summaries the\n"
    "report reads every sample of the range; --build-summaries adds them to the file first\n"
    "(once; the program keeps them current from then on).\n";

namespace {

// from and to are optional so that a missing bound can be told apart from any date after the loop.
// settings starts from NightSettings' own defaults, and only the given options change it.
struct Options {
    std::string db;
    std::optional<report::LocalDate> from, to;
    report::NightSettings settings;
    report::BatteryOverrides given; // the battery options given: the rest come from the file
    enum class Format { Text, Json, Csv } format = Format::Text;
    bool buildSummaries = false;
};

// The whole text must be a number: strtod leaves end on the first unread character, so "5V" fails
// on the trailing 'V'. The negated range test also rejects NaN. For example, "12.5" with a max of
// 9.9 is refused, and out is left untouched on any failure.
bool ParseVolts(const std::string& text, double max, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !(v >= 0 && v <= max))
        return false;
    out = v;
    return true;
}

Error UsageError(std::string text) {
    return Error{
        .code = ErrorCode::BadInput, .systemCode = 0, .userText = std::move(text), .detail = "command line"};
}

// A repeated option overwrites the earlier value; only --json and --csv refuse a repeat.
Result<Options> Parse(const Args& args) {
    Options o;
    bool formatGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the value and moves i past it, so the value is never parsed
        // as an option. It returns false when the flag is the last argument. Any text is accepted
        // here, even one starting with "--".
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size())
                return false;
            v = args[++i];
            return true;
        };
        const auto missing = [&] { return UsageError(a + " needs a value"); };
        std::string v;
        if (a == "--db") {
            if (!value(o.db))
                return missing();
        } else if (a == "--from" || a == "--to") {
            report::LocalDate d;
            if (!value(v))
                return missing();
            if (!report::ParseDate(v, d))
                return UsageError(a + ": '" + v + "' is not a date YYYY-MM-DD");
            (a == "--from" ? o.from : o.to) = d;
        } else if (a == "--light-on" || a == "--light-off" || a == "--low-v") {
            if (!value(v))
                return missing();
            // target is a reference to the field to fill, so one parse serves all three flags.
            double& target = a == "--light-on"    ? o.settings.lightOn
                             : a == "--light-off" ? o.settings.lightOff
                                                  : o.settings.lowV;
            // --low-v may go up to 50, while the two light thresholds are capped at 9.9.
            if (!ParseVolts(v, a == "--low-v" ? 50.0 : 9.9, target))
                return UsageError(a + ": '" + v + "' is not a voltage from 0 to " +
                                  (a == "--low-v" ? "50" : "9.9"));
            // Only --low-v is also recorded in given, so it overrides the low point the file
            // keeps; the light thresholds affect night detection alone.
            if (a == "--low-v")
                o.given.lowV = target;
        } else if (a == "--battery-ah" || a == "--usable-fraction" || a == "--full-v") {
            if (!value(v))
                return missing();
            const bool ah = a == "--battery-ah", fraction = a == "--usable-fraction";
            std::optional<double>& target = ah         ? o.given.ratedAh
                                            : fraction ? o.given.usableFraction
                                                       : o.given.fullV;
            char* end = nullptr;
            const double x = std::strtod(v.c_str(), &end);
            // The ranges are 1 to 9999 for rated Ah, 0.01 to 1 for the usable fraction and 0 to 50
            // for full-v. So "--usable-fraction 0" is refused, and NaN fails the negated test.
            const double lo = ah ? 1 : fraction ? 0.01 : 0, hi = ah ? 9999 : fraction ? 1 : 50;
            if (v.empty() || *end || !(x >= lo && x <= hi))
                return UsageError(a + ": '" + v + "' is not a number from " +
                                  (ah ? "1 to 9999" : fraction ? "0.01 to 1" : "0 to 50"));
            target = x;
        } else if (a == "--json" || a == "--csv") {
            // A second format flag is refused even when it repeats the first, as in "--json
            // --json".
            if (formatGiven)
                return UsageError("give at most one of --json and --csv");
            formatGiven = true;
            o.format = a == "--json" ? Options::Format::Json : Options::Format::Csv;
        } else if (a == "--build-summaries") {
            o.buildSummaries = true;
        } else
            return UsageError("unknown option '" + a + "'");
    }
    // An empty --db value is caught here too, not only a missing --db.
    if (o.db.empty() || !o.from || !o.to)
        return UsageError("--db, --from and --to are needed");
    // Equal dates are allowed and cover a single day of dusks.
    if (*o.from > *o.to)
        return UsageError("--from " + report::FormatDate(*o.from) + " is after --to " + report::FormatDate(*o.to));
    return o;
}

// Flags are joined with commas in kAllFlags order, and a night without flags ends in an empty
// column. substr(11, 8) takes the HH:MM:SS that follows the date in the ISO local time text.
void PrintText(const std::vector<report::Night>& nights, std::ostream& out) {
    out << "night of    dusk      dawn      night h  lamp h  load Wh  Vdusk  Vmin   Vdawn  solar Wh  wind Wh "
           " flags\n";
    for (const report::Night& n : nights) {
        // snprintf cuts a line longer than 255 characters rather than overrunning the buffer.
        char line[256];
        std::string flags;
        for (unsigned f : report::kAllFlags) {
            if (!(n.flags & f))
                continue;
            if (!flags.empty())
                flags += ',';
            flags += report::FlagName(f);
        }
        std::snprintf(line, sizeof line,
                      "%s  %s  %s  %7.2f  %6.2f  %7.1f  %5.2f  %5.2f  %5.2f  %8.1f  %7.1f  %s\n",
                      report::FormatDate(n.date).c_str(), report::IsoLocalTime(n.dusk).substr(11, 8).c_str(),
                      report::IsoLocalTime(n.dawn).substr(11, 8).c_str(), n.nightHours, n.lampOnHours,
                      n.loadWh, n.vbatDusk, n.vbatMin, n.vbatDawn, n.solarWh, n.windWh, flags.c_str());
        out << line;
    }
}

} // namespace

int RunReport(const Args& args, std::ostream& out, std::ostream& err) {
    const Result<Options> parsed = Parse(args);
    if (!parsed) {
        err << "ambrevo-cli report: " << parsed.error().userText << "\nTry 'ambrevo-cli report --help'.\n";
        return kExitUsage;
    }
    const Options& o = parsed.value();
    // A path that FolderAsDatabase objects to stops the run before any database work.
    if (std::optional<Error> folder = FolderAsDatabase(o.db))
        return ReportError("report", *folder, err);
    // Only JSON and CSV ask for battery columns, and only they are handed the battery figures.
    const bool files = o.format != Options::Format::Text;
    const Result<report::NightReportOutcome> computed = report::RunNightReport(
        o.db, report::NightReportRequest{.from = *o.from,
                                         .to = *o.to,
                                         .night = o.settings,
                                         .given = o.given,
                                         .buildSummaries = o.buildSummaries,
                                         .batteryColumns = files});
    // The report's own error text is reported again through DatabaseError.
    if (!computed)
        return ReportError("report", DatabaseError(computed.error().userText), err);
    const std::vector<report::Night>& nights = computed.value().nights;
    const report::ExtraColumns& battery = computed.value().battery;
    switch (o.format) {
    case Options::Format::Json:
        out << report::NightsJson(nights, &battery);
        break;
    case Options::Format::Csv:
        out << report::NightsCsv(nights, &battery);
        break;
    case Options::Format::Text:
        PrintText(nights, out);
        break;
    }
    return kExitOk;
}

} // namespace ambrevo::cli
