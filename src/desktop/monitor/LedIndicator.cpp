#include "desktop/monitor/LedIndicator.h"

#include <QPainter>

namespace ambrevo {

namespace {
constexpr int kDiameter = 15;
} // namespace

CLedIndicator::CLedIndicator(QWidget* parent) : QWidget(parent) {}

void CLedIndicator::SetOn(int on) {
    if (on == on_)
        return;
    on_ = on;
    update();
}

void CLedIndicator::SetColor(QColor color) {
    color_ = color;
    update();
}

void CLedIndicator::paintEvent(QPaintEvent*) {
    const QColor c = on_ ? color_ : QColor(0, 0, 0);
    QPainter p(this);
    p.setPen(QPen(c, 1));
    p.setBrush(c);
    // Aliased, a rectangle of 14 x 14 with a one-pixel outline covers pixels 0..14:
    // the circle from (0,0) to (15,15) with its right and bottom edges exclusive.
    p.drawEllipse(QRect(0, 0, kDiameter - 1, kDiameter - 1));
}

} // namespace ambrevo
