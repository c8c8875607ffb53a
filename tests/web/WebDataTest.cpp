// The web dashboard's history, night report and export answers, built from requests made by hand
// against real data.db files: the history's columns and their checks, and the night report and the
// export held byte for byte to what ambrevo-cli prints for the same file.
#include "headless/web/WebData.h"
#include "SimHistory.h"
#include "cli/CliProcess.h"
#include "core/report/HistorySummary.h"
#include "core/store/HistoryQuery.h"
#include "fleet/JsonValue.h"
#include "report/ReportTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>

namespace ambrevo::testing {
namespace {

using web::HttpRequest;
using web::HttpResponse;

// Only method, path and query are set; every other field keeps its default.
HttpRequest Get(const std::string& path, std::map<std::string, std::string> query) {
    HttpRequest r;
    r.method = "GET";
    r.path = path;
    r.query = std::move(query);
    return r;
}

JsonValue Parsed(const HttpResponse& r) {
    const std::optional<JsonValue> v = JsonReader::Parse(r.body);
    // On a parse failure, the first 300 bytes are shown and an empty JsonValue is returned, so the
    // test can go on to its next checks.
    EXPECT_TRUE(v.has_value()) << r.body.substr(0, 300);
    return v.value_or(JsonValue{});
}

std::string FileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// What ambrevo-cli writes on its standard output, byte for byte (the shell keeps the CR LF line ends
// that reading lines would not), with its exit code.
std::pair<int, std::string> CliStdout(const std::vector<std::string>& args, const std::string& outFile) {
    // The shell's $0 is the CLI path and "$@" its arguments. exec with a redirect to $CLI_OUT
    // sends standard output straight to the file, unchanged.
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" > \"$CLI_OUT\"", AMBREVO_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    const ToolRun r = Tool(all, {{"CLI_OUT", outFile}}, std::chrono::seconds(60), {}, "/bin/sh");
    return {r.code, FileText(outFile)};
}

// A stream read to its end in pieces of `chunk` bytes.
std::string Drain(web::HttpStream& stream, size_t chunk) {
    std::string all, piece;
    // The ten-million cap turns a stream that never ends into a test failure instead of a hang.
    for (int reads = 0; reads < 10'000'000; ++reads) {
        const web::HttpStream::Step step = stream.Read(piece, chunk);
        if (step == web::HttpStream::Step::End)
            return all;
        EXPECT_EQ(step, web::HttpStream::Step::Data);
        // Any step other than Data or End stops the read and returns what was gathered so far.
        if (step != web::HttpStream::Step::Data)
            return all;
        EXPECT_LE(piece.size(), chunk);
        all += piece;
    }
    ADD_FAILURE() << "the stream did not end";
    return all;
}

// ---- History ------------------------------------------------------------------------------------

constexpr long long kT0 = 1767225600; // 2026-01-01 00:00 UTC, on an hour

TEST(WebHistory, ColumnsHoldRoundedMinMaxMeanAndNullWhereNoSampleWas) {
    TempDir dir;
    const std::string path = dir.File("data.db");
    {
        Db db(path);
        CreateNoname(db);
        // 160 s in 16 columns of 10 s; samples only in the first 40 s: each ten seconds 7 at 12.6 V and
        // 3 at 12.5 V, with 3.3 A of sun; column 2 also holds a second of 12.9 V.
        InsertRows(db, kT0, kT0 + 40, [](long long t) {
            Row r;
            // vbat is in tenths of a volt: 126 is 12.6 V.
            r.vbat = t % 10 < 7 ? 126 : 125;
            // Column 2 covers kT0+20 to kT0+29, so this one 12.9 V second lands there.
            if (t == kT0 + 25)
                r.vbat = 129;
            r.isolar = 33;
            return r;
        });
    }
    const HttpResponse r =
        web::HistoryResponse(path, Get("/api/history", {{"from", std::to_string(kT0)},
                                                        {"to", std::to_string(kT0 + 160)},
                                                        {"width", "16"},
                                                        {"fields", "battery_voltage_v,solar_power_w"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.contentType, "application/json");
    const JsonValue j = Parsed(r);
    EXPECT_EQ(j["columns"].number, 16);
    // 160 s over 16 columns gives 10 s per column.
    EXPECT_EQ(j["step"].number, 10);
    EXPECT_EQ(j["source"].text, "raw");
    ASSERT_EQ(j["lanes"].items.size(), 2u);
    EXPECT_EQ(j["lanes"].items[0]["key"].text, "battery_voltage_v");
    EXPECT_EQ(j["lanes"].items[0]["unit"].text, "V");
    EXPECT_EQ(j["lanes"].items[1]["decimals"].number, 2);
    ASSERT_EQ(j["t"].items.size(), 16u);
    EXPECT_EQ(j["t"].items[0].number, kT0);
    // Each t is the start of its column: column 15 starts at 150.
    EXPECT_EQ(j["t"].items[15].number, kT0 + 150);

    const JsonValue& v = j["series"]["battery_voltage_v"];
    // Column 2 holds both the 12.5 V seconds and the 12.9 V one.
    EXPECT_EQ(v["min"].items[2].number, 12.5);
    EXPECT_EQ(v["max"].items[2].number, 12.9);
    EXPECT_EQ(v["mean"].items[0].number, 12.6); // 12.57: rounded to the field's one decimal
    for (size_t c = 4; c < 16; ++c)
        EXPECT_EQ(v["min"].items[c].type, JsonValue::Type::Null) << c;
    // Power: 12.5 V x 3.3 A = 41.25 W, printed with the field's two decimals and nothing more.
    EXPECT_NE(r.body.find("41.25"), std::string::npos);
    EXPECT_EQ(r.body.find("41.250"), std::string::npos);
    // The highest power is 12.6 V × 3.3 A = 41.58 W.
    EXPECT_EQ(j["series"]["solar_power_w"]["max"].items[0].number, 41.58);

    // Without fields: the desktop chart's first lanes.
    const JsonValue defaults = Parsed(web::HistoryResponse(
        path, Get("/api/history",
                  {{"from", std::to_string(kT0)}, {"to", std::to_string(kT0 + 160)}, {"width", "16"}})));
    std::vector<std::string> keys;
    for (const JsonValue& lane : defaults["lanes"].items)
        keys.push_back(lane["key"].text);
    EXPECT_EQ(keys, (std::vector<std::string>{"battery_voltage_v", "solar_power_w", "wind_power_w",
                                              "load_power_w"}));
}

TEST(WebHistory, BadArgumentsAreRefusedWithWhatIsWrong) {
    TempDir dir;
    const std::string path = dir.File("data.db");
    {
        Db db(path);
        CreateNoname(db);
        // Summaries are built here, over an empty table; a year range without them is answered
        // 503, as the spike test below shows.
        ASSERT_TRUE(report::BuildSummaries(db.get()));
    }
    const std::string from = std::to_string(kT0), to = std::to_string(kT0 + 3600);
    const struct {
        std::map<std::string, std::string> query;
        const char* says;
    } cases[] = {
        {{{"to", to}, {"width", "100"}}, "from is missing"},
        {{{"from", from}, {"to", to}}, "width is missing"},
        {{{"from", "yesterday"}, {"to", to}, {"width", "100"}}, "'yesterday' is not a whole number"},
        {{{"from", from}, {"to", to + "x"}, {"width", "100"}}, "is not a whole number"},
        {{{"from", from}, {"to", to}, {"width", "15"}}, "width: 15 is not from 16 to 4096"},
        {{{"from", from}, {"to", to}, {"width", "4097"}}, "width: 4097 is not from 16 to 4096"},
        {{{"from", from}, {"to", from}, {"width", "100"}}, "must be after from"},
        {{{"from", to}, {"to", from}, {"width", "100"}}, "must be after from"},
        {{{"from", "0"}, {"to", std::to_string(21LL * 366 * 86400)}, {"width", "100"}},
         "longer than 20 years"},
        {{{"from", from}, {"to", to}, {"width", "100"}, {"fields", "battery_voltage_v,state"}},
         "'state' is no history field"},
        {{{"from", from}, {"to", to}, {"width", "100"}, {"fields", ""}}, "'' is no history field"},
    };
    for (const auto& c : cases) {
        const HttpResponse r = web::HistoryResponse(path, Get("/api/history", c.query));
        EXPECT_EQ(r.status, 400) << c.says;
        EXPECT_NE(Parsed(r)["error"].text.find(c.says), std::string::npos) << r.body;
    }
    // The widest range and width that are allowed are answered.
    EXPECT_EQ(web::HistoryResponse(
                  path, Get("/api/history",
                            {{"from", "0"}, {"to", std::to_string(20LL * 365 * 86400)}, {"width", "4096"}}))
                  .status,
              200);
}

TEST(WebHistory, AOneSecondSpikeShowsInAYearViewFromTheHourSummaries) {
    TempDir dir;
    const std::string path = dir.File("data.db");
    // The spike falls 4321 s into the second of three stored days, which begin 100 days after kT0.
    const long long start = kT0 + 100 * 86400, spike = start + 86400 + 4321;
    {
        Db db(path);
        CreateNoname(db);
        InsertRows(db, start, start + 3 * 86400, [&](long long t) {
            Row r;
            // iout is in tenths of an ampere.
            r.iout = t == spike ? 250 : 10; // 25 A for one second among 1 A
            return r;
        });
    }
    const auto yearView = [&] {
        return web::HistoryResponse(path, Get("/api/history", {{"from", std::to_string(kT0)},
                                                               {"to", std::to_string(kT0 + 365 * 86400)},
                                                               {"width", "1000"},
                                                               {"fields", "load_current_a"}}));
    };
    // Before the summaries exist the range is not read row by row.
    const HttpResponse early = yearView();
    EXPECT_EQ(early.status, 503);
    EXPECT_NE(Parsed(early)["error"].text.find("summaries"), std::string::npos);
    {
        Db db(path);
        ASSERT_TRUE(report::BuildSummaries(db.get()));
    }
    const HttpResponse r = yearView();
    ASSERT_EQ(r.status, 200) << r.body;
    const JsonValue j = Parsed(r);
    EXPECT_EQ(j["source"].text, "hour");
    const JsonValue& load = j["series"]["load_current_a"];
    // Each column is 365 × 86400 / 1000 = 31536 s. (spike − kT0) = 8730721 s, × 1000 / 31536000
    // gives column 276.
    const size_t col = size_t((spike - kT0) * 1000 / (365 * 86400));
    EXPECT_EQ(load["max"].items[col].number, 25);
    EXPECT_EQ(load["min"].items[col].number, 1);
    // One second of 25 A in an hour of 1 A lifts that hour's mean only to about 1.007.
    EXPECT_LT(load["mean"].items[col].number, 1.1);
    int filled = 0;
    for (const JsonValue& m : load["max"].items)
        filled += m.type == JsonValue::Type::Number;
    // Three days are 259200 s, about 8.2 columns of 31536 s; partial columns at either end allow
    // up to 10.
    EXPECT_GE(filled, 8); // three days of a 8.76-hour column each
    EXPECT_LE(filled, 10);
}

// ---- Night report and export, against the command line ------------------------------------------

class WebFiles : public ::testing::Test {
protected:
    // The history is written once for the whole suite and only read by the tests: six days from
    // local midnight of 2026-06-01 with the listed options. Summaries are built so that both the
    // CLI and the web code can read them.
    static void SetUpTestSuite() {
        dir_ = new TempDir("ambrevo-webdata");
        sim::HistoryOptions o;
        o.startMidnight = LocalMidnight({2026, 6, 1});
        o.days = 6;
        o.lampFails = {1};
        o.gaps = {3};
        o.cutOffs = {4};
        o.batteryAh = 120;
        const auto written = sim::WriteHistory(dir_->File("data.db"), o);
        ASSERT_TRUE(written) << written.error().userText;
        Db db(dir_->File("data.db"));
        ASSERT_TRUE(report::BuildSummaries(db.get()));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string DbPath() { return dir_->File("data.db"); }
    static std::string Out(const std::string& name) { return dir_->File(name); }
    static TempDir* dir_;
};
TempDir* WebFiles::dir_ = nullptr;

TEST_F(WebFiles, NightsAreWhatTheReportCommandPrintsAsJsonAndCsv) {
    // The three ranges are all six days, a single day, and a year with nothing stored.
    for (const auto& [from, to] :
         {std::pair{"2026-06-01", "2026-06-06"}, std::pair{"2026-06-03", "2026-06-03"},
          std::pair{"2025-01-01", "2025-01-02"}}) {
        for (const bool csv : {false, true}) {
            // The CLI's JSON or CSV output is the reference that NightsResponse must equal byte
            // for byte.
            const auto [code, cli] =
                CliStdout({"report", "--db", DbPath(), "--from", from, "--to", to, csv ? "--csv" : "--json"},
                          Out("report.out"));
            ASSERT_EQ(code, 0);
            const HttpResponse r =
                web::NightsResponse(DbPath(), Get("/api/nights", {{"from", from}, {"to", to}}), csv);
            ASSERT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(r.body, cli) << from << " " << to << (csv ? " csv" : " json");
            if (csv) {
                EXPECT_EQ(r.contentType.rfind("text/csv", 0), 0u);
                // The CSV answer carries exactly one extra header, the attachment name.
                ASSERT_EQ(r.headers.size(), 1u);
                EXPECT_EQ(r.headers[0].first, "Content-Disposition");
                EXPECT_EQ(r.headers[0].second.rfind("attachment; filename=\"", 0), 0u);
            }
        }
    }
    // The file has nights with flags: the comparison is over a report with something in it.
    const HttpResponse all = web::NightsResponse(
        DbPath(), Get("/api/nights", {{"from", "2026-06-01"}, {"to", "2026-06-06"}}), false);
    // The flags prove the comparison above was over a report with content, not two empty ones.
    EXPECT_NE(all.body.find("not_lit"), std::string::npos);
    EXPECT_NE(all.body.find("data_missing"), std::string::npos);
}

TEST_F(WebFiles, BadNightDatesAreRefused) {
    const struct {
        std::map<std::string, std::string> query;
        const char* says;
    } cases[] = {
        {{{"to", "2026-06-02"}}, "from is missing"},
        {{{"from", "2026-06-02"}}, "to is missing"},
        {{{"from", "2026-6-2"}, {"to", "2026-06-02"}}, "from: '2026-6-2' is not a date YYYY-MM-DD"},
        {{{"from", "2026-06-02"}, {"to", "2026-02-30"}}, "to: '2026-02-30' is not a date"},
        {{{"from", "2026-06-03"}, {"to", "2026-06-02"}}, "from 2026-06-03 is after to 2026-06-02"},
    };
    // The error answer is JSON with the same message whether CSV or JSON was requested.
    for (const auto& c : cases)
        for (const bool csv : {false, true}) {
            const HttpResponse r = web::NightsResponse(DbPath(), Get("/api/nights", c.query), csv);
            EXPECT_EQ(r.status, 400) << c.says;
            EXPECT_NE(Parsed(r)["error"].text.find(c.says), std::string::npos) << r.body;
        }
}

TEST_F(WebFiles, ExportStreamIsTheCommandsStandardOutputByteForByte) {
    const struct {
        const char* from;
        const char* to;
        bool thinned, empty;
    } cases[] = {
        {"2026-06-02 18:30", "2026-06-02 19:29:59", false, false}, // an hour: every sample
        {"2026-06-02", "2026-06-04", true, false},                 // two days: thinned to 60000 rows at most
        {"2025-06-02", "2025-06-03", false, true},                 // nothing stored
    };
    for (const auto& c : cases) {
        const auto [code, cli] = CliStdout(
            {"export", "--db", DbPath(), "--from", c.from, "--to", c.to, "--out", "-"}, Out("export.out"));
        ASSERT_EQ(code, 0);
        EXPECT_EQ(cli.empty(), c.empty);
        if (c.thinned)
            EXPECT_LT(std::count(cli.begin(), cli.end(), '\n'), 60002);
        // Chunks of 7 bytes force many reads that split lines; 32 KiB chunks cover whole lines at
        // once.
        for (const size_t chunk : {size_t(7), size_t(32 * 1024)}) {
            web::ExportStart s =
                web::StartExport(DbPath(), Get("/api/export.csv", {{"from", c.from}, {"to", c.to}}));
            ASSERT_TRUE(s.stream) << s.error.body;
            ASSERT_EQ(s.headers.size(), 1u);
            // The file name is eight digits, a dash, six digits, then .csv.
            EXPECT_TRUE(std::regex_match(s.headers[0].second,
                                         std::regex(R"(attachment; filename="\d{8}-\d{6}\.csv")")))
                << s.headers[0].second;
            const std::string streamed = Drain(*s.stream, chunk);
            // Sizes are compared first, so a mismatch reports short numbers before the full
            // comparison, which prints no bodies.
            EXPECT_EQ(streamed.size(), cli.size()) << c.from;
            EXPECT_TRUE(streamed == cli) << c.from << " in chunks of " << chunk;
        }
    }
}

TEST_F(WebFiles, BadExportBoundsAreRefusedWithTheCommandsMessage) {
    const struct {
        std::map<std::string, std::string> query;
        const char* says;
    } cases[] = {
        {{{"to", "2026-06-02"}}, "from is missing"},
        {{{"from", "2026-06-02 24:00"}, {"to", "2026-06-03"}},
         "from: '2026-06-02 24:00' is not YYYY-MM-DD[ HH:MM[:SS]]"},
        {{{"from", "2026-06-02"}, {"to", "tomorrow"}}, "to: 'tomorrow' is not YYYY-MM-DD[ HH:MM[:SS]]"},
        {{{"from", "2026-06-03"}, {"to", "2026-06-02 23:59"}},
         "from 2026-06-03 is after to 2026-06-02 23:59"},
    };
    for (const auto& c : cases) {
        const web::ExportStart s = web::StartExport(DbPath(), Get("/api/export.csv", c.query));
        EXPECT_FALSE(s.stream);
        EXPECT_EQ(s.error.status, 400) << c.says;
        EXPECT_NE(Parsed(s.error)["error"].text.find(c.says), std::string::npos) << s.error.body;
    }
    // A file that is no database is an error, not an empty export.
    std::ofstream(Out("text.db")) << "not a database\n";
    const web::ExportStart notDb = web::StartExport(
        Out("text.db"), Get("/api/export.csv", {{"from", "2026-06-02"}, {"to", "2026-06-03"}}));
    EXPECT_FALSE(notDb.stream);
    EXPECT_GE(notDb.error.status, 500);
    EXPECT_NE(notDb.error.body.find("cannot open"), std::string::npos);
}

} // namespace
} // namespace ambrevo::testing
