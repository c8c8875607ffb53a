/*
 * Exercises the history export from end to end. Rows go into a sample database, ExportHistory
 * writes them as a CRLF CSV file, and a recording SheetAutomation keeps the workbook plan it is
 * handed. The fixture pins the local time zone so that timestamps and file names are fixed. It
 * also opens a fresh database in a temporary folder and sends every export through the same
 * recorder, so each test can check the file bytes, the ExportResult fields and the plans side by
 * side. Further tests cover path naming, failures of the file, database and office steps, progress
 * reports and cancellation.
 */
#include "core/store/HistoryExport.h"
#include "core/store/HistoryQuery.h"
#include "core/store/SampleStore.h"
#include "core/store/SheetAutomation.h"
#include "store/StoreTestSupport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <sstream>

using namespace ambrevo;
using namespace ambrevo::testing;
namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that CR LF pairs reach the checks unchanged rather than translated.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits on CR LF and fails the test on a bare LF or CR.
std::vector<std::string> CrlfLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        // A text whose tail lacks CR LF is reported here, and the loop stops, so that tail never
        // appears among the lines.
        EXPECT_NE(end, std::string::npos) << "last line without CR LF";
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(start, end - start);
        // A lone CR or LF inside a line would otherwise hide in the field text; each such line
        // fails the test and is printed.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

// getline yields no trailing empty field, so the header's closing comma adds no field; data lines
// are checked separately for 16 fields and no trailing comma.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ',');)
        f.push_back(x);
    return f;
}

// Stands in for the spreadsheet step: it keeps a copy of each plan it gets and answers with
// `result`, which the tests set to simulate office failures; left default, the exports below count
// as done.
struct RecordingAutomation : SheetAutomation {
    Status result;
    std::vector<WorkbookPlan> plans;
    Status Run(const WorkbookPlan& plan, const CancelFlag&) override {
        plans.push_back(plan);
        return result;
    }
};

// The failure an export ended with; none when it succeeded.
std::optional<ErrorCode> Failure(const ExportResult& r) {
    // Status is true on success, and only otherwise is error() read.
    return r.status ? std::nullopt : std::optional(r.status.error().code);
}
std::string ErrorText(const ExportResult& r) {
    return r.status ? std::string() : r.status.error().userText;
}

class HistoryExportTest : public ::testing::Test {
protected:
    // Each test starts from a freshly opened sample database in its own temporary folder.
    void SetUp() override { ASSERT_TRUE(store.OpenSampleDb()); }
    std::string Csv() const { return dir.File("data/export.csv"); }
    ExportResult Export(int64_t start, int64_t end, const std::string& path) {
        return ExportHistory(store.Path(), start, end, path, automation);
    }

    // Fixed at UTC+8 so the local times written into the CSV match the expected strings below.
    ScopedTimeZone tz{"Asia/Shanghai"};
    TempDir dir;
    SampleStore store{dir.File("data.db")};
    RecordingAutomation automation;
};

} // namespace

TEST(ExportPaths, NamesTheFileAfterTheLocalTimeInTheDataFolder) {
    ScopedTimeZone tz("Asia/Shanghai");
    // 1700000000 s is 22:13:20 UTC on the day before; eight hours on gives 06:13:20 local, hence
    // the name 20231115-061320.
    EXPECT_EQ(ExportCsvPath(1700000000), "data/20231115-061320.csv");
    EXPECT_EQ(ExportCsvPath(Utc(2026, 1, 2, 3, 4, 5)), "data/20260102-110405.csv");
    // Backslash separators and a leading ".\" become a plain forward-slash relative path; paths
    // already in that form, or absolute, are kept as they are.
    EXPECT_EQ(NormalizeExportPath(".\\data\\20260102-110405.csv"), "data/20260102-110405.csv");
    EXPECT_EQ(NormalizeExportPath("data/x.csv"), "data/x.csv");
    EXPECT_EQ(NormalizeExportPath("/tmp/a/x.csv"), "/tmp/a/x.csv");
}

TEST_F(HistoryExportTest, EmptyRangeLeavesAnEmptyFileAndNoWorkbook) {
    InsertRows(store.Connection(), 5,
               [](int64_t i) { return std::array<int64_t, 8>{100 + i, 1, 1, 1, 1, 1, 1, 1}; });
    // Both a range past the last sample (200..300 against times 100..104) and a reversed one (104
    // down to 100) count as no data.
    for (auto [start, end] : {std::pair<int64_t, int64_t>{200, 300}, {104, 100}}) {
        const auto r = Export(start, end, Csv());
        EXPECT_TRUE(r.status && r.noData);
        EXPECT_FALSE(r.Exported());
        EXPECT_TRUE(r.notice.empty());
        // Even with no rows the export leaves an existing, empty file, and no workbook step is
        // started.
        ASSERT_TRUE(fs::exists(r.csvPath)); // the data folder was made, too
        EXPECT_EQ(fs::file_size(r.csvPath), 0u);
    }
    EXPECT_TRUE(automation.plans.empty());
}

TEST_F(HistoryExportTest, ThreeSamplesGiveAHeaderAndThreeCrlfLines) {
    InsertRows(store.Connection(), 3, [](int64_t i) {
        return std::array<int64_t, 8>{1700000000 + i, 125, 180, 40, 240, 0, 320, 22};
    });
    // A neighbouring file that only shares the name prefix must survive the export.
    std::ofstream(Csv() + ".old") << "x"; // unrelated file next to it stays
    const auto r = Export(1700000000, 1700000002, Csv());
    EXPECT_TRUE(r.Exported());
    EXPECT_EQ(r.rows, 3);
    // rowCounter is one more than rows because it counts the header line too.
    EXPECT_EQ(r.rowCounter, 4);
    const std::string text = ReadFile(Csv());
    // Every byte must be below 0x80, so the output is plain ASCII.
    for (unsigned char c : text)
        ASSERT_LT(c, 0x80);
    const auto lines = CrlfLines(text);
    ASSERT_EQ(lines.size(), 4u);
    // The header ends with a comma after its last column name, while data lines do not.
    EXPECT_EQ(lines[0],
              "Date Time,Battery Voltage(V),Total Charge Current(A),Total Charge Power(W),"
              "Solar Voltage(V),Solar Charge Current(A),Solar Charge Power(W),Wind Voltage(V),"
              "Wind Charge Current(A),Wind Charge Power(W),Wind Rotate Speed(RPM),Output Current(A),"
              "Output Power(W),Solar Energy(kWh),Wind Energy(kWh),Total Energy(kWh),");
    // Local time (UTC+8), then twelve values, then the running energies.
    EXPECT_EQ(lines[1],
              "2023-11-15 06:13:20,12.50,4.00,50.00,18.00,4.00,50.00,24.00,0.00,0.00,320.00,2.20,27.50,"
              "0.00,0.00,0.00");
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(Fields(lines[i]).size(), 16u);
        EXPECT_NE(lines[i].back(), ',');
    }
    EXPECT_EQ(lines[3].substr(0, 20), "2023-11-15 06:13:22,");
    // The whole file, byte for byte.
    const std::string values =
        ",12.50,4.00,50.00,18.00,4.00,50.00,24.00,0.00,0.00,320.00,2.20,27.50,0.00,0.00,0.00\r\n";
    // Raw 125,180,40,240,0,320,22 gives 125/10 = 12.50 V, (40+0)/10 = 4.00 A, 125*40/100 = 50.00
    // W, 18.00 V, 4.00 A, 50.00 W, 24.00 V, 0.00 A, 0.00 W, 320 RPM, 2.20 A and 125*22/100 = 27.50
    // W. The energies stay 0.00 because 50 W over a few seconds is far below 0.005 kWh.
    EXPECT_EQ(text, lines[0] + "\r\n" + "2023-11-15 06:13:20" + values + "2023-11-15 06:13:21" + values +
                        "2023-11-15 06:13:22" + values);
    // The workbook plan covers the three data rows.
    ASSERT_EQ(automation.plans.size(), 1u);
    // The plan's range ends at column P, the sixteenth column, on row 4: the header plus three
    // data rows.
    EXPECT_EQ(automation.plans[0].steps[0].cell2, "P4");
    // The plan names the same CSV that the export wrote.
    EXPECT_EQ(automation.plans[0].csvPath, Csv());
    EXPECT_TRUE(r.notice.empty());
}

TEST_F(HistoryExportTest, OneHourAtOneHundredWattsEndsAtATenthOfAKilowattHour) {
    InsertRows(store.Connection(), 3600,
               [](int64_t i) { return std::array<int64_t, 8>{5000 + i, 100, 0, 100, 0, 0, 0, 0}; });
    const auto r = Export(5000, 5000 + 3599, Csv());
    ASSERT_TRUE(r.Exported());
    const auto lines = CrlfLines(ReadFile(Csv()));
    ASSERT_EQ(lines.size(), 3601u);
    const auto last = Fields(lines.back());
    // 3600 s at 100 W is 360000 W·s, which is 0.1 kWh. Fields 13, 14 and 15 are the solar, wind
    // and total energies.
    EXPECT_EQ(last[13], "0.10");
    EXPECT_EQ(last[14], "0.00");
    EXPECT_EQ(last[15], "0.10");
}

TEST_F(HistoryExportTest, SixtyThousandSamplesAreExportedWhole) {
    InsertRows(store.Connection(), 60000,
               [](int64_t i) { return std::array<int64_t, 8>{1 + i, 1, 2, 3, 4, 5, 6, 7}; });
    // 60000 is the largest count that still gets step 1, so none of the samples is thinned out.
    const auto r = Export(0, 1000000, Csv());
    EXPECT_EQ(r.step, 1);
    EXPECT_EQ(r.rows, 60000);
    EXPECT_EQ(r.rowCounter, 60001);
    EXPECT_EQ(CrlfLines(ReadFile(Csv())).size(), 60001u);
}

TEST_F(HistoryExportTest, ThinnedRangeWithoutMatchingRowsWritesTheHeaderOnly) {
    // 60001 samples, all at odd times: step 2 selects none of them.
    InsertRows(store.Connection(), 60001,
               [](int64_t i) { return std::array<int64_t, 8>{2 * i + 1, 1, 1, 1, 1, 1, 1, 1}; });
    // 60001 samples raise the step to 2, whose filter keeps only even times. With every time odd
    // nothing matches, yet the export still counts as done, with a header-only file.
    const auto r = Export(0, 200000, Csv());
    EXPECT_TRUE(r.Exported());
    EXPECT_EQ(r.step, 2);
    EXPECT_EQ(r.rows, 0);
    EXPECT_EQ(r.rowCounter, 1);
    EXPECT_EQ(CrlfLines(ReadFile(Csv())).size(), 1u);
    ASSERT_EQ(automation.plans.size(), 1u);
    // With no data rows the plan's range runs from B2 back to P1, the header row.
    EXPECT_EQ(automation.plans[0].steps[0].cell1, "B2");
    EXPECT_EQ(automation.plans[0].steps[0].cell2, "P1");
}

TEST_F(HistoryExportTest, WorkbookBackendOutcomes) {
    InsertRows(store.Connection(), 2,
               [](int64_t i) { return std::array<int64_t, 8>{10 + i, 1, 1, 1, 1, 1, 1, 1}; });

    // No spreadsheet application: the CSV is the result, and the user is told where it is.
    NoSheetAutomation none;
    // NoSheetAutomation stands for a system where the office program cannot start. The export
    // still counts as done, and the notice gives the absolute CSV path.
    auto r = ExportHistory(store.Path(), 0, 100, Csv(), none);
    EXPECT_TRUE(r.Exported());
    EXPECT_TRUE(r.Exported());
    EXPECT_EQ(r.notice, "Couldn't start LibreOffice Calc, so no workbook was made.\nThe CSV file was kept: " +
                            fs::absolute(Csv()).string());
    EXPECT_EQ(CrlfLines(ReadFile(r.csvPath)).size(), 3u);

    // The application started and then failed: an error for the dialog, the CSV stays.
    automation.result = Error{
        .code = ErrorCode::Io, .systemCode = 0, .userText = "Could not save the workbook.", .detail = {}};
    // With the recorder returning an error, the export reports that error's code and text, and the
    // CSV already written is kept.
    r = Export(0, 100, Csv());
    EXPECT_EQ(Failure(r), ErrorCode::Io);
    EXPECT_EQ(ErrorText(r), "Could not save the workbook.");
    EXPECT_EQ(CrlfLines(ReadFile(r.csvPath)).size(), 3u);
    // An error without user text still reaches the caller with some non-empty text, and no notice
    // is added.
    automation.result = Error{.code = ErrorCode::Io, .systemCode = 0, .userText = {}, .detail = {}};
    r = Export(0, 100, Csv());
    EXPECT_EQ(Failure(r), ErrorCode::Io);
    EXPECT_FALSE(ErrorText(r).empty());
    EXPECT_TRUE(r.notice.empty());

    // Stopped while the office worked: the complete CSV stays, and the user is told so.
    automation.result = Error{.code = ErrorCode::Cancelled, .systemCode = 0, .userText = {}, .detail = {}};
    // A cancel from the office step is reported as Cancelled, yet the notice still names the
    // finished CSV, which is kept.
    r = Export(0, 100, Csv());
    EXPECT_EQ(Failure(r), ErrorCode::Cancelled);
    EXPECT_NE(r.notice.find(fs::absolute(r.csvPath).string()), std::string::npos) << r.notice;
    EXPECT_EQ(CrlfLines(ReadFile(r.csvPath)).size(), 3u);
}

TEST_F(HistoryExportTest, FileErrorsEndTheExportWithAClearMessage) {
    InsertRows(store.Connection(), 3,
               [](int64_t i) { return std::array<int64_t, 8>{10 + i, 1, 1, 1, 1, 1, 1, 1}; });
    // A regular file named "blocker" sits where the export needs a folder, so creating the folder
    // fails before any row is read; the message names the path.
    std::ofstream(dir.File("blocker")) << "a file where a folder should be";
    auto r = Export(0, 100, dir.File("blocker/data/x.csv"));
    EXPECT_EQ(Failure(r), ErrorCode::Io);
    EXPECT_NE(ErrorText(r).find("blocker"), std::string::npos) << ErrorText(r);
    EXPECT_TRUE(automation.plans.empty());

    // The folder is there and the create itself fails (a name longer than the file system allows).
    r = Export(0, 100, dir.File("data/" + std::string(300, 'x') + ".csv"));
    EXPECT_EQ(Failure(r), ErrorCode::Io);
    // A create failure carries different wording from the folder failure above, and the check
    // looks for that wording.
    EXPECT_NE(ErrorText(r).find("Couldn't create the file"), std::string::npos) << ErrorText(r);

    {
        // A full disk: the create succeeds and a write fails. A file size limit
        // of one byte makes the first write fail with EFBIG.
        InsertRows(store.Connection(), 2000,
                   [](int64_t i) { return std::array<int64_t, 8>{20 + i, 1, 1, 1, 1, 1, 1, 1}; });
        // The old limit is read first so that it can be put back right after the export.
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        // Writing past RLIMIT_FSIZE also raises SIGXFSZ, whose default action ends the process;
        // ignoring it lets the write return an error instead.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = old;
        tiny.rlim_cur = 1;
        setrlimit(RLIMIT_FSIZE, &tiny);
        r = Export(0, 10000, dir.File("data/full.csv"));
        // The limit and the handler are both restored before any expectation runs, so the limit
        // covers only the export call.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(Failure(r), ErrorCode::Io);
        EXPECT_NE(ErrorText(r).find("write"), std::string::npos) << ErrorText(r);
        // A CSV cut short by the failed write is deleted rather than left looking complete.
        EXPECT_FALSE(fs::exists(dir.File("data/full.csv"))) << "a cut-short CSV was left behind";
    }
    // None of the failures above reached the workbook step.
    EXPECT_TRUE(automation.plans.empty());
}

TEST_F(HistoryExportTest, ClassicRelativePathLandsInTheWorkingDirectorysDataFolder) {
    InsertRows(store.Connection(), 1,
               [](int64_t) { return std::array<int64_t, 8>{10, 1, 1, 1, 1, 1, 1, 1}; });
    // The working directory changes only for the one export call and is restored at once, so the
    // relative path resolves inside the temporary folder.
    const fs::path before = fs::current_path();
    fs::current_path(dir.Path());
    const auto r = Export(0, 100, ".\\data\\20260102-110405.csv");
    fs::current_path(before);
    EXPECT_TRUE(r.Exported());
    // The result keeps the normalized relative path.
    EXPECT_EQ(r.csvPath, "data/20260102-110405.csv");
    EXPECT_TRUE(fs::exists(dir.Path() / "data/20260102-110405.csv"));
    ASSERT_EQ(automation.plans.size(), 1u);
    // The plan carries absolute paths under the canonical folder, and the xls path is the CSV path
    // with its extension swapped.
    const fs::path canon = fs::canonical(dir.Path());
    EXPECT_EQ(automation.plans[0].csvPath, (canon / "data/20260102-110405.csv").string());
    EXPECT_EQ(automation.plans[0].xlsPath, (canon / "data/20260102-110405.xls").string());
}

TEST_F(HistoryExportTest, MissingDatabaseExportsNothing) {
    // A database file that does not exist gives a successful no-data export and an empty CSV, as
    // an empty range does.
    const auto r = ExportHistory(dir.File("never-made.db"), 0, 100, Csv(), automation);
    EXPECT_TRUE(r.status && r.noData);
    EXPECT_TRUE(fs::exists(Csv()));
}

TEST(ExportPaths, NumberedNamesKeepTheCsvExtension) {
    // Number 1 leaves the path unchanged; higher numbers go in before ".csv", and a path without
    // an extension gets the suffix at its end.
    const std::pair<std::pair<const char*, int>, const char*> cases[] = {
        {{"data/20261101-013000.csv", 1}, "data/20261101-013000.csv"},
        {{"data/20261101-013000.csv", 2}, "data/20261101-013000-2.csv"},
        {{"data/20261101-013000.csv", 13}, "data/20261101-013000-13.csv"},
        {{"/tmp/out", 3}, "/tmp/out-3"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(NumberedExportPath(in.first, in.second), want);
}

// The hour that repeats when daylight saving ends names two exports alike:
// neither an earlier CSV nor an earlier workbook is ever replaced.
TEST_F(HistoryExportTest, AnExistingExportIsNeverReplaced) {
    InsertRows(store.Connection(), 3,
               [](int64_t i) { return std::array<int64_t, 8>{10 + i, 1, 1, 1, 1, 1, 1, 1}; });
    const std::string first = dir.File("data/20261101-013000.csv");
    fs::create_directories(dir.File("data"));
    std::ofstream(first) << "earlier export";
    // Only the workbook of number 2 exists, yet the export passes over number 2 as well and lands
    // on -3.
    std::ofstream(dir.File("data/20261101-013000-2.xls")) << "earlier workbook";

    const auto r = Export(0, 100, first);
    EXPECT_TRUE(r.Exported());
    EXPECT_EQ(r.csvPath, dir.File("data/20261101-013000-3.csv"));
    EXPECT_EQ(ReadFile(first), "earlier export");
    EXPECT_EQ(ReadFile(dir.File("data/20261101-013000-2.xls")), "earlier workbook");
    EXPECT_FALSE(fs::exists(dir.File("data/20261101-013000-2.csv")));
    EXPECT_EQ(CrlfLines(ReadFile(r.csvPath)).size(), 4u);
    ASSERT_EQ(automation.plans.size(), 1u);
    EXPECT_EQ(automation.plans[0].xlsPath, dir.File("data/20261101-013000-3.xls"));

    // The same name again takes the next free number.
    EXPECT_EQ(Export(0, 100, first).csvPath, dir.File("data/20261101-013000-4.csv"));
}

// A database locked by another connection is busy, not empty; once the lock
// is gone the same export succeeds.
TEST_F(HistoryExportTest, LockedDatabaseIsReportedBusyNotEmpty) {
    // A database of its own in rollback-journal mode, where a writer's
    // exclusive lock keeps readers out.
    const std::string db = dir.File("locked.db");
    Exec(db, "PRAGMA journal_mode=DELETE; CREATE TABLE NONAME(RealTime INTEGER, vbat, vsolar, isolar, vwind, "
             "iwind, nrotate, iout); INSERT INTO NONAME VALUES(10,1,1,1,1,1,1,1),(11,1,1,1,1,1,1,1);");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    // BEGIN EXCLUSIVE followed by a write holds the lock until COMMIT, so the export's reads are
    // refused.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO NONAME VALUES(12,1,1,1,1,1,1,1);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    ExportOptions options;
    // A short busy timeout makes the export give up after about 50 ms instead of waiting.
    options.busyTimeoutMs = 50;
    auto r = ExportHistory(db, 0, 100, Csv(), automation, options);
    EXPECT_EQ(Failure(r), ErrorCode::Busy);
    EXPECT_EQ(ErrorText(r), "The sample database is busy. Try again in a moment.");
    // Busy is kept apart from an empty range: here there is no file and no plan, unlike the
    // no-data cases above.
    EXPECT_FALSE(fs::exists(Csv())) << "a failed attempt left a file that looks like an empty export";
    EXPECT_TRUE(automation.plans.empty());

    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    r = ExportHistory(db, 0, 100, Csv(), automation, options);
    EXPECT_TRUE(r.Exported());
    // Three rows: the two inserted at first plus the one the writer committed.
    EXPECT_EQ(r.rows, 3);
}

// A row step that fails part-way is a failure, not a shorter export: here
// NONAME is a view whose 3001st row raises an integer overflow, after the
// first rows have already reached the file.
TEST_F(HistoryExportTest, RowStepFailingPartWayIsAnErrorAndLeavesNoCsv) {
    const std::string db = dir.File("failing.db");
    Exec(db,
         "CREATE TABLE raw(RealTime INTEGER, vbat, vsolar, isolar, vwind, iwind, nrotate, iout);"
         "WITH RECURSIVE n(t) AS (SELECT 1 UNION ALL SELECT t + 1 FROM n WHERE t < 5000) "
         "INSERT INTO raw SELECT t, 125, 180, 40, 240, 15, 320, 22 FROM n;"
         "CREATE VIEW NONAME AS SELECT RealTime, CASE WHEN RealTime = 3001 "
         "THEN abs(-9223372036854775808) ELSE vbat END AS vbat, vsolar, isolar, vwind, iwind, nrotate, iout "
         "FROM raw;");
    // Taking abs() of the smallest 64-bit integer makes SQLite raise an integer overflow while
    // stepping to the row at time 3001, after rows 1..3000 were already produced.
    const auto r = ExportHistory(db, 0, 10000, Csv(), automation);
    EXPECT_EQ(Failure(r), ErrorCode::Database);
    // rows holds how many rows were written before the failure, and the message gives both that
    // count and SQLite's error text.
    EXPECT_EQ(r.rows, 3000);
    EXPECT_NE(ErrorText(r).find("failed after 3000 rows"), std::string::npos) << ErrorText(r);
    EXPECT_NE(ErrorText(r).find("integer overflow"), std::string::npos) << ErrorText(r);
    // The partly written CSV is removed.
    EXPECT_FALSE(fs::exists(Csv()));
    EXPECT_TRUE(automation.plans.empty());
}

TEST_F(HistoryExportTest, ProgressReportsTheStagesAndCancelLeavesNoCsv) {
    InsertRows(store.Connection(), 10000,
               [](int64_t i) { return std::array<int64_t, 8>{1 + i, 1, 2, 3, 4, 5, 6, 7}; });
    using Stage = ExportProgress::Stage;
    std::vector<ExportProgress> seen;
    // The same flag goes to every export below and is never reset, and the third case depends on
    // that.
    CancelFlag cancel{false};
    ExportOptions options;
    options.cancel = &cancel;
    options.progress = [&](const ExportProgress& p) { seen.push_back(p); };

    auto r = ExportHistory(store.Path(), 0, 100000, Csv(), automation, options);
    ASSERT_TRUE(r.Exported());
    // Expected reports: counting, then the first rows report with the expected total, then further
    // rows reports, and last the workbook stage.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front().stage, Stage::Counting);
    EXPECT_EQ(seen[1].stage, Stage::Rows);
    EXPECT_EQ(seen[1].expectedRows, 10000);
    // Between the first rows report and the workbook report, each report must show more rows than
    // the one before it.
    for (size_t i = 2; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].stage, Stage::Rows);
        EXPECT_GT(seen[i].rows, seen[i - 1].rows);
    }
    EXPECT_EQ(seen.back().stage, Stage::Workbook);
    EXPECT_EQ(seen.back().rows, 10000);

    // Cancelled while the rows are written: the file cut short is deleted.
    seen.clear();
    // The callback sets the flag on the first report with written rows, so the export stops
    // part-way through the file.
    options.progress = [&](const ExportProgress& p) {
        if (p.rows > 0)
            cancel = true;
    };
    automation.plans.clear();
    r = ExportHistory(store.Path(), 0, 100000, Csv(), automation, options);
    EXPECT_EQ(Failure(r), ErrorCode::Cancelled);
    EXPECT_LT(r.rows, 10000);
    EXPECT_FALSE(fs::exists(r.csvPath));
    EXPECT_TRUE(automation.plans.empty());

    // Cancelled before a query: stopped inside SQLite, nothing counted or written.
    r = ExportHistory(store.Path(), 0, 100000, Csv(), automation, options);
    // The flag is still set from the export before, so this one stops before counting; rows stays
    // 0 and no file is left.
    EXPECT_EQ(Failure(r), ErrorCode::Cancelled);
    EXPECT_EQ(r.rows, 0);
    EXPECT_FALSE(fs::exists(r.csvPath));
}
