#include "desktop/monitor/ControllerApp.h"
#include "AmbrevoVersion.h"
#include "GuiTestSupport.h"
#include "core/link/PortSelection.h"
#include "desktop/monitor/AboutBox.h"
#include "desktop/monitor/ControllerView.h"
#include "desktop/monitor/MainFrame.h"
#include "desktop/report/AlertListWnd.h"
#include "desktop/report/HistoryChartWnd.h"
#include "desktop/report/NightReportWnd.h"
#include "report/ReportTestSupport.h"
#include "desktop/resources/AppResources.h"
#include "support/SimProcess.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <ctime>

using namespace ambrevo;
using namespace std::chrono_literals;

namespace {

// Sets an environment variable and the working directory for one test.
class Surroundings {
public:
    Surroundings(const QString& configHome, const QString& workDir)
        : oldConfig_(qgetenv("XDG_CONFIG_HOME")), hadConfig_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
          oldDir_(QDir::currentPath()) {
        qputenv("XDG_CONFIG_HOME", configHome.toLocal8Bit());
        QDir::setCurrent(workDir);
    }
    ~Surroundings() {
        if (hadConfig_)
            qputenv("XDG_CONFIG_HOME", oldConfig_);
        else
            qunsetenv("XDG_CONFIG_HOME");
        QDir::setCurrent(oldDir_);
    }

private:
    QByteArray oldConfig_;
    bool hadConfig_;
    QString oldDir_;
};

} // namespace

// The whole start-up as main() does it: the application object builds store,
// frame and view in the working directory, takes the remembered port, connects,
// shows About, and on Exit remembers the port.
TEST(ControllerApp, StartsConnectsShowsAboutAndRemembersThePortOnExit) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString config = tmp.filePath("config");
    QDir().mkpath(config + "/ambrevo");
    QDir().mkpath(tmp.filePath("work"));
    test::SimProcess sim;
    ASSERT_FALSE(test::SimExecutable().empty()) << "AMBREVO_SIM is not set";
    ASSERT_TRUE(sim.StartOnLink(tmp.filePath("com7").toStdString(), {"--map", "COM7"},
                                {{"XDG_CONFIG_HOME", config.toStdString()}}))
        << sim.ErrorText();
    const std::string settings = (config + "/ambrevo/ambrevo.conf").toStdString();
    // Remembered, so a lower-named port of this machine does not win.
    ASSERT_TRUE(WriteLastPort(settings, "COM7"));

    // A night three days ago in the file the program opens: the Night Report
    // lists it at once and a double click on it shows it in the History Chart.
    const long long midnight =
        report::LocalMidnight(report::AddDays(report::LocalDateOf(std::time(nullptr)), -3));
    {
        ambrevo::testing::Db db(tmp.filePath("work/data.db").toStdString());
        ambrevo::testing::CreateNoname(db);
        ambrevo::testing::InsertRows(db, midnight, midnight + 36 * 3600, [midnight](long long t) {
            const long long tod = (t - midnight) % 86400;
            const bool dark = tod < 6 * 3600 || tod >= 18 * 3600;
            ambrevo::testing::Row r;
            r.vsolar = dark ? 2 : 180;
            r.iout = dark ? 25 : 0;
            return r;
        });
    }

    Surroundings here(config, tmp.filePath("work"));
    {
        CControllerApp app;
        ASSERT_TRUE(app.InitInstance());
        CMainFrame* frame = app.Frame();
        ASSERT_TRUE(frame->isVisible());
        EXPECT_EQ(frame->windowTitle(), "Ambrevo");
        EXPECT_EQ(app.View()->PortNumber(), 7);
        EXPECT_TRUE(test::WaitFor([&] { return frame->ConnectionText() == "Connected"; }, 8s));
        EXPECT_TRUE(QFileInfo::exists(tmp.filePath("work/data.db")));

        QString aboutTitle;
        QStringList aboutTexts;
        QTimer::singleShot(0, [&] {
            auto* about = dynamic_cast<CAboutBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(about);
            aboutTitle = about->windowTitle();
            for (auto* l : about->findChildren<QLabel*>())
                aboutTexts << l->text();
            about->accept();
        });
        EXPECT_TRUE(frame->RouteCommand(res::kCmdAppAbout));
        EXPECT_EQ(aboutTitle, "About Selvaro");
        EXPECT_TRUE(aboutTexts.contains("Selvaro Version 3.1"));
        // The build's own version on a line of its own, beside the fixed product line.
        EXPECT_TRUE(aboutTexts.contains("Ambrevo " AMBREVO_VERSION ", built with Qt 6 and SQLite 3"));

        // The history windows open beside the dashboard, which keeps running.
        EXPECT_TRUE(frame->RouteCommand(res::kCmdHistoryChart));
        EXPECT_TRUE(frame->RouteCommand(res::kCmdNightReport));
        report::HistoryChartWnd* chart = app.ShowHistoryChart();
        report::NightReportWnd* nights = app.ShowNightReport();
        EXPECT_TRUE(chart->isVisible() && nights->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_NE(static_cast<QWidget*>(chart), static_cast<QWidget*>(frame));
        EXPECT_TRUE(frame->ConnectionText() == "Connected");
        ASSERT_TRUE(test::WaitFor([&] { return !nights->Running(); }, 30s));
        ASSERT_EQ(nights->Nights().size(), 1u) << nights->StatusText().toStdString();
        const report::Night night = nights->Nights()[0];
        EXPECT_EQ(night.dusk, midnight + 18 * 3600);
        chart->hide();
        QWidget* cells = nights->Table()->viewport();
        const QPoint at = nights->Table()->visualItemRect(nights->Table()->item(0, 0)).center();
        QTest::mouseClick(cells, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(cells, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(cells, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_TRUE(chart->isVisible());
        EXPECT_EQ(chart->ViewStart(), night.dusk - 3600);
        EXPECT_EQ(chart->ViewEnd(), night.dawn + 3600);

        // "Alerts..." opens the list of the file's alerts beside them; the rules made their table.
        EXPECT_TRUE(frame->RouteCommand(res::kCmdAlerts));
        report::AlertListWnd* alerts = app.ShowAlerts();
        EXPECT_TRUE(alerts->isVisible());
        EXPECT_EQ(alerts->StatusText(), "No alerts stored");
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

        // Menu entries the program does not implement have no handler and do nothing.
        for (int command : {res::kCmdFileNew, res::kCmdEditCopy, res::kCmdNextPane})
            EXPECT_FALSE(frame->RouteCommand(command)) << command;

        EXPECT_TRUE(frame->RouteCommand(res::kCmdAppExit));
        EXPECT_FALSE(frame->isVisible());
    }
    std::string remembered;
    EXPECT_TRUE(ReadLastPort(settings, remembered));
    EXPECT_EQ(remembered, "COM7");
}
