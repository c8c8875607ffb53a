#include "desktop/store/TimeRangeDlg.h"

#include "core/common/MessageSink.h"
#include "desktop/resources/Template136.h"
#include "core/store/HistoryQuery.h"
#include "desktop/store/QtSheetAutomation.h"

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
    : QDialog(parent), dbPath_(std::move(db)), sink_(m), job_(automation) {
    now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    // The pickers always hold a value and start at the current date and time.
    const QDateTime current = QDateTime::currentDateTime();
    ui_ = res::DialogBuilder::Build(res::kSelectTime136, this,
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
    for (QWidget* w : ui_.inOrder)
        if (auto* label = qobject_cast<QLabel*>(w); label && label->property("controlId").toInt() == -1) {
            label->setWordWrap(false);
            label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
        }
    startDate_ = ui_.As<QDateEdit>(res::kIdStartDate);
    endDate_ = ui_.As<QDateEdit>(res::kIdEndDate);
    startTime_ = ui_.As<QTimeEdit>(res::kIdStartTime);
    endTime_ = ui_.As<QTimeEdit>(res::kIdEndTime);
    startTimeUsed_ = ui_.As<QCheckBox>(res::kIdStartTimeUsed);
    endTimeUsed_ = ui_.As<QCheckBox>(res::kIdEndTimeUsed);
    auto* ok = ui_.As<QPushButton>(1);
    auto* cancel = ui_.As<QPushButton>(2);

    connect(ok, &QPushButton::clicked, this, &CTimeRangeDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CTimeRangeDlg::reject);
    connect(startTimeUsed_, &QCheckBox::clicked, this, &CTimeRangeDlg::OnStartTimeUsed);
    connect(endTimeUsed_, &QCheckBox::clicked, this, &CTimeRangeDlg::OnEndTimeUsed);

    // Tab order: OK, start date, end date, start time, end time, CANCEL, the two boxes.
    QWidget* order[] = {ok, startDate_, endDate_, startTime_, endTime_, cancel, startTimeUsed_, endTimeUsed_};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    // Both boxes clear, so both time pickers start disabled.
    startTimeUsed_->setChecked(false);
    endTimeUsed_->setChecked(false);
    OnStartTimeUsed();
    OnEndTimeUsed();

    progress_ = new QProgressDialog(this);
    progress_->setWindowTitle(windowTitle());
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setCancelButtonText(QStringLiteral("Cancel"));
    // The bar is set directly: the window's own setValue runs a nested event
    // loop when modal, and the export's reports must not nest.
    progressBar_ = new QProgressBar(progress_);
    progress_->setBar(progressBar_);
    HideProgress();
    // The window hides itself at once; the export ends at its next look at the flag.
    connect(progress_, &QProgressDialog::canceled, &job_, &QtHistoryExportJob::Cancel);
    connect(&job_, &QtHistoryExportJob::progressed, this, &CTimeRangeDlg::OnProgress);
    connect(&job_, &QtHistoryExportJob::finished, this, &CTimeRangeDlg::OnExportDone);
}

void CTimeRangeDlg::OnStartTimeUsed() {
    startTime_->setEnabled(startTimeUsed_->isChecked());
}
void CTimeRangeDlg::OnEndTimeUsed() {
    endTime_->setEnabled(endTimeUsed_->isChecked());
}

int64_t CTimeRangeDlg::StartBound() const {
    return Bound(startDate_, startTimeUsed_, startTime_);
}
int64_t CTimeRangeDlg::EndBound() const {
    return Bound(endDate_, endTimeUsed_, endTime_);
}

void CTimeRangeDlg::SetPickersEnabled(bool enabled) {
    // The time pickers follow their boxes when the dialog is editable again.
    for (QWidget* w : ui_.inOrder)
        if (w != startTime_ && w != endTime_)
            w->setEnabled(enabled);
    startTime_->setEnabled(enabled && startTimeUsed_->isChecked());
    endTime_->setEnabled(enabled && endTimeUsed_->isChecked());
}

void CTimeRangeDlg::HideProgress() {
    progress_->reset(); // also stops its timer that would show it on its own
    progress_->hide();
}

void CTimeRangeDlg::accept() {
    if (job_.Running())
        return;
    QtHistoryExportJob::Request request;
    request.dbPath = dbPath_;
    request.start = StartBound();
    request.end = EndBound();
    request.csvPath = ExportCsvPath(now());
    request.busyTimeoutMs = busyTimeoutMs;
    SetPickersEnabled(false);
    progress_->setLabelText(QStringLiteral("Counting the samples of the range..."));
    progressBar_->setRange(0, 0);
    progress_->show();
    job_.Start(request);
}

void CTimeRangeDlg::reject() {
    if (job_.Running()) {
        job_.Cancel(); // the dialog stays: it shows how the export ended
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
        progressBar_->setRange(0, std::max(expected, 1));
        progressBar_->setValue(static_cast<int>(std::min<int64_t>(p.rows, progressBar_->maximum())));
        progress_->setLabelText(QStringLiteral("Writing the CSV file: %1 of about %2 rows")
                                    .arg(QLocale().toString(qlonglong(p.rows)))
                                    .arg(QLocale().toString(qlonglong(p.expectedRows))));
        break;
    }
    case ExportProgress::Stage::Workbook:
        progressBar_->setRange(0, 0); // no measure of the office's work: a busy bar
        progress_->setLabelText(QStringLiteral("Making the workbook in LibreOffice Calc (%1 rows)...")
                                    .arg(QLocale().toString(qlonglong(p.rows))));
        break;
    }
}

void CTimeRangeDlg::OnExportDone(const ExportResult& result) {
    lastResult_ = result;
    HideProgress();
    SetPickersEnabled(true);
    if (!result.notice.empty())
        sink_.ShowMessage(result.notice, "Ambrevo", MessageSink::Icon::Warning);
    if (!result.status) {
        // The user can fix the cause (or wait) and press OK again; a stop says nothing more.
        if (result.status.error().code != ErrorCode::Cancelled)
            sink_.ShowMessage(result.status.error().userText, "Ambrevo", MessageSink::Icon::Warning);
        return;
    }
    if (result.noData)
        sink_.ShowMessage("Empty Data!");
    QDialog::accept();
}

void ShowHistoryDialog(QWidget* parent, const std::string& dbPath, MessageSink& sink) {
    QtSheetAutomation automation;
    CTimeRangeDlg dialog(dbPath, automation, sink, parent);
    dialog.exec();
}

} // namespace ambrevo
