#include "CliCommands.h"
#include "cli/CliInProcess.h"
#include "SimHistory.h"
#include "core/params/SettingsHistory.h"
#include "core/report/NightReport.h"
#include "report/ReportTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <sstream>

namespace ambrevo::testing {
namespace {

using Outcome = CliOutcome;

// Five simulated nights from 2026-06-01 with a 20 Ah battery that the lamp runs down.
class CliCounters : public ::testing::Test {
protected:
    void SetUp() override {
        sim::HistoryOptions o;
        o.startMidnight = report::LocalMidnight({2026, 6, 1});
        o.days = 5;
        o.seed = 3;
        o.batteryAh = 20;
        const auto written = sim::WriteHistory(db, o);
        ASSERT_TRUE(written) << written.error().userText;
    }
    ScopedTimeZone zone{"CET-1"};
    TempDir dir;
    std::string db = dir.File("data.db");
};

TEST_F(CliCounters, PrintTheCountersWithTheirStartLeavingTheFileAsItIsUnlessAskedToBuildSummaries) {
    const std::string before = Bytes(db);
    const Outcome json = Cli({"counters", "--db", db, "--json", "--battery-ah", "20"});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(Bytes(db), before);
    for (const char* key :
         {"\"burning_hours\": {\"value\": ", "\"cycles\": {\"value\": ", "\"supply_losses\": {\"value\": 0, ",
          "\"load_energy\": {\"value\": ", "\"since\": \"2026-06-01T00:00:00+01:00\", \"reset\": false",
          "\"rated_ah\": 20.0", "\"usable_ah\": 10.0", "\"autonomy_nights\": 0.2",
          "\"capacity_estimate_ah\": "})
        EXPECT_NE(json.out.find(key), std::string::npos) << key << "\n" << json.out;
    // With the summaries built first, the same figures.
    const Outcome built = Cli({"counters", "--db", db, "--json", "--battery-ah", "20", "--build-summaries"});
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_EQ(built.out, json.out);
    Db check(db);
    EXPECT_GT(check.Int("SELECT count(*) FROM NONAME_HOUR"), 0);
    const Outcome text = Cli({"counters", "--db", db});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("burning_hours"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("(first sample)"), std::string::npos) << text.out;
}

TEST_F(CliCounters, AResetIsStoredWithItsDateAndCountsOnlyWhatFollows) {
    const Outcome reset = Cli({"counters", "reset", "--db", db, "--what", "cycles,supply_losses"});
    ASSERT_EQ(reset.code, 0) << reset.err;
    EXPECT_NE(reset.out.find("cycles counts from "), std::string::npos) << reset.out;
    Db check(db);
    EXPECT_EQ(check.Int("SELECT count(*) FROM COUNTER_RESET"), 2);
    const Outcome json = Cli({"counters", "--db", db, "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    // Every sample is older than the reset: no cycle since; the burning hours were not reset.
    EXPECT_NE(json.out.find("\"cycles\": {\"value\": 0, \"unit\": \"count\", \"since\": \""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"reset\": true"), std::string::npos);
    EXPECT_EQ(json.out.find("\"burning_hours\": {\"value\": 0.00"), std::string::npos) << json.out;

    const Outcome bad = Cli({"counters", "reset", "--db", db, "--what", "lamps"});
    EXPECT_EQ(bad.code, cli::kExitUsage);
    EXPECT_NE(bad.err.find("'lamps' is not a counter"), std::string::npos) << bad.err;
    EXPECT_EQ(Cli({"counters", "--db", db, "--usable-fraction", "2"}).code, cli::kExitUsage);
    EXPECT_EQ(Cli({"counters", "--db", dir.File("missing.db")}).code, cli::kExitDatabase);
}

TEST_F(CliCounters, TheReportCarriesTheBatteryAfterItsOwnFields) {
    const Outcome json = Cli(
        {"report", "--db", db, "--from", "2026-06-01", "--to", "2026-06-05", "--json", "--battery-ah", "20"});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_NE(json.out.find("], \"lamp_ah\": "), std::string::npos) << json.out;
    for (const char* key : {"\"full_to_low_ah\": ", "\"autonomy_nights\": ", "\"capacity_estimate_ah\": "})
        EXPECT_NE(json.out.find(key), std::string::npos) << key;
    const Outcome csv = Cli(
        {"report", "--db", db, "--from", "2026-06-01", "--to", "2026-06-05", "--csv", "--battery-ah", "20"});
    ASSERT_EQ(csv.code, 0) << csv.err;
    EXPECT_EQ(
        csv.out.rfind("date,dusk,dawn,night_hours,lamp_on_hours,load_energy_wh,battery_v_dusk,battery_v_min,"
                      "battery_v_dawn,solar_wh,wind_wh,flags,lamp_ah,full_to_low_ah,autonomy_nights,"
                      "capacity_estimate_ah\n",
                      0),
        0u)
        << csv.out;
}

// The battery's settings come from the latest read the logger kept in SETTINGS_READS; an option given
// overrides only its own figure.
TEST_F(CliCounters, TheBatteryIsTheOneTheLatestKeptSettingsReadDescribesUnlessAnOptionSaysOtherwise) {
    const Outcome defaults = Cli({"counters", "--db", db, "--json"});
    ASSERT_EQ(defaults.code, 0) << defaults.err;
    EXPECT_NE(defaults.out.find("\"rated_ah\": 200.0"), std::string::npos) << defaults.out;
    {
        sqlite3* w = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &w), SQLITE_OK);
        auto read = [](uint32_t ah, uint32_t low, uint32_t full) {
            SettingsBlocks b;
            b.Set(SettingField::BatteryCapacity, ah);
            b.Set(SettingField::LowVoltage, low);
            b.Set(SettingField::FullVoltage, full);
            return b;
        };
        // An older read of another battery, then the one in force now.
        const int64_t t = report::LocalMidnight({2026, 6, 3});
        EXPECT_TRUE(StoreSettingsRead(w, t, read(50, 105, 140)));
        EXPECT_TRUE(StoreSettingsRead(w, t + 3600, read(100, 111, 142)));
        sqlite3_close(w);
    }
    const Outcome kept = Cli({"counters", "--db", db, "--json"});
    ASSERT_EQ(kept.code, 0) << kept.err;
    for (const char* key :
         {"\"rated_ah\": 100.0", "\"usable_ah\": 50.0", "\"full_v\": 14.2", "\"low_v\": 11.1"})
        EXPECT_NE(kept.out.find(key), std::string::npos) << key << "\n" << kept.out;
    EXPECT_NE(kept.out, defaults.out);

    const Outcome given = Cli({"counters", "--db", db, "--json", "--battery-ah", "20", "--low-v", "10.5"});
    ASSERT_EQ(given.code, 0) << given.err;
    for (const char* key : {"\"rated_ah\": 20.0", "\"full_v\": 14.2", "\"low_v\": 10.5"})
        EXPECT_NE(given.out.find(key), std::string::npos) << key << "\n" << given.out;

    // The report judges by the same battery: its figures equal those with the kept values given.
    const cli::Args range = {"report", "--db", db, "--from", "2026-06-01", "--to", "2026-06-05", "--json"};
    cli::Args explicitArgs = range;
    for (const char* a : {"--battery-ah", "100", "--full-v", "14.2", "--low-v", "11.1"})
        explicitArgs.push_back(a);
    const Outcome fromFile = Cli(range), fromOptions = Cli(explicitArgs),
                  withDefaults = Cli([&] {
                      cli::Args a = range;
                      for (const char* x : {"--battery-ah", "200", "--full-v", "14.4", "--low-v", "10.8"})
                          a.push_back(x);
                      return a;
                  }());
    ASSERT_EQ(fromFile.code, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, fromOptions.out);
    EXPECT_NE(fromFile.out, withDefaults.out);
}

} // namespace
} // namespace ambrevo::testing
