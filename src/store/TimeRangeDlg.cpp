#include "store/TimeRangeDlg.h"

#include "common/MessageSink.h"
#include "resources/Template136.h"
#include "store/HistoryQuery.h"
#include "store/QtSheetAutomation.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <algorithm>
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

CTimeRangeDlg::CTimeRangeDlg(SampleStore& s, SheetAutomation& a, MessageSink& m, QWidget* parent)
    : QDialog(parent), store(s), automation(a), sink(m) {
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

void CTimeRangeDlg::accept() {
    const int64_t start = StartBound();
    const int64_t end = EndBound();
    const std::string path = ExportCsvPath(now());
    lastResult = ExportHistory(store, start, end, path, automation, sink);
    switch (lastResult.outcome) {
    case ExportResult::Outcome::NoData:
        sink.ShowMessage("Empty Data!");
        break;
    case ExportResult::Outcome::Done:
        break;
    case ExportResult::Outcome::FileError:
    case ExportResult::Outcome::WorkbookError:
        // The CSV stays as written; the user can fix the cause and press OK again.
        sink.ShowMessage(lastResult.error, "Ambrevo", MessageSink::Icon::Warning);
        return;
    }
    QDialog::accept();
}

void ShowHistoryDialog(QWidget* parent, SampleStore& store, MessageSink& sink) {
    QtSheetAutomation automation;
    CTimeRangeDlg dialog(store, automation, sink, parent);
    dialog.exec();
}

} // namespace ambrevo
