/*
 * Pins down how history queries are built and run: the SQL text for counting and fetching a time
 * range, the thinning step chosen from a row count, and the turning of picked or typed local dates
 * into UTC bounds across time zones and daylight saving changes. The fixture tests then run
 * HistoryQuery against a real sample database. Start counts the range and sets the step; Count,
 * Step and RowCounter report on that range, and Next yields scaled rows with running energies
 * until the range is exhausted.
 */
#include "core/store/HistoryQuery.h"
#include "core/store/SampleStore.h"
#include "store/StoreTestSupport.h"

#include <gtest/gtest.h>

using namespace ambrevo;
using namespace ambrevo::testing;

namespace {
// The count a query answered with; -1 for a failure.
int64_t Rows(const Result<int64_t>& r) {
    // A Result is true when it holds a value. Failures map to -1 so they cannot be mistaken for an
    // empty range, which answers 0.
    return r ? r.value() : -1;
}
} // namespace

TEST(HistoryQueryText, CountAndRowQueriesAreBuiltFromTheBoundsAndStep) {
    // The bounds go into the text as literal numbers, and BETWEEN makes both ends inclusive.
    EXPECT_EQ(CountQueryText(100, 200),
              "SELECT COUNT(RealTime) FROM NONAME WHERE RealTime BETWEEN 100 AND 200;");
    const std::string columns =
        "SELECT RealTime,vbat/10.0, (isolar+iwind)/10.0, vbat*(isolar+iwind)/100.0,vsolar/10.0,isolar/10.0,"
        "vbat*isolar/100.0,vwind/10.0,iwind/10.0,vbat*iwind/100.0,nrotate, iout/10.0, vbat*iout/100.0 FROM "
        "NONAME ";
    // Step 1 adds no modulo filter.
    EXPECT_EQ(RowQueryText(1, 100, 200), columns + "WHERE RealTime BETWEEN 100 AND 200;");
    // Above step 1 only times divisible by the step are kept; the BETWEEN goes in parentheses next
    // to the modulo test, and negative bounds are written as they are.
    EXPECT_EQ(RowQueryText(3, -7, 200), columns + "WHERE RealTime%3=0 AND (RealTime BETWEEN -7 AND 200);");
}

TEST(HistoryQueryText, ThinningKeepsExportsAtAboutSixtyThousandRows) {
    // Counts up to 60000 give step 1; above that the step is count/60000 + 1, so 120000 gives 3
    // and 31536000 gives 525 + 1 = 526.
    const std::pair<int64_t, int> cases[] = {{1, 1},      {60000, 1},  {60001, 2},  {119999, 2},
                                             {120000, 3}, {179999, 3}, {180000, 4}, {31536000, 526}};
    for (const auto& [count, step] : cases)
        EXPECT_EQ(ThinningStep(count), step) << count;
}

TEST(RangeBounds, EightHoursEastOfGreenwich) {
    ScopedTimeZone tz("Asia/Shanghai");
    // Any time of day on 1 March picks the local midnight, 28 February 16:00:00 UTC.
    EXPECT_EQ(LocalRangeBound({2026, 3, 1}, std::nullopt), Utc(2026, 2, 28, 16));
    // 15:59:59 UTC is 23:59:59 local on the picked day; without a time pick only the date counts,
    // so the bound is that day's local midnight.
    EXPECT_EQ(RangeBoundFromPicks(Utc(2026, 3, 1, 15, 59, 59), std::nullopt), Utc(2026, 2, 28, 16));
    // A pick already at local midnight maps to itself.
    EXPECT_EQ(RangeBoundFromPicks(Utc(2026, 2, 28, 16), std::nullopt), Utc(2026, 2, 28, 16));
    // With the time box ticked the picked time of day is added.
    EXPECT_EQ(RangeBoundFromPicks(Utc(2026, 3, 1, 3), Utc(2020, 6, 7, 0, 30, 15)),
              Utc(2026, 3, 1, 0, 30, 15));
    // 08:30:15 local at UTC+8 is 00:30:15 UTC on the same day; the time pick above is 08:30:15
    // local as well, and only its time of day is used.
    EXPECT_EQ(LocalRangeBound({2026, 3, 1}, LocalTimeOfDay{8, 30, 15}), Utc(2026, 3, 1, 0, 30, 15));
}

TEST(RangeBounds, DaylightSavingIsDecidedForThePickedDate) {
    // Berlin is UTC+1 in winter and UTC+2 in summer, and each case uses the offset of the picked
    // local moment.
    ScopedTimeZone tz("Europe/Berlin");
    const struct {
        LocalDate date;
        std::optional<LocalTimeOfDay> time;
        int64_t expected;
    } cases[] = {
        {.date = {2026, 3, 28}, .time = std::nullopt, .expected = Utc(2026, 3, 27, 23)},
        {.date = {2026, 3, 29},
         .time = std::nullopt,
         .expected = Utc(2026, 3, 28, 23)}, // the change happens later that night
        {.date = {2026, 3, 30}, .time = std::nullopt, .expected = Utc(2026, 3, 29, 22)},
        {.date = {2026, 3, 29}, .time = LocalTimeOfDay{8, 30, 15}, .expected = Utc(2026, 3, 29, 6, 30, 15)},
        {.date = {2026, 10, 25}, .time = std::nullopt, .expected = Utc(2026, 10, 24, 22)},
        {.date = {2026, 10, 25}, .time = LocalTimeOfDay{8, 30, 15}, .expected = Utc(2026, 10, 25, 7, 30, 15)},
        {.date = {2026, 10, 26}, .time = std::nullopt, .expected = Utc(2026, 10, 25, 23)},
        {.date = {2026, 7, 1}, .time = LocalTimeOfDay{23, 59, 59}, .expected = Utc(2026, 7, 1, 21, 59, 59)},
    };
    // On the day summer time ends, midnight is still UTC+2 (22:00 UTC the evening before), while
    // 08:30:15 is already UTC+1 (07:30:15 UTC).
    for (const auto& c : cases)
        EXPECT_EQ(LocalRangeBound(c.date, c.time), c.expected)
            << c.date.year << "-" << c.date.month << "-" << c.date.day;
    // Picks made in winter for a summer date (and back) land on that date's own offset.
    EXPECT_EQ(RangeBoundFromPicks(Utc(2026, 7, 1, 12), Utc(2026, 1, 15, 7, 30, 15)),
              Utc(2026, 7, 1, 6, 30, 15));
    // A time pick of 07:30:15 UTC in winter is 08:30:15 local; applied to a summer date that
    // becomes 06:30:15 UTC, and the reverse pick maps back to 07:30:15 UTC.
    EXPECT_EQ(RangeBoundFromPicks(Utc(2026, 1, 15, 12), Utc(2026, 7, 1, 6, 30, 15)),
              Utc(2026, 1, 15, 7, 30, 15));
}

// What the command line takes as --from and --to: the documented forms only, digit for digit. Anything
// else is a usage error, never a bound the database is then asked about.
TEST(RangeBounds, CommandLineBoundsTakeOnlyTheDocumentedForms) {
    ScopedTimeZone tz("Europe/Berlin");
    const struct {
        const char* text;
        int64_t expected;
    } good[] = {
        {"2026-03-01", Utc(2026, 2, 28, 23)},
        {"2026-03-01 18:30", Utc(2026, 3, 1, 17, 30)},
        {"2026-07-01 23:59:59", Utc(2026, 7, 1, 21, 59, 59)},
        {"2024-02-29", Utc(2024, 2, 28, 23)},
        {"1970-01-01 01:00", Utc(1970, 1, 1, 0)},
        {"2100-12-31 00:00:00", Utc(2100, 12, 30, 23)},
    };
    for (const auto& c : good)
        EXPECT_EQ(ParseRangeBound(c.text).value_or(-1), c.expected) << c.text;
    // Rejected here: signs, spaces, missing zero padding, one-digit fields, out-of-range hours,
    // minutes or seconds, impossible calendar days, years outside 1970..2100, other separators and
    // any extra leading or trailing character.
    for (const char* bad :
         {"2026- 3- 1", "2026-+3-+1", "2026--3--1", "2026-3-1", "1-1-1 00:00", "0001-01-01", "+026-03-01",
          " 2026-03-01", "2026-03-01 ", "2026-03-01  18:30", "2026-03-01T18:30", "2026-03-01 18:30:",
          "2026-03-01 8:30", "2026-03-01 18: 3", "2026-03-01 +8:30", "2026-03-01 18:30:5", "2026-03-01 24:00",
          "2026-03-01 23:60", "2026-03-01 23:59:60", "2026-02-29", "2100-02-29", "2026-04-31", "2026-00-10",
          "2026-13-01", "2026-01-00", "1969-12-31", "2101-01-01", "2026/03/01", "20260301", "2026-03-01x",
          "", "2026-03-01 18:30:00 ", "\xd9\xa2026-03-01"})
        EXPECT_FALSE(ParseRangeBound(bad).has_value()) << '"' << bad << '"';
    // The string_view has an explicit length of 11, so the NUL after a valid date counts as a
    // trailing character and the text is rejected.
    EXPECT_FALSE(ParseRangeBound(std::string_view("2026-03-01\0", 11)).has_value());
}

class HistoryQueryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(store.OpenSampleDb()); }
    TempDir dir;
    SampleStore store{dir.File("data.db")};
};

TEST_F(HistoryQueryTest, RowsCarryScaledValuesAndRunningEnergies) {
    // One hour at one row a second, 100 W of solar and 25 W of wind charging.
    InsertRows(store.Connection(), 3600,
               [](int64_t i) { return std::array<int64_t, 8>{1000 + i, 100, 180, 100, 240, 25, 320, 22}; });
    // Raw 100,180,100,240,25,320,22 gives 10 V, (100+25)/10 = 12.5 A, 100*125/100 = 125 W, 18 V,
    // 10 A, 100 W, 24 V, 2.5 A, 100*25/100 = 25 W, 320 RPM, 2.2 A and 22 W.
    HistoryQuery q(store.Connection());
    ASSERT_GT(Rows(q.Start(1000, 1000 + 3599)), 0);
    EXPECT_EQ(q.Count(), 3600);
    EXPECT_EQ(q.Step(), 1);
    HistoryRow row, last;
    int n = 0;
    while (q.Next(row)) {
        if (n++ == 0) {
            EXPECT_EQ(row.time, 1000);
            const double expected[12] = {10.0, 12.5, 125.0, 18.0,  10.0, 100.0,
                                         24.0, 2.5,  25.0,  320.0, 2.2,  22.0};
            for (int k = 0; k < 12; ++k)
                EXPECT_DOUBLE_EQ(row.values[size_t(k)], expected[k]) << k;
            // The first row already adds its own second: 100 W for one second, with 1/3600000 kWh
            // per watt-second.
            EXPECT_DOUBLE_EQ(row.solarEnergy, 100 * 2.7777777777777776e-07);
        }
        last = row;
    }
    EXPECT_EQ(n, 3600);
    // RowCounter is one more than the rows read, matching a CSV of one header line plus the data
    // lines.
    EXPECT_EQ(q.RowCounter(), 3601);
    // 3600 s at 100 W and at 25 W give 0.1 kWh and 0.025 kWh.
    EXPECT_NEAR(last.solarEnergy, 0.1, 1e-12);
    EXPECT_NEAR(last.windEnergy, 0.025, 1e-12);
    EXPECT_DOUBLE_EQ(last.totalEnergy, last.solarEnergy + last.windEnergy);
}

TEST_F(HistoryQueryTest, OneMoreThanSixtyThousandSamplesKeepsEvenTimesAtStepTwo) {
    // 61200 samples one second apart starting at an even time, 100 W of solar.
    InsertRows(store.Connection(), 61200,
               [](int64_t i) { return std::array<int64_t, 8>{2000 + i, 100, 0, 100, 0, 0, 0, 0}; });
    HistoryQuery q(store.Connection());
    // 60001 samples in the range exceed 60000, so the step becomes 2.
    ASSERT_GT(Rows(q.Start(2000, 2000 + 60000)), 0); // 60001 samples
    EXPECT_EQ(q.Step(), 2);
    HistoryRow row;
    int n = 0;
    bool allEven = true;
    while (q.Next(row)) {
        allEven = allEven && row.time % 2 == 0;
        if (++n == 1800) { // half an hour of rows counts as a whole hour
            EXPECT_NEAR(row.solarEnergy, 0.1, 1e-12);
        }
    }
    EXPECT_TRUE(allEven);
    // Times 2000..62000 hold (62000 - 2000)/2 + 1 = 30001 even seconds.
    EXPECT_EQ(n, 30001);
    EXPECT_EQ(q.RowCounter(), 30002);

    // Start can be called again on the same query, and the new range replaces the old count and
    // step.
    ASSERT_GT(Rows(q.Start(2000, 2000 + 59999)), 0); // exactly 60000: no thinning
    EXPECT_EQ(q.Step(), 1);
    n = 0;
    while (q.Next(row))
        ++n;
    EXPECT_EQ(n, 60000);
}

TEST_F(HistoryQueryTest, NoDataWhenTheRangeIsEmptyReversedOrTheTableIsUnusable) {
    InsertRows(store.Connection(), 10,
               [](int64_t i) { return std::array<int64_t, 8>{100 + i, 1, 1, 1, 1, 1, 1, 1}; });
    HistoryQuery q(store.Connection());
    EXPECT_EQ(Rows(q.Start(200, 300)), 0);
    // A reversed range also counts 0 rows rather than failing.
    EXPECT_EQ(Rows(q.Start(109, 100)), 0);
    // After a no-data Start the counter is 1, counting only the header.
    EXPECT_EQ(q.RowCounter(), 1);
    ASSERT_GT(Rows(q.Start(109, 109)), 0); // both bounds inclusive
    HistoryRow row;
    EXPECT_TRUE(q.Next(row));
    EXPECT_FALSE(q.Next(row));

    // A query on a null connection answers 0, not a failure.
    HistoryQuery closed(nullptr);
    EXPECT_EQ(Rows(closed.Start(0, 1000)), 0);

    // A table without one of the reading columns: rows are counted but cannot be queried.
    TempDir other;
    const std::string db = other.File("data.db");
    Exec(db, "CREATE TABLE NONAME(RealTime int, vbat int, vsolar int, isolar int, vwind int, iwind int, "
             "nrotate int);"
             "INSERT INTO NONAME VALUES(5,1,1,1,1,1,1);");
    SampleStore old(db);
    ASSERT_TRUE(old.OpenSampleDb());
    HistoryQuery broken(old.Connection());
    // The count reads only RealTime, so it works; the row query also names iout, which the table
    // lacks, and Start answers 0 rows.
    EXPECT_EQ(Rows(broken.CountRange(0, 10)), 1);
    EXPECT_EQ(Rows(broken.Start(0, 10)), 0);
}

TEST_F(HistoryQueryTest, RangeQueriesUseTheRealTimeIndex) {
    sqlite3_stmt* st = nullptr;
    // The step-2 text, with its modulo filter, is checked, and the BETWEEN on RealTime must still
    // be served by an index; column 3 of EXPLAIN QUERY PLAN is the detail text.
    const std::string plan = "EXPLAIN QUERY PLAN " + RowQueryText(2, 0, 10);
    ASSERT_EQ(sqlite3_prepare_v2(store.Connection(), plan.c_str(), -1, &st, nullptr), SQLITE_OK);
    std::string detail;
    while (sqlite3_step(st) == SQLITE_ROW)
        detail += reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    sqlite3_finalize(st);
    EXPECT_NE(detail.find("USING INDEX"), std::string::npos) << detail;
}
