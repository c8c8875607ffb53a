/*
 * Checks the dashboard that DashboardFixture builds: its start state, and how it follows a
 * simulator's connection; how live blocks delivered by window message set labels, lamps and
 * charts; how link sends are queued; how the form's geometry and label styles match the template
 * tables; and how it behaves when the store cannot open. Every test calls OpenDashboard, and the
 * fixture's TearDown closes it. Tests that start no simulator have no mapped port, so the link's
 * open-failure box is already in the sink when they begin.
 */
#include "DashboardFixture.h"
#include "core/common/WindowMessages.h"
#include "core/link/PortSelection.h"
#include "core/params/ParamEditor.h"
#include "desktop/chart/TrendChart.h"
#include "desktop/common/QtWindowMessage.h"
#include "desktop/link/DeviceLink.h"
#include "desktop/monitor/LedIndicator.h"
#include "desktop/resources/AppResources.h"
#include "desktop/resources/DialogUnits.h"
#include "desktop/resources/Templates.h"
#include "support/LiveBlock.h"

#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace ambrevo;
using namespace ambrevo::test;

namespace {

using Dashboard = DashboardFixture;

// The colour of all three lamps before any block. After the live block below, output 2 still has
// this colour.
const QColor kGreen(0, 205, 0);

// A live block: vbat 125, vsolar 180, vwind 240 (out codes 1, 2), iwind 12,
// iout 5, nrotate 300, isolar 40, batlevel 64, statecode 2 (FULL).
const LiveBlockBytes kLiveBlock = test::PackLive({.vbat = 125,
                                                  .out1code = 1,
                                                  .vsolar = 180,
                                                  .out2code = 2,
                                                  .vwind = 240,
                                                  .iwind = 12,
                                                  .iout = 5,
                                                  .nrotate = 300,
                                                  .isolar = 40,
                                                  .batlevel = 64,
                                                  .statecode = 2});

// Takes a snapshot of the texts of label ids 1001 to 1048 inclusive. That is 48 labels, the same
// set the style test counts. Comparing two snapshots shows whether a message changed any label.
std::vector<QString> Labels(const CControllerView& v) {
    std::vector<QString> t;
    for (int id = 1001; id <= 1048; ++id)
        t.push_back(v.LabelText(id));
    return t;
}

} // namespace

// The simulator is started before the dashboard opens, so the catalogue already lists COM7 when
// the view picks its port. The "silent" commands make the status go to "No Connect" and back, and
// no message box may come of either change.
TEST_F(Dashboard, StartsReadyAndDisconnectedThenFollowsTheDevice) {
    test::SimProcess sim;
    StartSim(sim, 7);
    OpenDashboard();
    EXPECT_EQ(frame->MessagePaneText(), "Ready");
    EXPECT_EQ(frame->ConnectionText(), "Disconnect");
    EXPECT_EQ(view->PortNumber(), 7);
    EXPECT_EQ(view->BaudRate(), 19200);

    ASSERT_TRUE(WaitConnection("Connected"));
    sim.Send("silent on");
    ASSERT_TRUE(WaitConnection("No Connect"));
    sim.Send("silent off");
    ASSERT_TRUE(WaitConnection("Connected"));
    EXPECT_TRUE(sink.boxes.empty());

    // Live values reach the form and samples reach the store.
    ASSERT_TRUE(WaitFor([&] { return view->LabelText(1008) != "0.0"; }, std::chrono::seconds(5)));
    // The dashboard, and with it the store, is destroyed before data.db is opened directly with
    // sqlite3. Only one or more rows in NONAME is required.
    CloseDashboard();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(tmp.filePath("data.db").toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM NONAME", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_GT(sqlite3_column_int(st, 0), 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(Dashboard, LiveBlockSetsLabelsLampsAndOtherTypesChangeNothing) {
    // With no mapped port, COM1 fails to open and gives exactly one box. rfind with position 0
    // checks that its text starts with the prefix.
    OpenDashboard(); // no port: the link cannot open one
    ASSERT_EQ(sink.Texts().size(), 1u);
    EXPECT_EQ(sink.Texts()[0].rfind("Open Series Port Failure!\nCOM1: ", 0), 0u) << sink.Texts()[0];

    // Before any block: the template texts, and green lamps.
    const std::vector<QString> initial = Labels(*view);
    EXPECT_EQ(view->LabelText(1008), "0.0");
    EXPECT_EQ(view->LabelText(1034), "0");
    EXPECT_EQ(view->LabelText(1032), "Normal");
    for (int id : {res::kIdStateLamp, res::kIdOutput1Lamp, res::kIdOutput2Lamp}) {
        EXPECT_EQ(view->Lamp(id)->Color(), kGreen);
        EXPECT_TRUE(view->Lamp(id)->IsOn());
    }

    // Writing bytes into the link's slot for block 10 and then posting WM_LINK_BLOCK with 10 acts
    // like a received live block, with no traffic on the line.
    auto slot = view->Link()->BlockSlot(10);
    std::copy(kLiveBlock.begin(), kLiveBlock.end(), slot.begin());

    // Types 9 and 15 are not blocks: nothing changes.
    SendWindowMessage(view, WM_LINK_BLOCK, 9);
    SendWindowMessage(view, WM_LINK_BLOCK, 15);
    EXPECT_EQ(Labels(*view), initial);
    EXPECT_EQ(view->Lamp(res::kIdOutput1Lamp)->Color(), kGreen);

    // The expected texts come from a separate LiveUpdate applied to the same bytes. Each result is
    // mapped to its control id through DashboardLabelId.
    SendWindowMessage(view, WM_LINK_BLOCK, 10);
    LiveUpdate reference;
    const LiveUpdateResult expected = reference.Apply(kLiveBlock, 0, false, false);
    for (const auto& label : expected.labels)
        EXPECT_EQ(view->LabelText(res::DashboardLabelId(label.label)).toStdString(), label.text)
            << res::DashboardLabelId(label.label);
    // vbat 125 is in 0.1 V, so it shows as "12.5" in both 1008 and 1037.
    EXPECT_EQ(view->LabelText(1008), "12.5");
    EXPECT_EQ(view->LabelText(1037), "12.5");
    EXPECT_EQ(view->LabelText(1021), "50.0");
    EXPECT_EQ(view->LabelText(1032), "FULL");
    EXPECT_EQ(view->Lamp(res::kIdStateLamp)->Color(), QColor(0, 205, 205));
    EXPECT_EQ(view->Lamp(res::kIdOutput1Lamp)->Color(), QColor(135, 0, 0));
    EXPECT_EQ(view->Lamp(res::kIdOutput2Lamp)->Color(), QColor(0, 205, 0));
    // Labels the live update does not write keep their texts.
    EXPECT_EQ(view->LabelText(1005), "Battery ");
    EXPECT_EQ(view->LabelText(1033), "Wind Rotate Speed");

    // The fifth live block feeds one point to each chart.
    for (int i = 0; i < 4; ++i)
        SendWindowMessage(view, WM_LINK_BLOCK, 10);
    const int n = view->Chart(res::kIdSolarPowerChart)->Samples().Size();
    EXPECT_EQ(view->Chart(res::kIdSolarPowerChart)->Samples().Sample(n - 1), 50.0f);
    EXPECT_EQ(view->Chart(res::kIdSolarVoltageChart)->Samples().Sample(n - 1), 18.0f);
    EXPECT_EQ(view->Chart(res::kIdWindVoltageChart)->Samples().Sample(n - 1), 24.0f);
}

// The boxes from opening are cleared, so the parameters command must leave "No Connect!" as the
// only text.
TEST_F(Dashboard, LinkSendQueuesTheFrameAndParametersNeedAConnection) {
    OpenDashboard();
    sink.boxes.clear();
    const size_t before = view->Link()->Engine().QueuedFrames();
    const uint8_t frameBytes[6] = {0xA5, 0x03, 0x0B, 0x03, 0, 0};
    // wParam is the frame length and lParam points at the bytes. Six bytes queue one frame and the
    // message returns 0. A length of 0 queues nothing, so the count stays at before + 1.
    EXPECT_EQ(SendWindowMessage(view, WM_LINK_SEND, 6, reinterpret_cast<intptr_t>(frameBytes)), 0);
    EXPECT_EQ(view->Link()->Engine().QueuedFrames(), before + 1);
    SendWindowMessage(view, WM_LINK_SEND, 0, reinterpret_cast<intptr_t>(frameBytes));
    EXPECT_EQ(view->Link()->Engine().QueuedFrames(), before + 1);

    EXPECT_TRUE(frame->RouteCommand(res::kCmdParametersSetting));
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"No Connect!"});
    // Without a connection, the parameter editor must not start reading: its step stays 0.
    EXPECT_EQ(view->Params()->ReadStep(), 0);
}

// Equal minimum and maximum sizes, with no maximize hint, mean the frame cannot be resized.
TEST_F(Dashboard, FormAndFrameLookAsTheTablesSay) {
    OpenDashboard();
    EXPECT_EQ(frame->windowTitle(), "Ambrevo");
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize()); // cannot be resized
    EXPECT_FALSE(frame->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_LE(frame->width(), CMainFrame::kWidth);
    EXPECT_LE(frame->height(), CMainFrame::kHeight);
    EXPECT_EQ(frame->centralWidget(), view);
    // The frame shrank to the form: menu, whole form and status bar fit in it.
    EXPECT_LE(view->geometry().bottom(), frame->statusBar()->geometry().top());
    EXPECT_LE(frame->statusBar()->geometry().bottom(), frame->height() - 1);
    EXPECT_GE(view->geometry().top(), frame->menuBar()->geometry().bottom());

    const res::DialogUnits units(view->font());
    // The form is 646 by 380 dialog units. The units are converted to pixels from the view's font,
    // as each control rectangle is below.
    EXPECT_EQ(view->size(), QSize(units.X(646), units.Y(380)));
    for (const auto& c : res::kDashboardForm2101.controls) {
        // Template entries with id -1 have no control to look up, so they are skipped.
        if (c.id == -1)
            continue;
        SCOPED_TRACE(c.id);
        EXPECT_EQ(view->Control(c.id)->geometry(), units.Rect(c.x, c.y, c.width, c.height));
    }
    EXPECT_FALSE(view->Link()->isVisible());
    EXPECT_TRUE(view->Chart(res::kIdSolarPowerChart));
    EXPECT_EQ(view->Chart(res::kIdWindVoltageChart)->frameShadow(), QFrame::Raised);

    // Label look: value boxes red bold on black, units red on grey, titles black on grey.
    auto* value = qobject_cast<QLabel*>(view->Control(1008));
    EXPECT_EQ(value->palette().color(QPalette::Window), QColor(0, 0, 0));
    EXPECT_EQ(value->palette().color(QPalette::WindowText), QColor(223, 0, 41));
    EXPECT_TRUE(value->font().bold());
    auto* unit = qobject_cast<QLabel*>(view->Control(1017));
    EXPECT_EQ(unit->palette().color(QPalette::Window), QColor(236, 236, 236));
    auto* title = qobject_cast<QLabel*>(view->Control(1002));
    EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    EXPECT_FALSE(title->font().bold());
    // The grabbed image checks the painted result, not just the palettes. A pixel 4 rows below the
    // top of value box 1008, at its centre, must be black, and the form corner at (3, 3) must be
    // 0xECECEC, which is grey 236.
    QImage img = view->grab().toImage();
    const QRect r = view->Control(1008)->geometry();
    EXPECT_EQ(test::Rgb(img, r.center().x(), r.top() + 4), 0x000000u);
    EXPECT_EQ(test::Rgb(img, 3, 3), 0xECECECu);
}

// A folder named dir.db makes the store open fail while the rest of the dashboard still starts.
TEST_F(Dashboard, FailedStoreOpenShowsBothMessagesAndRunsOn) {
    QDir().mkpath(tmp.filePath("dir.db")); // a folder cannot be opened as a database
    OpenDashboard(tmp.filePath("dir.db").toStdString());
    // Shown from the event loop, once the window is up and the link has
    // started (its own box about the missing port comes before them).
    EXPECT_TRUE(frame->isVisible());
    // Right after OpenDashboard returns, no "Database Failure!" box may exist yet. The two store
    // boxes must then arrive in order: first the store's own error text with the caption
    // "Ambrevo", then "Database Failure!".
    const size_t atStart = sink.boxes.size();
    for (const auto& box : sink.boxes)
        EXPECT_NE(box.text, "Database Failure!");
    ASSERT_TRUE(WaitFor([&] { return sink.boxes.size() >= atStart + 2; }, std::chrono::seconds(5)));
    ASSERT_TRUE(store->LastError());
    const std::string sqliteText = store->LastError()->userText;
    EXPECT_FALSE(sqliteText.empty());
    EXPECT_EQ(sink.boxes[atStart].text, sqliteText);
    EXPECT_EQ(sink.boxes[atStart].caption, "Ambrevo");
    EXPECT_EQ(sink.boxes[atStart + 1].text, "Database Failure!");
    EXPECT_FALSE(view->StoreOpen());

    // Even with the store closed, a live block still updates the labels.
    std::copy(kLiveBlock.begin(), kLiveBlock.end(), view->Link()->BlockSlot(10).begin());
    SendWindowMessage(view, WM_LINK_BLOCK, 10);
    EXPECT_EQ(view->LabelText(1008), "12.5");
}

TEST_F(Dashboard, EveryLabelCarriesItsStyle) {
    OpenDashboard();
    struct Style {
        bool bold;
        QColor text, background;
        std::vector<std::pair<int, int>> ranges; // inclusive id ranges
    };
    const QColor red(223, 0, 41), black(0, 0, 0), grey(236, 236, 236);
    // Each style lists inclusive id ranges. Their sizes are 1, 4, 22, 17 and 4.
    const Style styles[] = {
        {false, red, grey, {{1001, 1001}}},                 // heading
        {false, black, grey, {{1002, 1004}, {1045, 1045}}}, // chart titles
        {true,
         red,
         black,
         {{1005, 1010},
          {1014, 1016},
          {1020, 1022},
          {1026, 1028},
          {1033, 1034},
          {1036, 1037},
          {1039, 1039},
          {1041, 1041},
          {1043, 1043}}}, // value boxes
        {true,
         red,
         grey,
         {{1011, 1013},
          {1017, 1019},
          {1023, 1025},
          {1029, 1031},
          {1035, 1035},
          {1038, 1038},
          {1040, 1040},
          {1042, 1042},
          {1044, 1044}}},                                  // units
        {true, black, grey, {{1032, 1032}, {1046, 1048}}}, // state, outputs
    };
    int checked = 0;
    for (const Style& st : styles)
        for (auto [from, to] : st.ranges)
            for (int id = from; id <= to; ++id, ++checked) {
                SCOPED_TRACE(id);
                auto* l = qobject_cast<QLabel*>(view->Control(id));
                ASSERT_TRUE(l);
                EXPECT_EQ(l->font().bold(), st.bold);
                EXPECT_EQ(l->palette().color(QPalette::WindowText), st.text);
                EXPECT_EQ(l->palette().color(QPalette::Window), st.background);
                EXPECT_TRUE(l->autoFillBackground());
            }
    // Those sizes sum to 48, so the table must cover as many ids as the range 1001 to 1048 holds.
    EXPECT_EQ(checked, 48);
    // The heading's face is the calligraphic stand-in, at a 26-pixel cell.
    auto* heading = qobject_cast<QLabel*>(view->Control(1001));
    QFontMetrics fm(heading->font());
    // The heading font's ascent plus descent must fit the 26-pixel cell, with at least 22 pixels
    // used.
    EXPECT_LE(fm.ascent() + fm.descent(), 26);
    EXPECT_GE(fm.ascent() + fm.descent(), 22);
}
