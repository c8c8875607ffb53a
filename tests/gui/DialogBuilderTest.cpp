/*
 * Tests that dialog units turn into pixels and that DialogBuilder lays out Qt widgets from a
 * control table. Build takes a template and a host widget, sizes the host to the form, and makes
 * one widget per control. It keeps them in table order in inOrder and lets callers find them by id
 * through Control and As. An optional factory can supply the widget for a control and returns
 * nullptr for the ones it leaves alone. The tests compare each widget's geometry, visibility,
 * text, frame and alignment with its table entry.
 */
#include "desktop/resources/DialogBuilder.h"
#include "GuiTestSupport.h"
#include "desktop/resources/Fonts.h"
#include "desktop/resources/Templates.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace ambrevo;
using namespace ambrevo::res;

TEST(DialogUnits, ConvertLikeTheClassicDialogManager) {
    // 6 x 12 base units (a 9-point CJK dialog font): 1.5 pixels per unit both ways,
    // rounded half away from zero.
    DialogUnits u(6, 12);
    // With 1.5 pixels per unit, 646 gives 969 and 380 gives 570, the same size the form test
    // expects for its host.
    EXPECT_EQ(u.X(646), 969);
    EXPECT_EQ(u.Y(380), 570);
    EXPECT_EQ(u.X(7), 11); // 10.5 rounds up
    // Each value converts on its own: y 283 gives 424.5 and rounds to 425, width 61 to 92, and
    // height 19 to 29.
    EXPECT_EQ(u.Rect(100, 283, 61, 19), QRect(150, 425, 92, 29));
    // Built from a font: horizontal base = average of the 52 letters, vertical = height.
    QFont f = DialogFont("新宋体", 9);
    DialogUnits fromFont(f);
    QFontMetrics fm(f);
    EXPECT_EQ(fromFont.BaseY(), fm.height());
    // Only a lower bound, because the average letter width depends on the font the system actually
    // supplies.
    EXPECT_GT(fromFont.BaseX(), 2);
}

TEST(DialogBuilder, FormControlsSitWhereTheTablePutsThem) {
    QWidget host;
    BuiltDialog ui = DialogBuilder::Build(kDashboardForm2101, &host);
    EXPECT_EQ(host.size(), QSize(ui.units.X(646), ui.units.Y(380)));
    // The loop below pairs widget i with control i, so inOrder must match the table both in length
    // and in order.
    ASSERT_EQ(ui.inOrder.size(), kDashboardForm2101.controls.size());
    for (size_t i = 0; i < ui.inOrder.size(); ++i) {
        const ControlTemplate& c = kDashboardForm2101.controls[i];
        QWidget* w = ui.inOrder[i];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(w->geometry(), ui.units.Rect(c.x, c.y, c.width, c.height));
        // isVisibleTo is measured against the host, so it works although the host is never shown.
        EXPECT_EQ(w->isVisibleTo(&host), !(c.style & kHidden));
        if (auto* l = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(l->text(), QString::fromUtf8(c.text));
            const bool sunken = l->frameShadow() == QFrame::Sunken && l->frameShape() == QFrame::Panel;
            EXPECT_EQ(sunken, (c.style & kSunken) != 0);
            // Only labels without kLeft are checked for centring; left-aligned labels are not
            // tested.
            if (!(c.style & kLeft)) {
                EXPECT_EQ(l->alignment(), Qt::AlignCenter);
            }
        }
    }
    EXPECT_EQ(ui.Control(1136)->isVisibleTo(&host), false);
    EXPECT_EQ(qobject_cast<QGroupBox*>(ui.inOrder[1])->title(), "Solar");
    // Each widget's object name is built from its control id.
    EXPECT_EQ(ui.Control(1005)->objectName(), "ctl1005");
}

TEST(DialogBuilder, FactoryTakesOverCustomControls) {
    QWidget host;
    QWidget* mine = nullptr;
    // The factory receives every control together with the host and returns a widget only for the
    // solar chart.
    BuiltDialog ui = DialogBuilder::Build(kDashboardForm2101, &host,
                                          [&](const ControlTemplate& c, QWidget* h) -> QWidget* {
                                              if (c.id != kIdSolarPowerChart)
                                                  return nullptr;
                                              mine = new QFrame(h);
                                              return mine;
                                          });
    EXPECT_EQ(ui.Control(kIdSolarPowerChart), mine);
    auto* frame = qobject_cast<QFrame*>(mine);
    EXPECT_EQ(frame->frameShadow(), QFrame::Raised);
    // The lambda makes a plain QFrame, so the raised frame and the table's rectangle come from the
    // builder.
    EXPECT_EQ(mine->geometry(), ui.units.Rect(7, 45, 296, 100));
}

TEST(DialogBuilder, PortDialogListsAndButtons) {
    QWidget host;
    BuiltDialog ui = DialogBuilder::Build(kPortDialog2134, &host);
    EXPECT_EQ(host.windowTitle(), "SerialPort Setting");
    auto* baud = ui.As<QComboBox>(kIdBaudList);
    ASSERT_TRUE(baud);
    ASSERT_EQ(baud->count(), 3);
    EXPECT_EQ(baud->itemText(0), "9600");
    EXPECT_EQ(baud->itemText(2), "57600");
    auto* ports = ui.As<QComboBox>(kIdPortList);
    // The port list sorts what it is given: case-insensitively, as text.
    for (const char* p : {"COM3", "COM10", "com2", "COM1"})
        AddListItem(ports, p);
    QStringList got;
    for (int i = 0; i < ports->count(); ++i)
        got << ports->itemText(i);
    // Compared case-insensitively, "COM10" sorts before "com2" because '1' comes before '2' once
    // the shared "com" is passed.
    EXPECT_EQ(got, (QStringList{"COM1", "COM10", "com2", "COM3"}));
    EXPECT_TRUE(ui.As<QPushButton>(kIdOk)->isDefault());
    EXPECT_EQ(ui.As<QPushButton>(kIdCancel)->text(), "CANCEL");
}
