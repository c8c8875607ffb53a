// The parameters dialog through the whole program against ambrevo-sim: the
// dashboard's menu command, the real link and serial driver on a pty, and the
// simulated controller's settings blocks.
#include "DashboardFixture.h"
#include "desktop/common/QtWindowMessage.h"
#include "core/common/WindowMessages.h"
#include "desktop/link/DeviceLink.h"
#include "core/link/FrameCodec.h"
#include "desktop/monitor/BatteryGauge.h"
#include "desktop/params/ParamDlg.h"
#include "core/params/ParamEditor.h"
#include "desktop/resources/AppResources.h"
#include "support/LiveBlock.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace ambrevo;
using namespace ambrevo::test;
using namespace std::chrono_literals;

namespace {

// Counts the settings-block read requests the dialog hands to the view and
// the settings blocks the link delivers to it. A read answered late is asked
// again with every live block, and each late answer starts the next request
// again, so a read is over only when every request has had its answer.
class ReadCounter : public QObject {
public:
    int requests = 0, answers = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (IsWindowMessage(e, WM_LINK_SEND)) {
            auto* m = static_cast<QtWindowMessage*>(e);
            auto* f = reinterpret_cast<const uint8_t*>(m->lParam);
            if (m->wParam >= 3 && f[1] == kTypeRead && f[2] >= 11 && f[2] <= 14)
                ++requests;
        } else if (IsWindowMessage(e, WM_LINK_BLOCK)) {
            const auto type = static_cast<QtWindowMessage*>(e)->wParam;
            if (type >= 11 && type <= 14)
                ++answers;
        }
        return false;
    }
};

class ParamDlgSim : public DashboardFixture {
protected:
    CParamDlg* Dlg() const { return view->ParamWindow(); }
    QLineEdit* Edit(int id) const { return Dlg()->Ui().As<QLineEdit>(id); }
    QComboBox* List(int id) const { return Dlg()->Ui().As<QComboBox>(id); }
    QPushButton* Button(int id) const { return Dlg()->Ui().As<QPushButton>(id); }

    // "Parameters Setting" and the read of the four blocks that it starts.
    bool OpenAndRead() {
        if (!frame->RouteCommand(res::kCmdParametersSetting))
            return false;
        if (!Dlg()->isVisible() || view->Params()->ReadStep() != 1)
            return false;
        return WaitFor([&] { return view->Params()->ReadStep() == 0 && reads.requests == reads.answers; },
                       8s);
    }
    ReadCounter reads;
    bool ButtonSet(bool enabled) const {
        for (int id : CParamDlg::kButtonSet)
            if (Dlg()->Ui().Control(id)->isEnabled() != enabled)
                return false;
        return true;
    }
};

TEST_F(ParamDlgSim, ReadEditAllSaveAndReadBack) {
    test::SimProcess sim;
    StartSim(sim, 9);
    OpenDashboard();
    view->installEventFilter(&reads);
    ASSERT_TRUE(WaitConnection("Connected"));
    ASSERT_FALSE(Dlg()->isVisible());

    ASSERT_TRUE(OpenAndRead());
    EXPECT_TRUE(sink.boxes.empty());
    // The simulator's settings are in the boxes (its pole number is not the editor's initial 1).
    EXPECT_NE(Edit(1068)->text(), "1");
    EXPECT_NE(Edit(1096)->text(), "0");
    EXPECT_GE(List(1088)->currentIndex(), 0);
    EXPECT_GE(List(1087)->currentIndex(), 0);

    // One value per group, then ALL SAVE.
    const QString wind = Edit(1070)->text() == "47" ? "46" : "47";
    const QString battery = Edit(1096)->text() == "10.7" ? "10.6" : "10.7";
    const QString solar = Edit(1074)->text() == "4.4" ? "4.3" : "4.4";
    const int delay = List(1087)->currentIndex() == 5 ? 6 : 5;
    Edit(1070)->setText(wind);
    Edit(1096)->setText(battery);
    Edit(1074)->setText(solar);
    List(1087)->setCurrentIndex(delay);
    Button(1058)->click();
    EXPECT_TRUE(ButtonSet(false)); // while the writes are awaited
    ASSERT_TRUE(WaitFor([&] { return !sink.boxes.empty(); }, 8s));
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Save Data Success!"});
    EXPECT_TRUE(ButtonSet(true));

    // The simulator holds the new blocks: overwrite the boxes, read again.
    Edit(1070)->setText("1");
    Edit(1096)->setText("1");
    Edit(1074)->setText("1");
    List(1087)->setCurrentIndex(0);
    Dlg()->hide();
    ASSERT_TRUE(OpenAndRead());
    EXPECT_EQ(Edit(1070)->text(), wind);
    EXPECT_EQ(Edit(1096)->text(), battery);
    EXPECT_EQ(Edit(1074)->text(), solar);
    EXPECT_EQ(List(1087)->currentIndex(), delay);

    // A refused value: the message names the range, the box gets the focus,
    // nothing is written (no write awaited, buttons stay enabled).
    sink.boxes.clear();
    Edit(1096)->setText("600");
    Button(1204)->click();
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_NE(sink.boxes[0].text.find("500"), std::string::npos) << sink.boxes[0].text;
    EXPECT_EQ(Dlg()->focusWidget(), Edit(1096));
    EXPECT_EQ(view->Params()->SaveStep(), 0);
    EXPECT_TRUE(ButtonSet(true));

    // The gauge follows the device's battery level while the dialog is visible.
    sim.Send("soc 0.63");
    ASSERT_TRUE(WaitFor([&] { return Dlg()->Gauge()->Level() == 63; }, 5s));
    EXPECT_EQ(Dlg()->Ui().As<QLabel>(1077)->text(), "63%");

    // A live block with batlevel 127 (the field's largest value): full gauge, "100%".
    const auto slot = view->Link()->BlockSlot(kBlockLive);
    LiveFields live = DecodeLiveBlock(slot.first<kLiveBlockSize>());
    live.batlevel = 127;
    const LiveBlockBytes patched = PackLive(live);
    std::copy(patched.begin(), patched.end(), slot.begin());
    SendWindowMessage(view, WM_LINK_BLOCK, 10, 0);
    EXPECT_EQ(Dlg()->Gauge()->Level(), 100);
    EXPECT_EQ(Dlg()->Ui().As<QLabel>(1077)->text(), "100%");
}

} // namespace
