/*
 * Carries out a workbook plan through the helper program ambrevo-xls. Run finds the tool, starts
 * it with the single argument "-", writes the serialized plan to its standard input and then waits
 * up to timeoutMs. The helper's exit status and exit code are mapped onto SheetAutomation::Result,
 * and its trimmed standard error becomes the error text.
 */
#include "store/QtSheetAutomation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace ambrevo {

QtSheetAutomation::QtSheetAutomation(QString path, int timeout)
    : toolPath(std::move(path)), timeoutMs(timeout) {}

// Search order is AMBREVO_XLS, then ambrevo-xls beside the application binary, then PATH. If the
// variable is set but names no executable, the result is empty at once and the other places are
// not tried.
QString QtSheetAutomation::LocateTool() {
    const QString fromEnv = qEnvironmentVariable("AMBREVO_XLS");
    if (!fromEnv.isEmpty())
        return QFileInfo(fromEnv).isExecutable() ? fromEnv : QString();
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/ambrevo-xls");
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    return QStandardPaths::findExecutable(QStringLiteral("ambrevo-xls"));
}

SheetAutomation::Result QtSheetAutomation::Run(const WorkbookPlan& plan, std::string& error) {
    // An empty toolPath repeats the search on every Run.
    const QString tool = toolPath.isEmpty() ? LocateTool() : toolPath;
    if (tool.isEmpty()) {
        error = "the workbook helper ambrevo-xls is not installed";
        return Result::NoApplication;
    }
    QProcess process;
    process.setProgram(tool);
    process.setArguments({QStringLiteral("-")});
    process.start();
    if (!process.waitForStarted(10000)) {
        error = "cannot start " + tool.toStdString() + ": " + process.errorString().toStdString();
        return Result::NoApplication;
    }
    const std::string text = SerializeWorkbookPlan(plan);
    process.write(text.data(), static_cast<qint64>(text.size()));
    // Closing stdin marks the end of the plan for the helper.
    process.closeWriteChannel();
    // The export runs inside the dialog's OK action and waits for the office,
    // as the original waited for each automation call; a hung office must not
    // hang the program for ever.
    if (!process.waitForFinished(timeoutMs)) {
        // Kill the helper, then allow up to five seconds for it to be reaped.
        process.kill();
        process.waitForFinished(5000);
        error = "the spreadsheet application did not finish the workbook in time";
        return Result::Failed;
    }
    const QString stderrText = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit) {
        error = "the workbook helper stopped unexpectedly" +
                (stderrText.isEmpty() ? std::string() : ": " + stderrText.toStdString());
        return Result::Failed;
    }
    switch (process.exitCode()) {
    case kExitDone:
        return Result::Done;
    // The helper's stderr is passed on as the error here unchanged, even when it is empty.
    case kExitNoOffice:
        error = stderrText.toStdString();
        return Result::NoApplication;
    default:
        error = stderrText.isEmpty()
                    ? "the workbook helper failed with code " + std::to_string(process.exitCode())
                    : stderrText.toStdString();
        return Result::Failed;
    }
}

} // namespace ambrevo
