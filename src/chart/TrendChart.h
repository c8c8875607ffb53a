#pragma once
// A strip chart control: one quantity over time on a black background with a
// grey grid, the curve in red and three value labels. It repaints itself every
// 500 ms from timer 100, draws off-screen and copies the picture in one step,
// and never erases its background (so it does not flicker).
#include "chart/SampleWindow.h"

#include <QFont>
#include <QFrame>
#include <QImage>
#include <QPen>
#include <QRegion>

namespace ambrevo {

class QtTimerService;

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
    void Render(QPainter& p, QSize size) const;
    const QImage& Background(QSize size) const;

    SampleWindow window_;
    mutable QImage background_;
    QRegion region_;
    QtTimerService* timers_ = nullptr;
    QPen gridPen_;
    QFont labelFont_;
    QString firstLabel_ = QStringLiteral("A");
    QString secondLabel_ = QStringLiteral("T");
    int width_ = 0;
    int height_ = 0;
};

} // namespace ambrevo
