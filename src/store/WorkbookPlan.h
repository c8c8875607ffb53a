#pragma once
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

// Plain-text form of a plan, handed to the automation helper process:
// one line per field/step, tab separated, with \t \n \\ escaped.
std::string SerializeWorkbookPlan(const WorkbookPlan& plan);
bool ParseWorkbookPlan(const std::string& text, WorkbookPlan& plan, std::string* error);

} // namespace ambrevo
