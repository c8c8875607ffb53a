#include "params/ParamEditor.h"

#include "common/TimerService.h"
#include "common/WindowMessages.h"
#include "link/FrameCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace ambrevo;

namespace {

using Bytes = std::vector<uint8_t>;

// Records every frame the editor sends.
struct FrameRecorder : ParamFrameSink {
    std::vector<Bytes> frames;
    void SendFrame(const Bytes& frame) override { frames.push_back(frame); }
};

// Keeps the set of running timers and counts every (re)start.
struct FakeTimers : TimerService {
    std::map<int, int> running;
    std::map<int, int> starts;
    void SetTimer(int id, int periodMs) override {
        running[id] = periodMs;
        ++starts[id];
    }
    void KillTimer(int id) override { running.erase(id); }
    long long NowMs() const override { return 0; }
    std::set<int> Running() const {
        std::set<int> ids;
        for (const auto& [id, period] : running)
            ids.insert(id);
        return ids;
    }
};

// Records the boxes the editor opens and leaves them open until the test closes
// them, the way a modal box stays up while the event loop goes on.
struct RecordingHost : ParamEditorHost {
    std::vector<std::pair<int, std::string>> openBoxes; // still open, oldest first
    std::vector<std::string> messages;                  // every text ever shown
    std::vector<int> focus;
    int shown = 0;
    int controlsChanged = 0;
    void OpenMessage(int boxId, const std::string& text) override {
        openBoxes.emplace_back(boxId, text);
        messages.push_back(text);
    }
    void FocusControl(int controlId) override { focus.push_back(controlId); }
    void ControlsChanged() override { ++controlsChanged; }
    void StateChanged() override {}
    void ShowRestored() override { ++shown; }
};

// A live block with the two codes the editor takes from it.
Bytes LiveBlock(unsigned boostcode, bool dumpflag) {
    Bytes live(14, 0);
    live[5] = static_cast<uint8_t>(boostcode << 6);
    live[13] = dumpflag ? 0x80 : 0x00;
    return live;
}

const Bytes kWind = {0xF4, 0x05, 0xFF, 0x04, 0x39, 0x00, 0x2C, 0x01, 0x1E, 0x04};
const Bytes kSolar = {0x32, 0x63, 0x01};
const Bytes kLoad = {0xB4, 0x60, 0x09, 0x04};
const Bytes kBattery = {0xC8, 0x00, 0x69, 0x00, 0x7A, 0x00, 0x90, 0x00,
                        0x88, 0x00, 0x8A, 0x00, 0x88, 0x13, 0x07, 0x00};

const Bytes& DeviceBlock(int type) {
    static const Bytes none;
    switch (type) {
    case 11:
        return kWind;
    case 12:
        return kSolar;
    case 13:
        return kLoad;
    case 14:
        return kBattery;
    default:
        return none;
    }
}

// One event of a scenario.
struct Event {
    enum Kind { Open, Block, Reply, Timer, Press, Close, Edit };
    Kind kind = Close;
    int a = 0, b = 0;
    std::string text;
    Bytes live;
};
Event Make(Event::Kind kind, int a = 0, int b = 0, std::string text = {}, Bytes live = {}) {
    Event e;
    e.kind = kind;
    e.a = a;
    e.b = b;
    e.text = std::move(text);
    e.live = std::move(live);
    return e;
}
Event OpenMenu(unsigned boostcode = 0, bool dumpflag = true) {
    return Make(Event::Open, 0, 0, {}, LiveBlock(boostcode, dumpflag));
}
Event Blk(int type) {
    return Make(Event::Block, type);
}
Event Ans(int type, int sub) {
    return Make(Event::Reply, type, sub);
}
Event Tick(int id) {
    return Make(Event::Timer, id);
}
Event Press(int button) {
    return Make(Event::Press, button);
}
Event CloseBox() {
    return Make(Event::Close);
} // closes the newest open box
Event Type(int control, std::string text) {
    return Make(Event::Edit, control, 0, std::move(text));
}

// One row: the event, the frames it sends ("R11" read, "W12" write, "C8"
// command), the messages it opens, the timers running and the button set after it.
struct Step {
    Event event;
    std::vector<std::string> frames;
    std::vector<std::string> messages;
    std::set<int> timers;
    bool buttons;
};

class Scenario : public ::testing::Test {
protected:
    FrameRecorder sink;
    FakeTimers timers;
    RecordingHost host;
    ParamEditor editor{sink, timers, host};

    // Names a frame and checks what every frame must satisfy: a valid CRC, and for
    // a write the payload of the block as encoded when SAVE was pressed.
    std::string Describe(const Bytes& f) {
        EXPECT_TRUE(FrameCrcValid(f.data(), static_cast<unsigned>(f.size())));
        if (f[1] == kTypeRead && f.size() == 6)
            return "R" + std::to_string(f[2]);
        if (f[1] == kTypeWrite && f[2] == kSubCommand && f.size() == 7)
            return "C" + std::to_string(f[4]);
        if (f[1] == kTypeWrite) {
            const size_t n = static_cast<size_t>(BlockSize(f[2]));
            EXPECT_EQ(f.size(), n + 6);
            EXPECT_EQ(Bytes(f.begin() + 4, f.end() - 2),
                      Bytes(editor.Written().Block(f[2]), editor.Written().Block(f[2]) + n));
            return "W" + std::to_string(f[2]);
        }
        return "?";
    }

    void Apply(const Event& e) {
        switch (e.kind) {
        case Event::Open:
            editor.StartRead(e.live.data());
            break;
        case Event::Block: {
            const Bytes& b = DeviceBlock(e.a);
            editor.OnBlock(e.a, b.empty() ? nullptr : b.data(), b.size());
            break;
        }
        case Event::Reply:
            editor.OnReply(e.a, e.b);
            break;
        case Event::Timer:
            editor.OnTimer(e.a);
            break;
        case Event::Press:
            ASSERT_TRUE(editor.OnButton(e.a));
            break;
        case Event::Close: {
            ASSERT_FALSE(host.openBoxes.empty()) << "no box to close";
            const int id = host.openBoxes.back().first;
            host.openBoxes.pop_back();
            editor.OnMessageClosed(id);
            break;
        }
        case Event::Edit:
            editor.SetEditText(e.a, e.text);
            break;
        }
    }

    void Run(const std::vector<Step>& steps) {
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            const size_t framesBefore = sink.frames.size(), messagesBefore = host.messages.size();
            Apply(s.event);
            std::vector<std::string> frames;
            for (size_t k = framesBefore; k < sink.frames.size(); ++k)
                frames.push_back(Describe(sink.frames[k]));
            EXPECT_EQ(frames, s.frames);
            EXPECT_EQ(std::vector<std::string>(host.messages.begin() + messagesBefore, host.messages.end()),
                      s.messages);
            EXPECT_EQ(timers.Running(), s.timers);
            EXPECT_EQ(editor.ButtonsEnabled(), s.buttons);
        }
    }
};

const std::string kSaved = kTextSaveSuccess;
const std::string kOperated = kTextOperateSuccess;
const std::string kConflict = kTextConflict;
const std::string kWriteLate = kTextWriteTimeout;
const std::string kNoAnswer = kTextReadTimeout;

} // namespace

TEST_F(Scenario, MenuReadRepeatsLostRequestsFollowsLateAnswersAndFillsTheControls) {
    Run({
        {OpenMenu(), {"R11"}, {}, {2}, true},
        {Blk(10), {"R11"}, {}, {2}, true}, // answer lost: the next poll repeats the request
        {Blk(10), {"R11"}, {}, {2}, true},
        {Blk(11), {"R12"}, {}, {2}, true},
        {Blk(10), {"R12"}, {}, {2}, true},
        {Blk(11), {"R12"}, {}, {2}, true}, // a late repeat of 11 asks for 12 again
        {Blk(12), {"R13"}, {}, {2}, true},
        {Blk(13), {"R14"}, {}, {2}, true},
        {Blk(14), {}, {}, {}, true},
        {Blk(10), {}, {}, {}, true}, // nothing pending any more
    });
    EXPECT_EQ(editor.ReadStep(), 0);
    EXPECT_EQ(host.shown, 1);
    // The device's values are now in the controls.
    EXPECT_EQ(editor.EditText(1068), "4");
    EXPECT_EQ(editor.EditText(1072), "570");
    EXPECT_EQ(editor.EditText(1081), "25.5");
    EXPECT_EQ(editor.EditText(1098), "0.7");
    EXPECT_EQ(editor.ListSelection(1088), 3);
    EXPECT_EQ(editor.ListSelection(1080), 24);
    EXPECT_EQ(editor.ListSelection(1075), 1);
}

TEST_F(Scenario, ReadThatNeverCompletesEndsWithTheNoAnswerTextAfterTimer2) {
    Run({
        {OpenMenu(), {"R11"}, {}, {2}, true},
        {Blk(10), {"R11"}, {}, {2}, true},
        {Blk(11), {"R12"}, {}, {2}, true},
        {Blk(10), {"R12"}, {}, {2}, true},
        {Tick(kTimerReadAnswer), {}, {kNoAnswer}, {}, true},
        {Blk(10), {}, {}, {}, true}, // the read is over: polls no longer repeat it
        {CloseBox(), {}, {}, {}, true},
    });
    EXPECT_EQ(editor.ReadStep(), 0);
    EXPECT_EQ(host.shown, 0);
    EXPECT_EQ(editor.EditText(1068), "1"); // controls keep what they held
}

TEST_F(Scenario, StrayBlock13StillUpdatesTheCopyRequests14AndShowsTheDialog) {
    Run({
        {Blk(13), {"R14"}, {}, {}, true},
        {Blk(14), {}, {}, {}, true},
    });
    EXPECT_EQ(editor.ListSelection(1088), 3);
    EXPECT_EQ(editor.ListSelection(1085), 8);
    EXPECT_EQ(editor.EditText(1078), "200");
    EXPECT_EQ(host.shown, 1);
}

TEST_F(Scenario, AnyGroupSaveValidatesAllSixteenBoxesAndSendsNothingOnAFailure) {
    const std::string message = FieldMessage(*RangeForControl(1096));
    Run({
        {Type(1096, "600"), {}, {}, {}, true},
        {Press(kButtonSaveLoad), {}, {message}, {}, true},
        {CloseBox(), {}, {}, {}, true},
        // The first failing box in data-exchange order is the one reported.
        {Type(1090, "abc"), {}, {}, {}, true},
        {Press(kButtonAllSave), {}, {FieldMessage(*RangeForControl(1090))}, {}, true},
        {CloseBox(), {}, {}, {}, true},
    });
    EXPECT_EQ(host.focus, (std::vector<int>{1096, 1090}));
    EXPECT_EQ(editor.SaveStep(), 0);
    EXPECT_FALSE(editor.AllSaveRunning());
}

TEST_F(Scenario, GroupSaveWritesOneBlockAndShowsTheStoredRotation) {
    Run({
        {OpenMenu(), {"R11"}, {}, {2}, true},
        {Blk(11), {"R12"}, {}, {2}, true},
        {Blk(12), {"R13"}, {}, {2}, true},
        {Blk(13), {"R14"}, {}, {2}, true},
        {Blk(14), {}, {}, {}, true},
        {Type(1072, " 995 "), {}, {}, {}, true},
        {Type(1076, "1.25"), {}, {}, {}, true},
        {Press(kButtonSaveWind), {"W11"}, {}, {1}, false},
        {Ans(1, 11), {}, {kSaved}, {}, false},
        {CloseBox(), {}, {}, {}, true},
        {Press(kButtonSaveSolar), {"W12"}, {}, {1}, false},
        {Ans(1, 11), {}, {kSaved}, {}, false}, // the sub byte is not compared
        {CloseBox(), {}, {}, {}, true},
    });
    EXPECT_EQ(editor.EditText(1072), "990");
    EXPECT_EQ(editor.Settings().Block(11)[4], 99);
    EXPECT_EQ(editor.Settings().Block(12)[1], 12);
    EXPECT_EQ(editor.EditText(1076), "1.25");
}

TEST_F(Scenario, AllSaveSendsTheFourBlocksOneAcceptanceAtATimeAndReportsOnce) {
    Run({
        {Press(kButtonAllSave), {"W11"}, {}, {1}, false},
        {Ans(1, 11), {"W12"}, {}, {1}, false},
        {Ans(1, 12), {"W13"}, {}, {1}, false},
        {Ans(1, 13), {"W14"}, {}, {1}, false},
        {Ans(1, 14), {}, {kSaved}, {}, false}, // enabled only once the box is closed
        {CloseBox(), {}, {}, {}, true},
    });
    EXPECT_EQ(timers.starts[kTimerWriteAnswer], 1);
    EXPECT_EQ(editor.SaveStep(), 0);
    EXPECT_FALSE(editor.AllSaveRunning());
}

TEST_F(Scenario, ALateRepeatOfABlockDuringAllSaveDoesNotReplaceWhatIsWritten) {
    // Polls repeat a pending read, so a second block 14 can arrive after the read
    // finished and the user pressed ALL SAVE. The write must still carry the edit.
    Run({
        {OpenMenu(), {"R11"}, {}, {2}, true},
        {Blk(10), {"R11"}, {}, {2}, true},
        {Blk(11), {"R12"}, {}, {2}, true},
        {Blk(12), {"R13"}, {}, {2}, true},
        {Blk(13), {"R14"}, {}, {2}, true},
        {Blk(14), {}, {}, {}, true},
        {Type(1078, "210"), {}, {}, {}, true},
        {Press(kButtonAllSave), {"W11"}, {}, {1}, false},
        {Blk(14), {}, {}, {1}, false}, // the device's old block, answering a repeated read
        {Ans(1, 11), {"W12"}, {}, {1}, false},
        {Ans(1, 12), {"W13"}, {}, {1}, false},
        {Ans(1, 13), {"W14"}, {}, {1}, false},
        {Ans(1, 14), {}, {kSaved}, {}, false},
        {CloseBox(), {}, {}, {}, true},
    });
    const Bytes& w14 = sink.frames.back();
    ASSERT_EQ(w14[2], 14);
    EXPECT_NE(Bytes(w14.begin() + 4, w14.end() - 2), kBattery);
    EXPECT_EQ(w14[4] | (w14[5] << 8), 210);
}

TEST_F(Scenario, RefusalOfBlock12EndsAllSaveWithTheConflictText) {
    Run({
        {Press(kButtonAllSave), {"W11"}, {}, {1}, false},
        {Ans(1, 11), {"W12"}, {}, {1}, false},
        {Ans(2, 12), {}, {kConflict}, {}, false},
        {CloseBox(), {}, {}, {}, true},
        {Ans(1, 12), {}, {kSaved}, {}, true}, // a stray acceptance sends nothing further
        {CloseBox(), {}, {}, {}, true},
        {Ans(7, 11), {}, {}, {}, true}, // unknown answer types are ignored
    });
}

TEST_F(Scenario, AllSaveStillRunningAtTimer1EndsOverTimeAndALateAcceptanceReportsSuccess) {
    Run({
        {Press(kButtonAllSave), {"W11"}, {}, {1}, false},
        {Ans(1, 11), {"W12"}, {}, {1}, false},
        {Ans(1, 12), {"W13"}, {}, {1}, false},
        {Tick(kTimerWriteAnswer), {}, {kWriteLate}, {}, false},
        {Ans(1, 13), {}, {kSaved}, {}, false}, // arrives while the first box is still open
        {CloseBox(), {}, {}, {}, true},
        {CloseBox(), {}, {}, {}, true},
    });
    EXPECT_FALSE(editor.OnTimer(kTimerPoll));
}

TEST_F(Scenario, ClearTotalPowerAcceptedStartsNoRead) {
    Run({
        {Press(kButtonClearTotalPower), {"C1"}, {}, {}, true},
        {Ans(1, 15), {}, {kOperated}, {}, true},
        {CloseBox(), {}, {}, {}, true},
    });
    EXPECT_EQ(editor.ReadStep(), 0);
}

TEST_F(Scenario, OneKeyRecoverAcceptedReadsAllFourBlocksBehindTheBox) {
    Run({
        {Press(kButtonOneKeyRecover), {"C8"}, {}, {}, true},
        // A refusal leaves the recovery pending ...
        {Ans(2, 15), {}, {kConflict}, {}, true},
        {CloseBox(), {}, {}, {}, true},
        // ... so a later acceptance still starts the read.
        {Ans(1, 15), {"R11"}, {kOperated}, {2}, true},
        {Blk(11), {"R12"}, {}, {2}, true},
        {Blk(12), {"R13"}, {}, {2}, true},
        {Blk(13), {"R14"}, {}, {2}, true},
        {Blk(14), {}, {}, {}, true}, // refills the controls before the box is closed
        {CloseBox(), {}, {}, {}, true},
        {Ans(1, 15), {}, {kOperated}, {}, true}, // recovery handled: no second read
        {CloseBox(), {}, {}, {}, true},
    });
    EXPECT_FALSE(editor.RecoverPending());
    EXPECT_EQ(host.shown, 1);
    EXPECT_EQ(editor.EditText(1068), "4");
}

TEST_F(Scenario, LiveCodesOfTheMenuReadDecideTheTwoConditionalBoxes) {
    struct Case {
        unsigned boostcode;
        bool dumpflag;
        bool boostEnabled, dumpEnabled;
    };
    const Case cases[] = {
        {1, false, false, false}, {0, true, true, true}, {3, true, true, true}, {2, false, true, false}};
    for (const auto& c : cases) {
        Run({
            {OpenMenu(c.boostcode, c.dumpflag), {"R11"}, {}, {2}, true},
            {Blk(11), {"R12"}, {}, {2}, true},
            {Blk(12), {"R13"}, {}, {2}, true},
            {Blk(13), {"R14"}, {}, {2}, true},
            {Blk(14), {}, {}, {}, true},
        });
        EXPECT_EQ(editor.ControlEnabled(1089), c.boostEnabled) << c.boostcode;
        EXPECT_EQ(editor.ControlEnabled(1090), c.dumpEnabled) << c.dumpflag;
        EXPECT_TRUE(editor.ControlEnabled(1068));
    }
    // A read the editor starts itself keeps the codes of the last menu read.
    editor.StartRead(nullptr);
    for (int b = 11; b <= 14; ++b)
        Apply(Blk(b));
    EXPECT_TRUE(editor.ControlEnabled(1089));
    EXPECT_FALSE(editor.ControlEnabled(1090));
}

TEST_F(Scenario, BatteryLevelLabelIsClampedWhileTheStoredLevelIsNot) {
    const std::pair<int, const char*> cases[] = {
        {127, "100%"}, {100, "100%"}, {55, "55%"}, {0, "0%"}, {-3, "0%"}};
    for (const auto& [level, label] : cases) {
        editor.SetBatteryLevel(level);
        EXPECT_EQ(editor.LevelLabel(), label);
        EXPECT_EQ(editor.BatteryLevel(), level);
        EXPECT_EQ(editor.GaugeLevel(), level); // the gauge clamps by itself
    }
    // Completing a read shows the stored level again.
    editor.SetBatteryLevel(127);
    for (int b = 13; b <= 14; ++b)
        Apply(Blk(b));
    EXPECT_EQ(editor.LevelLabel(), "100%");
    EXPECT_EQ(editor.GaugeLevel(), 127);
}

// A host that runs each box in a nested event loop: the box is closed before
// OpenMessage returns, and events may arrive inside it.
TEST(ParamEditorHostStyles, ANestedLoopHostThatClosesInsideOpenMessageWorksToo) {
    struct NestedHost : RecordingHost {
        ParamEditor* editor = nullptr;
        void OpenMessage(int boxId, const std::string& text) override {
            messages.push_back(text);
            if (text == kTextOperateSuccess)
                editor->OnBlock(kBlockLive); // a poll answer arrives while the box is up
            editor->OnMessageClosed(boxId);
        }
    };
    FrameRecorder sink;
    FakeTimers timers;
    NestedHost host;
    ParamEditor editor(sink, timers, host);
    host.editor = &editor;
    editor.AllSave();
    for (int sub = 11; sub <= 14; ++sub)
        editor.OnReply(kTypeAccepted, sub);
    EXPECT_EQ(host.messages, (std::vector<std::string>{kTextSaveSuccess}));
    EXPECT_TRUE(editor.ButtonsEnabled());
    EXPECT_EQ(editor.OpenMessageCount(), 0);

    sink.frames.clear();
    editor.OneKeyRecover();
    editor.OnReply(kTypeAccepted, kSubCommand);
    // Command, the read of block 11, and its repeat on the poll inside the box.
    ASSERT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(sink.frames[1], BuildFrame(kTypeRead, kBlockWind));
    EXPECT_EQ(sink.frames[2], BuildFrame(kTypeRead, kBlockWind));
    EXPECT_EQ(editor.ReadStep(), 1);
}
