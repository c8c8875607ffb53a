// The dashboard runs the logger's alert rules on its own readings: the open alerts in a status pane,
// the stored events in the "Alerts" window, both from the dashboard's data.db.
#include "DashboardFixture.h"
#include "GuiTestSupport.h"
#include "core/alerts/AlertStore.h"
#include "core/alerts/AlertWatch.h"
#include "core/common/WindowMessages.h"
#include "core/link/PortSelection.h"
#include "core/params/ParamEditor.h"
#include "desktop/link/DeviceLink.h"
#include "desktop/monitor/DesktopAlerts.h"
#include "desktop/params/ParamDlg.h"
#include "desktop/report/AlertListWnd.h"
#include "desktop/resources/AppResources.h"
#include "report/ReportTestSupport.h"

#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace ambrevo;
using namespace ambrevo::test;
using namespace std::chrono_literals;

namespace {

// Epoch seconds; the tests build every other moment as an offset from it, e.g. kNoon + 6 * 3600
// for 18:00.
constexpr int64_t kNoon = 1781870400; // 2026-06-19 12:00 UTC

// An empty end makes the event an open alert.
AlertEvent Event(AlertRule rule, int64_t start, std::optional<int64_t> end, std::string night = {},
                 std::vector<AlertValue> values = {}) {
    AlertEvent e;
    e.rule = rule;
    e.start = start;
    e.end = end;
    e.night = std::move(night);
    e.values = std::move(values);
    return e;
}

// A missing item gives an empty string, so a blank cell compares equal to "" instead of
// dereferencing null.
QString Cell(const report::AlertListWnd& wnd, int row, int column) {
    const QTableWidgetItem* item = wnd.Table()->item(row, column);
    return item ? item->text() : QString();
}

// The dashboard on a simulated controller whose plant starts at `start` (its time of day), running
// sixty times faster than real time, with the rules' dusk hold and grace cut to six seconds: the
// dashboard's clock is the real one.
class DesktopAlerts : public DashboardFixture {
protected:
    // The shortened hold and grace are set before OpenDashboard so the dashboard's rules start
    // with them, letting alerts come within seconds of real time.
    void Open(const std::vector<std::string>& plant) {
        alerts.duskHoldSeconds = 6;
        alerts.graceSeconds = 6;
        std::vector<std::string> args = {"--map", "COM7", "--seed", "3", "--speed", "60"};
        args.insert(args.end(), plant.begin(), plant.end());
        ASSERT_FALSE(SimExecutable().empty()) << "AMBREVO_SIM is not set";
        ASSERT_TRUE(sim.StartOnLink(tmp.filePath("com7").toStdString(), args,
                                    {{"XDG_CONFIG_HOME", configHome.toStdString()}}))
            << sim.ErrorText();
        // Remembering COM7 makes the dashboard connect to the simulator's mapped port.
        ASSERT_TRUE(WriteLastPort(settingsFile, "COM7"));
        OpenDashboard();
        ASSERT_TRUE(WaitConnection("Connected")) << frame->ConnectionText().toStdString();
    }
    // Opens data.db read-only on each call, so it sees whatever the dashboard has written; `where`
    // is pasted into the SQL as it stands.
    long long Count(const std::string& where) const {
        ambrevo::testing::Db db(tmp.filePath("data.db").toStdString(), SQLITE_OPEN_READONLY);
        return db.Int("SELECT count(*) FROM ALERT_EVENTS WHERE " + where);
    }
    // Found by object name; nullptr when the frame has no such label.
    QLabel* Pane() const { return frame->findChild<QLabel*>("alertPane"); }

    SimProcess sim;
};

} // namespace

TEST(AlertPane, SaysTheLatestOpenAlertWithItsTimeAndHowManyMoreAreOpen) {
    // Fixes the zone so the times in the pane text do not depend on the host's zone.
    ambrevo::testing::ScopedTimeZone zone{"UTC0"};
    // kNoon plus 6 h 32 min.
    const int64_t dusk = kNoon + 6 * 3600 + 32 * 60; // 18:32
    struct Case {
        std::vector<AlertEvent> open;
        int64_t now;
        std::string text;
    } cases[] = {
        {{}, dusk, ""},
        {{Event(AlertRule::LampNotLit, dusk, {}, "2026-06-19")},
         dusk + 600,
         "Alert: lamp not lit since 18:32"},
        // Begun on another day: the date too.
        {{Event(AlertRule::BatteryLow, dusk, {})}, dusk + 86400, "Alert: battery low since 2026-06-19 18:32"},
        {{Event(AlertRule::LampNotLit, dusk, {}), Event(AlertRule::ControllerOffline, dusk + 3600, {}),
          Event(AlertRule::LoggerStorage, dusk + 60, {})},
         dusk + 4000,
         "Alert: controller offline since 19:32 (+2 more)"},
    };
    // The last case shows the choice: among three open alerts the one begun latest (offline at
    // dusk + 3600, 19:32) is named, whatever its place in the list, and the other two are counted.
    for (const Case& c : cases)
        EXPECT_EQ(AlertPaneText(c.open, c.now), c.text);
}

TEST(AlertMenu, AlertsFollowTheNightReportInTheFileMenuWithAPrompt) {
    // The File menu, expected to hold at least four entries so index 3 exists.
    const auto file = res::MainMenu()[0].items;
    ASSERT_GE(file.size(), 4u);
    EXPECT_EQ(file[2].command, res::kCmdNightReport);
    EXPECT_STREQ(file[3].text, "Alerts...");
    EXPECT_EQ(file[3].command, res::kCmdAlerts);
    EXPECT_STREQ(res::CommandPrompt(res::kCmdAlerts),
                 "The alerts and recoveries stored in data.db, newest first");
}

TEST(AlertList, ListsTheStoredAlertsAndRecoveriesNewestFirstAndAFileNotMadeAsNone) {
    ambrevo::testing::ScopedTimeZone zone{"UTC0"};
    QTemporaryDir tmp;
    const std::string path = tmp.filePath("data.db").toStdString();

    report::AlertListWnd wnd(path);
    // A missing file reloads without error, lists nothing and is not created.
    ASSERT_TRUE(wnd.Reload());
    EXPECT_EQ(wnd.Table()->rowCount(), 0);
    EXPECT_EQ(wnd.StatusText(), "No alerts stored");
    EXPECT_FALSE(std::filesystem::exists(path)) << "listing made the file";

    {
        // The scope closes this connection before the window reads the file.
        ambrevo::testing::Db db(path);
        ASSERT_TRUE(EnsureAlertTable(db.get()));
        // Stored in another order than they began.
        AlertEvent events[] = {
            Event(AlertRule::BatteryLow, kNoon - 86400, kNoon - 80000, {}, {{"battery_voltage_v", 10.5}}),
            Event(AlertRule::LampNotLit, kNoon + 6 * 3600, {}, "2026-06-19",
                  {{"load_current_a", 0}, {"battery_voltage_v", 12.4}}),
            Event(AlertRule::ControllerOffline, kNoon, kNoon + 42, {}, {{"silent_seconds", 42}}),
        };
        for (AlertEvent& e : events)
            ASSERT_TRUE(StoreAlert(db.get(), e));
    }
    // Newest first by start: the lamp at 18:00, the offline spell at noon, the battery a day
    // earlier, unlike the order they were stored in.
    ASSERT_TRUE(wnd.Reload()) << wnd.StatusText().toStdString();
    // Only the lamp event has no end, hence one open.
    EXPECT_EQ(wnd.StatusText(), "3 alerts, 1 open");
    ASSERT_EQ(wnd.Table()->rowCount(), 3);
    using W = report::AlertListWnd;
    EXPECT_EQ(Cell(wnd, 0, W::kRule), "lamp not lit");
    EXPECT_EQ(Cell(wnd, 0, W::kStart), "2026-06-19 18:00:00");
    EXPECT_EQ(Cell(wnd, 0, W::kEnd), "open");
    EXPECT_EQ(Cell(wnd, 0, W::kNight), "2026-06-19");
    EXPECT_EQ(Cell(wnd, 0, W::kValues), "load_current_a 0, battery_voltage_v 12.4");
    EXPECT_EQ(Cell(wnd, 1, W::kRule), "controller offline");
    EXPECT_EQ(Cell(wnd, 1, W::kEnd), "2026-06-19 12:00:42");
    // An event stored without a night shows an empty cell.
    EXPECT_EQ(Cell(wnd, 1, W::kNight), "");
    EXPECT_EQ(Cell(wnd, 2, W::kRule), "battery low");
    EXPECT_EQ(Cell(wnd, 2, W::kStart), "2026-06-18 12:00:00");
    EXPECT_EQ(Cell(wnd, 2, W::kValues), "battery_voltage_v 10.5");

    // A file that is not a database is said in the status line, and nothing is listed.
    {
        QFile junk(tmp.filePath("junk.db"));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' are not an SQLite file, so reading it fails.
        junk.write(QByteArray(4096, 'x'));
    }
    report::AlertListWnd bad(tmp.filePath("junk.db").toStdString());
    EXPECT_FALSE(bad.Reload());
    EXPECT_TRUE(bad.StatusText().startsWith("Cannot read ")) << bad.StatusText().toStdString();
    EXPECT_EQ(bad.Table()->rowCount(), 0);
}

// No simulator here: an alert stored as open two hours before the fixture's clock must show as
// soon as the dashboard opens, before any poll.
TEST_F(DashboardFixture, AnAlertLeftOpenInDataDbByAnEarlierRunShowsInThePaneAtOnce) {
    {
        ambrevo::testing::Db db(tmp.filePath("data.db").toStdString());
        ASSERT_TRUE(EnsureAlertTable(db.get()));
        AlertEvent open = Event(AlertRule::BatteryLow, clock() - 7200, {});
        ASSERT_TRUE(StoreAlert(db.get(), open));
    }
    OpenDashboard();
    EXPECT_TRUE(frame->AlertPaneText().startsWith("Alert: battery low since "))
        << frame->AlertPaneText().toStdString();
    EXPECT_TRUE(frame->findChild<QLabel*>("alertPane")->isVisible());
}

TEST_F(DesktopAlerts, ASilentControllerShowsInThePaneAndIsStoredAndThePaneGoesAtItsRecovery) {
    // Points the controller does not have: they hold until its parameters are read.
    alerts.night = {.lightOn = 4.0, .lightOff = 7.0, .lowV = 9.0};
    // The night points set above are ones the controller does not have, so the check below can
    // tell whether a parameters read replaced them.
    Open({"--start", "12:00"});
    ASSERT_NE(Pane(), nullptr);
    EXPECT_EQ(view->Alerts()->Watch().Engine().Settings().night.lowV, 9.0);
    // Polls answered in daylight with a working lamp: nothing to tell.
    ASSERT_TRUE(WaitFor(
        [&] {
            // Polls answered and the data file created: the link and logging are running.
            return view->Link()->Engine().MissCount() == 0 &&
                   std::filesystem::exists(tmp.filePath("data.db").toStdString());
        },
        5s));
    EXPECT_EQ(frame->AlertPaneText(), "");
    EXPECT_FALSE(Pane()->isVisible());

    // A parameters read gives the rules the controller's own points, as a logger's reads do.
    ASSERT_TRUE(frame->RouteCommand(res::kCmdParametersSetting));
    // Parameters filled and no read step pending means the read has finished.
    ASSERT_TRUE(WaitFor([&] { return view->Params()->Filled() && view->Params()->ReadStep() == 0; }, 8s));
    // The expected points, worked out from the same solar and battery blocks the link holds.
    const report::NightSettings read = report::SettingsFromBlocks(view->Link()->BlockSlot(kBlockSolar),
                                                                  view->Link()->BlockSlot(kBlockBattery));
    const report::NightSettings used = view->Alerts()->Watch().Engine().Settings().night;
    EXPECT_EQ(used.lightOn, read.lightOn);
    EXPECT_EQ(used.lightOff, read.lightOff);
    EXPECT_EQ(used.lowV, read.lowV);
    view->ParamWindow()->hide();

    // The simulator stops answering; the 10 s wait is longer than the six-second grace the rule
    // waits before raising.
    sim.Send("silent on");
    ASSERT_TRUE(
        WaitFor([&] { return frame->AlertPaneText().startsWith("Alert: controller offline since "); }, 10s))
        << frame->AlertPaneText().toStdString();
    EXPECT_TRUE(Pane()->isVisible());
    // The open offline alert is already stored, with no end.
    EXPECT_EQ(Count("rule = 'controller_offline' AND \"end\" IS NULL"), 1);

    sim.Send("silent off");
    ASSERT_TRUE(WaitFor([&] { return frame->AlertPaneText().isEmpty(); }, 10s))
        << frame->AlertPaneText().toStdString();
    EXPECT_FALSE(Pane()->isVisible());
    // Recovery closes the stored alert; counting every row then shows the daylight polls raised
    // nothing else.
    EXPECT_EQ(Count("rule = 'controller_offline' AND \"end\" >= start"), 1);
    EXPECT_EQ(Count("1"), 1);
}

TEST_F(DesktopAlerts,
       AFailedLampAtDuskIsRaisedByTheDashboardShownInThePaneAndListedWithTheLaterOfflineSpell) {
    // A failed lamp a minute of the plant's time before dusk: dusk comes after about a second.
    Open({"--lamp-failed", "--start", "17:59"});
    // The list is added as a sink so it follows alert changes without a manual reload.
    report::AlertListWnd list(tmp.filePath("data.db").toStdString());
    view->Alerts()->AddSink(list);
    list.show();

    // Dusk comes about a second in at sixty times speed, then the six-second hold; the 60 s wait
    // leaves room.
    ASSERT_TRUE(WaitFor([&] { return frame->AlertPaneText().startsWith("Alert: lamp not lit since "); }, 60s))
        << frame->AlertPaneText().toStdString();
    // Stored as the logger stores it, dated from the first second the panel fell below the light-on point.
    {
        ambrevo::testing::Db db(tmp.filePath("data.db").toStdString(), SQLITE_OPEN_READONLY);
        // The alert's start must equal the first logged row whose vsolar is below 50.
        EXPECT_EQ(db.Int("SELECT start FROM ALERT_EVENTS WHERE rule = 'lamp_not_lit' AND \"end\" IS NULL"),
                  db.Int("SELECT min(RealTime) FROM NONAME WHERE vsolar < 50"));
    }
    // The open list window followed the alert.
    ASSERT_EQ(list.Table()->rowCount(), 1);
    EXPECT_EQ(Cell(list, 0, report::AlertListWnd::kRule), "lamp not lit");
    EXPECT_EQ(Cell(list, 0, report::AlertListWnd::kEnd), "open");

    // An offline spell while the lamp alert is open: the pane names the newer one and counts the
    // lamp as one more.
    sim.Send("silent on");
    ASSERT_TRUE(WaitFor([&] { return frame->AlertPaneText().contains("controller offline since"); }, 10s))
        << frame->AlertPaneText().toStdString();
    EXPECT_TRUE(frame->AlertPaneText().endsWith(" (+1 more)")) << frame->AlertPaneText().toStdString();
    sim.Send("silent off");
    // After recovery only the lamp alert stays open.
    ASSERT_TRUE(WaitFor([&] { return !frame->AlertPaneText().contains("(+1 more)"); }, 10s));
    EXPECT_TRUE(frame->AlertPaneText().startsWith("Alert: lamp not lit since "))
        << frame->AlertPaneText().toStdString();

    // Newest first: the offline spell with its end, then the lamp, still dark.
    ASSERT_TRUE(WaitFor([&] { return list.Table()->rowCount() == 2 && Cell(list, 0, 2) != "open"; }, 5s));
    EXPECT_EQ(Cell(list, 0, report::AlertListWnd::kRule), "controller offline");
    EXPECT_EQ(Cell(list, 1, report::AlertListWnd::kRule), "lamp not lit");
    EXPECT_EQ(Cell(list, 1, report::AlertListWnd::kEnd), "open");
    EXPECT_FALSE(Cell(list, 1, report::AlertListWnd::kNight).isEmpty());
    EXPECT_TRUE(Cell(list, 1, report::AlertListWnd::kValues).contains("battery_voltage_v"));
    EXPECT_EQ(list.StatusText(), "2 alerts, 1 open");

    // The picture for the README: the list above the main window's status bar with its alert pane.
    if (const char* out = std::getenv("AMBREVO_ALERT_SHOT")) {
        list.resize(760, 180);
        QCoreApplication::processEvents();
        const QPixmap top = list.grab();
        const QPixmap bar = frame->statusBar()->grab();
        // As wide as the wider grab, as tall as both with an 8-pixel white gap between.
        QImage shot(std::max(top.width(), bar.width()), top.height() + bar.height() + 8,
                    QImage::Format_RGB32);
        shot.fill(Qt::white);
        QPainter p(&shot);
        p.drawPixmap(0, 0, top);
        p.drawPixmap(0, top.height() + 8, bar);
        p.end();
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(out)));
    }
    // Removed before the list goes out of scope, so the dashboard no longer sends changes to a
    // destroyed window.
    view->Alerts()->RemoveSink(list);
}
