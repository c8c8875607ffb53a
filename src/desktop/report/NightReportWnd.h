#pragma once
// "Night Report": one row per night for a range of dates, nights that need a
// look in colour, a filter by flag, and the table as CSV. The thresholds start
// from the settings last read from the controller and can be edited.
#include "core/report/NightReport.h"

#include <QWidget>
#include <functional>
#include <future>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace ambrevo::report {

class HistoryChartWnd;
class SummaryService;
class QtDateField;
class QtSummaryProgress;

class NightReportWnd : public QWidget {
public:
    // `settings` gives the thresholds of the settings last read (or the defaults).
    NightReportWnd(SummaryService& summaries, std::function<NightSettings()> settings,
                   std::function<int64_t()> now, QWidget* parent = nullptr);
    ~NightReportWnd() override;

    // Takes the thresholds of the settings last read again (each time the window is
    // opened); a table computed with other thresholds is computed again.
    void ReloadSettings();
    // Where a double click on a night shows it: the chart window to use (made and
    // raised by the caller). Without one the rows open nothing.
    void SetChartOpener(std::function<HistoryChartWnd*()> opener) { openChart_ = std::move(opener); }
    void SetDates(const LocalDate& from, const LocalDate& to);
    void SetThresholds(const NightSettings& s);
    NightSettings Thresholds() const;
    // Computes the report for the dates and thresholds shown, here and now.
    bool Run();
    // The same on a thread of its own ("Report", and once when the window
    // opens), so a year of nights does not hold up the dashboard; the table
    // fills when it is done. Asked again while it runs, it runs once more
    // after, with the dates and thresholds then shown.
    void Start();
    bool Running() const { return pending_.valid(); }
    // 0 shows every night, 1 the flagged ones, 2.. the nights with one flag.
    void SetFilter(int index);
    bool ExportCsv(const QString& path) const;
    // Shows the night of the table's row in the chart, from an hour before
    // dusk to an hour after dawn (what a double click on the row does).
    void OpenInChart(int row);

    const std::vector<Night>& Nights() const { return nights_; }
    QTableWidget* Table() const { return table_; }
    QString StatusText() const;

protected:
    // Return in a date or threshold field reports, as "Report" does.
    void keyPressEvent(QKeyEvent* e) override;

private:
    struct Outcome {
        bool ok = false;
        std::vector<Night> nights;
        std::string error;
    };
    // Runs on any thread: opens its own connection.
    static Outcome Compute(const std::string& path, LocalDate from, LocalDate to, NightSettings s);
    void Show(Outcome outcome);
    void Launch();
    void PollRun();
    void Fill();
    void FitColumns();
    bool Shown(const Night& n) const;

    SummaryService& summaries_;
    std::function<NightSettings()> settings_;
    std::vector<Night> nights_;
    std::future<Outcome> pending_;
    bool again_ = false;   // asked to report again while a report ran
    bool started_ = false; // a report has been asked for
    std::function<HistoryChartWnd*()> openChart_;

    QtDateField* from_ = nullptr;
    QtDateField* to_ = nullptr;
    QDoubleSpinBox* on_ = nullptr;
    QDoubleSpinBox* off_ = nullptr;
    QDoubleSpinBox* lowV_ = nullptr;
    QComboBox* filter_ = nullptr;
    QPushButton* run_ = nullptr;
    QTimer* runPoll_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
    QtSummaryProgress* progress_ = nullptr;
};

} // namespace ambrevo::report
