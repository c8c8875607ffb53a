#include "CliCommands.h"
#include "cli/CliInProcess.h"
#include "SimHistory.h"
#include "core/report/NightReport.h"
#include "report/ReportTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ambrevo::testing {
namespace {

using Result = CliOutcome;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Five simulated nights from 2026-06-01, the third with a failed lamp.
class CliReport : public ::testing::Test {
protected:
    void SetUp() override {
        sim::HistoryOptions o;
        o.startMidnight = report::LocalMidnight({2026, 6, 1});
        o.days = 5;
        o.lampFails = {2};
        const auto written = sim::WriteHistory(db, o);
        ASSERT_TRUE(written) << written.error().userText;
    }
    ScopedTimeZone zone{"CET-1"};
    TempDir dir;
    std::string db = dir.File("data.db");
};

TEST_F(CliReport, JsonHasOneObjectPerNightAndTheFileStaysUntouched) {
    const std::string before = Bytes(db);
    const Result r = Cli({"report", "--db", db, "--from", "2026-06-01", "--to", "2026-06-05", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Bytes(db), before);
    EXPECT_EQ(r.out.front(), '[');
    EXPECT_EQ(Count(r.out, "\"date\": "), 5u);
    for (const char* key :
         {"dusk", "dawn", "night_hours", "lamp_on_hours", "load_energy_wh", "battery_v_dusk", "battery_v_min",
          "battery_v_dawn", "solar_wh", "wind_wh", "flags"})
        EXPECT_EQ(Count(r.out, std::string("\"") + key + "\": "), 5u) << key;
    EXPECT_NE(r.out.find("{\"date\": \"2026-06-03\", \"dusk\": \"2026-06-03T1"), std::string::npos) << r.out;
    EXPECT_EQ(Count(r.out, "\"flags\": [\"not_lit\"]"), 1u);
    EXPECT_EQ(Count(r.out, "\"flags\": []"), 4u);
    EXPECT_EQ(Count(r.out, "+01:00\""), 10u);

    // Summaries only when asked for, and then the same answer.
    const Result built = Cli(
        {"report", "--db", db, "--from", "2026-06-01", "--to", "2026-06-05", "--json", "--build-summaries"});
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_EQ(built.out, r.out);
    Db check(db);
    EXPECT_EQ(check.Int("SELECT count(*) FROM NONAME_MIN"), 5 * 1440 + 720);
}

TEST_F(CliReport, CsvTextAndThresholds) {
    const Result csv = Cli({"report", "--db", db, "--from", "2026-06-02", "--to", "2026-06-03", "--csv"});
    ASSERT_EQ(csv.code, 0) << csv.err;
    EXPECT_EQ(Count(csv.out, "\n"), 3u);
    EXPECT_EQ(csv.out.rfind("date,dusk,dawn,", 0), 0u);
    const Result text = Cli({"report", "--db", db, "--from", "2026-06-02", "--to", "2026-06-03"});
    ASSERT_EQ(text.code, 0);
    EXPECT_NE(text.out.find("2026-06-03  1"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("not_lit"), std::string::npos);
    // An on voltage below the panel's night voltage: no night at all.
    const Result none = Cli(
        {"report", "--db", db, "--from", "2026-06-01", "--to", "2026-06-05", "--light-on", "0.1", "--json"});
    ASSERT_EQ(none.code, 0);
    EXPECT_EQ(none.out, "[]\n");
}

TEST(Cli, CommandLineMistakesAndHelp) {
    TempDir dir;
    struct Case {
        cli::Args args;
        int code;
        const char* text; // in stdout for 0, in stderr otherwise
    };
    const std::string missing = dir.File("none.db");
    const Case cases[] = {
        {.args = {}, .code = 2, .text = "Usage: ambrevo-cli"},
        {.args = {"--help"}, .code = 0, .text = "report"},
        {.args = {"--version"}, .code = 0, .text = "ambrevo-cli 0."},
        {.args = {"report", "--help"}, .code = 0, .text = "--light-on"},
        {.args = {"frobnicate"}, .code = 2, .text = "unknown command 'frobnicate'"},
        {.args = {"report", "--from", "2026-01-01", "--to", "2026-01-02"},
         .code = 2,
         .text = "--db, --from and --to are needed"},
        {.args = {"report", "--db", missing, "--from", "2026-02-30", "--to", "2026-03-01"},
         .code = 2,
         .text = "not a date"},
        {.args = {"report", "--db", missing, "--from", "2026-01-01", "--to", "2026-01-02", "--json", "--csv"},
         .code = 2,
         .text = "at most one"},
        {.args = {"report", "--db", missing, "--from", "2026-01-01", "--to", "2026-01-02", "--low-v", "x"},
         .code = 2,
         .text = "not a voltage"},
        {.args = {"report", "--db", missing, "--from", "2026-01-01", "--to", "2026-01-02", "--light-on"},
         .code = 2,
         .text = "needs a value"},
        {.args = {"report", "--db", missing, "--from", "2026-01-01", "--to", "2026-01-02", "--verbose"},
         .code = 2,
         .text = "unknown option '--verbose'"},
        {.args = {"report", "--db", missing, "--from", "2026-01-01", "--to", "2026-01-02"},
         .code = 7,
         .text = "cannot open"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
    }
    // A read-only report does not create the file it was pointed at.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

} // namespace
} // namespace ambrevo::testing
