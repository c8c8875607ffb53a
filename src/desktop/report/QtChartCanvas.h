#pragma once
// The history chart's drawing surface: one lane per quantity, stacked over a
// shared time axis. Each pixel column shows the band from the minimum to the
// maximum of its samples and a line through their means. The canvas holds no
// data source: it asks for a new range (wheel zoom, dragged rectangle, pan)
// through viewRequested and draws whatever SetData hands it.
#include "core/report/ChartData.h"

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <vector>

namespace ambrevo::report {

struct LaneInfo {
    QString title; // e.g. "Battery voltage (V)"
};

class QtChartCanvas : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLeftMargin = 64, kRightMargin = 12, kTopMargin = 26, kBottomMargin = 26;

    explicit QtChartCanvas(QWidget* parent = nullptr);

    void SetData(ChartData data, std::vector<LaneInfo> lanes);
    const ChartData& Data() const { return data_; }
    // Width of the plot area in pixels: the number of columns to ask for.
    int PlotWidth() const;
    // The readout shown for the column under x (widget coordinates); empty outside the plot.
    QString ReadoutAt(int x) const;
    void SetMessage(const QString& text); // shown over an empty plot
    // Where lane `lane` of those shown draws: its title in a strip of its own
    // above the plot, which holds the data and the value grid.
    struct LaneRects {
        QRect title, plot;
    };
    LaneRects LaneAt(int lane) const;

signals:
    void viewRequested(qint64 t0, qint64 t1);

protected:
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    int ColumnAt(int x) const;
    double TimeAt(int x) const;
    void RequestView(double t0, double t1);
    QFont SmallFont() const { return QFont(font().family(), 8); }

    ChartData data_;
    std::vector<LaneInfo> lanes_;
    QString message_;
    int cursorX_ = -1;
    enum class Drag { None, Pan, Zoom } drag_ = Drag::None;
    int pressX_ = 0, dragX_ = 0;
    qint64 pressT0_ = 0, pressT1_ = 0;
};

} // namespace ambrevo::report
