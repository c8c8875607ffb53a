#pragma once
#include "store/WorkbookPlan.h"

#include <atomic>
#include <string>

namespace ambrevo {

// Set by whoever watches an export to stop it; read by the thread running it.
using CancelFlag = std::atomic<bool>;

// A spreadsheet application that carries out a workbook plan and leaves the
// workbook shown to the user.
class SheetAutomation {
public:
    enum class Result {
        Done,          // the workbook is saved and shown
        NoApplication, // no spreadsheet application could be started
        Failed,        // the application started but an operation failed; see error
        Cancelled,     // `cancel` was set before the workbook was made
    };
    virtual ~SheetAutomation() = default;
    // Runs on the export's thread. A backend that waits for another process
    // looks at `cancel` while it waits.
    virtual Result Run(const WorkbookPlan& plan, std::string& error, const CancelFlag& cancel) = 0;
};

// The backend used where no spreadsheet application is available.
class NoSheetAutomation final : public SheetAutomation {
public:
    Result Run(const WorkbookPlan&, std::string&, const CancelFlag&) override {
        return Result::NoApplication;
    }
};

} // namespace ambrevo
