#pragma once
// "Night Report": one row per night for a range of dates, nights that need a
// look in colour, a filter by flag, and the table as CSV. The thresholds start
// from the settings last read from the controller and can be edited.
#include "report/NightReport.h"

#include <QWidget>
#include <functional>

class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QTableWidget;
struct sqlite3;

namespace ambrevo::report {

class SummaryService;
class QtSummaryProgress;

class NightReportWnd : public QWidget {
public:
    // `settings` gives the thresholds of the settings last read (or the defaults).
    NightReportWnd(SummaryService& summaries, std::function<NightSettings()> settings,
                   std::function<int64_t()> now, QWidget* parent = nullptr);
    ~NightReportWnd() override;

    // Takes the thresholds of the settings last read again (each time the window is opened).
    void ReloadSettings();
    void SetDates(const LocalDate& from, const LocalDate& to);
    void SetThresholds(const NightSettings& s);
    NightSettings Thresholds() const;
    // Computes the report for the dates and thresholds shown.
    bool Run();
    // 0 shows every night, 1 the flagged ones, 2.. the nights with one flag.
    void SetFilter(int index);
    bool ExportCsv(const QString& path) const;

    const std::vector<Night>& Nights() const { return nights_; }
    QTableWidget* Table() const { return table_; }
    QString StatusText() const;

private:
    void Fill();
    bool Shown(const Night& n) const;

    SummaryService& summaries_;
    std::function<NightSettings()> settings_;
    sqlite3* db_ = nullptr;
    std::string openError_;
    std::vector<Night> nights_;

    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QDoubleSpinBox* on_ = nullptr;
    QDoubleSpinBox* off_ = nullptr;
    QDoubleSpinBox* lowV_ = nullptr;
    QComboBox* filter_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
    QtSummaryProgress* progress_ = nullptr;
};

} // namespace ambrevo::report
