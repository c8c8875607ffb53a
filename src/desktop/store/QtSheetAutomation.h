#pragma once
#include "core/store/SheetAutomation.h"

#include <QString>

namespace ambrevo {

// The workbook step through LibreOffice Calc: runs the helper executable
// ambrevo-xls (which drives the office over UNO) with the plan on its standard
// input, and maps its exit code to a Result. The desktop program itself never
// links the office's libraries, so it runs and exports CSV where no office is.
class QtSheetAutomation final : public SheetAutomation {
public:
    // Exit codes of ambrevo-xls.
    static constexpr int kExitDone = 0;
    static constexpr int kExitUsage = 2;
    static constexpr int kExitNoOffice = 3;
    static constexpr int kExitFailed = 4;

    // toolPath empty: LocateTool() at each run.
    explicit QtSheetAutomation(QString toolPath = {}, int timeoutMs = 300000);

    // Waits for the helper on the calling thread (the export's own), looking
    // at `cancel` every tenth of a second; a cancel stops the helper.
    Status Run(const WorkbookPlan& plan, const CancelFlag& cancel) override;

    // AMBREVO_XLS when set, else ambrevo-xls next to the program binary, else
    // on PATH. Empty when none exists.
    static QString LocateTool();

private:
    QString toolPath_;
    int timeoutMs_;
};

} // namespace ambrevo
