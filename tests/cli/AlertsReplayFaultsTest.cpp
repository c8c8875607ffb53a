// `ambrevo-cli alerts replay` over histories the simulator wrote with every kind of fault it can
// inject, and over nights kept under each load-output schedule: every fault is told once, within its
// rule's delay, and recovers; the nights a fault only looks like (a cloudy dusk, a snowed-over panel,
// a lamp that keeps to its schedule) are told nothing.
#include "cli/AlertsTestSupport.h"
#include "cli/CliProcess.h"
#include "fleet/JsonValue.h"
#include "report/ReportTestSupport.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <set>
#include <sstream>

namespace ambrevo::testing {
namespace {

using namespace std::chrono_literals;

using Event = AlertEventSeen;

// The events of a replay's --json output, with the moment each was raised from its text output.
std::vector<Event> Replay(const std::string& db, const std::string& from, const std::string& to,
                          const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"alerts", "replay", "--db", db, "--from", from, "--to", to};
    args.insert(args.end(), more.begin(), more.end());
    const ToolRun text = Tool(args, kUtc, 60s);
    EXPECT_EQ(text.code, 0) << text.err;
    args.push_back("--json");
    const ToolRun json = Tool(args, kUtc, 60s);
    EXPECT_EQ(json.code, 0) << json.err;
    std::map<std::pair<std::string, int64_t>, int64_t> decidedAt;
    std::istringstream lines(text.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string at, kind, rule, startWord, start;
        words >> at >> kind >> rule >> startWord >> start;
        if (kind == "alert")
            decidedAt[{rule, Utc(start)}] = Utc(at);
    }
    std::vector<Event> out = ParseEvents(json.out);
    for (Event& ev : out)
        if (const auto it = decidedAt.find({ev.rule, ev.start}); it != decidedAt.end())
            ev.decided = it->second;
    return out;
}

std::string List(const std::set<int>& nights) {
    std::string s;
    for (int n : nights)
        s += (s.empty() ? "" : ",") + std::to_string(n);
    return s;
}

TEST(AlertsReplay, AMonthWithEveryKindOfFaultTellsEachOnceWithinItsDelayAndNothingOnCloudyDusksOrSnow) {
    test::TempDir dir;
    const std::string db = dir.File("data.db");
    const int64_t first = Utc("2026-11-01T00:00:00");
    // Night n's dusk falls on day n at 18:00, its dawn on day n+1 at 06:00. A snowed-over day n joins
    // nights n-1 and n, so no other fault shares those.
    const std::set<int> lampFail = {4, 17}, cutOff = {9, 22}, dayLamp = {6, 25}, gaps = {12, 27},
                        cloudy = {2, 14}, snow = {8, 19}, flicker = {11, 24}, offline = {1, 20};
    const ToolRun written = Tool({"--write-history", db, "--from", "2026-11-01", "--days", "30", "--seed", "5",
                                  "--lamp-fail-nights", List(lampFail), "--cut-off-nights", List(cutOff),
                                  "--day-lamp-nights", List(dayLamp), "--gap-nights", List(gaps),
                                  "--cloudy-dusk-nights", List(cloudy), "--snow-nights", List(snow),
                                  "--flicker-nights", List(flicker), "--offline-nights", List(offline),
                                  "--offline-minutes", "30"},
                                 kUtc, 120s, {}, test::SimExecutable());
    ASSERT_EQ(written.code, 0) << written.err;

    std::map<int, int64_t> cutAt; // the first dark second of a cut-off night, from the rows
    {
        Db check(db);
        for (int n : cutOff)
            cutAt[n] = check.Int("SELECT min(RealTime) FROM NONAME WHERE iout = 0 AND RealTime > " +
                                 std::to_string(first + n * kDay + 19 * kHour) + " AND RealTime < " +
                                 std::to_string(first + (n + 1) * kDay + 6 * kHour));
    }

    // The fault, its rule, when it began, and how long the rule may take to fire: its delay, and for
    // the cycling rule the hour in which it counts the switch-ons.
    struct Expected {
        std::string what, rule, night;
        int64_t start, delay;
    };
    std::vector<Expected> expected;
    const auto night = [&](int n) { return Date(first + n * kDay); };
    for (int n : lampFail)
        expected.push_back({"lamp failed, night " + std::to_string(n), "lamp_not_lit", night(n),
                            first + n * kDay + 18 * kHour, 15 * kMin});
    for (int n : cutOff)
        expected.push_back({"cut off, night " + std::to_string(n), "cut_off_early", night(n), cutAt[n], 10 * kMin});
    for (int n : dayLamp)
        expected.push_back({"lit in the day, night " + std::to_string(n), "lamp_on_in_daylight", night(n),
                            first + n * kDay + 10 * kHour, 10 * kMin});
    for (int n : gaps)
        expected.push_back({"20 min gap, night " + std::to_string(n), "controller_offline", "",
                            first + (n + 1) * kDay, kMin});
    for (int n : offline)
        expected.push_back({"30 min offline, night " + std::to_string(n), "controller_offline", "",
                            first + (n + 1) * kDay + 2 * kHour, kMin});
    for (int n : flicker)
        expected.push_back({"flicker, night " + std::to_string(n), "lamp_cycling", night(n),
                            first + n * kDay + 22 * kHour, kHour});

    const std::vector<Event> seen = Replay(db, "2026-11-01", "2026-11-30");
    std::string table = "\nfault                          expected              seen                  delay s\n";
    std::set<size_t> matched;
    for (const Expected& x : expected) {
        int matches = 0;
        const Event* hit = nullptr;
        for (size_t i = 0; i < seen.size(); ++i) {
            const Event& e = seen[i];
            if (e.rule == x.rule && e.start >= x.start - 5 * kMin && e.start <= x.start + x.delay + kMin) {
                ++matches;
                hit = &e;
                matched.insert(i);
            }
        }
        EXPECT_EQ(matches, 1) << x.what;
        const int64_t delay = hit && hit->decided >= 0 ? hit->decided - x.start : -1;
        char line[200];
        std::snprintf(line, sizeof line, "%-30s %-21s %-21s %s\n", x.what.c_str(), x.rule.c_str(),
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
    // Nothing else: no alert on the fault-free nights, the cloudy dusks or the snowed-over days.
    for (size_t i = 0; i < seen.size(); ++i)
        if (!matched.count(i)) {
            const Event& e = seen[i];
            ADD_FAILURE() << "unexpected " << e.rule << " from " << e.start - first << " s (night " << e.night << ")";
            char line[200];
            std::snprintf(line, sizeof line, "%-30s %-21s %-21s %s\n", ("(none) day " + Date(e.start)).c_str(), "-",
                          e.rule.c_str(), "-");
            table += line;
        }
    std::printf("%s", table.c_str());
}

TEST(AlertsReplay, AutonomyLowIsRaisedAtTheFirstDawnWhoseAutonomyIsUnderTheThresholdAndStaysOpenWhileItIs) {
    test::TempDir dir;
    const std::string db = dir.File("data.db");
    const ToolRun written = Tool({"--write-history", db, "--from", "2026-11-01", "--days", "6", "--seed", "5"}, kUtc,
                                 60s, {}, test::SimExecutable());
    ASSERT_EQ(written.code, 0) << written.err;
    // The night report's figure for these nights: a 200 Ah battery (100 Ah usable) over the lamp's
    // 45 Ah a night, 2.22 nights each.
    const ToolRun report = Tool({"report", "--db", db, "--from", "2026-11-01", "--to", "2026-11-05", "--json"}, kUtc, 60s);
    ASSERT_EQ(report.code, 0) << report.err;
    const auto nights = JsonReader::Parse(report.out);
    ASSERT_TRUE(nights && !nights->items.empty()) << report.out;
    const double autonomy = (*nights).items.front()["autonomy_nights"].number;
    ASSERT_GT(autonomy, 2.0);
    ASSERT_LT(autonomy, 3.0);
    const int64_t firstDawn = Utc((*nights).items.front()["dawn"].text);

    // At the default threshold (two nights) the battery is fine.
    for (const Event& e : Replay(db, "2026-11-01", "2026-11-05"))
        EXPECT_NE(e.rule, "autonomy_low");
    // Under three nights it is not: one alert, from the first night's dawn, open while it lasts.
    std::vector<Event> low;
    for (const Event& e : Replay(db, "2026-11-01", "2026-11-05", {"--autonomy-min-nights", "3"}))
        if (e.rule == "autonomy_low")
            low.push_back(e);
    ASSERT_EQ(low.size(), 1u);
    EXPECT_EQ(low[0].start, firstDawn);
    // Decided once the dawn has held (ten minutes; a stored minute is judged at its end).
    EXPECT_GE(low[0].decided, firstDawn + 10 * kMin);
    EXPECT_LE(low[0].decided, firstDawn + 11 * kMin);
    EXPECT_FALSE(low[0].end);
    EXPECT_EQ(low[0].night, "");
}

TEST(AlertsReplay, NightsUnderEachScheduleRaiseNothingWhileTheLampKeepsToItAndTheRightAlertWhenItDoesNot) {
    test::TempDir dir;
    const std::string db = dir.File("data.db");
    const int64_t first = Utc("2026-11-01T00:00:00");
    // Each night's output-1 schedule (taken at the noon before it, so a morning runs under the night
    // before's), and what the lamp does: keeps to it, or the fault, with the alert it must raise.
    struct Night {
        const char* what;
        const char* schedule;
        const char* fault; // the simulator's option, or nullptr
        const char* rule;  // the alert, or nullptr for none
    };
    const std::vector<Night> nights = {
        {"mode 1, dusk to dawn", "1", nullptr, nullptr},
        {"mode 2, off 6 h after dusk", "2:0:6", nullptr, nullptr},
        {"mode 3, on 2 h after dusk for 6 h", "3:2:6", nullptr, nullptr},
        {"mode 4, constant on", "4", nullptr, nullptr},
        {"mode 9, constant off", "9", nullptr, nullptr},
        {"mode 1 after constant off", "1", nullptr, nullptr},
        {"mode 1, lit from 10:00 in the day", "1", "--day-lamp-nights", "lamp_on_in_daylight"},
        {"mode 3, lamp failed", "3:2:6", "--lamp-fail-nights", "lamp_not_lit"},
        {"mode 2, cut off inside its 6 h", "2:0:6", "--cut-off-nights", "cut_off_early"},
        {"mode 4, lamp failed", "4", "--lamp-fail-nights", "lamp_not_lit"},
        {"mode 9, lamp dark as set", "9", "--lamp-fail-nights", nullptr},
        {"mode 1 again", "1", nullptr, nullptr},
    };
    std::vector<std::string> args = {"--write-history", db, "--from", "2026-11-01", "--days",
                                     std::to_string(nights.size()), "--seed", "7"};
    std::map<std::string, std::set<int>> faults;
    for (size_t n = 0; n < nights.size(); ++n) {
        args.insert(args.end(), {"--schedule-nights", std::to_string(n) + "=" + nights[n].schedule});
        if (nights[n].fault)
            faults[nights[n].fault].insert(int(n));
    }
    for (const auto& [option, list] : faults)
        args.insert(args.end(), {option, List(list)});
    const ToolRun written = Tool(args, kUtc, 120s, {}, test::SimExecutable());
    ASSERT_EQ(written.code, 0) << written.err;

    const std::vector<Event> seen = Replay(db, "2026-11-01", Date(first + int64_t(nights.size() - 1) * kDay));
    std::string table = "\nnight                                    expected              seen                  delay s\n";
    std::set<size_t> matched;
    for (size_t n = 0; n < nights.size(); ++n) {
        const Night& x = nights[n];
        const int64_t dusk = first + int64_t(n) * kDay + 18 * kHour;
        std::string seenRule = "-", delay = "-";
        if (x.rule) {
            // When the fault began, and the rule's delay.
            int64_t start = 0, wait = 0;
            const std::string rule = x.rule;
            if (rule == "lamp_on_in_daylight") {
                start = first + int64_t(n) * kDay + 10 * kHour, wait = 10 * kMin;
            } else if (rule == "lamp_not_lit") {
                start = dusk + (std::string(x.schedule).rfind("3", 0) == 0 ? 2 * kHour : 0), wait = 15 * kMin;
            } else {
                Db check(db);
                start = check.Int("SELECT min(RealTime) FROM NONAME WHERE iout = 0 AND RealTime > " +
                                  std::to_string(dusk + kHour) + " AND RealTime < " + std::to_string(dusk + 6 * kHour));
                wait = 10 * kMin;
            }
            int matches = 0;
            for (size_t i = 0; i < seen.size(); ++i)
                if (seen[i].rule == rule && seen[i].start >= start - 5 * kMin && seen[i].start <= start + wait + kMin) {
                    ++matches;
                    matched.insert(i);
                    seenRule = seen[i].rule;
                    delay = std::to_string(seen[i].decided - start);
                    EXPECT_GE(seen[i].decided - start, 0) << x.what;
                    EXPECT_LE(seen[i].decided - start, wait + kMin) << x.what;
                    EXPECT_EQ(seen[i].night, Date(first + int64_t(n) * kDay)) << x.what;
                    EXPECT_TRUE(seen[i].end) << x.what << ": every alert is followed by its recovery";
                }
            EXPECT_EQ(matches, 1) << x.what;
        }
        char line[240];
        std::snprintf(line, sizeof line, "%-40s %-21s %-21s %s\n", x.what, x.rule ? x.rule : "-", seenRule.c_str(),
                      delay.c_str());
        table += line;
    }
    // Nothing on the nights that keep to their schedule.
    for (size_t i = 0; i < seen.size(); ++i)
        if (!matched.count(i))
            ADD_FAILURE() << "unexpected " << seen[i].rule << " from " << seen[i].start - first << " s (night "
                          << seen[i].night << ")";
    std::printf("%s", table.c_str());
}

} // namespace
} // namespace ambrevo::testing
