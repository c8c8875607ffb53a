// Readers of the history (the night report, the chart, ambrevo-cli report) whose connection fails
// close it, open a new one and try once more before they report a failure.
#include "SimHistory.h"
#include "core/report/ChartData.h"
#include "core/report/NightReport.h"
#include "report/ReportTestSupport.h"
#include "core/report/SqlUtil.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace ambrevo::testing {
namespace {

// Each test writes one day of simulated history and a database that holds only an unrelated table.
// Reading the report from that database fails on a missing table even though it opens. `missing`
// is never created.
class ReadRetry : public ::testing::Test {
protected:
    void SetUp() override {
        sim::HistoryOptions o;
        o.startMidnight = report::LocalMidnight({2026, 1, 1});
        o.days = 1;
        auto written = sim::WriteHistory(history, o);
        ASSERT_TRUE(written) << written.error().userText;
        Db(empty).Exec("CREATE TABLE other(x)"); // a database without the history's tables
    }

    // Hands out connections in turn: to `paths[0]` first, then `paths[1]`, ...; counts them.
    report::ConnectionSource Turns(std::vector<std::string> paths) {
        // The index is clamped to the last path, so asking more times than there are paths keeps
        // returning the last one. Each call still increments `opens`. Example: Turns({history})
        // asked twice opens history both times and leaves opens at 2.
        return [this, paths] { return report::OpenDatabase(paths[std::min(opens++, int(paths.size()) - 1)], false); };
    }

    ScopedTimeZone zone{"UTC0"};
    TempDir dir;
    std::string history = dir.File("data.db");
    std::string empty = dir.File("empty.db");
    std::string missing = dir.File("gone.db");
    int opens = 0;
};

TEST_F(ReadRetry, AFailedReadIsTriedOnceMoreOnANewConnection) {
    struct Case {
        const char* name;
        std::vector<std::string> turns;
        bool ok;
    };
    // A failed first connection (one that cannot read, or one that never opens) is followed by a
    // good one and must succeed. Two unreadable connections must fail.
    const Case cases[] = {
        {"the first connection cannot read", {empty, history}, true},
        {"the first open fails", {missing, history}, true},
        {"both fail", {empty, empty}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingLogSink log;
        // `opens` is shared with Turns, so it is reset before each reader.
        opens = 0;
        const auto nights = report::ComputeNightReport(Turns(c.turns), {2026, 1, 1}, {2026, 1, 1}, {});
        EXPECT_EQ(nights.ok(), c.ok) << (nights ? "" : nights.error().userText);
        // Exactly two opens shows the reader neither gave up after the first failure nor tried a
        // third time.
        EXPECT_EQ(opens, 2) << "one more try, and no more";
        if (nights)
            EXPECT_EQ(nights.value().size(), 1u);
        else
            EXPECT_NE(nights.error().userText.find("no such table"), std::string::npos);
        // The retry must also appear in the log, whichever way the case ends.
        const auto lines = log.Lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const test::RecordingLogSink::Line& l) {
            return l.message.find("trying once more on a new connection") != std::string::npos;
        }));

        opens = 0;
        report::ChartData data;
        const auto chart = report::QueryChart(Turns(c.turns), report::LocalMidnight({2026, 1, 1}),
                                              report::LocalMidnight({2026, 1, 1}) + 3600, 120,
                                              {report::Quantity::Vbat}, data);
        EXPECT_EQ(chart.ok(), c.ok);
        EXPECT_EQ(opens, 2);
        if (chart) {
            EXPECT_EQ(chart.value(), report::ChartFill::Filled);
            // The first 30 s column holds 30 samples, one per second.
            EXPECT_EQ(data.buckets[0][0].n, 30);
        }
    }

    // A connection that works is used once.
    opens = 0;
    // A good first connection must not cause a second open.
    EXPECT_TRUE(report::ComputeNightReport(Turns({history}), {2026, 1, 1}, {2026, 1, 1}, {}));
    EXPECT_EQ(opens, 1);
}

} // namespace
} // namespace ambrevo::testing
