#include "desktop/report/QtSummaryProgress.h"

#include "core/report/HistorySummary.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include <algorithm>

namespace ambrevo::report {

QtSummaryProgress::QtSummaryProgress(SummaryService& summaries, QWidget* parent)
    : QProgressBar(parent), summaries_(summaries), timer_(new QTimer(this)) {
    setRange(0, 100);
    setFormat(tr("Summaries %p%"));
    // Room for the text at its longest on one line: squeezed by a long status
    // beside it, the bar's style wraps the text inside the bar and cuts it.
    const int text = fontMetrics().horizontalAdvance(tr("Summaries %1%").arg(100));
    setMinimumWidth(text + 3 * fontMetrics().height());
    setMaximumWidth(std::max(240, minimumWidth()));
    hide();
    timer_->setInterval(200);
    connect(timer_, &QTimer::timeout, this, &QtSummaryProgress::Poll);
}

void QtSummaryProgress::Watch() {
    summaries_.Ensure();
    if (!timer_->isActive())
        timer_->start();
}

bool QtSummaryProgress::Watching() const {
    return timer_->isActive();
}

void QtSummaryProgress::Poll() {
    const SummaryBuilder* b = summaries_.Builder();
    if (b && !b->Finished()) {
        show();
        setValue(int(b->Progress() * 100));
        return;
    }
    timer_->stop();
    hide();
    const Status outcome = b ? b->Outcome() : Status{};
    emit finished(b && outcome.ok(), outcome ? QString() : QString::fromStdString(outcome.error().userText));
}

QHBoxLayout* MakeStatusRow(SummaryService& summaries, QLabel*& status, QtSummaryProgress*& progress) {
    status = new QLabel;
    // A long status gives way (it is cut) rather than push the bar together.
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progress = new QtSummaryProgress(summaries);
    auto* row = new QHBoxLayout;
    row->addWidget(status, 1);
    row->addWidget(progress);
    return row;
}

} // namespace ambrevo::report
