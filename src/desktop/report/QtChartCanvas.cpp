/*
 * Draws stacked lanes of per-column min/max bands and mean lines from a ChartData, and turns mouse
 * and wheel gestures into requested time ranges. SetData and SetMessage store state and repaint.
 * paintEvent splits the height with LaneAt, places round times with MakeTimeAxis and value grids
 * with MakeValueAxis. The wheel, drag, release and double-click handlers all compute a new range
 * and go through RequestView, which only emits viewRequested. The view changes only when a new
 * SetData arrives. drag_, pressX_, dragX_, the press-time range and cursorX_ carry a gesture from
 * press to release.
 */
#include "desktop/report/QtChartCanvas.h"

#include "core/report/ChartAxis.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ambrevo::report {

namespace {

// The shortest range a zoom reaches: below a minute a column holds no sample.
constexpr qint64 kMinSpan = 60;

// Lanes take colours by index modulo the 10 entries, so lane 10 reuses lane 0's colour.
const QColor kLaneColors[] = {
    QColor(200, 40, 40), QColor(220, 140, 0), QColor(30, 110, 200), QColor(40, 150, 60), QColor(140, 60, 170),
    QColor(0, 140, 140), QColor(120, 90, 40), QColor(200, 60, 140), QColor(90, 90, 90),  QColor(60, 60, 200)};

// A reading with one decimal (whole r/min for the rotor), the same for the
// mean and the extremes beside it: "57.0 (47.5–70.0)", not "57.0 (47.5–70)".
QString Value(double v, Quantity q) {
    // A quantity whose QuantityScale is below 1 gets one decimal; otherwise values are whole
    // numbers.
    return QString::number(v, 'f', QuantityScale(q) < 1 ? 1 : 0);
}

} // namespace

// Mouse tracking updates the cursor readout with no button held. The opaque attribute holds
// because paintEvent fills the whole rect first.
QtChartCanvas::QtChartCanvas(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setMinimumSize(400, 300);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Clears any message, so the new data is drawn and not hidden behind it.
void QtChartCanvas::SetData(ChartData data, std::vector<LaneInfo> lanes) {
    data_ = std::move(data);
    lanes_ = std::move(lanes);
    message_.clear();
    update();
}

void QtChartCanvas::SetMessage(const QString& text) {
    message_ = text;
    update();
}

// Never below 1, so ColumnAt, TimeAt and the pan arithmetic never divide by zero on a tiny widget.
int QtChartCanvas::PlotWidth() const {
    return std::max(1, width() - kLeftMargin - kRightMargin);
}

// The plot height is split evenly, with 4 px left free under each lane. Example: at height 626,
// the 574 px between the margins give two lanes 287 px each, and the title strip takes the small
// font's height plus 2.
QtChartCanvas::LaneRects QtChartCanvas::LaneAt(int lane) const {
    const int lanesN = std::max<int>(1, int(data_.buckets.size()));
    const int plotTop = kTopMargin, plotBottom = height() - kBottomMargin;
    const double laneH = double(plotBottom - plotTop) / lanesN;
    const int titleH = QFontMetrics(SmallFont()).height() + 2;
    const int laneTop = plotTop + int(lane * laneH), laneBottom = plotTop + int((lane + 1) * laneH) - 4;
    return {QRect(kLeftMargin, laneTop, PlotWidth(), titleH),
            QRect(QPoint(kLeftMargin, laneTop + titleH), QPoint(kLeftMargin + PlotWidth(), laneBottom))};
}

// Integer division truncates toward zero, so x a few pixels left of the plot still gives column 0.
// The x >= kLeftMargin test rejects those positions.
int QtChartCanvas::ColumnAt(int x) const {
    if (data_.columns <= 0)
        return -1;
    const int c = (x - kLeftMargin) * data_.columns / PlotWidth();
    return c >= 0 && c < data_.columns && x >= kLeftMargin ? c : -1;
}

// Linear and unclamped: x outside the plot gives times outside [t0, t1]. A zoom can therefore
// reach past the drawn range.
double QtChartCanvas::TimeAt(int x) const {
    const double f = double(x - kLeftMargin) / PlotWidth();
    return data_.t0 + f * double(data_.t1 - data_.t0);
}

QString QtChartCanvas::ReadoutAt(int x) const {
    const int c = ColumnAt(x);
    if (c < 0)
        return {};
    // The start time of column c: with t0 = 0, t1 = 3600 and 1200 columns, column 10 starts at 30
    // s.
    const qint64 a = data_.t0 + qint64(double(c) * (data_.t1 - data_.t0) / data_.columns);
    QString text = QDateTime::fromSecsSinceEpoch(a).toString("yyyy-MM-dd HH:mm:ss");
    for (size_t q = 0; q < data_.buckets.size() && q < lanes_.size(); ++q) {
        const Bucket& b = data_.buckets[q][c];
        // Drops the last space-separated word of the title, so "Battery voltage (V)" reads
        // "Battery voltage".
        text += "   " + lanes_[q].title.section(' ', 0, -2) + ": ";
        const Quantity qt = data_.quantities[q];
        text += b.n ? Value(b.mean, qt) + " (" + Value(b.min, qt) + "–" + Value(b.max, qt) + ")"
                    : QStringLiteral("no data");
    }
    return text;
}

void QtChartCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const int plotW = PlotWidth();
    const int plotTop = kTopMargin, plotBottom = height() - kBottomMargin;
    const QFont small = SmallFont();
    QFont smallBold = small;
    smallBold.setBold(true);
    p.setFont(small);
    const QFontMetrics fm(small);
    const QColor gridColor(232, 232, 232), frameColor(200, 200, 200);

    // With a message set, only the message is drawn here; the lanes and their time grid below are
    // skipped.
    if (data_.buckets.empty() || !message_.isEmpty()) {
        p.setPen(Qt::darkGray);
        p.drawText(rect(), Qt::AlignCenter,
                   message_.isEmpty() ? QStringLiteral("No data in this range") : message_);
    }
    // Round times, as many as their labels leave room for.
    const qint64 span = data_.t1 - data_.t0;
    TimeAxis time;
    // Asks for as many ticks as labels of the width of "00:00:00" plus 28 px fit across the plot.
    if (span > 0 && message_.isEmpty())
        time = MakeTimeAxis(data_.t0, data_.t1, plotW / (fm.horizontalAdvance("00:00:00") + 28));
    auto xOf = [&](int64_t t) { return kLeftMargin + int(double(t - data_.t0) * plotW / double(span)); };
    // Midnight among hours is a day's boundary: a darker line and a bold date.
    auto isDate = [&](const TimeTick& tick) {
        // With steps shorter than a day, a label containing '-' is taken as a date and marks a day
        // boundary.
        return time.step.unit < TimeUnit::Day && tick.label.find('-') != std::string::npos;
    };

    for (size_t q = 0; q < data_.buckets.size() && message_.isEmpty(); ++q) {
        const std::vector<Bucket>& b = data_.buckets[q];
        const LaneRects lane = LaneAt(int(q));
        const int laneTop = lane.title.top(), top = lane.plot.top(), bottom = lane.plot.bottom();
        p.setPen(Qt::black);
        p.setFont(smallBold);
        p.drawText(lane.title, Qt::AlignLeft | Qt::AlignVCenter,
                   q < lanes_.size() ? lanes_[q].title : QString());
        p.setFont(small);
        for (const TimeTick& tick : time.ticks) {
            p.setPen(isDate(tick) ? frameColor : gridColor);
            p.drawLine(xOf(tick.t), top, xOf(tick.t), bottom);
        }
        // The sentinels stay crossed when no bucket in the lane has samples. Such a lane then gets
        // its title, time grid and frame but no axis or data.
        double lo = 1e300, hi = -1e300;
        for (const Bucket& x : b)
            if (x.n) {
                lo = std::min(lo, x.min);
                hi = std::max(hi, x.max);
            }
        if (lo <= hi && bottom > top) {
            // A few labelled grid lines at round values, the axis' ends among them.
            const ValueAxis axis =
                MakeValueAxis(lo, hi, std::max(2, (bottom - top) / (fm.height() + 10) + 1));
            lo = axis.lo;
            hi = axis.hi;
            // lo maps to the plot's bottom and hi to its top.
            auto y = [&](double v) { return bottom - (v - lo) / (hi - lo) * (bottom - top); };
            for (double v : axis.ticks) {
                const int yy = int(std::lround(y(v)));
                p.setPen(gridColor);
                p.drawLine(kLeftMargin, yy, kLeftMargin + plotW, yy);
                p.setPen(Qt::black);
                p.drawLine(kLeftMargin - 3, yy, kLeftMargin, yy);
                // The label centres on its grid line but is clamped to stay inside this lane's
                // title and plot.
                const int ty = std::clamp(yy - fm.height() / 2, laneTop, bottom - fm.height() + 2);
                p.drawText(QRect(0, ty, kLeftMargin - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                           QString::fromStdString(FormatTick(v, axis.decimals)));
            }

            const QColor color = kLaneColors[q % std::size(kLaneColors)];
            // The band is opaque, mixed with the white below it: blending a
            // translucent pen line by line costs ten times the whole picture.
            const QColor band((color.red() + 2 * 255) / 3, (color.green() + 2 * 255) / 3,
                              (color.blue() + 2 * 255) / 3);
            p.setPen(band);
            const double colW = double(plotW) / data_.columns;
            // One batch of one-pixel lines: thin lines take the rasteriser's fast
            // path, where a wide pen or one call per column costs a whole frame.
            std::vector<QLine> bands;
            bands.reserve(size_t(plotW) + 1);
            for (int c = 0; c < data_.columns; ++c) {
                if (!b[c].n)
                    continue;
                // x1 never falls below x0, so a column narrower than a pixel still draws one line.
                const int x0 = kLeftMargin + int(c * colW),
                          x1 = std::max(x0, kLeftMargin + int((c + 1) * colW) - 1);
                // floor at the top and ceil at the bottom make the band cover every pixel between
                // max and min.
                const int ya = int(std::floor(y(b[c].max))), yb = int(std::ceil(y(b[c].min)));
                for (int x = x0; x <= x1; ++x)
                    bands.emplace_back(x, ya, x, yb);
            }
            p.drawLines(bands.data(), int(bands.size()));
            p.setPen(QPen(color.darker(130), 1));
            std::vector<QPointF> mean;
            // A polyline of a single point draws nothing, so an isolated column with data shows
            // only its band.
            auto flush = [&] {
                if (mean.size() > 1)
                    p.drawPolyline(mean.data(), int(mean.size()));
                mean.clear();
            };
            // Empty columns break the mean line, so no line bridges a gap in the data.
            for (int c = 0; c < data_.columns; ++c) {
                if (!b[c].n) {
                    flush();
                    continue;
                }
                // Each mean sits at the horizontal centre of its column.
                mean.emplace_back(kLeftMargin + (c + 0.5) * colW, y(b[c].mean));
            }
            flush();
        }
        p.setPen(frameColor);
        p.drawRect(kLeftMargin, top, plotW, bottom - top);
    }

    // Time axis: a label under each round time, none over its neighbour.
    int lastRight = std::numeric_limits<int>::min();
    for (const TimeTick& tick : time.ticks) {
        const int x = xOf(tick.t);
        const QString label = QString::fromStdString(tick.label);
        p.setFont(isDate(tick) ? smallBold : small);
        const int w = QFontMetrics(p.font()).horizontalAdvance(label);
        // Labels near the widget's edges are pushed inside it.
        const int left = std::clamp(x - w / 2, 0, width() - w);
        p.setPen(Qt::black);
        p.drawLine(x, plotBottom - 4, x, plotBottom);
        // The tick mark is drawn even when its label is skipped.
        if (left < lastRight + 6)
            continue;
        p.drawText(left, plotBottom + 14, label);
        lastRight = left + w;
    }
    p.setFont(small);

    // Translucent rectangle between the press point and the current point while a zoom span is
    // being marked.
    if (drag_ == Drag::Zoom) {
        p.fillRect(
            QRect(QPoint(std::min(pressX_, dragX_), plotTop), QPoint(std::max(pressX_, dragX_), plotBottom)),
            QColor(60, 120, 220, 60));
    }
    // The dashed line and the readout appear only over a data column.
    if (cursorX_ >= 0 && ColumnAt(cursorX_) >= 0) {
        p.setPen(QPen(QColor(80, 80, 80), 1, Qt::DashLine));
        p.drawLine(cursorX_, plotTop, cursorX_, plotBottom);
        p.setPen(Qt::black);
        p.drawText(QRect(kLeftMargin, 4, plotW, 18), Qt::AlignLeft | Qt::AlignVCenter, ReadoutAt(cursorX_));
    }
}

void QtChartCanvas::RequestView(double t0, double t1) {
    // Spans under kMinSpan are widened around their middle: 100..120 becomes 80..140.
    if (t1 - t0 < kMinSpan) {
        const double mid = (t0 + t1) / 2;
        t0 = mid - kMinSpan / 2.0;
        t1 = mid + kMinSpan / 2.0;
    }
    emit viewRequested(qint64(std::llround(t0)), qint64(std::llround(t1)));
}

void QtChartCanvas::wheelEvent(QWheelEvent* e) {
    // 120 angle units make one wheel notch. Nothing happens for a horizontal-only scroll or an
    // empty range.
    const double steps = e->angleDelta().y() / 120.0;
    if (steps == 0 || data_.t1 <= data_.t0)
        return;
    const double at = TimeAt(int(e->position().x()));
    // Keeps the time under the pointer fixed: with range 0..1000 and the pointer at 250, one notch
    // up gives 50..850.
    const double factor = std::pow(0.8, steps); // up zooms in
    RequestView(at - (at - data_.t0) * factor, at + (data_.t1 - at) * factor);
    e->accept();
}

void QtChartCanvas::mousePressEvent(QMouseEvent* e) {
    // The press-time range is saved so that each pan move shifts from it, not from the last
    // requested range.
    pressX_ = dragX_ = int(e->position().x());
    pressT0_ = data_.t0;
    pressT1_ = data_.t1;
    // Left drags the view along; right (or Shift+left) marks a span to zoom into.
    if (e->button() == Qt::RightButton ||
        (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ShiftModifier)))
        drag_ = Drag::Zoom;
    else if (e->button() == Qt::LeftButton)
        drag_ = Drag::Pan;
}

void QtChartCanvas::mouseMoveEvent(QMouseEvent* e) {
    cursorX_ = int(e->position().x());
    dragX_ = cursorX_;
    if (drag_ == Drag::Pan && dragX_ != pressX_) {
        // Dragging right moves the view back in time: 100 px on a 1000 px plot over 3600 s shifts
        // it by 360 s.
        const double shift = double(dragX_ - pressX_) / PlotWidth() * double(pressT1_ - pressT0_);
        RequestView(pressT0_ - shift, pressT1_ - shift);
    }
    update();
}

void QtChartCanvas::mouseReleaseEvent(QMouseEvent* e) {
    dragX_ = int(e->position().x());
    // A zoom drag under 3 px counts as a click and asks for nothing.
    if (drag_ == Drag::Zoom && std::abs(dragX_ - pressX_) >= 3)
        RequestView(TimeAt(std::min(pressX_, dragX_)), TimeAt(std::max(pressX_, dragX_)));
    drag_ = Drag::None;
    update();
}

void QtChartCanvas::mouseDoubleClickEvent(QMouseEvent* e) {
    // Twice as wide around the click.
    const double at = TimeAt(int(e->position().x()));
    // The new range is centred on the click and twice as wide: a 3600 s view around time at
    // becomes at−3600..at+3600.
    const double half = double(data_.t1 - data_.t0);
    RequestView(at - half, at + half);
}

// Columns are asked for one per pixel, so a new width asks for the same range again.
void QtChartCanvas::resizeEvent(QResizeEvent*) {
    // One column a pixel: a new width wants the range asked for again.
    if (data_.columns > 0 && data_.columns != PlotWidth())
        emit viewRequested(data_.t0, data_.t1);
}

void QtChartCanvas::leaveEvent(QEvent*) {
    // Hides the cursor line and the readout once the mouse leaves the canvas.
    cursorX_ = -1;
    update();
}

} // namespace ambrevo::report
