#pragma once
#include "store/WorkbookPlan.h"

#include <string>

namespace ambrevo {

// A spreadsheet application that carries out a workbook plan and leaves the
// workbook shown to the user.
class SheetAutomation {
public:
    enum class Result {
        Done,          // the workbook is saved and shown
        NoApplication, // no spreadsheet application could be started
        Failed,        // the application started but an operation failed; see error
    };
    virtual ~SheetAutomation() = default;
    virtual Result Run(const WorkbookPlan& plan, std::string& error) = 0;
};

// The backend used where no spreadsheet application is available.
class NoSheetAutomation final : public SheetAutomation {
public:
    Result Run(const WorkbookPlan&, std::string&) override { return Result::NoApplication; }
};

} // namespace ambrevo
