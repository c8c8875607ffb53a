#include "DashboardFixture.h"
#include "core/common/IniFile.h"
#include "desktop/link/DeviceLink.h"
#include "desktop/link/PortDlg.h"
#include "core/link/PortSelection.h"
#include "desktop/resources/AppResources.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <gtest/gtest.h>

using namespace ambrevo;
using namespace ambrevo::test;

namespace {

using PortSetting = DashboardFixture;

// Answers the next port dialog: picks the port and rate (when given) and
// presses OK, or presses Cancel.
void AnswerPortDialog(const QString& port, const QString& baud, bool ok) {
    QTimer::singleShot(0, [=] {
        auto* dlg = dynamic_cast<CPortDlg*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dlg) << "no port dialog";
        if (!port.isEmpty())
            dlg->PortList()->setCurrentIndex(dlg->PortList()->findText(port));
        if (!baud.isEmpty())
            dlg->BaudList()->setCurrentIndex(dlg->BaudList()->findText(baud));
        auto* button = dlg->findChild<QWidget*>(ok ? "ctl1" : "ctl2");
        ASSERT_TRUE(button);
        QMetaObject::invokeMethod(button, "click");
    });
}

std::string Remembered(const std::string& file) {
    std::string text;
    ReadLastPort(file, text);
    return text;
}

} // namespace

TEST(PortDlg, PreselectsPortAndRateAndReadsThemBackOnOk) {
    CPortDlg dlg([](std::vector<std::string>& l) { l = {"COM10", "COM1", "COM3"}; });
    dlg.portNumber = 1;
    dlg.baudRate = 38400;
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.PortList()->currentText(), "COM1"); // not COM10
    EXPECT_EQ(dlg.BaudList()->currentText(), "19200");
    EXPECT_EQ(dlg.PortList()->itemText(2), "COM3");

    dlg.PortList()->setCurrentIndex(dlg.PortList()->findText("COM10"));
    dlg.BaudList()->setCurrentIndex(2);
    dlg.findChild<QWidget*>("ctl1")->metaObject()->invokeMethod(dlg.findChild<QWidget*>("ctl1"), "click");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.portNumber, 10);
    EXPECT_EQ(dlg.baudRate, 57600);

    // No ports: nothing selected, and OK chooses port 1.
    CPortDlg empty([](std::vector<std::string>& l) { l.clear(); });
    empty.portNumber = 5;
    empty.baudRate = 9600;
    empty.OnInitDialog();
    EXPECT_EQ(empty.PortList()->currentIndex(), -1);
    EXPECT_EQ(empty.BaudList()->currentText(), "9600");
    QMetaObject::invokeMethod(empty.findChild<QWidget*>("ctl1"), "click");
    EXPECT_EQ(empty.portNumber, 1);
}

TEST(PortDlg, MarksPortsThisUserMayNotOpenAndStillHandsBackTheBareName) {
    CPortDlg dlg(
        [](std::vector<std::string>& l) {
            l = {"COM10", "COM7", "COM1"};
        },
        [](const std::string& name) { return name == "COM7" ? "no permission" : ""; });
    dlg.portNumber = 7;
    dlg.OnInitDialog();
    ASSERT_EQ(dlg.PortList()->count(), 3);
    EXPECT_EQ(dlg.PortList()->itemText(0), "COM1");
    EXPECT_EQ(dlg.PortList()->itemText(1), "COM10");
    EXPECT_EQ(dlg.PortList()->itemText(2), "COM7 (no permission)");
    EXPECT_EQ(dlg.PortList()->currentIndex(), 2) << "the current port is found under its remark";

    // The remark is longer than the 8 characters read back: the bare name is what counts.
    QMetaObject::invokeMethod(dlg.findChild<QWidget*>("ctl1"), "click");
    EXPECT_EQ(dlg.portNumber, 7);
}

TEST_F(PortSetting, CancelFailureAndMoveThenTheNextStartUsesTheRememberedPort) {
    test::SimProcess sim7, sim8;
    StartSim(sim7, 7);
    StartSim(sim8, 8);
    // A listed port that cannot be opened: the path exists but is a folder.
    QDir().mkpath(tmp.filePath("notatty"));
    {
        IniFile ini;
        ini.LoadOrEmpty(settingsFile);
        ini.Set("Ports", "COM9", tmp.filePath("notatty").toStdString());
        ASSERT_TRUE(ini.Save(settingsFile));
    }
    OpenDashboard();
    ASSERT_EQ(view->PortNumber(), 7); // lowest listed name
    ASSERT_TRUE(WaitConnection("Connected"));
    auto& port = view->Link()->Port();

    // Cancel changes nothing.
    AnswerPortDialog("COM8", "57600", false);
    EXPECT_TRUE(frame->RouteCommand(res::kCmdSerialPortSetting));
    EXPECT_EQ(view->PortNumber(), 7);
    EXPECT_EQ(view->BaudRate(), 19200);
    EXPECT_EQ(port.PortNumber(), 7);
    EXPECT_TRUE(sink.boxes.empty());

    // A port that cannot be opened: the message says which and why, and the old values stay.
    AnswerPortDialog("COM9", "9600", true);
    frame->RouteCommand(res::kCmdSerialPortSetting);
    EXPECT_EQ(sink.Texts(),
              std::vector<std::string>{"Open Series Port Failure!\nCOM9 (" +
                                       tmp.filePath("notatty").toStdString() + "): Is a directory."});
    EXPECT_EQ(view->PortNumber(), 7);
    EXPECT_EQ(view->BaudRate(), 19200);
    ASSERT_TRUE(WaitConnection("No Connect"));

    // Another mapped pseudo-terminal: the link moves there and comes up.
    AnswerPortDialog("COM8", "19200", true);
    frame->RouteCommand(res::kCmdSerialPortSetting);
    EXPECT_EQ(view->PortNumber(), 8);
    EXPECT_EQ(port.PortNumber(), 8);
    ASSERT_TRUE(WaitConnection("Connected"));

    CloseDashboard();
    EXPECT_EQ(Remembered(settingsFile), "COM8");

    // The next start opens the remembered port at 19200.
    OpenDashboard();
    EXPECT_EQ(view->PortNumber(), 8);
    EXPECT_EQ(view->BaudRate(), 19200);
    EXPECT_EQ(view->Link()->Engine().BaudRate(), 19200);
    EXPECT_TRUE(WaitConnection("Connected"));
}
