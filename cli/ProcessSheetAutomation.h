#pragma once
#include "core/store/SheetAutomation.h"

#include <string>

namespace ambrevo::cli {

// The workbook step without Qt: runs the helper ambrevo-xls with the plan on its standard input and
// maps its exit code as the desktop program does (0 done, 3 no office, anything else failed).
class ProcessSheetAutomation final : public SheetAutomation {
public:
    explicit ProcessSheetAutomation(int timeoutMs = 300000) : timeoutMs_(timeoutMs) {}
    Status Run(const WorkbookPlan& plan, const CancelFlag& cancel) override;

    // AMBREVO_XLS when set (if executable), else ambrevo-xls beside this program, else on PATH; empty
    // when there is none.
    static std::string LocateTool();

private:
    int timeoutMs_;
};

} // namespace ambrevo::cli
