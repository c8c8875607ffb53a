#include "store/HistoryExport.h"
#include "store/HistoryQuery.h"
#include "store/SampleStore.h"
#include "store/SheetAutomation.h"
#include "store/StoreTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace ambrevo;
using namespace ambrevo::testing;
namespace fs = std::filesystem;

namespace {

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
        EXPECT_NE(end, std::string::npos) << "last line without CR LF";
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ',');)
        f.push_back(x);
    return f;
}

struct RecordingAutomation : SheetAutomation {
    Result result = Result::Done;
    std::string error;
    std::vector<WorkbookPlan> plans;
    Result Run(const WorkbookPlan& plan, std::string& err) override {
        plans.push_back(plan);
        err = error;
        return result;
    }
};

class HistoryExportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(store.OpenSampleDb()); }
    std::string Csv() const { return dir.File("data/export.csv"); }
    ExportResult Export(int64_t start, int64_t end, const std::string& path) {
        return ExportHistory(store, start, end, path, automation, sink);
    }

    ScopedTimeZone tz{"Asia/Shanghai"};
    TempDir dir;
    SampleStore store{dir.File("data.db")};
    RecordingAutomation automation;
    RecordingSink sink;
};

} // namespace

TEST(ExportPaths, NamesTheFileAfterTheLocalTimeInTheDataFolder) {
    ScopedTimeZone tz("Asia/Shanghai");
    EXPECT_EQ(ExportCsvPath(1700000000), "data/20231115-061320.csv");
    EXPECT_EQ(ExportCsvPath(Utc(2026, 1, 2, 3, 4, 5)), "data/20260102-110405.csv");
    EXPECT_EQ(NormalizeExportPath(".\\data\\20260102-110405.csv"), "data/20260102-110405.csv");
    EXPECT_EQ(NormalizeExportPath("data/x.csv"), "data/x.csv");
    EXPECT_EQ(NormalizeExportPath("/tmp/a/x.csv"), "/tmp/a/x.csv");
}

TEST_F(HistoryExportTest, EmptyRangeLeavesAnEmptyFileAndNoWorkbook) {
    InsertRows(store.Connection(), 5,
               [](int64_t i) { return std::array<int64_t, 8>{100 + i, 1, 1, 1, 1, 1, 1, 1}; });
    for (auto [start, end] : {std::pair<int64_t, int64_t>{200, 300}, {104, 100}}) {
        const auto r = Export(start, end, Csv());
        EXPECT_EQ(r.outcome, ExportResult::Outcome::NoData);
        EXPECT_FALSE(r.Exported());
        ASSERT_TRUE(fs::exists(Csv())); // the data folder was made, too
        EXPECT_EQ(fs::file_size(Csv()), 0u);
    }
    EXPECT_TRUE(automation.plans.empty());
    EXPECT_TRUE(sink.boxes.empty());
}

TEST_F(HistoryExportTest, ThreeSamplesGiveAHeaderAndThreeCrlfLines) {
    InsertRows(store.Connection(), 3, [](int64_t i) {
        return std::array<int64_t, 8>{1700000000 + i, 125, 180, 40, 240, 0, 320, 22};
    });
    std::ofstream(Csv() + ".old") << "x"; // unrelated file next to it stays
    const auto r = Export(1700000000, 1700000002, Csv());
    EXPECT_EQ(r.outcome, ExportResult::Outcome::Done);
    EXPECT_EQ(r.rows, 3);
    EXPECT_EQ(r.rowCounter, 4);
    const std::string text = ReadFile(Csv());
    for (unsigned char c : text)
        ASSERT_LT(c, 0x80);
    const auto lines = CrlfLines(text);
    ASSERT_EQ(lines.size(), 4u);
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
    // The workbook plan covers the three data rows.
    ASSERT_EQ(automation.plans.size(), 1u);
    EXPECT_EQ(automation.plans[0].steps[0].cell2, "P4");
    EXPECT_EQ(automation.plans[0].csvPath, Csv());
    EXPECT_TRUE(sink.boxes.empty());
}

TEST_F(HistoryExportTest, OneHourAtOneHundredWattsEndsAtATenthOfAKilowattHour) {
    InsertRows(store.Connection(), 3600,
               [](int64_t i) { return std::array<int64_t, 8>{5000 + i, 100, 0, 100, 0, 0, 0, 0}; });
    const auto r = Export(5000, 5000 + 3599, Csv());
    ASSERT_EQ(r.outcome, ExportResult::Outcome::Done);
    const auto lines = CrlfLines(ReadFile(Csv()));
    ASSERT_EQ(lines.size(), 3601u);
    const auto last = Fields(lines.back());
    EXPECT_EQ(last[13], "0.10");
    EXPECT_EQ(last[14], "0.00");
    EXPECT_EQ(last[15], "0.10");
}

TEST_F(HistoryExportTest, SixtyThousandSamplesAreExportedWhole) {
    InsertRows(store.Connection(), 60000,
               [](int64_t i) { return std::array<int64_t, 8>{1 + i, 1, 2, 3, 4, 5, 6, 7}; });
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
    const auto r = Export(0, 200000, Csv());
    EXPECT_EQ(r.outcome, ExportResult::Outcome::Done);
    EXPECT_EQ(r.step, 2);
    EXPECT_EQ(r.rows, 0);
    EXPECT_EQ(r.rowCounter, 1);
    EXPECT_EQ(CrlfLines(ReadFile(Csv())).size(), 1u);
    ASSERT_EQ(automation.plans.size(), 1u);
    EXPECT_EQ(automation.plans[0].steps[0].cell1, "B2");
    EXPECT_EQ(automation.plans[0].steps[0].cell2, "P1");
}

TEST_F(HistoryExportTest, WorkbookBackendOutcomes) {
    InsertRows(store.Connection(), 2,
               [](int64_t i) { return std::array<int64_t, 8>{10 + i, 1, 1, 1, 1, 1, 1, 1}; });

    // No spreadsheet application: the CSV is the result, with a warning.
    NoSheetAutomation none;
    auto r = ExportHistory(store, 0, 100, Csv(), none, sink);
    EXPECT_EQ(r.outcome, ExportResult::Outcome::Done);
    EXPECT_TRUE(r.Exported());
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].text, "Couldn't start Excel and get Application object.");
    EXPECT_EQ(sink.boxes[0].caption, "Ambrevo");
    EXPECT_EQ(sink.boxes[0].icon, MessageSink::Icon::Warning);
    EXPECT_EQ(CrlfLines(ReadFile(Csv())).size(), 3u);

    // The application started and then failed: an error for the dialog, the CSV stays.
    automation.result = SheetAutomation::Result::Failed;
    automation.error = "Could not save the workbook.";
    r = Export(0, 100, Csv());
    EXPECT_EQ(r.outcome, ExportResult::Outcome::WorkbookError);
    EXPECT_EQ(r.error, "Could not save the workbook.");
    EXPECT_EQ(CrlfLines(ReadFile(Csv())).size(), 3u);
    automation.error.clear();
    r = Export(0, 100, Csv());
    EXPECT_EQ(r.outcome, ExportResult::Outcome::WorkbookError);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(sink.boxes.size(), 1u);
}

TEST_F(HistoryExportTest, FileErrorsEndTheExportWithAClearMessage) {
    InsertRows(store.Connection(), 3,
               [](int64_t i) { return std::array<int64_t, 8>{10 + i, 1, 1, 1, 1, 1, 1, 1}; });
    std::ofstream(dir.File("blocker")) << "a file where a folder should be";
    auto r = Export(0, 100, dir.File("blocker/data/x.csv"));
    EXPECT_EQ(r.outcome, ExportResult::Outcome::FileError);
    EXPECT_NE(r.error.find("blocker"), std::string::npos) << r.error;
    EXPECT_TRUE(automation.plans.empty());

    fs::create_directories(dir.File("data/dir.csv"));
    r = Export(0, 100, dir.File("data/dir.csv"));
    EXPECT_EQ(r.outcome, ExportResult::Outcome::FileError);
    EXPECT_NE(r.error.find("dir.csv"), std::string::npos) << r.error;

    if (access("/dev/full", W_OK) == 0) { // a full disk: the write fails, not the create
        r = Export(0, 100, "/dev/full");
        EXPECT_EQ(r.outcome, ExportResult::Outcome::FileError);
        EXPECT_NE(r.error.find("write"), std::string::npos) << r.error;
    }
    EXPECT_TRUE(automation.plans.empty());
}

TEST_F(HistoryExportTest, ClassicRelativePathLandsInTheWorkingDirectorysDataFolder) {
    InsertRows(store.Connection(), 1,
               [](int64_t) { return std::array<int64_t, 8>{10, 1, 1, 1, 1, 1, 1, 1}; });
    const fs::path before = fs::current_path();
    fs::current_path(dir.Path());
    const auto r = Export(0, 100, ".\\data\\20260102-110405.csv");
    fs::current_path(before);
    EXPECT_EQ(r.outcome, ExportResult::Outcome::Done);
    EXPECT_EQ(r.csvPath, "data/20260102-110405.csv");
    EXPECT_TRUE(fs::exists(dir.Path() / "data/20260102-110405.csv"));
    ASSERT_EQ(automation.plans.size(), 1u);
    const fs::path canon = fs::canonical(dir.Path());
    EXPECT_EQ(automation.plans[0].csvPath, (canon / "data/20260102-110405.csv").string());
    EXPECT_EQ(automation.plans[0].xlsPath, (canon / "data/20260102-110405.xls").string());
}

TEST_F(HistoryExportTest, ClosedStoreExportsNothing) {
    SampleStore closed(dir.File("never-opened.db"));
    const auto r = ExportHistory(closed, 0, 100, Csv(), automation, sink);
    EXPECT_EQ(r.outcome, ExportResult::Outcome::NoData);
    EXPECT_TRUE(fs::exists(Csv()));
}
