#pragma once
// A battery-shaped level gauge: a terminal on top, the body, and a blue charge
// that grows upwards with the level (0..100 percent).
#include <QWidget>

namespace ambrevo {

class CBatteryGauge : public QWidget {
public:
    explicit CBatteryGauge(QWidget* parent = nullptr);

    // Clamps to 0..100 and repaints.
    void SetLevel(int percent);
    int Level() const { return level_; }

    // The three rectangles for a client of w x h pixels, as (left, top, right,
    // bottom) with right and bottom exclusive.
    struct Geometry {
        QRect terminal, body, charge;
    };
    static Geometry Layout(int w, int h, int level);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int level_ = 30;
};

} // namespace ambrevo
