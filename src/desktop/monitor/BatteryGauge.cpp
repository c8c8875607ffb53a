#include "desktop/monitor/BatteryGauge.h"

#include <QPainter>
#include <algorithm>

namespace ambrevo {

CBatteryGauge::CBatteryGauge(QWidget* parent) : QWidget(parent) {}

void CBatteryGauge::SetLevel(int percent) {
    level_ = std::clamp(percent, 0, 100);
    update();
}

CBatteryGauge::Geometry CBatteryGauge::Layout(int w, int h, int level) {
    // Integer divisions in the order written; QRect from corners (exclusive).
    auto corners = [](int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r - 1, b - 1)); };
    const int top = h - 3 - ((h - w / 7 - 4) * level) / 100;
    return Geometry{corners((3 * w) / 10, 0, (7 * w) / 10, w / 7), corners(0, w / 7 - 1, w, h),
                    corners(2, top, w - 2, h - 2)};
}

void CBatteryGauge::paintEvent(QPaintEvent*) {
    const Geometry g = Layout(width(), height(), level_);
    QPainter p(this);
    // Outlines are the default one-pixel black pen; aliased, a QRect outline
    // covers exactly the rectangle's pixels.
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(255, 255, 255));
    auto rect = [&p](const QRect& r) { p.drawRect(QRect(r.topLeft(), r.size() - QSize(1, 1))); };
    rect(g.terminal);
    rect(g.body);
    p.setBrush(QColor(0, 0, 205));
    rect(g.charge);
}

} // namespace ambrevo
