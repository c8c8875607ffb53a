#include "desktop/resources/Fonts.h"

#include <QFontMetrics>
#include <cstring>

namespace ambrevo::res {

QStringList FontFamilies(const char* face) {
    const QString name = QString::fromUtf8(face);
    QStringList list{name};
    auto is = [face](const char* n) { return std::strcmp(face, n) == 0; };
    // Names are compared byte for byte as UTF-8; a face not listed here gets only itself and the
    // final fallback.
    if (is("新宋体") || is("宋体") || is("System"))
        list << "NSimSun"
             << "SimSun"
             << "AR PL UMing CN"
             << "WenQuanYi Zen Hei Mono"
             << "WenQuanYi Zen Hei";
    else if (is("华文新魏"))
        list << "STXinwei"
             << "AR PL UKai CN"
             << "AR PL UKai TW"
             << "WenQuanYi Zen Hei";
    else if (is("Verdana"))
        list << "DejaVu Sans";
    else if (is("Times New Roman"))
        list << "Liberation Serif"
             << "DejaVu Serif";
    else if (is("Arial") || is("MS Sans Serif"))
        list << "Liberation Sans"
             << "DejaVu Sans";
    // Latin text in a CJK dialog font still needs a face that has it.
    list << "DejaVu Sans";
    return list;
}

static QFont BaseFont(const char* face, int weight, bool italic) {
    QFont f;
    f.setFamilies(FontFamilies(face));
    // A weight outside 1..1000 is clamped before the cast.
    f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    f.setItalic(italic);
    f.setStyleStrategy(QFont::PreferDefault);
    return f;
}

QFont CellHeightFont(const char* face, int cellHeight, int weight, bool italic) {
    QFont f = BaseFont(face, weight, italic);
    // The em size that gives this cell height depends on the face: step down
    // from the cell height until ascent + descent fits.
    for (int px = cellHeight; px > 1; --px) {
        f.setPixelSize(px);
        QFontMetrics fm(f);
        // A cell height of 16 tries 16, 15, and so on, and keeps the first pixel size whose ascent
        // plus descent is at most 16.
        if (fm.ascent() + fm.descent() <= cellHeight)
            return f;
    }
    // No size down to 2 pixels fitted; fall back to the cell height itself, at least 1.
    f.setPixelSize(std::max(1, cellHeight));
    return f;
}

QFont CharHeightFont(const char* face, int charHeight, int weight, bool italic) {
    QFont f = BaseFont(face, weight, italic);
    f.setPixelSize(std::max(1, charHeight));
    return f;
}

QFont DialogFont(const char* face, int pointSize) {
    QFont f = BaseFont(face, 400, false);
    // Points to pixels at 96 per inch, with 36/72 added so the result rounds to nearest: 9 points
    // give (864 + 36) / 72 = 12 pixels.
    f.setPixelSize(std::max(1, (pointSize * 96 + 36) / 72));
    return f;
}

} // namespace ambrevo::res
