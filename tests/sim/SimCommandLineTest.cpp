#include "SimServer.h"
#include "core/report/NightReport.h"
#include "store/StoreTestSupport.h"

#include <gtest/gtest.h>

using namespace ambrevo;
using namespace ambrevo::sim;

TEST(SimCommandLine, InstallationFaultsAndHistorySwitches) {
    ambrevo::testing::ScopedTimeZone zone("UTC0");
    const auto parsedLive =
        ParseSimCommandLine({"--link", "/tmp/x", "--lamp-failed", "--lamp-stuck-on", "--weak-battery", "20"});
    ASSERT_TRUE(parsedLive) << parsedLive.error().userText;
    const SimCommandLine& live = parsedLive.value();
    EXPECT_TRUE(live.plantFaults.lampFailed);
    EXPECT_TRUE(live.plantFaults.lampStuckOn);
    EXPECT_EQ(live.plantFaults.capacityAh, std::optional<double>(20.0));
    EXPECT_TRUE(live.historyPath.empty());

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
    EXPECT_TRUE(history.history.dayLamp.empty());
    EXPECT_FALSE(history.history.batteryAh);
    const auto battery = ParseSimCommandLine({"--write-history", "h.db", "--battery-ah", "20"});
    ASSERT_TRUE(battery) << battery.error().userText;
    EXPECT_EQ(battery.value().history.batteryAh, std::optional<double>(20.0));

    // Without --from the days end today.
    const auto recentParsed = ParseSimCommandLine({"--write-history", "h.db", "--days", "3"});
    ASSERT_TRUE(recentParsed);
    const SimCommandLine& recent = recentParsed.value();
    const report::LocalDate today = report::LocalDateOf(std::time(nullptr));
    EXPECT_EQ(recent.history.startMidnight, report::LocalMidnight(report::AddDays(today, -3)));
}
