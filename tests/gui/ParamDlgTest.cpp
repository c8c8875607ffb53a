// The parameters window offscreen over a real parameter editor: the template,
// the lists, positioning against the main window, filling from blocks,
// validation, the button set during a write, the battery level, and closing.
// The view is a plain widget that records the WM_LINK_SEND frames.
#include "desktop/params/ParamDlg.h"
#include "GuiTestSupport.h"
#include "desktop/common/QtWindowMessage.h"
#include "core/common/WindowMessages.h"
#include "core/link/FrameCodec.h"
#include "desktop/monitor/BatteryGauge.h"
#include "core/params/ParamEditor.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace ambrevo {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

class FakeView : public QWidget {
public:
    using QWidget::QWidget;
    std::vector<Bytes> frames;

protected:
    bool event(QEvent* e) override {
        if (IsWindowMessage(e, WM_LINK_SEND)) {
            auto* m = static_cast<QtWindowMessage*>(e);
            auto* p = reinterpret_cast<const uint8_t*>(m->lParam);
            frames.emplace_back(p, p + m->wParam);
            return true;
        }
        return QWidget::event(e);
    }
};

// Settings blocks with recognisable values.
const Bytes kWind = {48,     1 << 2, 200, 0, 50,
                     1 << 2, 30,     0,   5, 8}; // 48 V + charge on, 20.0 A, 500 rpm + MPPT, ...
const Bytes kSolar = {50, 20, 1};
const Bytes kLoad = {4 | 1 << 4 | 3 << 5, 7 << 2, 9, 0}; // load 1: mode 4, on, 3 h / 7 h; load 2: mode 9
const Bytes kBattery = {200, 0, 108, 0, 120, 0, 144, 0, 138, 0, 138, 0, 156, 0, 130, 0};

class ParamDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame.setGeometry(200, 60, 800, 600);
        view = new FakeView(&frame);
        dlg = new CParamDlg(sink, view);
        editor = &dlg->Editor();
        frame.show();
    }
    void TearDown() override { delete dlg; }
    QLineEdit* Edit(int id) const { return dlg->Ui().As<QLineEdit>(id); }
    QComboBox* List(int id) const { return dlg->Ui().As<QComboBox>(id); }
    QPushButton* Button(int id) const { return dlg->Ui().As<QPushButton>(id); }
    static void ReadAll(ParamEditor& e) {
        const uint8_t live[14] = {};
        e.StartRead(live);
        e.OnBlock(11, kWind.data(), kWind.size());
        e.OnBlock(12, kSolar.data(), kSolar.size());
        e.OnBlock(13, kLoad.data(), kLoad.size());
        e.OnBlock(14, kBattery.data(), kBattery.size());
    }
    void ReadAll() { ReadAll(*editor); }
    bool ButtonSetEnabled(bool enabled) const {
        for (int id : CParamDlg::kButtonSet)
            if (dlg->Ui().Control(id)->isEnabled() != enabled)
                return false;
        return true;
    }

    test::RecordingSink sink;
    QWidget frame;
    FakeView* view = nullptr;
    CParamDlg* dlg = nullptr;
    ParamEditor* editor = nullptr; // the window's own
};

TEST_F(ParamDlgTest, TemplateListsAndInitialState) {
    EXPECT_FALSE(dlg->isVisible()); // made hidden
    EXPECT_EQ(dlg->windowTitle(), "Parameters Setting");
    EXPECT_EQ(dlg->size(), dlg->Ui().size);
    const auto& units = dlg->Ui().units;
    EXPECT_EQ(dlg->size(), QSize(units.X(591), units.Y(347)));

    QStringList groups;
    for (auto* g : dlg->findChildren<QGroupBox*>())
        groups << g->title();
    EXPECT_EQ(groups, (QStringList{"Wind", "Load", "Battery", "Solar"}));

    struct {
        int id;
        QString text;
    } buttons[] = {{1203, "SAVE"},
                   {1204, "SAVE"},
                   {1205, "SAVE"},
                   {1206, "SAVE"},
                   {1207, "One Key Recover"},
                   {1208, "Clear Total Power"},
                   {1058, "ALL SAVE"},
                   {2, "CLOSE"}};
    for (const auto& b : buttons)
        EXPECT_EQ(Button(b.id)->text(), b.text) << b.id;

    for (int id : {1087, 1080, 1083, 1084}) {
        ASSERT_EQ(List(id)->count(), 25) << id;
        EXPECT_EQ(List(id)->itemText(0), "0");
        EXPECT_EQ(List(id)->itemText(10), "10"); // appended in order, not sorted
        EXPECT_EQ(List(id)->itemText(24), "24");
    }
    for (int id : {1088, 1085}) {
        ASSERT_EQ(List(id)->count(), 9);
        EXPECT_EQ(List(id)->itemText(5), "6(H- L-On and T-Off)");
    }
    for (int id : {1069, 1071, 1073, 1075, 1086, 1082}) {
        ASSERT_EQ(List(id)->count(), 2);
        EXPECT_EQ(List(id)->itemText(0), "OFF");
        EXPECT_EQ(List(id)->itemText(1), "ON");
    }

    // Places from the table, through the dialog-unit converter.
    EXPECT_EQ(dlg->Ui().Control(1079)->geometry(), units.Rect(213, 236, 53, 95));
    EXPECT_EQ(Edit(1096)->geometry(), units.Rect(536, 43, 36, 12));
    EXPECT_EQ(Button(1058)->geometry(), units.Rect(448, 284, 56, 22));
    EXPECT_EQ(List(1088)->geometry().topLeft(), units.Rect(324, 22, 87, 12).topLeft());

    ASSERT_NE(dlg->Gauge(), nullptr);
    EXPECT_EQ(dlg->Gauge()->Level(), 30);
    EXPECT_EQ(dlg->Ui().As<QLabel>(1077)->text(), "100%");
    EXPECT_EQ(Edit(1068)->text(), "1"); // the pole number before any read
    EXPECT_EQ(Edit(1096)->text(), "0");
    // These starting values must never reach the controller: saving waits for a read.
    for (int id : {1203, 1204, 1205, 1206, 1058})
        EXPECT_FALSE(Button(id)->isEnabled()) << id;
    for (int id : {1207, 1208, 2})
        EXPECT_TRUE(Button(id)->isEnabled()) << id;
    Button(1058)->click();
    EXPECT_TRUE(view->frames.empty());
    ReadAll();
    EXPECT_TRUE(ButtonSetEnabled(true));
}

TEST_F(ParamDlgTest, SitsTenPixelsAboveTheMainWindowOnEveryShowAndHide) {
    dlg->move(350, 500);
    dlg->show();
    const int left = dlg->frameGeometry().left();
    EXPECT_EQ(dlg->frameGeometry().top(), frame.frameGeometry().top() - 10);
    EXPECT_NEAR(left, 350, 4); // the platform's frame margins aside, the left edge is kept
    frame.move(260, 140);
    dlg->hide();
    EXPECT_EQ(dlg->frameGeometry().top(), frame.frameGeometry().top() - 10);
    EXPECT_EQ(dlg->frameGeometry().left(), left);
    const QSize size = dlg->size();
    dlg->show();
    EXPECT_EQ(dlg->frameGeometry().top(), frame.frameGeometry().top() - 10);
    EXPECT_EQ(dlg->size(), size);
}

TEST_F(ParamDlgTest, ReadFillsTheControlsAndShowsTheWindow) {
    ReadAll();
    ASSERT_FALSE(view->frames.empty());
    EXPECT_EQ(view->frames[0], BuildFrame(kTypeRead, 11)); // the read request for block 11 went to the view
    EXPECT_TRUE(dlg->isVisible());

    const std::map<int, QString> edits = {{1068, "8"},    {1070, "48"},   {1072, "500"},  {1081, "20"},
                                          {1089, "30"},   {1090, "5"},    {1074, "5"},    {1076, "2"},
                                          {1078, "200"},  {1096, "10.8"}, {1095, "12"},   {1094, "14.4"},
                                          {1093, "13.8"}, {1092, "13.8"}, {1091, "15.6"}, {1098, "13"}};
    for (const auto& [id, text] : edits)
        EXPECT_EQ(Edit(id)->text(), text) << id;
    const std::map<int, int> lists = {{1069, 0}, {1071, 1}, {1073, 1}, {1075, 1}, {1088, 3}, {1086, 1},
                                      {1087, 3}, {1080, 7}, {1085, 8}, {1082, 0}, {1083, 0}, {1084, 0}};
    for (const auto& [id, index] : lists)
        EXPECT_EQ(List(id)->currentIndex(), index) << id;
    // A live block without the dump flag disables "Auto Dump Time (min)".
    EXPECT_TRUE(Edit(1089)->isEnabled());
    EXPECT_FALSE(Edit(1090)->isEnabled());
}

TEST_F(ParamDlgTest, RefusedValueNamesTheRangeFocusesTheBoxAndSendsNothing) {
    ReadAll();
    view->frames.clear();
    Edit(1096)->setText("600");
    Button(1204)->click(); // the Load group's SAVE validates every box
    ASSERT_EQ(sink.boxes.size(), 1u);
    const std::string& text = sink.boxes[0].text;
    EXPECT_NE(text.find("500"), std::string::npos) << text;
    EXPECT_NE(text.find("number"), std::string::npos) << text;
    EXPECT_EQ(sink.boxes[0].caption, "Ambrevo");
    EXPECT_EQ(dlg->focusWidget(), Edit(1096));
    EXPECT_TRUE(view->frames.empty());
    EXPECT_TRUE(ButtonSetEnabled(true));
}

TEST_F(ParamDlgTest, ButtonSetIsDisabledWhileAWriteIsAwaited) {
    ReadAll();
    view->frames.clear();
    Edit(1070)->setText("52");
    Button(1203)->click(); // Wind SAVE
    ASSERT_EQ(view->frames.size(), 1u);
    ASSERT_EQ(view->frames[0].size(), 16u);
    EXPECT_EQ(view->frames[0][1], kTypeWrite);
    EXPECT_EQ(view->frames[0][2], kBlockWind);
    EXPECT_EQ(view->frames[0][4], 52); // the new maximum limit voltage, low byte of word 0
    EXPECT_TRUE(ButtonSetEnabled(false));
    EXPECT_TRUE(Edit(1070)->isEnabled()); // only the button set

    // The answer arrives as a posted message, as the view passes it on.
    PostWindowMessage(dlg, WM_LINK_REPLY, kTypeAccepted, kBlockWind);
    ASSERT_TRUE(test::WaitFor([&] { return !sink.boxes.empty(); }, 2s));
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Save Data Success!"});
    EXPECT_TRUE(ButtonSetEnabled(true));
}

// Shows each box the way a modal box does: its own event loop handles whatever
// is waiting (here, every posted answer) before it returns.
struct NestedLoopSink : MessageSink {
    std::vector<std::string> texts;
    int depth = 0, maxDepth = 0;
    void ShowMessage(const std::string& text, const std::string&, Icon) override {
        texts.push_back(text);
        maxDepth = std::max(maxDepth, ++depth);
        QCoreApplication::sendPostedEvents();
        --depth;
    }
};

TEST_F(ParamDlgTest, AFloodOfAnswersOpensNoBoxesUnlessAWriteWaitsAndThenOne) {
    NestedLoopSink boxes;
    CParamDlg window(boxes, view);
    ParamEditor& params = window.Editor();
    const auto flood = [&] {
        for (int i = 0; i < 12000; ++i)
            PostWindowMessage(&window, WM_LINK_REPLY, kTypeAccepted + i % 2,
                              i % 3 ? int(kSubCommand) : int(kBlockWind));
        QCoreApplication::sendPostedEvents();
    };
    flood();
    EXPECT_TRUE(boxes.texts.empty());

    ReadAll(params);
    window.Ui().As<QPushButton>(1206)->click();
    flood();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Save Data Success!"});
    EXPECT_EQ(boxes.maxDepth, 1);
    for (int id : CParamDlg::kButtonSet)
        EXPECT_TRUE(window.Ui().Control(id)->isEnabled()) << id;
}

TEST_F(ParamDlgTest, BatteryLevelOf127ShowsAFullGaugeAnd100Percent) {
    dlg->show();
    editor->SetBatteryLevel(127);
    EXPECT_EQ(dlg->Gauge()->Level(), 100);
    EXPECT_EQ(dlg->Ui().As<QLabel>(1077)->text(), "100%");
    editor->SetBatteryLevel(42);
    EXPECT_EQ(dlg->Gauge()->Level(), 42);
    EXPECT_EQ(dlg->Ui().As<QLabel>(1077)->text(), "42%");
}

TEST_F(ParamDlgTest, CloseButtonAndCloseBoxOnlyHide) {
    dlg->show();
    Button(2)->click();
    EXPECT_FALSE(dlg->isVisible());
    dlg->show();
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    // Still alive and still reading: a completed read shows it again.
    ReadAll();
    EXPECT_TRUE(dlg->isVisible());
}

} // namespace
} // namespace ambrevo
