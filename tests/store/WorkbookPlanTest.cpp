/*
 * Tests the workbook plan: the steps that format an exported CSV and save it as an .xls beside it.
 * BuildWorkbookPlan takes a base directory, a CSV path and the last row number (header row
 * included), and resolves both file paths. SerializeWorkbookPlan writes one tab-separated record
 * per line: a magic line, csv and xls lines, one line per step and an end line. ParseWorkbookPlan
 * reads that text back and refuses malformed input with ErrorCode::BadInput, naming the line or
 * field at fault.
 */
#include "core/store/WorkbookPlan.h"

#include <gtest/gtest.h>

using namespace ambrevo;
using K = WorkbookStep::Kind;

TEST(WorkbookPlan, ThreeRowsGiveTheFixedFormattingSequence) {
    // A relative path with backslashes is put under the base directory with slashes, and .csv
    // becomes .xls. Last row 4 means a header plus three data rows.
    const WorkbookPlan plan = BuildWorkbookPlan("/home/op/ambrevo", ".\\data\\20260102-110405.csv", 4);
    EXPECT_EQ(plan.csvPath, "/home/op/ambrevo/data/20260102-110405.csv");
    EXPECT_EQ(plan.xlsPath, "/home/op/ambrevo/data/20260102-110405.xls");
    // The number format covers data rows 2..4 from column B to P; row 1 is the header.
    std::vector<WorkbookStep> expected = {
        {K::NumberFormat, "B2", "P4", "0.00", 0, 0},
        {K::HeaderStyle, "A1", "P1", "", 3, 2},
        {K::DateColumn, "A2", "A2", "yyyy-mm-dd hh:mm:ss", 0, 0},
    };
    // Fifteen widths for columns B through P, since 'B'+14 is 'P'.
    const double widths[15] = {8.63, 8.63, 9.38, 8.63, 8.63, 9.38, 8.63, 8.63,
                               9.38, 11.5, 8.63, 9.38, 7.5,  7.5,  7.5};
    for (int i = 0; i < 15; ++i) {
        // For example, i=9 gives K1 with width 11.5, the record checked in the serialized text
        // below.
        const std::string cell = std::string(1, char('B' + i)) + "1";
        expected.push_back({K::ColumnWidth, cell, cell, "", widths[i], 0});
    }
    expected.push_back({K::RowHeightWrap, "A1", "A1", "", 57.75, 0});
    expected.push_back({K::FreezeBelow, "A2", "A2", "", 0, 0});
    expected.push_back({K::SaveAs, "", "", "/home/op/ambrevo/data/20260102-110405.xls", 56, 0});
    expected.push_back({K::Show, "", "", "", 0, 0});
    EXPECT_EQ(plan.steps, expected);
    // Three leading steps plus width index 14 give index 17.
    EXPECT_EQ(expected[17].cell1, "P1"); // the last width goes to column P
}

TEST(WorkbookPlan, HeaderOnlyExportFormatsTheEmptyBlockB2ToP1) {
    // With last row 1 the range runs from B2 up to P1 as it stands; it is not reordered or
    // dropped.
    const WorkbookPlan plan = BuildWorkbookPlan("/w", "data/x.csv", 1);
    EXPECT_EQ(plan.steps[0].cell1, "B2");
    EXPECT_EQ(plan.steps[0].cell2, "P1");
    // An absolute CSV path is used as it is.
    EXPECT_EQ(BuildWorkbookPlan("/w", "/elsewhere/y.csv", 9).xlsPath, "/elsewhere/y.xls");
}

TEST(WorkbookPlan, TextFormRoundTripsAndReadsAsDocumented) {
    // Tab, backslash, newline and space in the base path, a CR and a trailing backslash in a step
    // field, and a tiny negative number all test escaping and exact number round-trips.
    WorkbookPlan plan = BuildWorkbookPlan("/data dir/with\ttab\\and\nnewline", "data/x.csv", 60001);
    plan.steps.push_back({K::NumberFormat, "C1", "C\r2", "0.00;[Red]-0.00\\", 0.1, -1e-300});
    const std::string text = SerializeWorkbookPlan(plan);
    Result<WorkbookPlan> back = ParseWorkbookPlan(text);
    ASSERT_TRUE(back) << back.error().userText;
    EXPECT_EQ(back.value(), plan);
    // Every record is one line; the escapes keep tabs and line ends out of the fields.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), long(3 + plan.steps.size() + 1));
    EXPECT_NE(text.find("step\tColumnWidth\tK1\tK1\t\t11.5\t0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("step\tRowHeightWrap\tA1\tA1\t\t57.75\t0\n"), std::string::npos);
    EXPECT_EQ(text.rfind("end\n"), text.size() - 4);

    // Written by hand, with CR LF line ends.
    const std::string hand = "ambrevo-workbook-plan 1\r\ncsv\t/a/b.csv\r\nxls\t/a/b.xls\r\n"
                             "step\tSaveAs\t\t\t/a/b.xls\t56\t0\r\nstep\tShow\t\t\t\t0\t0\r\nend\r\n";
    // CR LF line ends are accepted, and empty fields stay empty strings.
    back = ParseWorkbookPlan(hand);
    ASSERT_TRUE(back) << back.error().userText;
    EXPECT_EQ(back.value().csvPath, "/a/b.csv");
    ASSERT_EQ(back.value().steps.size(), 2u);
    EXPECT_EQ(back.value().steps[0], (WorkbookStep{K::SaveAs, "", "", "/a/b.xls", 56, 0}));
}

TEST(WorkbookPlan, MalformedTextIsRefusedWithTheLine) {
    const std::string good = SerializeWorkbookPlan(BuildWorkbookPlan("/w", "data/x.csv", 4));
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        // Replaces only the first occurrence of from in the good text.
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const struct {
        const char* what;
        std::string text;
        const char* errorPart;
    } cases[] = {
        {.what = "empty", .text = "", .errorPart = "empty"},
        {.what = "wrong magic", .text = replace("plan 1", "plan 2"), .errorPart = "line 1"},
        {.what = "truncated", .text = good.substr(0, good.size() - 4), .errorPart = "end"},
        {.what = "unknown step", .text = replace("HeaderStyle", "Sparkle"), .errorPart = "Sparkle"},
        {.what = "bad number", .text = replace("\t57.75\t", "\t57,75\t"), .errorPart = "number"},
        {.what = "bad escape", .text = replace("/w/data", "/w\\qdata"), .errorPart = "escape"},
        {.what = "missing field", .text = replace("\tA2\tA2\tyyyy", "\tA2\tyyyy"), .errorPart = "7 fields"},
        {.what = "after end", .text = good + "step\tShow\t\t\t\t0\t0\n", .errorPart = "after"},
        {.what = "no csv line", .text = replace("csv\t/w/data/x.csv\n", ""), .errorPart = "csv"},
    };
    // Each case must fail with BadInput, and its message must contain the listed part. For
    // example, dropping the last four characters removes "end\n", so the message names the missing
    // end.
    for (const auto& c : cases) {
        const Result<WorkbookPlan> plan = ParseWorkbookPlan(c.text);
        ASSERT_FALSE(plan) << c.what;
        EXPECT_EQ(plan.error().code, ErrorCode::BadInput) << c.what;
        EXPECT_NE(plan.error().userText.find(c.errorPart), std::string::npos)
            << c.what << ": " << plan.error().userText;
    }
}
