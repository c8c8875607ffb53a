/*
 * Checks the minute and hour summary tables kept beside NONAME. After InstallSummaries, a chunked
 * SummaryBuild or the background SummaryBuilder fills them from existing rows. New rows are
 * counted as they arrive. Every summary row must equal the count, min, max and sum computed
 * directly from the raw rows. ChartQuery then checks that charts pick raw rows, minutes or hours
 * by range and column count, and that one-second extremes survive at each level.
 */
#include "core/report/ChartData.h"
#include "core/report/HistorySummary.h"
#include "report/ReportTestSupport.h"

#include <gtest/gtest.h>

namespace ambrevo::testing {
namespace {

using report::Quantity;

// What a chart query did; none when it failed.
std::optional<report::ChartFill> Fill(const Result<report::ChartFill>& r) {
    // Turns a failed query into nullopt, so a failure shows in an assertion as a plain mismatch.
    return r ? std::optional(r.value()) : std::nullopt;
}

// Every summary row against the same aggregate computed straight from NONAME.
void ExpectSummariesMatchRaw(const Db& db, const char* table, int period) {
    // Builds the summary column list and the matching raw aggregates side by side, in quantity
    // order. This way the EXCEPT below compares like with like.
    std::string cols = "n";
    std::string raw = "count(*)";
    for (int i = 0; i < report::kQuantityCount; ++i) {
        const std::string c(report::QuantityColumn(Quantity(i)));
        const std::string e(report::QuantityExpr(Quantity(i)));
        cols += "," + c + "_min," + c + "_max," + c + "_sum";
        raw += ",min(" + e + "),max(" + e + "),sum(" + e + ")";
    }
    const std::string p = std::to_string(period);
    // Floors RealTime to a multiple of the period, also for negative times. Example: t0 =
    // 1767225563 and p = 60 give remainder 23, so the bucket is 1767225540.
    const std::string bucket = "RealTime-((RealTime%" + p + ")+" + p + ")%" + p;
    // EXCEPT keeps only summary rows that no raw aggregate matches exactly. Zero means every
    // stored bucket is right.
    const std::string diff = "SELECT count(*) FROM (SELECT t," + cols + " FROM " + table + " EXCEPT SELECT " +
                             bucket + "," + raw + " FROM NONAME GROUP BY 1)";
    EXPECT_EQ(db.Int(diff), 0) << table;
    // EXCEPT only checks one way, so the row counts must also match. This catches raw buckets that
    // have no summary row.
    EXPECT_EQ(db.Int(std::string("SELECT count(*) FROM ") + table),
              db.Int("SELECT count(DISTINCT " + bucket + ") FROM NONAME"))
        << table;
}

// Each column has its own period, so min, max and sum differ from bucket to bucket. iout steps
// through 0, 6, 12, 18 and 24.
Row Wavy(long long t) {
    Row r;
    r.vbat = 120 + int(t % 17);
    r.vsolar = int(t % 200);
    r.isolar = int((t * 7) % 31);
    r.vwind = int(t % 90);
    r.iwind = int((t * 3) % 13);
    r.nrotate = int(t % 400);
    r.iout = int(t % 5) * 6;
    return r;
}

TEST(Summaries, TriggersAndBuildCountEveryRowOnceWhileSamplesKeepArriving) {
    TempDir dir;
    Db db(dir.File("data.db"));
    CreateNoname(db);
    // 1767225600 is a multiple of 60, so t0 falls 23 s into a minute and the first minute bucket
    // is partial.
    const long long t0 = 1767225600 - 37; // not on a minute boundary
    InsertRows(db, t0, t0 + 5000, Wavy);

    ASSERT_TRUE(report::InstallSummaries(db.get()));
    // Rows exist but no build has run yet, so the status must not read complete.
    EXPECT_FALSE(report::ReadSummaryStatus(db.get()).complete);
    {
        report::SummaryBuild build(db.get(), 1200);
        ASSERT_TRUE(build.Step());
        // Samples arrive between chunks, some in minutes the build has already written.
        InsertRows(db, t0 + 5000, t0 + 5300, Wavy);
        ASSERT_TRUE(build.Step());
        // These rows fall in buckets before any that were built, so the build or the insert path
        // must still count them exactly once.
        InsertRows(db, t0 - 200, t0 - 100, Wavy); // the clock was set back
    }
    // A new build (after a restart) takes up where the last one stopped.
    report::SummaryBuild resumed(db.get(), 1200);
    // The resumed build runs to Done; each Step must succeed.
    while (!resumed.Done())
        ASSERT_TRUE(resumed.Step());
    EXPECT_DOUBLE_EQ(resumed.Progress(), 1.0);
    // These rows come after the build is complete, so only the ongoing summary updates can count
    // them.
    InsertRows(db, t0 + 5300, t0 + 5400, Wavy);

    EXPECT_TRUE(report::ReadSummaryStatus(db.get()).complete);
    ExpectSummariesMatchRaw(db, "NONAME_MIN", 60);
    ExpectSummariesMatchRaw(db, "NONAME_HOUR", 3600);
}

TEST(Summaries, InstallOnEmptyTableIsCompleteAndTwiceIsHarmless) {
    TempDir dir;
    Db db(dir.File("data.db"));
    CreateNoname(db);
    ASSERT_TRUE(report::InstallSummaries(db.get()));
    // A second install must succeed without counting anything twice. The check on the rows
    // inserted below shows this.
    ASSERT_TRUE(report::InstallSummaries(db.get()));
    // With NONAME empty there is nothing to build, so the summaries are complete right after
    // install.
    EXPECT_TRUE(report::ReadSummaryStatus(db.get()).complete);
    InsertRows(db, 1000, 1130, Wavy);
    ExpectSummariesMatchRaw(db, "NONAME_MIN", 60);
}

TEST(Summaries, BackgroundBuilderFinishesOnItsOwnConnection) {
    TempDir dir;
    const std::string path = dir.File("data.db");
    {
        Db db(path);
        CreateNoname(db);
        InsertRows(db, 0, 20000, Wavy);
    }
    {
        // The writing connection is closed before the builder opens its own from the path. The
        // loop polls for up to 30 s rather than waiting without limit.
        report::SummaryBuilder builder(path);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!builder.Finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(builder.Finished());
        EXPECT_TRUE(builder.Outcome()) << builder.Outcome().error().userText;
        EXPECT_DOUBLE_EQ(builder.Progress(), 1.0);
    }
    Db db(path);
    ExpectSummariesMatchRaw(db, "NONAME_HOUR", 3600);
}

TEST(Summaries, BuilderReportsAFileItCannotWrite) {
    TempDir dir;
    // The file was never created. The builder must finish with a non-empty error text rather than
    // keep running.
    report::SummaryBuilder builder(dir.File("missing.db"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!builder.Finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(builder.Finished());
    ASSERT_FALSE(builder.Outcome());
    EXPECT_FALSE(builder.Outcome().error().userText.empty());
}

// Three days at 12.5 V, with one second at 20.0 V and one at 9.0 V.
class ChartQuery : public ::testing::Test {
protected:
    // kT0 = 1767225600. The spike is 4321 s into day two and the dip 777 s into day three, one
    // second each.
    static constexpr long long kT0 = 1767225600, kSpike = kT0 + 86400 + 4321, kDip = kT0 + 2 * 86400 + 777;
    void SetUp() override {
        CreateNoname(db);
        InsertRows(db, kT0, kT0 + 3 * 86400, [](long long t) {
            Row r;
            r.vbat = t == kSpike ? 200 : t == kDip ? 90 : 125;
            // Power extremes not found from the extremes of its factors.
            r.isolar = t == kSpike ? 1 : 40;
            return r;
        });
        // Builds all summaries at once, so every query in these tests can use them.
        ASSERT_TRUE(report::BuildSummaries(db.get()));
    }
    TempDir dir;
    Db db{dir.File("data.db")};
};

TEST_F(ChartQuery, OneSecondExtremesShowInEveryColumnWidth) {
    const std::vector<Quantity> qs = {Quantity::Vbat, Quantity::Psolar};
    struct Case {
        int columns;
        report::ChartSource source;
    };
    // 3 days in 20 columns reads hours, in 1000 minutes; one hour in 600 columns raw rows.
    for (const Case c : {Case{20, report::ChartSource::Hour}, Case{1000, report::ChartSource::Minute}}) {
        report::ChartData data;
        ASSERT_EQ(Fill(report::QueryChart(db.get(), kT0, kT0 + 3 * 86400, c.columns, qs, true, data)),
                  report::ChartFill::Filled);
        EXPECT_EQ(data.source, c.source);
        double vmax = 0, vmin = 1e9, pmin = 1e9, pmax = 0;
        for (const report::Bucket& b : data.buckets[0]) {
            vmax = std::max(vmax, b.max);
            vmin = std::min(vmin, b.min);
            // One 7.5 V spike in a 259 s column moves the mean by about 0.029 V, inside the 0.05
            // tolerance.
            EXPECT_NEAR(b.mean, 12.5, 0.05); // averaging all but hides the extremes
        }
        for (const report::Bucket& b : data.buckets[1]) {
            pmin = std::min(pmin, b.min);
            pmax = std::max(pmax, b.max);
        }
        EXPECT_DOUBLE_EQ(vmax, 20.0);
        EXPECT_DOUBLE_EQ(vmin, 9.0);
        EXPECT_DOUBLE_EQ(pmin, 2.0);  // 20.0 V x 0.1 A, not 9.0 V x 0.1 A
        EXPECT_DOUBLE_EQ(pmax, 50.0); // 12.5 V x 4.0 A, not 20.0 V x 4.0 A
    }
    report::ChartData data;
    // An hour in 600 columns is 6 s a column. kSpike sits 1800 s from the start, in column 300.
    ASSERT_EQ(Fill(report::QueryChart(db.get(), kSpike - 1800, kSpike + 1800, 600, qs, true, data)),
              report::ChartFill::Filled);
    EXPECT_EQ(data.source, report::ChartSource::Raw);
    EXPECT_DOUBLE_EQ(data.buckets[0][300].max, 20.0);
    EXPECT_EQ(data.buckets[0][300].n, 6); // 6 s a column
}

TEST_F(ChartQuery, LongRangeWaitsForSummariesButShortOneDoesNot) {
    report::ChartData data;
    // With the last flag false, a day in 800 columns (108 s each) is left for the summaries. An
    // hour (4.5 s each) is filled from raw rows.
    EXPECT_EQ(Fill(report::QueryChart(db.get(), kT0, kT0 + 86400, 800, {Quantity::Vbat}, false, data)),
              report::ChartFill::NeedSummaries);
    EXPECT_EQ(Fill(report::QueryChart(db.get(), kT0, kT0 + 3600, 800, {Quantity::Vbat}, false, data)),
              report::ChartFill::Filled);
}

} // namespace
} // namespace ambrevo::testing

namespace ambrevo::testing {
namespace {

TEST(Summaries, TimeAsTheTableKeyIsBuiltInAsManyChunksAsItHasRows) {
    TempDir dir;
    Db db(dir.File("data.db"));
    // Here RealTime is the INTEGER PRIMARY KEY, unlike the table CreateNoname makes.
    db.Exec("CREATE TABLE NONAME(RealTime INTEGER PRIMARY KEY, vbat INTEGER, vsolar INTEGER, isolar INTEGER,"
            " vwind INTEGER, iwind INTEGER, nrotate INTEGER, iout INTEGER)");
    InsertRows(db, 1767225600, 1767225600 + 3000, Wavy);
    ASSERT_TRUE(report::InstallSummaries(db.get()));
    report::SummaryBuild build(db.get(), 1000);
    int steps = 0;
    // The cap of 10 steps ends the loop if the build never reports Done.
    while (!build.Done() && steps < 10) {
        ASSERT_TRUE(build.Step());
        ++steps;
    }
    EXPECT_TRUE(build.Done());
    // 3000 rows in chunks of 1000 must finish in at most four steps: three chunks and one more.
    EXPECT_LE(steps, 4);
    ExpectSummariesMatchRaw(db, "NONAME_MIN", 60);
}

} // namespace
} // namespace ambrevo::testing
