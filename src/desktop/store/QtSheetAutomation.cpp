/*
 * Runs the workbook step out of process. Run finds the helper, starts it and writes the serialized
 * plan to its standard input. It then waits in slices of kCancelPollMs so a cancel or the deadline
 * can stop the helper. Finally it maps the exit status, exit code and standard error to a Status.
 * LocateTool is the search used when no path was given.
 */
#include "desktop/store/QtSheetAutomation.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace ambrevo {

namespace {
constexpr int kCancelPollMs = 100;

Error Failure(ErrorCode code, std::string text, std::string detail) {
    return Error{.code = code, .systemCode = 0, .userText = std::move(text), .detail = std::move(detail)};
}
} // namespace

QtSheetAutomation::QtSheetAutomation(QString path, int timeout)
    : toolPath_(std::move(path)), timeoutMs_(timeout) {}

QString QtSheetAutomation::LocateTool() {
    // A set AMBREVO_XLS wins outright: if it names no executable, the result is empty and the
    // other places are not tried.
    const QString fromEnv = qEnvironmentVariable("AMBREVO_XLS");
    if (!fromEnv.isEmpty())
        return QFileInfo(fromEnv).isExecutable() ? fromEnv : QString();
    // applicationDirPath needs an application object, so without one the search goes straight to
    // PATH.
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/ambrevo-xls");
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    return QStandardPaths::findExecutable(QStringLiteral("ambrevo-xls"));
}

Status QtSheetAutomation::Run(const WorkbookPlan& plan, const CancelFlag& cancel) {
    const QString tool = toolPath_.isEmpty() ? LocateTool() : toolPath_;
    if (tool.isEmpty())
        return Failure(ErrorCode::NotFound, "the workbook helper ambrevo-xls is not installed",
                       "locating ambrevo-xls");
    QProcess process;
    process.setProgram(tool);
    process.setArguments({QStringLiteral("-")});
    process.start();
    // A start that fails within 10 s reports NotFound with Qt's error text.
    if (!process.waitForStarted(10000))
        return Failure(ErrorCode::NotFound,
                       "cannot start " + tool.toStdString() + ": " + process.errorString().toStdString(),
                       "starting ambrevo-xls");
    const std::string text = SerializeWorkbookPlan(plan);
    process.write(text.data(), static_cast<qint64>(text.size()));
    // Closing the write channel gives the helper end of input after the plan.
    process.closeWriteChannel();
    // The export waits for the office on its own thread, so the window goes
    // on; a hung office must still not hold the export for ever.
    const std::string failed = "The workbook could not be made from the exported file.\n";
    // The deadline counts from here, after the plan is written. With the default of 300000 ms, the
    // timeout message reads "300 s".
    QDeadlineTimer deadline(timeoutMs_);
    while (!process.waitForFinished(kCancelPollMs)) {
        // waitForFinished also returns false once the process is no longer running, so without
        // this check the loop would spin until the deadline.
        if (process.state() == QProcess::NotRunning)
            break; // it ended with an error: its status is read below
        const bool cancelled = cancel.load();
        if (!cancelled && !deadline.hasExpired())
            continue;
        // A cancel and a timeout both kill the helper and give it up to 5 s to end. When both
        // hold, the cancel is reported.
        process.kill();
        process.waitForFinished(5000);
        if (cancelled)
            return Failure(ErrorCode::Cancelled, {}, "workbook stopped");
        return Failure(ErrorCode::Timeout,
                       failed + "LibreOffice did not finish it within " + std::to_string(timeoutMs_ / 1000) +
                           " s.",
                       "waiting for ambrevo-xls");
    }
    // The helper's message, without its program-name prefix.
    QString detail = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // 13 is the length of the stripped prefix.
    if (detail.startsWith(QStringLiteral("ambrevo-xls: ")))
        detail.remove(0, 13);
    // After a crash the exit code carries no meaning, so the exit status is checked first.
    if (process.exitStatus() != QProcess::NormalExit)
        return Failure(ErrorCode::Internal,
                       failed + "The helper ambrevo-xls stopped unexpectedly" +
                           (detail.isEmpty() ? std::string(".") : ": " + detail.toStdString()),
                       "ambrevo-xls crashed");
    switch (process.exitCode()) {
    case kExitDone:
        return {};
    // The helper's own message is the whole user text here, without the failed prefix.
    case kExitNoOffice:
        return Failure(ErrorCode::NotFound, detail.toStdString(), "ambrevo-xls found no office");
    // kExitUsage, kExitFailed and any other code land here. For example, code 4 with empty stderr
    // ends "...failed with exit code 4."
    default:
        return Failure(ErrorCode::Io,
                       failed + (detail.isEmpty() ? "ambrevo-xls failed with exit code " +
                                                        std::to_string(process.exitCode()) + "."
                                                  : detail.toStdString()),
                       "ambrevo-xls exit code " + std::to_string(process.exitCode()));
    }
}

} // namespace ambrevo
