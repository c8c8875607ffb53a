#include "store/TimeRangeDlg.h"

#include "common/MessageSink.h"
#include "resources/Template136.h"
#include "store/HistoryQuery.h"
#include "store/QtSheetAutomation.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimeEdit>
#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>

namespace ambrevo {

namespace {

int64_t Bound(const QDateEdit* date, const QCheckBox* used, const QTimeEdit* time) {
    const QDate d = date->date();
    std::optional<LocalTimeOfDay> t;
    if (used->isChecked()) {
        const QTime tt = time->time();
        t = LocalTimeOfDay{tt.hour(), tt.minute(), tt.second()};
    }
    return LocalRangeBound(LocalDate{d.year(), d.month(), d.day()}, t);
}

} // namespace

CTimeRangeDlg::CTimeRangeDlg(std::string db, SheetAutomation& automation, MessageSink& m, QWidget* parent)
    : QDialog(parent), dbPath(std::move(db)), sink(m), job(automation) {
    now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    // The pickers always hold a value and start at the current date and time.
    const QDateTime current = QDateTime::currentDateTime();
    ui = res::DialogBuilder::Build(res::kSelectTime136, this,
                                   [&](const res::ControlTemplate& c, QWidget* host) -> QWidget* {
                                       if (c.kind != res::ControlKind::Custom)
                                           return nullptr;
                                       if (std::strcmp(c.text, res::kDatePickerClass) == 0) {
                                           auto* d = new QDateEdit(current.date(), host);
                                           d->setCalendarPopup(true);
                                           d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
                                           d->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                                           return d;
                                       }
                                       if (std::strcmp(c.text, res::kTimePickerClass) == 0) {
                                           auto* t = new QTimeEdit(current.time(), host);
                                           t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
                                           t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                                           return t;
                                       }
                                       if (std::strcmp(c.text, res::kCheckBoxClass) == 0)
                                           return new QCheckBox(host);
                                       return nullptr;
                                   });
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // "Start Time:" and "End Time:" stay on one line: the fallback for the
    // dialog font is wider than the original, and the space to their right is free.
    for (QWidget* w : ui.inOrder)
        if (auto* label = qobject_cast<QLabel*>(w); label && label->property("controlId").toInt() == -1) {
            label->setWordWrap(false);
            label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
        }
    startDate = ui.As<QDateEdit>(res::kIdStartDate);
    endDate = ui.As<QDateEdit>(res::kIdEndDate);
    startTime = ui.As<QTimeEdit>(res::kIdStartTime);
    endTime = ui.As<QTimeEdit>(res::kIdEndTime);
    startTimeUsed = ui.As<QCheckBox>(res::kIdStartTimeUsed);
    endTimeUsed = ui.As<QCheckBox>(res::kIdEndTimeUsed);
    auto* ok = ui.As<QPushButton>(1);
    auto* cancel = ui.As<QPushButton>(2);

    connect(ok, &QPushButton::clicked, this, &CTimeRangeDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CTimeRangeDlg::reject);
    connect(startTimeUsed, &QCheckBox::clicked, this, &CTimeRangeDlg::OnStartTimeUsed);
    connect(endTimeUsed, &QCheckBox::clicked, this, &CTimeRangeDlg::OnEndTimeUsed);

    // Tab order: OK, start date, end date, start time, end time, CANCEL, the two boxes.
    QWidget* order[] = {ok, startDate, endDate, startTime, endTime, cancel, startTimeUsed, endTimeUsed};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    // Both boxes clear, so both time pickers start disabled.
    startTimeUsed->setChecked(false);
    endTimeUsed->setChecked(false);
    OnStartTimeUsed();
    OnEndTimeUsed();

    progress = new QProgressDialog(this);
    progress->setWindowTitle(windowTitle());
    progress->setWindowModality(Qt::WindowModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setCancelButtonText(QStringLiteral("Cancel"));
    // The bar is set directly: the window's own setValue runs a nested event
    // loop when modal, and the export's reports must not nest.
    progressBar = new QProgressBar(progress);
    progress->setBar(progressBar);
    HideProgress();
    // The window hides itself at once; the export ends at its next look at the flag.
    connect(progress, &QProgressDialog::canceled, &job, &QtHistoryExportJob::Cancel);
    connect(&job, &QtHistoryExportJob::progressed, this, &CTimeRangeDlg::OnProgress);
    connect(&job, &QtHistoryExportJob::finished, this, &CTimeRangeDlg::OnExportDone);
}

void CTimeRangeDlg::OnStartTimeUsed() {
    startTime->setEnabled(startTimeUsed->isChecked());
}
void CTimeRangeDlg::OnEndTimeUsed() {
    endTime->setEnabled(endTimeUsed->isChecked());
}

int64_t CTimeRangeDlg::StartBound() const {
    return Bound(startDate, startTimeUsed, startTime);
}
int64_t CTimeRangeDlg::EndBound() const {
    return Bound(endDate, endTimeUsed, endTime);
}

void CTimeRangeDlg::SetPickersEnabled(bool enabled) {
    // The time pickers follow their boxes when the dialog is editable again.
    for (QWidget* w : ui.inOrder)
        if (w != startTime && w != endTime)
            w->setEnabled(enabled);
    startTime->setEnabled(enabled && startTimeUsed->isChecked());
    endTime->setEnabled(enabled && endTimeUsed->isChecked());
}

void CTimeRangeDlg::HideProgress() {
    progress->reset(); // also stops its timer that would show it on its own
    progress->hide();
}

void CTimeRangeDlg::accept() {
    if (job.Running())
        return;
    QtHistoryExportJob::Request request;
    request.dbPath = dbPath;
    request.start = StartBound();
    request.end = EndBound();
    request.csvPath = ExportCsvPath(now());
    request.busyTimeoutMs = busyTimeoutMs;
    SetPickersEnabled(false);
    progress->setLabelText(QStringLiteral("Counting the samples of the range..."));
    progressBar->setRange(0, 0);
    progress->show();
    job.Start(request);
}

void CTimeRangeDlg::reject() {
    if (job.Running()) {
        job.Cancel(); // the dialog stays: it shows how the export ended
        return;
    }
    QDialog::reject();
}

void CTimeRangeDlg::OnProgress(const ExportProgress& p) {
    switch (p.stage) {
    case ExportProgress::Stage::Counting:
        break;
    case ExportProgress::Stage::Rows: {
        const int expected = static_cast<int>(std::min<int64_t>(p.expectedRows, INT_MAX));
        progressBar->setRange(0, std::max(expected, 1));
        progressBar->setValue(static_cast<int>(std::min<int64_t>(p.rows, progressBar->maximum())));
        progress->setLabelText(QStringLiteral("Writing the CSV file: %1 of about %2 rows")
                                   .arg(QLocale().toString(qlonglong(p.rows)))
                                   .arg(QLocale().toString(qlonglong(p.expectedRows))));
        break;
    }
    case ExportProgress::Stage::Workbook:
        progressBar->setRange(0, 0); // no measure of the office's work: a busy bar
        progress->setLabelText(QStringLiteral("Making the workbook in LibreOffice Calc (%1 rows)...")
                                   .arg(QLocale().toString(qlonglong(p.rows))));
        break;
    }
}

void CTimeRangeDlg::OnExportDone(const ExportResult& result) {
    lastResult = result;
    HideProgress();
    SetPickersEnabled(true);
    if (!result.notice.empty())
        sink.ShowMessage(result.notice, "Ambrevo", MessageSink::Icon::Warning);
    if (!result.status) {
        // The user can fix the cause (or wait) and press OK again; a stop says nothing more.
        if (result.status.error().code != ErrorCode::Cancelled)
            sink.ShowMessage(result.status.error().userText, "Ambrevo", MessageSink::Icon::Warning);
        return;
    }
    if (result.noData)
        sink.ShowMessage("Empty Data!");
    QDialog::accept();
}

void ShowHistoryDialog(QWidget* parent, const std::string& dbPath, MessageSink& sink) {
    QtSheetAutomation automation;
    CTimeRangeDlg dialog(dbPath, automation, sink, parent);
    dialog.exec();
}

} // namespace ambrevo
