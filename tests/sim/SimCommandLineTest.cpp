/*
 * Checks ParseSimCommandLine on three kinds of input: the live-link fault switches, the
 * history-writing switches with their night sets and schedules, and malformed values, which must
 * be refused with a message naming the switch. Each test runs under ScopedTimeZone("UTC0"), so the
 * LocalMidnight values do not depend on the machine's time zone.
 */
#include "SimServer.h"
#include "core/report/NightReport.h"
#include "store/StoreTestSupport.h"

#include <gtest/gtest.h>

using namespace ambrevo;
using namespace ambrevo::sim;

TEST(SimCommandLine, InstallationFaultsAndHistorySwitches) {
    ambrevo::testing::ScopedTimeZone zone("UTC0");
    // In the live-link form the fault switches fill plantFaults, and --weak-battery 20 becomes a
    // 20 Ah capacity. historyPath stays empty because --write-history is not given.
    const auto parsedLive =
        ParseSimCommandLine({"--link", "/tmp/x", "--lamp-failed", "--lamp-stuck-on", "--weak-battery", "20"});
    ASSERT_TRUE(parsedLive) << parsedLive.error().userText;
    const SimCommandLine& live = parsedLive.value();
    EXPECT_TRUE(live.plantFaults.lampFailed);
    EXPECT_TRUE(live.plantFaults.lampStuckOn);
    EXPECT_EQ(live.plantFaults.capacityAh, std::optional<double>(20.0));
    EXPECT_TRUE(live.historyPath.empty());

    // Night lists such as "4,7" become sets of night indices, and --from 2026-03-01 sets
    // startMidnight to that date's local midnight.
    const auto parsedHistory =
        ParseSimCommandLine({"--write-history", "h.db", "--days", "12", "--from", "2026-03-01", "--seed", "9",
                             "--lamp-fail-nights", "4,7", "--cut-off-nights", "2", "--gap-nights", "0,11"});
    ASSERT_TRUE(parsedHistory) << parsedHistory.error().userText;
    const SimCommandLine& history = parsedHistory.value();
    EXPECT_EQ(history.historyPath, "h.db");
    EXPECT_EQ(history.history.days, 12);
    EXPECT_EQ(history.history.startMidnight, report::LocalMidnight({2026, 3, 1}));
    EXPECT_EQ(history.history.seed, 9u);
    EXPECT_EQ(history.history.lampFails, (std::set<int>{4, 7}));
    EXPECT_EQ(history.history.cutOffs, (std::set<int>{2}));
    EXPECT_EQ(history.history.gaps, (std::set<int>{0, 11}));
    // Switches that are not given leave dayLamp empty and batteryAh unset. --battery-ah is checked
    // in a separate parse below.
    EXPECT_TRUE(history.history.dayLamp.empty());
    EXPECT_FALSE(history.history.batteryAh);
    const auto battery = ParseSimCommandLine({"--write-history", "h.db", "--battery-ah", "20"});
    ASSERT_TRUE(battery) << battery.error().userText;
    EXPECT_EQ(battery.value().history.batteryAh, std::optional<double>(20.0));

    // Without --from the days end today.
    const auto recentParsed = ParseSimCommandLine({"--write-history", "h.db", "--days", "3"});
    ASSERT_TRUE(recentParsed);
    const SimCommandLine& recent = recentParsed.value();
    // With --days 3 and no --from, the expected start is local midnight three days before the date
    // taken here.
    const report::LocalDate today = report::LocalDateOf(std::time(nullptr));
    EXPECT_EQ(recent.history.startMidnight, report::LocalMidnight(report::AddDays(today, -3)));
}

TEST(SimCommandLine, TheNewHistoryFaultsAndSchedulesAreParsedAndBadOnesRefused) {
    ambrevo::testing::ScopedTimeZone zone("UTC0");
    // --schedule-nights appears twice, and both occurrences add nights to the same per-night
    // lookup.
    const auto parsed = ParseSimCommandLine(
        {"--write-history", "h.db", "--from", "2026-03-01", "--cloudy-dusk-nights", "1,2", "--snow-nights", "5",
         "--flicker-nights", "7", "--offline-nights", "8,9", "--offline-minutes", "45", "--schedule", "3:2:6",
         "--schedule-nights", "10,11=9", "--schedule-nights", "12=2:0:6"});
    ASSERT_TRUE(parsed) << parsed.error().userText;
    const HistoryOptions& h = parsed.value().history;
    EXPECT_EQ(h.cloudyDusks, (std::set<int>{1, 2}));
    EXPECT_EQ(h.snowDays, (std::set<int>{5}));
    EXPECT_EQ(h.flickers, (std::set<int>{7}));
    EXPECT_EQ(h.offline, (std::set<int>{8, 9}));
    EXPECT_EQ(h.offlineMinutes, 45);
    ASSERT_TRUE(h.schedule);
    EXPECT_EQ(*h.schedule, (HistoryOptions::Schedule{3, 2, 6}));
    // Night 0 has no entry of its own, so it falls back to the --schedule value 3:2:6. Night 11
    // comes from "10,11=9", where a lone mode leaves the other two numbers at zero. Night 12 comes
    // from "12=2:0:6".
    EXPECT_EQ(h.ScheduleOf(0), (HistoryOptions::Schedule{3, 2, 6}));
    EXPECT_EQ(h.ScheduleOf(11), (HistoryOptions::Schedule{9, 0, 0}));
    EXPECT_EQ(h.ScheduleOf(12), (HistoryOptions::Schedule{2, 0, 6}));

    // Each bad case is appended to a valid "--write-history h.db" prefix, so only the bad switch
    // can cause the refusal.
    for (const std::vector<std::string>& bad : {
             std::vector<std::string>{"--schedule", "0"},          // no mode 0
             std::vector<std::string>{"--schedule", "10"},         // nor 10
             std::vector<std::string>{"--schedule", "3:25:1"},     // a delay beyond the list's 24 h
             std::vector<std::string>{"--schedule", "3:2:6:1"},    // one number too many
             std::vector<std::string>{"--schedule", "4,5=2"},      // nights belong to --schedule-nights
             std::vector<std::string>{"--schedule-nights", "2:0:6"}, // and there they are needed
             std::vector<std::string>{"--schedule-nights", "=2"},
             std::vector<std::string>{"--snow-nights", "x"},
             std::vector<std::string>{"--offline-minutes", "721"},
         }) {
        std::vector<std::string> args = {"--write-history", "h.db"};
        args.insert(args.end(), bad.begin(), bad.end());
        const auto refused = ParseSimCommandLine(args);
        EXPECT_FALSE(refused) << bad[0] << " " << bad[1];
        // A parse that wrongly succeeds has no error text to inspect, so the message check is
        // skipped once the failed expectation has been recorded.
        if (!refused)
            continue;
        // The refusal text must name the offending switch, for example "--offline-minutes" for
        // 721.
        EXPECT_NE(refused.error().userText.find(bad[0]), std::string::npos) << refused.error().userText;
    }
}
