#pragma once
// A circular lamp 15 pixels across at the control's top-left corner, whatever
// the control's size; black while switched off.
#include <QColor>
#include <QWidget>

namespace ambrevo {

class CLedIndicator : public QWidget {
public:
    explicit CLedIndicator(QWidget* parent = nullptr);

    // Repaints only when the state changes.
    void SetOn(int on);
    // Repaints every time, also with the colour already shown.
    void SetColor(QColor color);

    int IsOn() const { return on_; }
    QColor Color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int on_ = 1;
    QColor color_{0, 205, 0};
};

} // namespace ambrevo
