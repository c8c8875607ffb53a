/*
 * Gives each dashboard label from the heading through id 1048 a font and colour style by table
 * lookup. Five shared LabelStyle constants are pointed to from an array indexed by id minus the
 * first styled id. Ids outside that range get nullptr, so callers style only the labels the table
 * covers.
 */
#include "desktop/resources/FormStyles.h"

#include "desktop/resources/DashboardIds.h"

namespace ambrevo::res {

namespace {

// The red has the same values as the centre circle of the application icon.
const QColor kRed(223, 0, 41);
const QColor kBlack(0, 0, 0);
const QColor kGrey(236, 236, 236);

// The five kinds of entry.
const LabelStyle kS1{"华文新魏", 26, 400, false, kRed, kGrey};  // heading
const LabelStyle kS2{"Verdana", 20, 400, false, kBlack, kGrey}; // chart titles
const LabelStyle kS3{"Verdana", 20, 700, false, kRed, kBlack};  // value boxes and row names
const LabelStyle kS4{"Verdana", 20, 700, false, kRed, kGrey};   // units
const LabelStyle kS5{"Verdana", 20, 700, false, kBlack, kGrey}; // state text, output captions

// One entry per id from 1001 to 1048.
const LabelStyle* const kTable[kIdLastStyledLabel - kIdFirstStyledLabel + 1] = {
    &kS1,                               // 1001
    &kS2, &kS2, &kS2,                   // 1002-1004
    &kS3, &kS3, &kS3, &kS3, &kS3, &kS3, // 1005-1010
    &kS4, &kS4, &kS4,                   // 1011-1013
    &kS3, &kS3, &kS3,                   // 1014-1016
    &kS4, &kS4, &kS4,                   // 1017-1019
    &kS3, &kS3, &kS3,                   // 1020-1022
    &kS4, &kS4, &kS4,                   // 1023-1025
    &kS3, &kS3, &kS3,                   // 1026-1028
    &kS4, &kS4, &kS4,                   // 1029-1031
    &kS5,                               // 1032
    &kS3, &kS3,                         // 1033-1034
    &kS4,                               // 1035
    &kS3, &kS3,                         // 1036-1037
    &kS4,                               // 1038
    &kS3,                               // 1039
    &kS4,                               // 1040
    &kS3,                               // 1041
    &kS4,                               // 1042
    &kS3,                               // 1043
    &kS4,                               // 1044
    &kS2,                               // 1045
    &kS5, &kS5, &kS5,                   // 1046-1048
};

} // namespace

// Ids outside 1001..1048 give nullptr; inside, the index is the id minus 1001, e.g. 1014 gives
// index 13, the value-box style.
const LabelStyle* DashboardLabelStyle(int controlId) {
    if (controlId < kIdFirstStyledLabel || controlId > kIdLastStyledLabel)
        return nullptr;
    return kTable[controlId - kIdFirstStyledLabel];
}

} // namespace ambrevo::res
