/*
 * Shows one table row per night for a date range and recomputes it in the background. Start or Run
 * reads the date fields and the threshold boxes and passes them to the static Compute, which calls
 * ComputeNightReport. For Start, a std::async future is polled every 30 ms by PollRun on the GUI
 * thread. Show stores the nights in nights_, and Fill rebuilds the table from them through the
 * "Show" filter. pending_, again_ and started_ together decide whether a request launches now,
 * reruns later or is dropped. ExportCsv and OpenInChart read the same nights_, mapped back from
 * table rows.
 */
#include "desktop/report/NightReportWnd.h"

#include "desktop/report/HistoryChartWnd.h"
#include "core/report/HistorySummary.h"
#include "desktop/report/QtDateField.h"
#include "desktop/report/QtSummaryProgress.h"
#include "core/report/SqlUtil.h"

#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace ambrevo::report {

namespace {

// Converts field by field, with no validity check either way.
QDate ToQDate(const LocalDate& d) {
    return QDate(d.year, d.month, d.day);
}
LocalDate FromQDate(const QDate& d) {
    return {d.year(), d.month(), d.day()};
}

// Row colours by the most serious flag.
QColor FlagColor(unsigned flags) {
    // The order of the tests decides the colour: a night flagged both kNotLit and kCutOffEarly
    // gets the kNotLit colour. A night with none of these four flags gets an invalid QColor, and
    // Fill then leaves its background alone.
    if (flags & kNotLit)
        return QColor(255, 190, 190);
    if (flags & kCutOffEarly)
        return QColor(255, 220, 160);
    if (flags & kOnInDaylight)
        return QColor(255, 250, 170);
    if (flags & kDataMissing)
        return QColor(215, 215, 215);
    return QColor();
}

// The flags in the words of the "Show" filter; the CSV and JSON keep their keys.
QString FlagTitle(unsigned flag) {
    // Any flag in kAllFlags without a title here is shown by its FlagName key, read as Latin-1.
    switch (flag) {
    case kNotLit:
        return QObject::tr("Lamp not lit");
    case kCutOffEarly:
        return QObject::tr("Cut off early");
    case kOnInDaylight:
        return QObject::tr("On in daylight");
    case kDataMissing:
        return QObject::tr("Data missing");
    default:
        return QString::fromLatin1(FlagName(flag));
    }
}

// Formats in local time and drops the date, so a dawn on the next calendar day shows only its
// clock time.
QString Hm(int64_t t) {
    return QDateTime::fromSecsSinceEpoch(t).toString("HH:mm:ss");
}

// The box is editable from 0 to max in steps of 0.1, with one decimal shown.
QDoubleSpinBox* VoltBox(double max) {
    auto* box = new QDoubleSpinBox;
    box->setRange(0, max);
    box->setDecimals(1);
    box->setSingleStep(0.1);
    box->setSuffix(" V");
    return box;
}

} // namespace

NightReportWnd::NightReportWnd(SummaryService& summaries, std::function<NightSettings()> settings,
                               std::function<int64_t()> now, QWidget* parent)
    : QWidget(parent, Qt::Window), summaries_(summaries), settings_(std::move(settings)) {
    setWindowTitle(tr("Night Report"));
    resize(1100, 600);

    from_ = new QtDateField("yyyy-MM-dd");
    to_ = new QtDateField("yyyy-MM-dd");
    from_->setObjectName("from");
    to_->setObjectName("to");
    // The default range ends yesterday: with today as day D, the fields hold D−30 to D−1, which is
    // 30 dates inclusive.
    const LocalDate today = LocalDateOf(now());
    to_->setDate(ToQDate(AddDays(today, -1)));
    from_->setDate(ToQDate(AddDays(today, -30)));
    // The light on and off thresholds are capped at 9.9 V; the low-voltage point goes up to 50 V.
    on_ = VoltBox(9.9);
    off_ = VoltBox(9.9);
    lowV_ = VoltBox(50);
    run_ = new QPushButton(tr("Report"));
    auto* exportCsv = new QPushButton(tr("Export CSV..."));
    filter_ = new QComboBox;
    filter_->addItems({tr("All nights"), tr("Flagged nights")});
    // Combo indices: 0 is all nights, 1 is any flag, and 2 onwards follows kAllFlags in order.
    // Shown depends on this order.
    for (unsigned f : kAllFlags)
        filter_->addItem(FlagTitle(f));

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Nights from")));
    top->addWidget(from_);
    top->addWidget(new QLabel(tr("to")));
    top->addWidget(to_);
    top->addWidget(new QLabel(tr("Light on below")));
    top->addWidget(on_);
    top->addWidget(new QLabel(tr("off above")));
    top->addWidget(off_);
    top->addWidget(new QLabel(tr("Low.V point")));
    top->addWidget(lowV_);
    top->addWidget(run_);
    top->addStretch();
    top->addWidget(new QLabel(tr("Show")));
    top->addWidget(filter_);
    top->addWidget(exportCsv);

    // The 12 headers must match, in order, the 12 cells that Fill builds for each night.
    table_ = new QTableWidget(0, 12);
    table_->setHorizontalHeaderLabels({tr("Night of"), tr("Dusk"), tr("Dawn"), tr("Night (h)"),
                                       tr("Lamp on (h)"), tr("Load (Wh)"), tr("Battery at dusk (V)"),
                                       tr("Battery min (V)"), tr("Battery at dawn (V)"), tr("Solar (Wh)"),
                                       tr("Wind (Wh)"), tr("Flags")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setToolTip(tr("Double-click a night to see it in the History Chart"));
    // The headers' width before the first rows arrive, so none is cut.
    FitColumns();

    // Launch and Fill write status_ and Fill writes the status text, so this row must be built
    // before the Start call below.
    QHBoxLayout* bottom = MakeStatusRow(summaries_, status_, progress_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(table_, 1);
    layout->addLayout(bottom);

    connect(run_, &QPushButton::clicked, this, &NightReportWnd::Start);
    // The timer runs only while a background report is pending; Launch starts it and PollRun stops
    // it.
    runPoll_ = new QTimer(this);
    runPoll_->setInterval(30);
    connect(runPoll_, &QTimer::timeout, this, &NightReportWnd::PollRun);
    // A double click (or Enter) on a night shows it in the chart.
    connect(table_, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { OpenInChart(index.row()); });
    // Changing the filter refills the table from the stored nights_ without computing again.
    connect(filter_, &QComboBox::currentIndexChanged, this, [this] { Fill(); });
    connect(exportCsv, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getSaveFileName(this, tr("Export Night Report"), "nights.csv", tr("CSV (*.csv)"));
        // An empty path means the dialog was cancelled, so nothing is written and the status is
        // left alone.
        if (!path.isEmpty() && !ExportCsv(path))
            status_->setText(tr("Could not write %1").arg(path));
    });

    // started_ is still false here, so this only loads the thresholds into the boxes; it cannot
    // launch a report ahead of the one below.
    ReloadSettings();
    // Without summaries a report reads every sample of its range; they are
    // built once in the background; later reports read them. A file that
    // cannot be opened is reported by the first report.
    if (const Result<sqlite3*> db = OpenDatabase(summaries_.Path(), false); db) {
        // The database is opened only to read the summary status and is closed at once. If the
        // open fails, no progress watch starts.
        if (!ReadSummaryStatus(db.value()).complete)
            progress_->Watch();
        sqlite3_close(db.value());
    }
    // The last 30 nights at once, rather than an empty table waiting for "Report".
    Start();
    table_->setFocus();
}

// Blocks until a running Compute ends, so the window is not torn down under a pending future.
NightReportWnd::~NightReportWnd() {
    if (pending_.valid())
        pending_.wait();
}

// An empty settings_ gives default NightSettings. A report runs again only if one was already
// asked for and one of the three thresholds changed.
void NightReportWnd::ReloadSettings() {
    const NightSettings before = Thresholds();
    SetThresholds(settings_ ? settings_() : NightSettings{});
    const NightSettings now = Thresholds();
    if (started_ &&
        (now.lightOn != before.lightOn || now.lightOff != before.lightOff || now.lowV != before.lowV))
        Start();
}

void NightReportWnd::SetDates(const LocalDate& from, const LocalDate& to) {
    from_->setDate(ToQDate(from));
    to_->setDate(ToQDate(to));
}

void NightReportWnd::SetThresholds(const NightSettings& s) {
    on_->setValue(s.lightOn);
    off_->setValue(s.lightOff);
    lowV_->setValue(s.lowV);
}

NightSettings NightReportWnd::Thresholds() const {
    return {on_->value(), off_->value(), lowV_->value()};
}

// Static, and takes its inputs by value, so it reads no member of the window. On failure nights
// stays empty and only userText is kept.
NightReportWnd::Outcome NightReportWnd::Compute(const std::string& path, LocalDate from, LocalDate to,
                                                NightSettings s) {
    Outcome o;
    // A connection of its own, tried once more on a new one before a failure is shown.
    Result<std::vector<Night>> nights = ComputeNightReport(ReadOnlyConnections(path), from, to, s);
    o.ok = nights.ok();
    if (o.ok)
        o.nights = std::move(nights.value());
    else
        o.error = nights.error().userText;
    return o;
}

// Synchronous: a background report is waited for and its result thrown away. again_ is cleared so
// PollRun does not rerun it, and the table shows this call's result.
bool NightReportWnd::Run() {
    // A report still running in the background is overtaken by this one.
    if (pending_.valid()) {
        pending_.wait();
        pending_ = {};
        runPoll_->stop();
    }
    again_ = false;
    started_ = true;
    Outcome o = Compute(summaries_.Path(), FromQDate(from_->date()), FromQDate(to_->date()), Thresholds());
    const bool ok = o.ok;
    Show(std::move(o));
    return ok;
}

// While a report runs, a repeat request only sets again_. PollRun then launches one more report
// with the field values shown at that time.
void NightReportWnd::Start() {
    started_ = true;
    if (pending_.valid()) {
        again_ = true;
        return;
    }
    Launch();
}

// The dates and thresholds are read now and copied into the task by std::async, so edits made
// during the run do not affect it.
void NightReportWnd::Launch() {
    pending_ = std::async(std::launch::async, &NightReportWnd::Compute, summaries_.Path(),
                          FromQDate(from_->date()), FromQDate(to_->date()), Thresholds());
    status_->setText(tr("Reporting the nights from %1 to %2...")
                         .arg(from_->date().toString("yyyy-MM-dd"), to_->date().toString("yyyy-MM-dd")));
    runPoll_->start();
}

// wait_for(0) only checks the future without blocking the GUI. With again_ set, the finished
// outcome is discarded, and the timer keeps running for the new launch.
void NightReportWnd::PollRun() {
    if (!pending_.valid() || pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    Outcome o = pending_.get();
    if (std::exchange(again_, false)) {
        // The dates or thresholds changed while it ran: the answer is for the old ones.
        Launch();
        return;
    }
    runPoll_->stop();
    Show(std::move(o));
}

// Return or Enter starts a report only from the two date fields or the three threshold boxes;
// other keys and other widgets get the default handling.
void NightReportWnd::keyPressEvent(QKeyEvent* e) {
    QWidget* at = focusWidget();
    const bool field = at == from_ || at == to_ || at == on_ || at == off_ || at == lowV_;
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && field) {
        Start();
        return;
    }
    QWidget::keyPressEvent(e);
}

// The row is not the index into nights_ when the filter hides rows. Fill stores the index in the
// first cell's UserRole: with only flagged nights shown, row 0 may hold nights_[5].
void NightReportWnd::OpenInChart(int row) {
    const QTableWidgetItem* item = table_->item(row, 0);
    if (!item || !openChart_)
        return;
    const size_t index = item->data(Qt::UserRole).toULongLong();
    if (index >= nights_.size())
        return;
    const Night& n = nights_[index];
    if (HistoryChartWnd* chart = openChart_())
        chart->ShowRange(n.dusk - 3600, n.dawn + 3600);
}

// On failure nights_ becomes empty, so Fill clears the table, and its count status is then
// replaced by the error text.
void NightReportWnd::Show(Outcome o) {
    nights_ = std::move(o.nights);
    Fill();
    if (!o.ok)
        status_->setText(tr("The report failed: %1").arg(QString::fromStdString(o.error)));
}

// Index −1, when the combo has no current item, shows every night, as 0 does.
bool NightReportWnd::Shown(const Night& n) const {
    const int f = filter_->currentIndex();
    if (f <= 0)
        return true;
    if (f == 1)
        return n.flags != 0;
    return (n.flags & kAllFlags[f - 2]) != 0;
}

void NightReportWnd::SetFilter(int index) {
    filter_->setCurrentIndex(index);
}

// The table is rebuilt from scratch on each call. The status counts every stored night, including
// those the filter hides, so "30 nights, 4 flagged" holds whatever is shown.
void NightReportWnd::Fill() {
    table_->setRowCount(0);
    int flagged = 0;
    for (size_t i = 0; i < nights_.size(); ++i) {
        const Night& n = nights_[i];
        flagged += n.flags != 0;
        if (!Shown(n))
            continue;
        QStringList flags;
        for (unsigned f : kAllFlags)
            if (n.flags & f)
                flags << FlagTitle(f);
        const QStringList cells = {QString::fromStdString(FormatDate(n.date)),
                                   Hm(n.dusk),
                                   Hm(n.dawn),
                                   QString::number(n.nightHours, 'f', 2),
                                   QString::number(n.lampOnHours, 'f', 2),
                                   QString::number(n.loadWh, 'f', 1),
                                   QString::number(n.vbatDusk, 'f', 2),
                                   QString::number(n.vbatMin, 'f', 2),
                                   QString::number(n.vbatDawn, 'f', 2),
                                   QString::number(n.solarWh, 'f', 1),
                                   QString::number(n.windWh, 'f', 1),
                                   flags.join(", ")};
        const int row = table_->rowCount();
        table_->insertRow(row);
        const QColor color = FlagColor(n.flags);
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (color.isValid())
                item->setBackground(color);
            table_->setItem(row, c, item);
        }
        // The index into nights_ lets OpenInChart find the night after filtering.
        table_->item(row, 0)->setData(Qt::UserRole, qulonglong(i));
    }
    FitColumns();
    status_->setText(tr("%1 nights, %2 flagged").arg(nights_.size()).arg(flagged));
}

// The columns are sized to the current cells, so a call with no rows fits the headers alone.
void NightReportWnd::FitColumns() {
    table_->resizeColumnsToContents();
    // Sizing the last column to its contents ends its stretch over the rest of
    // the table's width: give it back.
    QHeaderView* header = table_->horizontalHeader();
    header->setStretchLastSection(false);
    header->setStretchLastSection(true);
}

// Writes only the nights the current filter shows. It returns false when the file cannot be opened
// or fewer bytes are written than the CSV holds.
bool NightReportWnd::ExportCsv(const QString& path) const {
    std::vector<Night> shown;
    for (const Night& n : nights_)
        if (Shown(n))
            shown.push_back(n);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const std::string csv = NightsCsv(shown);
    return file.write(csv.data(), qint64(csv.size())) == qint64(csv.size());
}

QString NightReportWnd::StatusText() const {
    return status_->text();
}

} // namespace ambrevo::report
