/*
 * Tests the night report. A simulated month with lamp, cut-off, daylight and data-gap faults on
 * known nights is written once per suite. Nights computed from its raw rows, and from a copy after
 * summaries are built, must match the simulator's truth and flag only those nights. Three-day
 * hand-made files check how dusk and dawn follow solar voltage through short shadows and
 * between-threshold readings. Further tests check the JSON and CSV text and reading thresholds
 * from settings blocks. The suite's zone, directory and truth live on the heap from SetUpTestSuite
 * to TearDownTestSuite, which deletes them in reverse order, so the zone holds for every test in
 * the suite.
 */
#include "core/report/NightReport.h"
#include "SimHistory.h"
#include "core/report/HistorySummary.h"
#include "report/ReportTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>

namespace ambrevo::testing {
namespace {

using report::LocalDate;
using report::Night;
using report::NightSettings;

constexpr const char* kZone = "EET-2"; // two hours east of UTC, no daylight saving

// Thirty simulated nights from 2026-03-01 with faults on known nights; the
// file is made once and copied for the tests that build summaries into it.
class SimulatedMonth : public ::testing::Test {
protected:
    // Fault lists hold night indices counted from 0 from the first day, the same index
    // ExpectKnownAnswers uses to look up expected_, which maps each faulty night to the single
    // flag it must carry.
    static void SetUpTestSuite() {
        // Created first, so LocalMidnight for the start is computed in this zone.
        zone_ = new ScopedTimeZone(kZone);
        dir_ = new TempDir;
        sim::HistoryOptions o;
        o.startMidnight = report::LocalMidnight({2026, 3, 1});
        o.days = 30;
        o.seed = 7;
        o.lampFails = {4, 17};
        o.cutOffs = {9, 23};
        o.dayLamp = {13};
        o.gaps = {20};
        expected_ = {{4, report::kNotLit},       {17, report::kNotLit},       {9, report::kCutOffEarly},
                     {23, report::kCutOffEarly}, {13, report::kOnInDaylight}, {20, report::kDataMissing}};
        // WriteHistory returns each night's true dusk, dawn and lamp-on seconds, which the reports
        // are compared against.
        auto written = sim::WriteHistory(Path(), o);
        ASSERT_TRUE(written) << written.error().userText;
        truth_ = new std::vector<sim::NightTruth>(std::move(written.value()));
    }
    static void TearDownTestSuite() {
        delete truth_;
        delete dir_;
        delete zone_;
    }
    static std::string Path() { return dir_->File("month.db"); }

    static std::vector<Night> Report(const std::string& path, const LocalDate& from, const LocalDate& to) {
        // Opened read-only so a raw-row report cannot write to the file; on failure the empty
        // result makes the caller's size check fail too.
        Db db(path, SQLITE_OPEN_READONLY);
        auto nights = report::ComputeNightReport(db.get(), from, to, NightSettings{});
        EXPECT_TRUE(nights) << nights.error().userText;
        return nights ? nights.value() : std::vector<Night>{};
    }

    // Tolerances: dusk and dawn within 60 s of the truth, and lamp-on within 1 % plus one second,
    // so a 43200 s night allows 433 s. Flags must equal the injected flag exactly, and nights
    // without a fault must have none.
    static void ExpectKnownAnswers(const std::vector<Night>& nights) {
        ASSERT_EQ(nights.size(), 30u);
        for (int i = 0; i < 30; ++i) {
            SCOPED_TRACE("night " + std::to_string(i));
            const Night& n = nights[i];
            const sim::NightTruth& t = (*truth_)[i];
            EXPECT_EQ(n.date, report::AddDays({2026, 3, 1}, i));
            EXPECT_LE(std::llabs(n.dusk - t.dusk), 60);
            EXPECT_LE(std::llabs(n.dawn - t.dawn), 60);
            EXPECT_NEAR(n.lampOnHours * 3600, double(t.lampOnSeconds), 0.01 * double(t.lampOnSeconds) + 1);
            const auto e = expected_.find(i);
            EXPECT_EQ(n.flags, e == expected_.end() ? 0u : e->second);
        }
    }

    // Inline statics keep the suite's shared state inside the class without definitions elsewhere.
    static inline ScopedTimeZone* zone_ = nullptr;
    static inline TempDir* dir_ = nullptr;
    static inline std::vector<sim::NightTruth>* truth_ = nullptr;
    static inline std::map<int, unsigned> expected_;
};

TEST_F(SimulatedMonth, RawRowsGiveTheKnownNightsAndFlagOnlyTheFaults) {
    const std::vector<Night> nights = Report(Path(), {2026, 3, 1}, {2026, 3, 30});
    ExpectKnownAnswers(nights);
    // A healthy night of the model: 12 hours, the lamp lit throughout, a battery well above the cut-off.
    const Night& n = nights[2];
    EXPECT_NEAR(n.nightHours, 12.0, 0.05);
    EXPECT_GT(n.loadWh, 300.0);
    EXPECT_GT(n.solarWh, 100.0);
    EXPECT_GT(n.vbatMin, 11.5);
    // The night's minimum cannot exceed the voltage at either end of it.
    EXPECT_LE(n.vbatMin, std::min(n.vbatDusk, n.vbatDawn));
    // The cut-off night ends with the battery at the low point.
    EXPECT_LE(nights[9].vbatMin, 10.8);
}

TEST_F(SimulatedMonth, SummariesGiveTheSameReportAndAReadOnlyRunChangesNothing) {
    // A copy, so building summaries leaves the shared month file as the other tests expect it.
    const std::string copy = dir_->File("copy.db");
    std::filesystem::copy_file(Path(), copy);
    const auto before = std::filesystem::file_size(copy);
    const std::vector<Night> raw = Report(copy, {2026, 3, 1}, {2026, 3, 30});
    // An unchanged file size after the raw report is the test that reading adds nothing to the
    // file.
    EXPECT_EQ(std::filesystem::file_size(copy), before);
    {
        Db db(copy);
        ASSERT_TRUE(report::BuildSummaries(db.get()));
    }
    const std::vector<Night> summarised = Report(copy, {2026, 3, 1}, {2026, 3, 30});
    ExpectKnownAnswers(summarised);
    ASSERT_EQ(raw.size(), summarised.size());
    // The summaries must reproduce the raw figures exactly, not merely within the truth's
    // tolerances.
    for (size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(raw[i].dusk, summarised[i].dusk);
        EXPECT_EQ(raw[i].dawn, summarised[i].dawn);
        EXPECT_DOUBLE_EQ(raw[i].lampOnHours, summarised[i].lampOnHours);
        EXPECT_DOUBLE_EQ(raw[i].loadWh, summarised[i].loadWh);
        EXPECT_DOUBLE_EQ(raw[i].vbatMin, summarised[i].vbatMin);
        EXPECT_DOUBLE_EQ(raw[i].solarWh, summarised[i].solarWh);
        EXPECT_EQ(raw[i].flags, summarised[i].flags);
    }
}

TEST_F(SimulatedMonth, DateRangeSelectsNightsByTheirDusk) {
    const std::vector<Night> nights = Report(Path(), {2026, 3, 10}, {2026, 3, 12});
    ASSERT_EQ(nights.size(), 3u);
    EXPECT_EQ(nights.front().date, (LocalDate{2026, 3, 10}));
    EXPECT_LE(std::llabs(nights.front().dusk - report::LocalMidnight({2026, 3, 10}) - 18 * 3600), 60);
    // Characters from index 19 on, after the date and time of day, are the UTC offset, which must
    // be the zone's +02:00.
    EXPECT_EQ(report::IsoLocalTime(nights.front().dusk).substr(19), "+02:00");
    // A reversed range and a range past the data both give no nights rather than an error.
    EXPECT_TRUE(Report(Path(), {2026, 3, 12}, {2026, 3, 10}).empty());
    EXPECT_TRUE(Report(Path(), {2027, 1, 1}, {2027, 1, 5}).empty());
}

// Hand-made days: the sun down from 18:00 to 06:00 and whatever `dip` adds.
class HandMadeNights : public ::testing::Test {
protected:
    // Members initialise in declaration order: the zone first, then the directory, then the
    // database file inside it.
    ScopedTimeZone zone{"UTC0"};
    TempDir dir;
    Db db{dir.File("data.db")};
    static constexpr long long kDay0 = 1767225600; // 2026-01-01 00:00 UTC

    // Writes three days of one-second rows: vsolar 3 at night and 180 by day, with the lamp
    // drawing iout 25 at night. change may alter each row before it is stored. Only nights of the
    // first two dates are reported.
    std::vector<Night> Run(const std::function<Row(long long, Row)>& change) {
        CreateNoname(db);
        InsertRows(db, kDay0, kDay0 + 3 * 86400, [&](long long t) {
            const long long tod = (t - kDay0) % 86400;
            Row r;
            const bool dark = tod < 6 * 3600 || tod >= 18 * 3600;
            r.vsolar = dark ? 3 : 180;
            r.iout = dark ? 25 : 0;
            r.isolar = dark ? 0 : 50;
            return change(t, r);
        });
        std::vector<Night> nights;
        auto computed = report::ComputeNightReport(db.get(), {2026, 1, 1}, {2026, 1, 2}, NightSettings{});
        EXPECT_TRUE(computed);
        return computed ? computed.value() : nights;
    }
};

TEST_F(HandMadeNights, AShadowMustLastTheHoldToBeANight) {
    struct Case {
        long long dipSeconds;
        size_t nights;
    };
    for (const Case c : {Case{9 * 60, 2}, Case{10 * 60, 3}}) {
        SCOPED_TRACE(c.dipSeconds);
        // Run creates and fills the table again, so each case starts from an empty file.
        db.Exec("DROP TABLE IF EXISTS NONAME");
        // The dip lowers vsolar to 20 by midday. At 9 minutes it is not a night (two nights); at
        // 10 minutes it counts as one (three nights). Either way, the last night still runs from
        // 18:00 to 06:00.
        const long long dip = kDay0 + 86400 + 13 * 3600; // 13:00 on the second day
        const auto nights = Run([&](long long t, Row r) {
            if (t >= dip && t < dip + c.dipSeconds)
                r.vsolar = 20;
            return r;
        });
        ASSERT_EQ(nights.size(), c.nights);
        EXPECT_EQ(nights.back().dusk, kDay0 + 86400 + 18 * 3600);
        EXPECT_EQ(nights.back().dawn, kDay0 + 2 * 86400 + 6 * 3600);
    }
}

TEST_F(HandMadeNights, VoltageBetweenTheThresholdsKeepsTheNightGoing) {
    // Moonlight-bright 5.5 V from 02:00 to 03:00: above on, not above off.
    const auto nights = Run([&](long long t, Row r) {
        const long long tod = (t - kDay0) % 86400;
        if (tod >= 2 * 3600 && tod < 3 * 3600)
            r.vsolar = 55;
        return r;
    });
    ASSERT_EQ(nights.size(), 2u);
    EXPECT_EQ(nights[0].dusk, kDay0 + 18 * 3600);
    EXPECT_EQ(nights[0].dawn, kDay0 + 86400 + 6 * 3600);
    EXPECT_DOUBLE_EQ(nights[0].nightHours, 12.0);
    EXPECT_DOUBLE_EQ(nights[0].lampOnHours, 12.0);
    // Twelve lit hours at iout 25, in tenths of an ampere, and 12.5 V: 12 × 12.5 × 2.5 = 375 Wh.
    EXPECT_DOUBLE_EQ(nights[0].loadWh, 12.0 * 12.5 * 2.5);
    EXPECT_EQ(nights[0].flags, 0u);
}

TEST(NightReportFormat, CsvAndJsonCarryEveryField) {
    ScopedTimeZone zone("UTC0");
    Night n;
    n.date = {2026, 1, 1};
    n.dusk = 1767225600 + 18 * 3600;
    n.dawn = n.dusk + 12 * 3600;
    n.nightHours = 12;
    n.lampOnHours = 5.25;
    n.loadWh = 123.456;
    n.vbatDusk = 12.5;
    n.vbatMin = 10.8;
    n.vbatDawn = 11.0;
    n.solarWh = 400;
    n.windWh = 20.04;
    n.flags = report::kNotLit | report::kDataMissing;
    // Fixed decimals per field: hours to three places, energies to one (123.456 becomes 123.5 and
    // 20.04 becomes 20.0) and voltages to two. Flags are written as names.
    EXPECT_EQ(
        report::NightsJson({n}),
        "[\n {\"date\": \"2026-01-01\", \"dusk\": \"2026-01-01T18:00:00+00:00\", \"dawn\": "
        "\"2026-01-02T06:00:00+00:00\", \"night_hours\": 12.000, \"lamp_on_hours\": 5.250, "
        "\"load_energy_wh\": 123.5, \"battery_v_dusk\": 12.50, \"battery_v_min\": 10.80, \"battery_v_dawn\": "
        "11.00, \"solar_wh\": 400.0, \"wind_wh\": 20.0, \"flags\": [\"not_lit\", \"data_missing\"]}\n]\n");
    EXPECT_EQ(report::NightsJson({}), "[]\n");
    const std::string csv = report::NightsCsv({n});
    // The search starts at a line break, so the record must be its own line after a header.
    EXPECT_NE(csv.find("\n2026-01-01,2026-01-01T18:00:00+00:00,2026-01-02T06:00:00+00:00,12.000,5.250,123.5,"
                       "12.50,10.80,11.00,400.0,20.0,not_lit;data_missing\n"),
              std::string::npos)
        << csv;
}

} // namespace
} // namespace ambrevo::testing

namespace ambrevo::testing {
namespace {

TEST(NightReportFormat, ThresholdsComeFromTheSettingsBlocksOnceRead) {
    const std::array<uint8_t, 3> unreadSolar{};
    const std::array<uint8_t, 16> unreadBattery{};
    const std::array<uint8_t, 3> solar{40, 70, 1};
    std::array<uint8_t, 16> battery{};
    battery[2] = 115; // low-voltage point 11.5 V, little-endian word at byte 2
    battery[3] = 0;
    const report::NightSettings none = report::SettingsFromBlocks(unreadSolar, unreadBattery);
    EXPECT_DOUBLE_EQ(none.lightOn, 5.0);
    EXPECT_DOUBLE_EQ(none.lightOff, 6.0);
    EXPECT_DOUBLE_EQ(none.lowV, 10.8);
    const report::NightSettings read = report::SettingsFromBlocks(solar, battery);
    EXPECT_DOUBLE_EQ(read.lightOn, 4.0);
    EXPECT_DOUBLE_EQ(read.lightOff, 7.0);
    EXPECT_DOUBLE_EQ(read.lowV, 11.5);
    battery[3] = 1; // 371 tenths: the high byte counts
    EXPECT_DOUBLE_EQ(report::SettingsFromBlocks(solar, battery).lowV, 37.1);
}

} // namespace
} // namespace ambrevo::testing
