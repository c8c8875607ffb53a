#pragma once
#include "core/common/Result.h"

#include <string>
#include <vector>

namespace ambrevo {

// The workbook step of a history export as data: the core builds the fixed
// sequence of sheet operations from the CSV path and the row counter, and a
// SheetAutomation backend (a spreadsheet application) carries it out.
struct WorkbookStep {
    enum class Kind {
        NumberFormat,  // range cell1:cell2 gets number format `text`
        HeaderStyle,   // range cell1:cell2: bold, vertical alignment `value2`, horizontal `value`
        DateColumn,    // entire column of cell1:cell2 gets date format `text` and is fitted
        ColumnWidth,   // entire column of cell1:cell2 gets width `value` (Excel character units)
        RowHeightWrap, // entire row of cell1:cell2 gets height `value` points and wrapped text
        FreezeBelow,   // select the entire row of cell1:cell2 and freeze panes above it
        SaveAs,        // save as `text` (absolute path) in file format `value` (56 = Excel 97-2003)
        Show,          // make the application visible and hand it to the user
    };
    Kind kind{};
    std::string cell1;
    std::string cell2;
    std::string text;
    double value = 0;
    double value2 = 0;
    bool operator==(const WorkbookStep&) const = default;
};

struct WorkbookPlan {
    std::string csvPath; // absolute path of the CSV file to open
    std::string xlsPath; // absolute path of the workbook to save
    std::vector<WorkbookStep> steps;
    bool operator==(const WorkbookPlan&) const = default;
};

// Builds the plan for the CSV at csvPath (relative to workingDir, or absolute)
// holding rows up to sheet row `rowCounter` (1 = header only).
WorkbookPlan BuildWorkbookPlan(const std::string& workingDir, const std::string& csvPath, int rowCounter);

// Plain-text form of a plan, handed to the automation helper process.
// UTF-8 lines ending in "\n" (a trailing "\r" is ignored when reading):
//
//   ambrevo-workbook-plan 1
//   csv<TAB>csvPath
//   xls<TAB>xlsPath
//   step<TAB>Kind<TAB>cell1<TAB>cell2<TAB>text<TAB>value<TAB>value2   (one per step, in order)
//   end
//
// Kind is the enumerator's name ("NumberFormat", ..., "Show"). In the text
// fields a backslash, tab, line feed and carriage return are written as
// \\ \t \n \r. Numbers are in C-locale form, the shortest text that reads
// back to the same double ("8.63", "57.75", "56"). "end" must be the last
// line, so a truncated plan is refused. ParseWorkbookPlan fails with
// ErrorCode::BadInput and a "line N: ..." userText.
std::string SerializeWorkbookPlan(const WorkbookPlan& plan);
Result<WorkbookPlan> ParseWorkbookPlan(const std::string& text);

} // namespace ambrevo
