#pragma once
// "History Chart": a window of its own over the stored samples, beside the
// running dashboard. Range presets or a custom span, wheel and rectangle zoom,
// panning, a cursor readout, selectable quantities and a PNG copy. It reads
// data.db on a read-only connection of its own; long ranges come from the
// minute and hour summaries, which it has built in the background the first
// time they are missing.
#include "core/report/ChartData.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
struct sqlite3;

namespace ambrevo::report {

class QtChartCanvas;
class QtDateField;
class QtSummaryProgress;
class SummaryService;

class HistoryChartWnd : public QWidget {
public:
    enum Preset { Last24Hours, Last7Days, Last30Days, Last365Days, Custom };

    HistoryChartWnd(SummaryService& summaries, std::function<int64_t()> now, QWidget* parent = nullptr);
    ~HistoryChartWnd() override;

    void ApplyPreset(Preset preset);
    // Shows [t0, t1) and makes it the range that "Reset" returns to.
    void ShowRange(int64_t t0, int64_t t1);
    void SetQuantities(const std::vector<Quantity>& quantities);
    bool SavePng(const QString& path);

    QtChartCanvas* Canvas() const { return canvas_; }
    int64_t ViewStart() const { return view0_; }
    int64_t ViewEnd() const { return view1_; }
    QString StatusText() const;

protected:
    // Return in a date field (which passes it on) shows the range typed, as "Show" does.
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Query(int64_t t0, int64_t t1);
    void Refresh() { Query(view0_, view1_); }
    void OnPresetChosen(int index);
    void OnApplyCustom();
    void OnSaveClicked();
    void OnBuildFinished(bool ok, const QString& error);
    std::vector<Quantity> Chosen() const;

    SummaryService& summaries_;
    std::function<int64_t()> now_;
    int64_t home0_ = 0, home1_ = 0, view0_ = 0, view1_ = 0;

    QComboBox* preset_ = nullptr;
    QtDateField* from_ = nullptr;
    QtDateField* to_ = nullptr;
    std::vector<std::pair<Quantity, QCheckBox*>> series_;
    QtChartCanvas* canvas_ = nullptr;
    QLabel* status_ = nullptr;
    QtSummaryProgress* progress_ = nullptr;
};

} // namespace ambrevo::report
