#include "chart/TrendChart.h"

#include "common/QtTimerService.h"
#include "common/WindowMessages.h"
#include "resources/Fonts.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

namespace ambrevo {

namespace {
const QColor kBackground(0, 0, 0);
const QColor kGrid(85, 85, 85);
const QColor kCurve(223, 0, 41);
const QColor kLabel(0, 255, 255);
constexpr int kRepaintMs = 500;
constexpr int kCornerEllipse = 10;
} // namespace

CTrendChart::CTrendChart(QWidget* parent) : QFrame(parent) {
    // The whole picture is painted every time: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    gridPen_ = QPen(kGrid, 1, Qt::SolidLine);
    timers_ = new QtTimerService(this, [this](int) { update(); });
}

void CTrendChart::Setup() {
    const QRect client = contentsRect();
    width_ = client.width();
    height_ = client.height();
    labelFont_ = res::CharHeightFont("Times New Roman", 11, 100);
    window_.Setup(width_, 1);
    // The window's region is the client's size at the window's origin, corners
    // rounded: outside it the form shows. Painting the form's colour there
    // ourselves keeps the chart opaque, so a repaint never has to redraw what
    // lies under it (a widget mask would).
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width_, height_), kCornerEllipse / 2.0, kCornerEllipse / 2.0);
    region_ = QRegion(path.toFillPolygon().toPolygon());
    timers_->SetTimer(kTimerChartRepaint, kRepaintMs);
}

QImage CTrendChart::RenderClient() const {
    QImage img(contentsRect().size(), QImage::Format_RGB32);
    QPainter p(&img);
    Render(p, img.size());
    return img;
}

const QImage& CTrendChart::Background(QSize size) const {
    // Background and grid never change for a size: they are drawn once and
    // copied on every paint.
    if (background_.size() != size) {
        const QRect client(QPoint(0, 0), size);
        background_ = QImage(size, QImage::Format_RGB32);
        QPainter g(&background_);
        g.fillRect(client, kBackground);
        g.setPen(gridPen_);
        for (int x : chart::GridColumns(client.width()))
            g.drawLine(x, 0, x, client.height());
        for (int y : chart::GridRows(client.height()))
            g.drawLine(0, y, client.width(), y);
    }
    return background_;
}

void CTrendChart::Render(QPainter& p, QSize size) const {
    const QRect client(QPoint(0, 0), size);
    p.drawImage(0, 0, Background(size));

    const SampleWindow::Snapshot s = window_.Take();
    if (!s.samples.empty()) {
        QPolygon line(static_cast<int>(s.samples.size()));
        for (int i = 0; i < line.size(); ++i)
            line.setPoint(i, client.left() + i,
                          chart::CurveY(s.samples[static_cast<size_t>(i)], s.minimum, s.maximum,
                                        client.bottom() + 1, client.height()));
        p.setPen(QPen(kCurve, 2, Qt::SolidLine));
        p.drawPolyline(line);
    }

    p.setFont(labelFont_);
    p.setPen(kLabel);
    const int ascent = QFontMetrics(labelFont_).ascent();
    const float oldest = s.samples.empty() ? 0.0f : s.samples.front();
    auto text = [&](int top, const std::string& t) {
        p.drawText(0, top + ascent, QString::fromStdString(t));
    };
    text(0, chart::TopLabel(firstLabel_.toStdString(), oldest, secondLabel_.toStdString(), s.maximum));
    text(client.height() - 10, chart::ValueLabel(s.minimum));
    text(client.height() / 2, chart::ValueLabel(chart::RangeMiddle(s.minimum, s.maximum)));
}

void CTrendChart::paintEvent(QPaintEvent*) {
    // Qt's backing store is the off-screen surface: the whole picture is
    // composed there and reaches the screen in one step, so the chart draws
    // straight into it.
    QPainter p(this);
    if (!region_.isEmpty()) {
        p.setClipRegion(QRegion(rect()) - region_);
        p.fillRect(rect(), palette().color(QPalette::Window));
    }
    const QRect client = contentsRect();
    p.setClipRegion(region_.isEmpty() ? QRegion(client) : region_ & QRegion(client));
    p.translate(client.topLeft());
    Render(p, client.size());
    p.resetTransform();
    p.setClipRegion(region_.isEmpty() ? QRegion(rect()) : region_);
    drawFrame(&p);
}

} // namespace ambrevo
