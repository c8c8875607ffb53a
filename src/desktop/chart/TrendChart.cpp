#include "desktop/chart/TrendChart.h"

#include "desktop/common/QtTimerService.h"
#include "core/common/WindowMessages.h"
#include "desktop/resources/Fonts.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

namespace ambrevo::chart {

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
    curvePen_ = QPen(kCurve, 2, Qt::SolidLine);
    labelAscent_ = QFontMetrics(labelFont_).ascent();
    timers_ = new QtTimerService(this, [this](int) { update(); });
}

void CTrendChart::Setup() {
    const QRect client = contentsRect();
    width_ = client.width();
    height_ = client.height();
    // Looked up once: the labels are drawn in it on every new sample.
    labelFont_ = res::CharHeightFont("Times New Roman", 11, 100);
    labelAscent_ = QFontMetrics(labelFont_).ascent();
    window_.Setup(width_, 1);
    // The window's region is the client's size at the window's origin, corners
    // rounded: outside it the form shows. Painting the form's colour there
    // ourselves keeps the chart opaque, so a repaint never has to redraw what
    // lies under it (a widget mask would).
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width_, height_), kCornerEllipse / 2.0, kCornerEllipse / 2.0);
    region_ = QRegion(path.toFillPolygon().toPolygon());
    edgeLook_.reset();
    pictureLook_.reset();
    pictureVersion_.reset();
    timers_->SetTimer(kTimerChartRepaint, kRepaintMs);
}

QImage CTrendChart::RenderClient() const {
    QImage client(contentsRect().size(), QImage::Format_RGB32);
    QPainter p(&client);
    Render(p, client.size());
    return client;
}

const QImage& CTrendChart::Background(QSize size) const {
    // Background and grid never change for a size: they are drawn once and
    // copied in on every new sample (a copy costs far less than drawing them).
    if (background_.size() != size) {
        const QRect client(QPoint(0, 0), size);
        background_ = QImage(size, QImage::Format_RGB32);
        QPainter g(&background_);
        g.fillRect(client, kBackground);
        g.setPen(gridPen_);
        for (int x : GridColumns(client.width()))
            g.drawLine(x, 0, x, client.height());
        for (int y : GridRows(client.height()))
            g.drawLine(0, y, client.width(), y);
    }
    return background_;
}

void CTrendChart::Render(QPainter& p, QSize size) const {
    const QRect client(QPoint(0, 0), size);
    p.drawImage(0, 0, Background(size));

    window_.Take(snapshot_);
    const SampleWindow::Snapshot& s = snapshot_;
    if (!s.samples.empty()) {
        // Stroking a 2-pixel pen is the dearest part of a picture, and it costs
        // by the corner: the flat runs (a quiet input, the zeros a new chart
        // starts with) are drawn as single lines.
        CurveCorners(s.samples, s.minimum, s.maximum, client.left(), client.bottom() + 1,
                            client.height(), corners_);
        curve_.resize(static_cast<int>(corners_.size()));
        for (int i = 0; i < curve_.size(); ++i)
            curve_.setPoint(i, corners_[static_cast<size_t>(i)].x, corners_[static_cast<size_t>(i)].y);
        p.setPen(curvePen_);
        p.drawPolyline(curve_);
    }

    p.setFont(labelFont_);
    p.setPen(kLabel);
    const float oldest = s.samples.empty() ? 0.0f : s.samples.front();
    auto text = [&](int top, const std::string& t) {
        p.drawText(0, top + labelAscent_, QString::fromStdString(t));
    };
    text(0, TopLabel(firstLabel_, oldest, secondLabel_, s.maximum));
    text(client.height() - 10, ValueLabel(s.minimum));
    text(client.height() / 2, ValueLabel(RangeMiddle(s.minimum, s.maximum)));
}

CTrendChart::Look CTrendChart::CurrentLook() const {
    return Look{size(),           contentsRect(), frameStyle(),
                lineWidth(),      midLineWidth(), palette().cacheKey(),
                isActiveWindow(), isEnabled(),    devicePixelRatioF()};
}

const QImage& CTrendChart::Picture() {
    const Look look = CurrentLook();
    const QRect whole = rect();
    if (edgeLook_ != look) {
        // The form's colour outside the rounded region, then the edge inside
        // it: drawn once per look, as drawing the edge through the rounded
        // clip costs more than everything else on a paint.
        edge_ = QImage(look.size * look.pixelRatio, QImage::Format_RGB32);
        edge_.setDevicePixelRatio(look.pixelRatio);
        QPainter p(&edge_);
        p.fillRect(whole, palette().color(QPalette::Window));
        p.setClipRegion(region_.isEmpty() ? QRegion(whole) : region_);
        drawFrame(&p);
        edgeLook_ = look;
    }
    const uint64_t version = window_.Version();
    if (pictureLook_ != look) {
        // The edge and corners go in once per look. Inside the client area the
        // parts outside the rounded region keep the edge's pixels: they are
        // copied back after each render, a few short rows, rather than drawing
        // through the rounded clip (which sends every row through the general,
        // slower span path).
        picture_ = edge_.copy();
        const QRect area = look.client;
        hiddenClient_.clear();
        if (!region_.isEmpty())
            for (const QRect& r : QRegion(area) - region_)
                hiddenClient_.push_back(r);
        pictureLook_ = look;
        pictureVersion_.reset();
    }
    if (pictureVersion_ != version) {
        // The samples changed: the client is drawn straight into the picture.
        const QRect area = look.client;
        QPainter p(&picture_);
        p.translate(area.topLeft());
        p.setClipRect(QRect(QPoint(0, 0), area.size()));
        Render(p, area.size());
        p.resetTransform();
        p.setClipping(false);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        const qreal ratio = edge_.devicePixelRatio();
        for (const QRect& r : hiddenClient_)
            p.drawImage(QRectF(r), edge_,
                        QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio));
        pictureVersion_ = version;
    }
    return picture_;
}

void CTrendChart::paintEvent(QPaintEvent*) {
    // Qt's backing store is the off-screen surface: the finished picture is
    // copied into it and reaches the screen in one step.
    const QImage& picture = Picture();
    QPainter p(this);
    p.drawImage(0, 0, picture);
}

} // namespace ambrevo::chart
