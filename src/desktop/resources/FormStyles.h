#pragma once
// The label look of the dashboard form: for each label id 1001..1048 its font
// (face, cell height in pixels, weight) and its text and background colours.
#include <QColor>

namespace ambrevo::res {

struct LabelStyle {
    const char* face;
    int cellHeight; // positive: the font's cell height in pixels
    int weight;     // 100..900
    bool italic;
    QColor text;
    QColor background;
};

// The form's own background, and that of every control without a style.
inline QColor FormBackground() {
    return QColor(236, 236, 236);
}

// The style of a label of the dashboard form, or nullptr for an id outside 1001..1048.
const LabelStyle* DashboardLabelStyle(int controlId);

} // namespace ambrevo::res
