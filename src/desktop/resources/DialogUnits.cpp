/*
 * Measures the dialog font once for the base units, and rounds each conversion to the nearest
 * pixel.
 */
#include "desktop/resources/DialogUnits.h"

#include <QFontMetrics>

namespace ambrevo::res {

DialogUnits::DialogUnits(const QFont& dialogFont) {
    QFontMetrics fm(dialogFont);
    const int width52 =
        fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Half the average letter width: a 416-pixel run gives (16 + 1) / 2 = 8.
    baseX_ = (width52 / 26 + 1) / 2;
    baseY_ = fm.height();
    if (baseX_ < 1)
        baseX_ = 1;
    if (baseY_ < 1)
        baseY_ = 1;
}

int DialogUnits::MulDiv(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    const long long r = p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c);
    return static_cast<int>(r);
}

} // namespace ambrevo::res
