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
    clientVersion_ = 0;
    client_ = QImage();
    timers_->SetTimer(kTimerChartRepaint, kRepaintMs);
}

QImage CTrendChart::RenderClient() const {
    return Client();
}

const QImage& CTrendChart::Client() const {
    // The client changes only with the samples: the repaints in between (the
    // timer runs at twice the sampling rate) reuse it.
    const QSize size = contentsRect().size();
    const uint64_t version = window_.Version();
    if (client_.isNull() || client_.size() != size || clientVersion_ != version) {
        if (client_.size() != size)
            client_ = QImage(size, QImage::Format_RGB32);
        QPainter p(&client_);
        Render(p, size);
        clientVersion_ = version;
    }
    return client_;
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

    window_.Take(snapshot_);
    const SampleWindow::Snapshot& s = snapshot_;
    if (!s.samples.empty()) {
        // Stroking a 2-pixel pen is the dearest part of a picture, and it costs
        // by the corner: the flat runs (a quiet input, the zeros a new chart
        // starts with) are drawn as single lines.
        chart::CurveCorners(s.samples, s.minimum, s.maximum, client.left(), client.bottom() + 1, client.height(),
                            corners_);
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
    text(0, chart::TopLabel(firstLabel_, oldest, secondLabel_, s.maximum));
    text(client.height() - 10, chart::ValueLabel(s.minimum));
    text(client.height() / 2, chart::ValueLabel(chart::RangeMiddle(s.minimum, s.maximum)));
}

CTrendChart::Look CTrendChart::CurrentLook() const {
    return Look{size(),         contentsRect(),     frameStyle(), lineWidth(),        midLineWidth(),
                palette().cacheKey(), isActiveWindow(), isEnabled(), devicePixelRatioF()};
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
    const QImage& client = Client();
    if (pictureLook_ != look) {
        // The edge and corners go in once per look; afterwards only the part of
        // the client inside the rounded region is copied in, rectangle by
        // rectangle. Copying through the rounded clip instead would send every
        // row through the general span path (and Qt's worker threads).
        picture_ = edge_.copy();
        const QRect area = look.client;
        visibleClient_.clear();
        for (const QRect& r : (region_.isEmpty() ? QRegion(area) : region_ & QRegion(area)))
            visibleClient_.push_back(r);
        pictureVersion_ = clientVersion_ - 1;
        pictureLook_ = look;
    }
    if (pictureVersion_ != clientVersion_) {
        QPainter p(&picture_);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        const QPoint origin = look.client.topLeft();
        for (const QRect& r : visibleClient_)
            p.drawImage(r.topLeft(), client, r.translated(-origin));
        pictureVersion_ = clientVersion_;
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

} // namespace ambrevo
