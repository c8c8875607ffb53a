#pragma once
#include "core/common/Result.h"
#include "core/store/WorkbookPlan.h"

#include <atomic>
#include <string>

namespace ambrevo {

// Set by whoever watches an export to stop it; read by the thread running it.
using CancelFlag = std::atomic<bool>;

// A spreadsheet application that carries out a workbook plan and leaves the
// workbook shown to the user.
class SheetAutomation {
public:
    virtual ~SheetAutomation() = default;
    // Runs on the export's thread. Ok: the workbook is saved and shown.
    // ErrorCode::NotFound: no spreadsheet application could be started;
    // ErrorCode::Cancelled: `cancel` was set before the workbook was made;
    // any other code: the application started but an operation failed, and
    // userText says what (empty when nothing more is known). A backend that
    // waits for another process looks at `cancel` while it waits.
    virtual Status Run(const WorkbookPlan& plan, const CancelFlag& cancel) = 0;
};

// The backend used where no spreadsheet application is available.
class NoSheetAutomation final : public SheetAutomation {
public:
    Status Run(const WorkbookPlan&, const CancelFlag&) override {
        return Error{.code = ErrorCode::NotFound,
                     .systemCode = 0,
                     .userText = {},
                     .detail = "this build makes no workbooks"};
    }
};

} // namespace ambrevo
