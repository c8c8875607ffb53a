/*
 * Shows stored history as a chart over a chosen time span, in a window of its own. Every way of
 * picking a span ends in Query: the presets, the date fields with Show or Return, the canvas's
 * zoom and pan requests, and Reset zoom. Query asks QueryChart for the checked quantities over
 * that span and hands the result to the canvas. ShowRange also records the home span that Reset
 * zoom returns to, while view0_ and view1_ hold the span last queried. When summaries are missing,
 * Query starts the progress watch, and its finished signal re-runs the same view.
 */
#include "desktop/report/HistoryChartWnd.h"

#include "desktop/report/QtChartCanvas.h"
#include "desktop/report/QtDateField.h"
#include "desktop/report/QtSummaryProgress.h"
#include "core/report/SqlUtil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrevo::report {

namespace {

// Each lane titled by the field table.
std::string TitleOf(Quantity q) {
    return LabelWithUnit(QuantityField(q));
}

} // namespace

// now_ gives the current time in seconds since the epoch; presets count back from it in steps of
// 86400.
HistoryChartWnd::HistoryChartWnd(SummaryService& summaries, std::function<int64_t()> now, QWidget* parent)
    : QWidget(parent, Qt::Window), summaries_(summaries), now_(std::move(now)) {
    setWindowTitle(tr("History Chart"));
    resize(1000, 680);

    preset_ = new QComboBox;
    // The items follow the Preset enum, so a combo index converts directly to a Preset.
    preset_->addItems(
        {tr("Last 24 hours"), tr("Last 7 days"), tr("Last 30 days"), tr("Last 365 days"), tr("Custom")});
    from_ = new QtDateField("yyyy-MM-dd HH:mm");
    to_ = new QtDateField("yyyy-MM-dd HH:mm");
    from_->setObjectName("from");
    to_->setObjectName("to");
    auto* apply = new QPushButton(tr("Show"));
    auto* reset = new QPushButton(tr("Reset zoom"));
    auto* save = new QPushButton(tr("Save PNG..."));
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Range:")));
    top->addWidget(preset_);
    top->addWidget(new QLabel(tr("From")));
    top->addWidget(from_);
    top->addWidget(new QLabel(tr("to")));
    top->addWidget(to_);
    top->addWidget(apply);
    top->addStretch();
    top->addWidget(reset);
    top->addWidget(save);

    auto* choices = new QHBoxLayout;
    // One checkbox per entry of kChartLanes, checked as the table says. Toggling one re-queries
    // the current view without moving it.
    for (const ChartLane& c : kChartLanes) {
        auto* box = new QCheckBox(QString::fromStdString(TitleOf(c.q)));
        box->setChecked(c.shown);
        connect(box, &QCheckBox::toggled, this, [this] { Refresh(); });
        choices->addWidget(box);
        // series_ keeps the table's order, and Chosen and the chart lanes follow it.
        series_.emplace_back(c.q, box);
    }
    choices->addStretch();

    canvas_ = new QtChartCanvas;
    // MakeStatusRow supplies status_ and progress_, which the connections and the first query
    // below use.
    QHBoxLayout* bottom = MakeStatusRow(summaries_, status_, progress_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(choices);
    layout->addWidget(canvas_, 1);
    layout->addLayout(bottom);

    // activated fires only on a user's choice, so the setCurrentIndex calls in ShowRange and
    // ApplyPreset do not loop back here.
    connect(preset_, &QComboBox::activated, this, &HistoryChartWnd::OnPresetChosen);
    connect(apply, &QPushButton::clicked, this, &HistoryChartWnd::OnApplyCustom);
    connect(reset, &QPushButton::clicked, this, [this] { Query(home0_, home1_); });
    connect(save, &QPushButton::clicked, this, &HistoryChartWnd::OnSaveClicked);
    // Zoom and pan change only the view, not the home span that Reset zoom returns to.
    connect(canvas_, &QtChartCanvas::viewRequested, this, [this](qint64 a, qint64 b) { Query(a, b); });

    connect(progress_, &QtSummaryProgress::finished, this, &HistoryChartWnd::OnBuildFinished);
    // No connection is kept between queries (see ReadWithRetry); a file that
    // cannot be opened is shown by the first query.
    if (Result<sqlite3*> db = OpenDatabase(summaries_.Path(), false); db) {
        // An unfinished summary build shows its progress at once, without waiting for a query to
        // need it.
        if (!ReadSummaryStatus(db.value()).complete)
            progress_->Watch();
        sqlite3_close(db.value());
    }
    // The window opens on the last 24 hours, which also runs the first query.
    ApplyPreset(Last24Hours);
}

HistoryChartWnd::~HistoryChartWnd() = default;

void HistoryChartWnd::ApplyPreset(Preset preset) {
    // Indexed by Preset, so only the first four presets reach it. Example: Last7Days at now
    // 1,000,000 shows 395,200 to 1,000,000.
    static constexpr int64_t kDays[] = {1, 7, 30, 365};
    if (preset != Custom) {
        const int64_t end = now_();
        ShowRange(end - kDays[preset] * 86400, end);
    }
    // ShowRange has just set the combo to Custom, so this puts the chosen preset back. Choosing
    // Custom keeps the current range and only sets the combo.
    preset_->setCurrentIndex(preset);
}

void HistoryChartWnd::ShowRange(int64_t t0, int64_t t1) {
    preset_->setCurrentIndex(Custom);
    home0_ = t0;
    home1_ = t1;
    from_->setDateTime(QDateTime::fromSecsSinceEpoch(t0));
    to_->setDateTime(QDateTime::fromSecsSinceEpoch(t1));
    Query(t0, t1);
}

void HistoryChartWnd::SetQuantities(const std::vector<Quantity>& quantities) {
    for (auto& [q, box] : series_) {
        // The blocker stops each setChecked from running a query of its own; the single Refresh
        // below queries once for the whole set.
        const QSignalBlocker block(box);
        box->setChecked(std::find(quantities.begin(), quantities.end(), q) != quantities.end());
    }
    Refresh();
}

std::vector<Quantity> HistoryChartWnd::Chosen() const {
    std::vector<Quantity> out;
    for (const auto& [q, box] : series_)
        if (box->isChecked())
            out.push_back(q);
    return out;
}

void HistoryChartWnd::Query(int64_t t0, int64_t t1) {
    view0_ = t0;
    // The view is at least one second wide, so an empty or reversed span still queries: 100 to
    // 100, or 100 to 50, becomes 100 to 101.
    view1_ = std::max(t1, t0 + 1);
    const std::vector<Quantity> quantities = Chosen();
    ChartData data;
    const Result<ChartFill> r = QueryChart(ReadOnlyConnections(summaries_.Path()), view0_, view1_,
                                           canvas_->PlotWidth(), quantities, data);
    // On failure the canvas shows the reason and the status line keeps its last text. view0_ and
    // view1_ already hold the new span, so Refresh retries the same one.
    if (!r) {
        canvas_->SetMessage(tr("Cannot read %1: %2")
                                .arg(QString::fromStdString(summaries_.Path()),
                                     QString::fromStdString(r.error().userText)));
        return;
    }
    // While summaries are missing, progress is watched, and OnBuildFinished re-runs this view once
    // they are built.
    if (r.value() == ChartFill::NeedSummaries) {
        progress_->Watch();
        canvas_->SetMessage(tr("Preparing the history summaries; the chart follows when they are done."));
        return;
    }
    std::vector<LaneInfo> lanes;
    // Lane titles follow the order of the quantities queried.
    for (Quantity q : quantities)
        lanes.push_back({QString::fromStdString(TitleOf(q))});
    canvas_->SetData(std::move(data), std::move(lanes));
    // data was moved into the canvas, so the source is read back from there.
    const char* source = canvas_->Data().source == ChartSource::Raw      ? "samples"
                         : canvas_->Data().source == ChartSource::Minute ? "minute summaries"
                                                                         : "hour summaries";
    status_->setText(tr("%1 to %2, from %3")
                         .arg(QDateTime::fromSecsSinceEpoch(view0_).toString("yyyy-MM-dd HH:mm"),
                              QDateTime::fromSecsSinceEpoch(view1_).toString("yyyy-MM-dd HH:mm"),
                              tr(source)));
}

QString HistoryChartWnd::StatusText() const {
    return status_->text();
}

void HistoryChartWnd::OnBuildFinished(bool ok, const QString& error) {
    // A failed build is reported in the status line, and the canvas keeps its waiting message.
    if (ok)
        Refresh();
    else
        status_->setText(tr("The summaries could not be built: %1").arg(error));
}

void HistoryChartWnd::OnPresetChosen(int index) {
    ApplyPreset(static_cast<Preset>(index));
}

void HistoryChartWnd::keyPressEvent(QKeyEvent* e) {
    QWidget* at = focusWidget();
    // Only Return or Enter in one of the two date fields applies the range; other keys and other
    // widgets go to the base handler.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && (at == from_ || at == to_)) {
        OnApplyCustom();
        return;
    }
    QWidget::keyPressEvent(e);
}

void HistoryChartWnd::OnApplyCustom() {
    // A "to" before "from" is accepted here; Query widens the span to one second after the start.
    ShowRange(from_->dateTime().toSecsSinceEpoch(), to_->dateTime().toSecsSinceEpoch());
}

bool HistoryChartWnd::SavePng(const QString& path) {
    // Only the canvas is grabbed, without the controls. The result is false when the PNG cannot be
    // written.
    return canvas_->grab().save(path, "PNG");
}

void HistoryChartWnd::OnSaveClicked() {
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Chart"), "history.png", tr("PNG image (*.png)"));
    // An empty path means the dialog was cancelled: nothing is written or reported.
    if (!path.isEmpty() && !SavePng(path))
        status_->setText(tr("Could not write %1").arg(path));
}

} // namespace ambrevo::report
