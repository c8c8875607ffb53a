#pragma once
// A strip chart control: one quantity over time on a black background with a
// grey grid, the curve in red and three value labels. It repaints itself every
// 500 ms from timer 100, draws off-screen and copies the picture in one step,
// and never erases its background (so it does not flicker). The picture is
// redrawn only when the samples or the control's look have changed since the
// last paint; the other repaints copy it as it is.
#include "core/chart/SampleWindow.h"

#include <QFont>
#include <QFrame>
#include <QImage>
#include <QPen>
#include <QPolygon>
#include <QRegion>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ambrevo {
class QtTimerService;
} // namespace ambrevo

namespace ambrevo::chart {

class CTrendChart : public QFrame {
public:
    explicit CTrendChart(QWidget* parent = nullptr);

    // Set-up once the control has its place on the form: sizes the sample
    // window to the client width, gives the window its rounded region and
    // starts the repaint timer.
    void Setup();
    void AddPoint(float value) { window_.AddPoint(value); }

    const SampleWindow& Samples() const { return window_; }
    // The client area (inside the edge) in widget coordinates.
    QRect ClientRect() const { return contentsRect(); }
    // The part of the control that shows: the client's size at the control's
    // origin, with rounded corners (empty before Setup).
    const QRegion& Region() const { return region_; }
    // Renders the client area as the next paint would show it.
    QImage RenderClient() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // What the edge and the corners are drawn from: when any of it changes,
    // they are drawn again.
    struct Look {
        QSize size;
        QRect client;
        int frameStyle = 0;
        int lineWidth = 0;
        int midLineWidth = 0;
        qint64 palette = 0;
        bool active = false;
        bool enabled = false;
        qreal pixelRatio = 1;
        bool operator==(const Look&) const = default;
    };
    Look CurrentLook() const;

    const QImage& Picture();
    void Render(QPainter& p, QSize size) const;
    const QImage& Background(QSize size) const;

    SampleWindow window_;
    mutable SampleWindow::Snapshot snapshot_;
    mutable std::vector<CurvePoint> corners_;
    mutable QPolygon curve_;
    // Background and grid for a client of its size.
    mutable QImage background_;
    // Corners in the form's colour and the edge, for the look edgeLook_.
    QImage edge_;
    std::optional<Look> edgeLook_;
    // The whole control as the next paint shows it, for pictureLook_ and the
    // samples' version pictureVersion_.
    QImage picture_;
    std::optional<Look> pictureLook_;
    std::optional<uint64_t> pictureVersion_;
    // Parts of the client area outside the rounded region, for pictureLook_.
    std::vector<QRect> hiddenClient_;
    QRegion region_;
    QtTimerService* timers_ = nullptr;
    QPen gridPen_;
    QPen curvePen_;
    QFont labelFont_;
    int labelAscent_ = 0;
    std::string firstLabel_ = "A";
    std::string secondLabel_ = "T";
    int width_ = 0;
    int height_ = 0;
};

} // namespace ambrevo::chart
