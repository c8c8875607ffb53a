/*
 * Implements the alerts command, which either lists the alerts stored in a database, optionally
 * limited to a date range, or replays the alert rules over the stored history of a date range and
 * prints what they would have raised. Parse turns the arguments into Options, offering each
 * argument first to ParseAlertRuleOption. That function and kAlertRuleOptionsUsage sit outside the
 * anonymous namespace, so other commands can take the same rule options. RunAlerts opens the
 * database and either loads the stored alerts, or builds ReplayOptions from the schedule history
 * and the options and calls ReplayAlerts. Output is text or JSON, and failures go through
 * ReportError to an exit code.
 */
#include "CliCommands.h"

#include "core/alerts/AlertReplay.h"
#include "core/params/SettingsHistory.h"
#include "core/alerts/AlertStore.h"
#include "core/report/SqlUtil.h"

#include <sqlite3.h>

#include <cstdlib>

namespace ambrevo::cli {

// A macro rather than a constant, so the same text can be joined as a literal onto the end of
// kAlertsUsage and also exported alone through kAlertRuleOptionsUsage.
#define AMBREVO_RULE_OPTIONS \
    "Rule options (the voltages default to the controller's settings as last read, else the\n" \
    "defaults shown):\n" \
    "  --light-on V         dusk: solar below it for 10 minutes (5.0)\n" \
    "  --light-off V        day: solar above it; dawn once it holds 10 minutes (6.0)\n" \
    "  --low-v V            the battery's low-voltage point (10.8)\n" \
    "  --low-recover-v V    battery_low clears at or above it (12.3)\n" \
    "  --dusk-hold-min N    a dusk or dawn holds this long before it counts (10)\n" \
    "  --grace-min N        lamp_not_lit: dark this long after it was due (15)\n" \
    "  --daylight-min N     lamp_on_in_daylight: lit this long in daylight (10)\n" \
    "  --cut-off-min N      cut_off_early: off this long before dawn, battery at its low point (10)\n" \
    "  --cycles N           lamp_cycling: more switch-ons than N in an hour (10)\n" \
    "  --battery-low-min N  battery_low: below the low point this long (30)\n" \
    "  --cooldown-min N     a rule raises again no sooner than this after its last alert (60)\n" \
    "  --autonomy-min-nights N  autonomy_low: the battery carries the lamp fewer nights than N,\n" \
    "                       judged at each dawn; clears at or above N (2)\n"

const char* const kAlertRuleOptionsUsage = AMBREVO_RULE_OPTIONS;

const char* const kAlertsUsage =
    "Usage: ambrevo-cli alerts [--db PATH] [--json] [--from YYYY-MM-DD --to YYYY-MM-DD]\n"
    "       ambrevo-cli alerts replay --db PATH --from YYYY-MM-DD --to YYYY-MM-DD [--json]\n"
    "                                 [--offline-gap SECONDS] [rule options]\n\n"
    "Lists the alerts the logger raised and stored in PATH (default data.db in the current folder),\n"
    "each with its start, its end (open while the fault lasts), the night it belongs to (the lamp\n"
    "rules) and the values at the time; --from/--to keep those overlapping the dates (local time).\n\n"
    "replay runs the same rules over the stored history of the dates and prints each alert and\n"
    "recovery as the logger would have raised them, without storing or sending anything: each line\n"
    "begins with the moment the rule decided it (the alert's delay after its start). A stretch\n"
    "of --offline-gap seconds (60) without stored rows counts as the controller offline.\n\n"
    "Rules: lamp_not_lit, lamp_on_in_daylight, cut_off_early, lamp_cycling, battery_low,\n"
    "controller_offline, logger_storage.\n\n"
    "--json prints an array of objects: rule, start, end (null while open), night, values.\n"
    "The database is opened read-only.\n\n" AMBREVO_RULE_OPTIONS;

namespace {

// Accepts only text that strtod consumes to the end and whose value lies in [min, max], so "12.5x"
// fails on *end. NaN fails the range test because every comparison with NaN is false. The empty
// check is needed because strtod leaves end at an empty string's terminator. out is written only
// on success: "1e2" with 2..86400 gives 100.
bool ParseNumber(const std::string& text, double min, double max, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !(v >= min && v <= max))
        return false;
    out = v;
    return true;
}

// With these defaults a bare "alerts" lists every alert in data.db of the current folder. dbGiven
// tells an explicit --db from the default, because replay requires one.
struct Options {
    std::string db = "data.db";
    bool dbGiven = false;
    bool replay = false;
    bool json = false;
    std::optional<LocalDate> from, to;
    AlertRuleOptions rules;
    // Seconds without stored rows that the replay counts as the controller offline.
    int64_t offlineGap = 60;
};

// A leading "replay" switches the mode and is skipped. Every other argument is offered first to
// the rule options, so they are accepted in list mode as well. --offline-gap is recognized only in
// replay mode; elsewhere it falls through to "unknown option".
Result<Options> Parse(const Args& args) {
    Options o;
    size_t i = 0;
    if (!args.empty() && args[0] == "replay") {
        o.replay = true;
        i = 1;
    }
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto missing = [&] { return UsageError(a + " needs a value"); };
        // An error means a rule option had a bad or missing value, and parsing stops there. true
        // means the option and its value were consumed and i already points at the value.
        if (Result<bool> rule = ParseAlertRuleOption(args, i, o.rules); !rule)
            return rule.error();
        else if (rule.value())
            continue;
        if (a == "--db") {
            if (i + 1 >= args.size())
                return missing();
            o.db = args[++i];
            o.dbGiven = true;
        } else if (a == "--from" || a == "--to") {
            if (i + 1 >= args.size())
                return missing();
            const std::string& v = args[++i];
            LocalDate d;
            if (!ParseDate(v, d))
                return UsageError(a + ": '" + v + "' is not a date YYYY-MM-DD");
            (a == "--from" ? o.from : o.to) = d;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--offline-gap" && o.replay) {
            double v = 0;
            if (i + 1 >= args.size())
                return missing();
            if (!ParseNumber(args[++i], 2, 86400, v))
                return UsageError(a + ": '" + args[i] + "' is not a number of seconds from 2 to 86400");
            // The fraction is dropped: 90.7 becomes 90 seconds.
            o.offlineGap = int64_t(v);
        } else
            return UsageError("unknown option '" + a + "'");
    }
    // Reachable only through an explicit --db "".
    if (o.db.empty())
        return UsageError("--db: empty path");
    // Checked before the both-or-neither rule, so a replay that lacks one date reports this
    // message.
    if (o.replay && (!o.dbGiven || !o.from || !o.to))
        return UsageError("replay needs --db, --from and --to");
    if (o.from.has_value() != o.to.has_value())
        return UsageError("give both --from and --to, or neither");
    // Equal dates pass and cover a single day.
    if (o.from && *o.from > *o.to)
        return UsageError("--from " + FormatDate(*o.from) + " is after --to " + FormatDate(*o.to));
    return o;
}

// Writes one line per notice, starting with the moment the rule decided. "alert" is padded to the
// width of "recovered" so the rule names line up. The end is shown only on recoveries that have
// one, and the night only when the event has one. Values appear only on raised alerts, printed
// with %g, so 12.3 prints as "12.3" and 1e-5 as "1e-05".
std::string NoticesText(const std::vector<ReplayedNotice>& notices) {
    std::string out;
    for (const ReplayedNotice& r : notices) {
        const AlertNotice& n = r.notice;
        const bool raised = n.kind == AlertNotice::Kind::Raised;
        out += IsoLocalTime(r.at) + "  " + (raised ? "alert     " : "recovered ") +
               std::string(AlertRuleKey(n.event.rule)) + "  start " + IsoLocalTime(n.event.start);
        if (!raised && n.event.end)
            out += "  end " + IsoLocalTime(*n.event.end);
        if (!n.event.night.empty())
            out += "  night " + n.event.night;
        if (raised)
            for (const AlertValue& v : n.event.values) {
                char num[48];
                std::snprintf(num, sizeof num, "%g", v.value);
                out += "  " + v.key + "=" + num;
            }
        out += "\n";
    }
    return out;
}

} // namespace

// Looks only at args[i]. It returns false with i untouched when the argument is not a rule option,
// true after consuming its value, or a usage error. Voltages go into overrides as optionals, so
// unset ones stay empty and can fall back to the controller's settings. Durations go into settings
// as seconds. Member pointers let one loop serve each table.
Result<bool> ParseAlertRuleOption(const Args& args, size_t& i, AlertRuleOptions& o) {
    const std::string& a = args[i];
    struct Volts {
        const char* name;
        std::optional<double> AlertOverrides::*field;
    };
    static const Volts kVolts[] = {{"--light-on", &AlertOverrides::lightOn},
                                   {"--light-off", &AlertOverrides::lightOff},
                                   {"--low-v", &AlertOverrides::lowV},
                                   {"--low-recover-v", &AlertOverrides::lowRecoverV}};
    struct Minutes {
        const char* name;
        int64_t AlertSettings::*field;
    };
    static const Minutes kMinutes[] = {{"--dusk-hold-min", &AlertSettings::duskHoldSeconds},
                                       {"--grace-min", &AlertSettings::graceSeconds},
                                       {"--daylight-min", &AlertSettings::daylightSeconds},
                                       {"--cut-off-min", &AlertSettings::cutOffSeconds},
                                       {"--battery-low-min", &AlertSettings::batteryLowSeconds},
                                       {"--cooldown-min", &AlertSettings::cooldownSeconds}};
    // i advances only when a value exists, so on a missing value it still points at the option.
    const auto value = [&]() -> std::optional<std::string> {
        if (i + 1 >= args.size())
            return std::nullopt;
        return args[++i];
    };
    for (const Volts& v : kVolts) {
        if (a != v.name)
            continue;
        const auto text = value();
        double d = 0;
        if (!text)
            return UsageError(a + " needs a value");
        if (!ParseNumber(*text, 0, 50, d))
            return UsageError(a + ": '" + *text + "' is not a voltage from 0 to 50");
        o.overrides.*v.field = d;
        return true;
    }
    for (const Minutes& m : kMinutes) {
        if (a != m.name)
            continue;
        const auto text = value();
        double d = 0;
        if (!text)
            return UsageError(a + " needs a value");
        // 7 * 24 * 60 is 10080 minutes, one week. Fractions are allowed, and 1.5 minutes stores 90
        // seconds.
        if (!ParseNumber(*text, 0, 7 * 24 * 60, d))
            return UsageError(a + ": '" + *text + "' is not a number of minutes from 0 to 10080");
        o.settings.*m.field = int64_t(d * 60);
        return true;
    }
    if (a == "--cycles") {
        const auto text = value();
        double d = 0;
        if (!text)
            return UsageError(a + " needs a value");
        if (!ParseNumber(*text, 1, 10000, d))
            return UsageError(a + ": '" + *text + "' is not a number from 1 to 10000");
        // The fraction is dropped: 2.9 gives 2 switch-ons.
        o.settings.cyclingSwitches = int(d);
        return true;
    }
    if (a == "--autonomy-min-nights") {
        const auto text = value();
        double d = 0;
        if (!text)
            return UsageError(a + " needs a value");
        if (!ParseNumber(*text, 0, 1000, d))
            return UsageError(a + ": '" + *text + "' is not a number of nights from 0 to 1000");
        o.settings.autonomyMinNights = d;
        return true;
    }
    // Not a rule option, so the caller goes on to match its own options.
    return false;
}

// Rejects a folder given as --db before opening it. The database is closed on every path after a
// successful open, including each failure, before the result is written.
int RunAlerts(const Args& args, std::ostream& out, std::ostream& err) {
    const Result<Options> parsed = Parse(args);
    if (!parsed) {
        err << "ambrevo-cli alerts: " << parsed.error().userText << "\nTry 'ambrevo-cli alerts --help'.\n";
        return kExitUsage;
    }
    const Options& o = parsed.value();
    if (std::optional<Error> folder = FolderAsDatabase(o.db))
        return ReportError("alerts", *folder, err);
    const Result<sqlite3*> opened = report::OpenDatabase(o.db, false);
    if (!opened)
        return ReportError("alerts", DatabaseError("cannot open " + o.db + ": " + opened.error().userText), err);
    sqlite3* db = opened.value();
    if (o.replay) {
        ReplayOptions r;
        r.offlineGapSeconds = o.offlineGap;
        // The settings that held then, as the logger kept them: the lamp's schedule of each night, and
        // the thresholds read before the range (the options still win).
        const Result<ScheduleHistory> history =
            ScheduleHistory::Load(db, LocalMidnight(*o.from), LocalMidnight(AddDays(*o.to, 2)));
        if (!history) {
            sqlite3_close(db);
            return ReportError("alerts", DatabaseError(history.error().userText), err);
        }
        // Takes the settings read in force when the range begins. If none is found there but reads
        // exist, it asks for the one at the latest possible time. With an empty history first
        // stays null, and only the defaults and the options apply.
        const SettingsRead* first = history.value().ReadAt(LocalMidnight(*o.from));
        if (!first && !history.value().Empty())
            first = history.value().ReadAt(INT64_MAX);
        r.settings = AlertSettingsFrom(first ? &first->blocks : nullptr, o.rules.overrides, o.rules.settings);
        // The lambda captures its own copy of the history, so the schedule stays valid after the
        // Result goes out of scope. With no history, ReplayOptions keeps its default schedule.
        if (!history.value().Empty())
            r.schedule = [h = history.value()](int64_t t) { return h.At(t); };
        const Result<std::vector<ReplayedNotice>> notices = ReplayAlerts(db, *o.from, *o.to, r);
        sqlite3_close(db);
        if (!notices)
            return ReportError("alerts", DatabaseError(notices.error().userText), err);
        // JSON gets the events behind the notices, while text keeps each decision moment.
        out << (o.json ? AlertEventsJson(EventsOf(notices.value())) : NoticesText(notices.value()));
        return kExitOk;
    }
    // A missing bound becomes the extreme of int64_t, which lists every stored alert. The upper
    // bound is the midnight after --to, so the whole last day is included.
    const int64_t t0 = o.from ? LocalMidnight(*o.from) : INT64_MIN;
    const int64_t t1 = o.to ? LocalMidnight(AddDays(*o.to, 1)) : INT64_MAX;
    const Result<std::vector<AlertEvent>> events = LoadAlerts(db, t0, t1);
    sqlite3_close(db);
    if (!events)
        return ReportError("alerts", DatabaseError(events.error().userText), err);
    out << (o.json ? AlertEventsJson(events.value()) : AlertEventsText(events.value()));
    return kExitOk;
}

} // namespace ambrevo::cli
