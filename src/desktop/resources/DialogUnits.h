#pragma once
// Dialog units to pixels, as the classic dialog manager converts them: the
// horizontal base unit is the average width of the 52 Latin letters in the
// dialog font, the vertical one the font's height; a horizontal dialog unit is a
// quarter of the first, a vertical one an eighth of the second.
#include <QFont>
#include <QRect>

namespace ambrevo::res {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& dialogFont);
    DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}

    int X(int dlu) const { return MulDiv(dlu, baseX_, 4); }
    int Y(int dlu) const { return MulDiv(dlu, baseY_, 8); }
    QRect Rect(int x, int y, int width, int height) const { return QRect(X(x), Y(y), X(width), Y(height)); }
    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }

private:
    // a * b / c rounded to the nearest integer, halves away from zero.
    static int MulDiv(int a, int b, int c);
    int baseX_ = 8;
    int baseY_ = 16;
};

} // namespace ambrevo::res
