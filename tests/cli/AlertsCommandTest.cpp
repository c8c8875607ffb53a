// The alerts as a user meets them: `ambrevo-cli alerts replay` over a month the simulator wrote with
// known faults, and `ambrevo-cli log` raising and recovering alerts against the simulator, listed by
// `ambrevo-cli alerts` from data.db.
#include "cli/AlertsTestSupport.h"
#include "cli/CliProcess.h"
#include "fleet/JsonValue.h"
#include "report/ReportTestSupport.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace ambrevo::testing {
namespace {

using namespace std::chrono_literals;
using test::SimProcess;
using test::WaitFor;

using Event = AlertEventSeen;

TEST(AlertsReplay, ASimulatedMonthRaisesOneAlertPerInjectedFaultWithinItsDelayAndEachRecovers) {
    test::TempDir dir;
    const std::string db = dir.File("data.db");
    const int64_t first = Utc("2026-11-01T00:00:00");
    // Night n's dusk falls on day n at 18:00, its dawn on day n+1 at 06:00.
    const std::set<int> lampFail = {4, 17}, cutOff = {9, 22}, dayLamp = {6, 25}, gaps = {12, 27};
    const ToolRun written =
        Tool({"--write-history", db, "--from", "2026-11-01", "--days", "30", "--seed", "3", "--lamp-fail-nights",
              "4,17", "--cut-off-nights", "9,22", "--day-lamp-nights", "6,25", "--gap-nights", "12,27"},
             kUtc, 120s, {}, test::SimExecutable());
    ASSERT_EQ(written.code, 0) << written.err;

    // When each cut-off happened, from the rows themselves: the first dark second of the night.
    std::map<int, int64_t> cutAt;
    {
        Db check(db);
        for (int n : cutOff)
            cutAt[n] = check.Int("SELECT min(RealTime) FROM NONAME WHERE iout = 0 AND RealTime > " +
                                 std::to_string(first + n * kDay + 19 * kHour) + " AND RealTime < " +
                                 std::to_string(first + (n + 1) * kDay + 6 * kHour));
    }

    const std::vector<std::string> replay = {"alerts", "replay", "--db", db, "--from", "2026-11-01", "--to",
                                             "2026-11-30", "--json"};
    const ToolRun raw = Tool(replay, kUtc, 60s);
    ASSERT_EQ(raw.code, 0) << raw.err;
    // The minute summaries give the same alerts as the raw rows.
    const ToolRun built = Tool({"report", "--db", db, "--from", "2026-11-01", "--to", "2026-11-01", "--build-summaries"},
                               kUtc, 120s);
    ASSERT_EQ(built.code, 0) << built.err;
    const ToolRun summarised = Tool(replay, kUtc, 60s);
    ASSERT_EQ(summarised.code, 0) << summarised.err;
    EXPECT_EQ(summarised.out, raw.out);

    // The fault, its rule, when it began, and how long the rule waits before it fires.
    struct Expected {
        std::string what, rule, night;
        int64_t start, delay;
    };
    std::vector<Expected> expected;
    for (int n : lampFail)
        expected.push_back({"lamp failed night " + std::to_string(n), "lamp_not_lit", Date(first + n * kDay),
                            first + n * kDay + 18 * kHour, 15 * kMin});
    for (int n : cutOff)
        expected.push_back({"cut off night " + std::to_string(n), "cut_off_early", Date(first + n * kDay), cutAt[n],
                            10 * kMin});
    for (int n : dayLamp)
        expected.push_back({"lamp lit in the day " + std::to_string(n), "lamp_on_in_daylight", Date(first + n * kDay),
                            first + n * kDay + 10 * kHour, 10 * kMin});
    for (int n : gaps)
        expected.push_back({"gap night " + std::to_string(n), "controller_offline", "",
                            first + (n + 1) * kDay, 60});

    std::vector<Event> seen = ParseEvents(raw.out);
    // The text form tells each alert and its recovery, one line each, after the moment it was
    // decided: the alert's delay.
    const ToolRun text = Tool({"alerts", "replay", "--db", db, "--from", "2026-11-01", "--to", "2026-11-30"}, kUtc, 60s);
    ASSERT_EQ(text.code, 0) << text.err;
    std::map<std::pair<std::string, int64_t>, int64_t> decidedAt; // (rule, start) -> when raised
    size_t alerts = 0, recoveries = 0;
    {
        std::istringstream lines(text.out);
        std::string at, kind, rule, startWord, start;
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            words >> at >> kind >> rule >> startWord >> start;
            if (kind == "alert") {
                ++alerts;
                decidedAt[{rule, Utc(start)}] = Utc(at);
            } else if (kind == "recovered") {
                ++recoveries;
            }
        }
    }
    EXPECT_EQ(alerts, expected.size()) << text.out;
    EXPECT_EQ(recoveries, expected.size()) << text.out;
    std::string table = "\nfault                        expected             seen                 delay s\n";
    for (const Expected& x : expected) {
        int matches = 0;
        const Event* hit = nullptr;
        for (const Event& e : seen)
            if (e.rule == x.rule && e.start >= x.start - 5 * kMin && e.start <= x.start + x.delay + kMin) {
                ++matches;
                hit = &e;
            }
        EXPECT_EQ(matches, 1) << x.what << raw.out;
        const auto decided = hit ? decidedAt.find({hit->rule, hit->start}) : decidedAt.end();
        const int64_t delay = decided != decidedAt.end() ? decided->second - x.start : -1;
        char line[200];
        std::snprintf(line, sizeof line, "%-28s %-20s %-20s %s\n", x.what.c_str(), x.rule.c_str(),
                      hit ? hit->rule.c_str() : "-", hit ? std::to_string(delay).c_str() : "-");
        table += line;
        if (!hit)
            continue;
        // Within the rule's delay of the fault's start (a stored minute is judged at its end).
        EXPECT_GE(delay, 0) << x.what;
        EXPECT_LE(delay, x.delay + kMin) << x.what;
        EXPECT_EQ(hit->night, x.night) << x.what;
        ASSERT_TRUE(hit->end) << x.what << ": every alert is followed by its recovery";
        EXPECT_GT(*hit->end, hit->start) << x.what;
    }
    // Nothing else: the other nights, and the shadow every afternoon, raise no alert.
    EXPECT_EQ(seen.size(), expected.size()) << raw.out;
    std::printf("%s", table.c_str());

    // A replay writes nothing.
    EXPECT_EQ(Db(db).Int("SELECT count(*) FROM sqlite_master WHERE name = 'ALERT_EVENTS'"), 0);
}

TEST(AlertsReplay, RuleOptionsChangeWhatIsRaisedAndBadOnesAreRefused) {
    test::TempDir dir;
    const std::string db = dir.File("data.db");
    const ToolRun written = Tool({"--write-history", db, "--from", "2026-11-01", "--days", "3", "--seed", "3",
                                  "--lamp-fail-nights", "1"},
                                 kUtc, 60s, {}, test::SimExecutable());
    ASSERT_EQ(written.code, 0) << written.err;
    const std::string text = dir.File("notes.txt"); // a file, but not a database
    std::FILE* f = std::fopen(text.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a database, but long enough to have a header's worth of bytes in it.....................\n", f);
    std::fclose(f);
    const auto run = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"alerts", "replay", "--db", db, "--from", "2026-11-01", "--to",
                                         "2026-11-03", "--json"};
        args.insert(args.end(), more.begin(), more.end());
        return Tool(args, kUtc, 60s);
    };
    const ToolRun normal = run({});
    ASSERT_EQ(normal.code, 0) << normal.err;
    ASSERT_EQ(ParseEvents(normal.out).size(), 1u) << normal.out;
    // A grace longer than the night: the failed lamp is never judged.
    const ToolRun patient = run({"--grace-min", "800"});
    ASSERT_EQ(patient.code, 0) << patient.err;
    EXPECT_TRUE(ParseEvents(patient.out).empty()) << patient.out;
    // Light-control points no panel voltage reaches: no dusk, no night to judge.
    const ToolRun noNight = run({"--light-on", "0", "--light-off", "30"});
    ASSERT_EQ(noNight.code, 0) << noNight.err;
    EXPECT_TRUE(ParseEvents(noNight.out).empty()) << noNight.out;

    struct Bad {
        std::vector<std::string> args;
        int code;
    } bad[] = {
        {{"alerts", "replay", "--db", db, "--from", "2026-11-01"}, 2},
        {{"alerts", "replay", "--db", db, "--from", "2026-11-03", "--to", "2026-11-01"}, 2},
        {{"alerts", "replay", "--db", db, "--from", "2026-11-01", "--to", "2026-11-03", "--grace-min", "x"}, 2},
        {{"alerts", "--db", db, "--cooldown-min"}, 2},
        {{"alerts", "--db", dir.Path().string()}, 7},
        {{"alerts", "--db", dir.File("none.db")}, 7},
        {{"alerts", "--db", text}, 7}, // never an empty list
        {{"alerts", "replay", "--db", text, "--from", "2026-11-01", "--to", "2026-11-03"}, 7},
    };
    for (const Bad& b : bad) {
        const ToolRun r = Tool(b.args, kUtc, 20s);
        EXPECT_EQ(r.code, b.code) << r.err;
        EXPECT_NE(r.err.find("ambrevo-cli alerts: "), std::string::npos) << r.err;
    }
    // A file the logger never stored an alert in lists none.
    const ToolRun none = Tool({"alerts", "--db", db, "--json"}, kUtc, 20s);
    EXPECT_EQ(none.code, 0) << none.err;
    EXPECT_EQ(none.out, "[]\n");
}

TEST(AlertsLive, TheLoggerRaisesLampNotLitAtDuskAndControllerOfflineWhileSilentAndStoresThem) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.Path() / "config" / "ambrevo");
    std::filesystem::create_directories(dir.Path() / "run");
    const std::string config = dir.File("config"), run = dir.File("run"), link = dir.File("com7"),
                      db = dir.File("data.db");
    std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", run}, {"TZ", "UTC"}};
    SimProcess sim, logger;
    // A failed lamp a minute of the plant's time before dusk, sixty times faster than real time:
    // dusk comes after about a second.
    ASSERT_TRUE(sim.Start({"--link", link, "--map", "COM7", "--seed", "3", "--lamp-failed", "--start", "17:59",
                           "--speed", "60"},
                          env));
    ASSERT_TRUE(sim.ReadLine(5s).has_value());
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(link); }, 5s));
    // The dusk hold and the grace shortened from minutes to seconds, as the logger's clock is real.
    ASSERT_TRUE(logger.Start({"log", "--port", "COM7", "--db", db, "--dusk-hold-min", "0.1", "--grace-min", "0.1",
                              "--low-v", "11"},
                             env, AMBREVO_CLI_PATH));

    const auto count = [&](const std::string& where) {
        if (!std::filesystem::exists(db))
            return -1LL;
        Db check(db, SQLITE_OPEN_READONLY);
        return check.Int("SELECT count(*) FROM ALERT_EVENTS WHERE " + where);
    };
    ASSERT_TRUE(WaitFor([&] { return count("rule = 'lamp_not_lit'") == 1; }, 60s)) << logger.ErrorText();
    // The alert dates from when the lamp was due: the first second the panel fell below 5 V.
    {
        Db check(db, SQLITE_OPEN_READONLY);
        const long long dusk = check.Int("SELECT min(RealTime) FROM NONAME WHERE vsolar < 50");
        EXPECT_EQ(check.Int("SELECT start FROM ALERT_EVENTS WHERE rule = 'lamp_not_lit'"), dusk);
    }

    sim.Send("silent on");
    ASSERT_TRUE(WaitFor([&] { return count("rule = 'controller_offline' AND \"end\" IS NULL") == 1; }, 10s))
        << logger.ErrorText();
    sim.Send("silent off");
    ASSERT_TRUE(WaitFor([&] { return count("rule = 'controller_offline' AND \"end\" IS NOT NULL") == 1; }, 10s))
        << logger.ErrorText();
    EXPECT_NE(logger.ErrorText().find("alert controller_offline"), std::string::npos) << logger.ErrorText();
    // The thresholds came from the controller's settings (the simulator's, with the user's low point).
    EXPECT_TRUE(WaitFor(
        [&] {
            return logger.ErrorText().find("alerts: light on below 5.0 V, day above 6.0 V, battery low below 11.0 V, "
                                           "recovered at 12.3 V") != std::string::npos;
        },
        15s))
        << logger.ErrorText();

    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(10s), 0) << logger.ErrorText();

    // A new run takes the open lamp_not_lit up instead of raising it again.
    SimProcess again;
    ASSERT_TRUE(again.Start({"log", "--port", "COM7", "--db", db, "--dusk-hold-min", "0.1", "--grace-min", "0.1"},
                            env, AMBREVO_CLI_PATH));
    {
        Db check(db, SQLITE_OPEN_READONLY);
        const long long rows = check.Int("SELECT count(*) FROM NONAME");
        ASSERT_TRUE(WaitFor([&] { return Db(db, SQLITE_OPEN_READONLY).Int("SELECT count(*) FROM NONAME") >= rows + 5; },
                            10s));
    }
    again.Signal(SIGTERM);
    ASSERT_EQ(again.Wait(10s), 0) << again.ErrorText();
    EXPECT_EQ(count("rule = 'lamp_not_lit'"), 1);

    const ToolRun listed = Tool({"alerts", "--db", db, "--json"}, env, 20s);
    ASSERT_EQ(listed.code, 0) << listed.err;
    const std::vector<Event> events = ParseEvents(listed.out);
    ASSERT_EQ(events.size(), 2u) << listed.out;
    EXPECT_EQ(events[0].rule, "lamp_not_lit");
    EXPECT_FALSE(events[0].end) << "the lamp is still dark";
    EXPECT_EQ(events[0].night, Date(events[0].start));
    EXPECT_EQ(events[1].rule, "controller_offline");
    ASSERT_TRUE(events[1].end);
    EXPECT_GE(*events[1].end, events[1].start);
    const ToolRun text = Tool({"alerts", "--db", db}, env, 20s);
    EXPECT_NE(text.out.find("lamp_not_lit"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("open"), std::string::npos) << text.out;
}

TEST(AlertsLive, AnAlertRaisedWhileTheFileIsLockedIsStoredOnceTheLockGoesAndPollingNeverWaits) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.Path() / "config" / "ambrevo");
    std::filesystem::create_directories(dir.Path() / "run");
    const std::string link = dir.File("com7"), db = dir.File("data.db"), frames = dir.File("frames.log");
    std::map<std::string, std::string> env = {
        {"XDG_CONFIG_HOME", dir.File("config")}, {"XDG_RUNTIME_DIR", dir.File("run")}, {"TZ", "UTC"}};
    SimProcess sim, logger;
    ASSERT_TRUE(sim.Start({"--link", link, "--map", "COM7", "--seed", "3", "--frame-log", frames}, env));
    ASSERT_TRUE(sim.ReadLine(5s).has_value());
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(link); }, 5s));
    ASSERT_TRUE(logger.Start({"log", "--port", "COM7", "--db", db}, env, AMBREVO_CLI_PATH));
    const auto rows = [&] { return Db(db, SQLITE_OPEN_READONLY).Int("SELECT count(*) FROM NONAME"); };
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(db) && rows() >= 2; }, 10s)) << logger.ErrorText();

    {
        // Another program holds the write lock while the controller goes silent and comes back.
        Db holder(db);
        holder.Exec("BEGIN IMMEDIATE");
        sim.Send("silent on");
        ASSERT_TRUE(WaitFor([&] { return logger.ErrorText().find("alert controller_offline") != std::string::npos; },
                            10s))
            << logger.ErrorText();
        sim.Send("silent off");
        ASSERT_TRUE(WaitFor([&] { return logger.ErrorText().find("recovered controller_offline") != std::string::npos; },
                            10s))
            << logger.ErrorText();
        EXPECT_EQ(holder.Int("SELECT count(*) FROM ALERT_EVENTS"), 0);
        holder.Exec("COMMIT");
    }
    const auto stored = [&] {
        return Db(db, SQLITE_OPEN_READONLY)
            .Int("SELECT count(*) FROM ALERT_EVENTS WHERE rule = 'controller_offline' AND \"end\" >= start");
    };
    ASSERT_TRUE(WaitFor([&] { return stored() == 1; }, 10s)) << logger.ErrorText();
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(10s), 0) << logger.ErrorText();
    EXPECT_EQ(Db(db, SQLITE_OPEN_READONLY).Int("SELECT count(*) FROM ALERT_EVENTS"), 1);
    // The locked file never held the polls up: no gap between two requests at the wire came near a
    // second (the simulator's frame log, in milliseconds).
    std::ifstream in(frames);
    long long previous = 0, worst = 0, t = 0;
    while (in >> t) {
        if (previous)
            worst = std::max(worst, t - previous);
        previous = t;
    }
    EXPECT_GT(previous, 0);
    EXPECT_LT(worst, 1000) << "longest gap between polls, ms";
}

} // namespace
} // namespace ambrevo::testing
