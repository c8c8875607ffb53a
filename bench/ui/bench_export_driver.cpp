// Drives one history export through the real main window, offscreen, for
// bench/bench_export_gap.sh: starts the program's window against the data.db
// of the working directory, lets the link settle, opens "View History Data",
// picks the dates, presses OK, closes any message box, and prints when the
// export started and ended (wall-clock milliseconds) on standard output:
//
//   bench_export_driver <start YYYY-MM-DD> <end YYYY-MM-DD> [settle-ms] [after-ms] [limit-ms]
//
//   click <ms>      OK was pressed
//   box <text>      a message box was shown (and closed)
//   stage <ms> <text>  a progress window changed its text (where the export has one)
//   end <ms>        the dialog had closed (or the limit was reached: "end <ms> timeout")
//   stall <ms> <len>   the window's thread ran no timer for <len> ms up to <ms>
//                      (over 60 ms only): what holds the polling back
//
// It only uses what a user does (the command, the pickers, the OK button), so
// the same source builds against older trees of the program for comparison.
#include "desktop/monitor/ControllerApp.h"
#include "desktop/monitor/MainFrame.h"
#include "desktop/resources/AppResources.h"
#include "desktop/store/TimeRangeDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <cstdio>

using namespace ambrevo;

namespace {

long long WallMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

void Say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Closes message boxes as a user would, and reports them.
void CloseMessageBoxes() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            Say(QStringLiteral("box ") + box->text().replace('\n', ' '));
            box->done(QMessageBox::Ok);
        }
}

// Reports the text of a visible progress window when it changes.
void ReportStage(QString& last) {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible() && p->labelText() != last) {
            last = p->labelText();
            Say(QStringLiteral("stage %1 %2").arg(WallMs()).arg(last));
        }
}

CTimeRangeDlg* VisibleDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<CTimeRangeDlg*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s <start YYYY-MM-DD> <end YYYY-MM-DD> [settle-ms] [after-ms] [limit-ms]\n",
                     argv[0]);
        return 2;
    }
    QApplication qapp(argc, argv);
    const QDate start = QDate::fromString(QString::fromLatin1(argv[1]), Qt::ISODate);
    const QDate end = QDate::fromString(QString::fromLatin1(argv[2]), Qt::ISODate);
    const int settleMs = argc > 3 ? std::atoi(argv[3]) : 3000;
    const int afterMs = argc > 4 ? std::atoi(argv[4]) : 2000;
    const int limitMs = argc > 5 ? std::atoi(argv[5]) : 600000;
    if (!start.isValid() || !end.isValid()) {
        std::fprintf(stderr, "dates must be YYYY-MM-DD\n");
        return 2;
    }

    CControllerApp controller;
    if (!controller.InitInstance())
        return 1;

    enum class Phase { Waiting, Clicked, Ended } phase = Phase::Waiting;
    long long clickedAt = 0;
    auto finish = [&](const char* how) {
        phase = Phase::Ended;
        Say(QStringLiteral("end %1%2").arg(WallMs()).arg(QString::fromLatin1(how)));
        QTimer::singleShot(afterMs, controller.Frame(), [&] { controller.Frame()->close(); });
    };

    // A timer of its own: Qt does not fire a timer again while its handler
    // runs, and where the export runs inside the OK action the watcher below
    // is still inside its click when a message box waits to be closed.
    QTimer boxCloser;
    QString stage;
    QObject::connect(&boxCloser, &QTimer::timeout, [&] {
        CloseMessageBoxes();
        ReportStage(stage);
    });
    boxCloser.start(20);

    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        CTimeRangeDlg* dlg = VisibleDialog();
        if (phase == Phase::Waiting && dlg) {
            dlg->StartDate()->setDate(start);
            dlg->EndDate()->setDate(end);
            dlg->EndTimeUsed()->setChecked(true);
            dlg->EndTime()->setEnabled(true);
            dlg->EndTime()->setTime(QTime(23, 59, 59));
            phase = Phase::Clicked;
            clickedAt = WallMs();
            Say(QStringLiteral("click %1").arg(clickedAt));
            // Where the export runs inside the OK action this returns when it is over.
            static_cast<QPushButton*>(dlg->Ui().Control(1))->click();
        }
        if (phase == Phase::Clicked && !VisibleDialog())
            finish("");
        else if (phase == Phase::Clicked && WallMs() - clickedAt > limitMs) {
            dlg->reject();
            finish(" timeout");
        }
    });
    watcher.start();

    // A 10 ms timer on the window's thread: a late firing means the thread was
    // busy (or had no CPU) for that long, and the poll timer waited as well.
    QTimer stallWatch;
    long long lastTick = WallMs();
    QObject::connect(&stallWatch, &QTimer::timeout, [&] {
        const long long t = WallMs();
        if (t - lastTick > 60)
            Say(QStringLiteral("stall %1 %2").arg(t).arg(t - lastTick));
        lastTick = t;
    });
    stallWatch.setTimerType(Qt::PreciseTimer);
    stallWatch.start(10);
    QTimer::singleShot(settleMs, controller.Frame(),
                       [&] { controller.Frame()->RouteCommand(res::kCmdViewHistoryData); });
    return controller.Run();
}
