#pragma once
// Fonts asked for by the names the program's tables use, with the faces of a
// Linux desktop that stand in for them:
//   "新宋体", "宋体", "System"  -> AR PL UMing (a CJK Ming face), else WenQuanYi Zen Hei Mono
//   "华文新魏"                   -> AR PL UKai (calligraphic)
//   "Verdana"                    -> DejaVu Sans
//   "Times New Roman"            -> Liberation Serif
//   "Arial", "MS Sans Serif"     -> Liberation Sans
// The named face stays first in the list, so a machine that has it uses it.
#include <QFont>
#include <QStringList>

namespace ambrevo::res {

QStringList FontFamilies(const char* face);

// Weights use the classic 100..900 scale (400 normal, 700 bold).
// A font whose cell height (ascent + descent) is as close to cellHeight pixels as
// possible without exceeding it: the meaning of a positive requested height.
QFont CellHeightFont(const char* face, int cellHeight, int weight = 400, bool italic = false);
// A font whose character (em) height is charHeight pixels: a negative requested height.
QFont CharHeightFont(const char* face, int charHeight, int weight = 400, bool italic = false);
// A dialog font given in points, at the 96 pixels per inch the templates were laid out for.
QFont DialogFont(const char* face, int pointSize);

} // namespace ambrevo::res
