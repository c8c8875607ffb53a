#include "core/params/ParamEditor.h"
#include "desktop/resources/ParamDialogIds.h"

#include "core/common/TimerService.h"
#include "core/common/WindowMessages.h"
#include "core/link/FrameCodec.h"
#include "support/LiveBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace ambrevo;
using namespace ambrevo::res;

namespace {

using Bytes = std::vector<uint8_t>;

// Records every frame the editor sends.
struct FrameRecorder : ParamFrameSink {
    std::vector<Bytes> frames;
    void SendFrame(const Bytes& frame) override { frames.push_back(frame); }
};

// Keeps the set of running timers and counts every (re)start; the clock moves
// only when the test moves it.
struct FakeTimers : TimerService {
    std::map<int, int> running;
    std::map<int, int> starts;
    long long now = 0;
    void SetTimer(int id, int periodMs) override {
        running[id] = periodMs;
        ++starts[id];
    }
    void KillTimer(int id) override { running.erase(id); }
    long long NowMs() const override { return now; }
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
Bytes LiveBlock(int boostcode, bool dumpflag) {
    const LiveBlockBytes live = test::PackLive({.boostcode = boostcode, .dumpflag = dumpflag ? 1 : 0});
    return Bytes(live.begin(), live.end());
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
    enum Kind { Open, Block, Reply, Timer, Press, Close, Edit, Wait };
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
Event Wait(int ms) {
    return Make(Event::Wait, ms);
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
    ParamEditor editor{sink, timers, host, res::kParamEditorControls};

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
            ASSERT_TRUE(editor.SetEditText(e.a, e.text));
            break;
        case Event::Wait:
            timers.now += e.a;
            break;
        }
    }

    // A complete read of the device's four blocks, off the record: saving needs it.
    void ReadAll() {
        Apply(OpenMenu());
        for (int b = kBlockWind; b <= kBlockBattery; ++b)
            Apply(Blk(b));
        ASSERT_EQ(editor.ReadStep(), 0);
        sink.frames.clear();
        host.shown = 0;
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
const std::string kCommandSilent = kTextCommandTimeout;

} // namespace

TEST_F(Scenario, MenuReadRepeatsOnlyLostRequestsIgnoresLateAnswersAndFillsTheControls) {
    Run({
        {OpenMenu(), {"R11"}, {}, {2}, true},
        {Blk(10), {}, {}, {2}, true}, // the request is still on its way: polls do not repeat it
        {Wait(ParamEditor::kReadRepeatAfterMs - 1), {}, {}, {2}, true},
        {Blk(10), {}, {}, {2}, true},
        {Wait(1), {}, {}, {2}, true},
        {Blk(10), {"R11"}, {}, {2}, true}, // now it counts as lost
        {Blk(10), {}, {}, {2}, true},
        {Blk(11), {"R12"}, {}, {2}, true},
        {Blk(11), {}, {}, {2}, true}, // the repeat's late answer changes nothing
        {Blk(10), {}, {}, {2}, true},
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
        {Blk(11), {"R12"}, {}, {2}, true},
        {Wait(ParamEditor::kReadRepeatAfterMs), {}, {}, {2}, true},
        {Blk(10), {"R12"}, {}, {2}, true},
        {Tick(kTimerReadAnswer), {}, {kNoAnswer}, {}, true},
        {Wait(ParamEditor::kReadRepeatAfterMs), {}, {}, {}, true},
        {Blk(10), {}, {}, {}, true}, // the read is over: polls no longer repeat it
        {Blk(12), {}, {}, {}, true}, // nor do its late answers carry it on
        {Blk(13), {}, {}, {}, true},
        {Blk(14), {}, {}, {}, true},
        {CloseBox(), {}, {}, {}, true},
    });
    EXPECT_EQ(editor.ReadStep(), 0);
    EXPECT_EQ(host.shown, 0);
    EXPECT_EQ(editor.EditText(1068), "1"); // controls keep what they held
    EXPECT_FALSE(editor.Filled());
}

TEST_F(Scenario, SettingsBlocksNoReadWaitsForNeverTouchTheDialog) {
    const Bytes initialLoad(editor.Settings().Block(13), editor.Settings().Block(13) + 4);
    Run({
        // Nothing is being read: a block from another program on the bus.
        {Blk(13), {}, {}, {}, true},
        {Blk(14), {}, {}, {}, true},
        // A read takes only the block it waits for.
        {OpenMenu(), {"R11"}, {}, {2}, true},
        {Blk(13), {}, {}, {2}, true},
        {Blk(14), {}, {}, {2}, true},
    });
    EXPECT_EQ(Bytes(editor.Settings().Block(13), editor.Settings().Block(13) + 4), initialLoad);
    EXPECT_EQ(editor.ReadStep(), 1);
    EXPECT_EQ(host.shown, 0);

    // Once the read has filled the dialog and the user types, late answers to
    // its repeated requests leave the typing alone and do not show the window.
    for (int b = kBlockWind; b <= kBlockBattery; ++b)
        Apply(Blk(b));
    ASSERT_EQ(host.shown, 1);
    Apply(Type(1078, "210"));
    Run({
        {Blk(13), {}, {}, {}, true},
        {Blk(14), {}, {}, {}, true},
    });
    EXPECT_EQ(editor.EditText(1078), "210");
    EXPECT_EQ(host.shown, 1);
    EXPECT_EQ(host.controlsChanged, 1);
}

// A controller that answers every request a fixed time late, polled every
// 200 ms: requests must not multiply, a read must fill the dialog at most
// once, and nothing after it may overwrite an edit.
TEST_F(Scenario, ASlowControllerGetsOneRequestPerBlockAtATime) {
    for (const int delayMs : {150, 600, 1200}) {
        SCOPED_TRACE(delayMs);
        FrameRecorder out;
        FakeTimers clock;
        RecordingHost view;
        ParamEditor slow(out, clock, view, res::kParamEditorControls);
        std::multimap<long long, int> due; // answer time -> block
        std::map<int, int> onItsWay;
        size_t seen = 0;
        long long readTimerDue = 0;
        slow.StartRead(LiveBlock(0, true).data());
        readTimerDue = clock.now + ParamEditor::kAnswerTimeoutMs;
        for (; clock.now <= 6000; clock.now += 50) {
            for (; seen < out.frames.size(); ++seen) {
                const int block = out.frames[seen][2];
                due.emplace(clock.now + delayMs, block);
                EXPECT_LE(++onItsWay[block], 1) << "block " << block << " at " << clock.now;
            }
            while (!due.empty() && due.begin()->first <= clock.now) {
                const int block = due.begin()->second;
                due.erase(due.begin());
                --onItsWay[block];
                slow.OnBlock(block, DeviceBlock(block).data(), DeviceBlock(block).size());
                if (view.shown == 1 && slow.EditText(kIdBatteryCapacity) == "200") {
                    EXPECT_TRUE(
                        slow.SetEditText(kIdBatteryCapacity, "210")); // the user starts editing at once
                }
            }
            if (clock.now % 200 == 0)
                slow.OnBlock(kBlockLive);
            if (clock.running.count(kTimerReadAnswer) && clock.now >= readTimerDue)
                slow.OnTimer(kTimerReadAnswer);
        }
        EXPECT_LE(view.shown, 1);
        if (delayMs * 4 < ParamEditor::kAnswerTimeoutMs) {
            EXPECT_EQ(view.shown, 1);
            EXPECT_EQ(slow.EditText(1078), "210");
            EXPECT_TRUE(view.messages.empty());
        } else {
            EXPECT_EQ(view.messages, std::vector<std::string>{kNoAnswer});
            EXPECT_EQ(slow.EditText(1078), "0");
        }
    }
}

TEST_F(Scenario, SavingNeedsACompletedReadFirst) {
    const int saves[] = {kIdSaveWind, kIdSaveSolar, kIdSaveLoad, kIdSaveBattery, kIdAllSave};
    for (int id : saves)
        EXPECT_FALSE(editor.ControlEnabled(id)) << id;
    EXPECT_TRUE(editor.ControlEnabled(kIdClearTotalPower));
    EXPECT_TRUE(editor.ControlEnabled(kIdClose));
    std::vector<Step> presses;
    for (int id : saves)
        presses.push_back({Press(id), {}, {}, {}, true}); // the starting values are never written
    Run(presses);
    // A read that ends in its time-out has not filled the dialog either.
    Run({
        {OpenMenu(), {"R11"}, {}, {2}, true},
        {Blk(11), {"R12"}, {}, {2}, true},
        {Tick(kTimerReadAnswer), {}, {kNoAnswer}, {}, true},
        {CloseBox(), {}, {}, {}, true},
        {Press(kIdAllSave), {}, {}, {}, true},
    });
    ReadAll();
    for (int id : saves)
        EXPECT_TRUE(editor.ControlEnabled(id)) << id;
    Run({{Press(kIdSaveSolar), {"W12"}, {}, {1}, false}});
    for (int id : {kIdSaveWind, kIdAllSave, kIdOneKeyRecover, kIdClose})
        EXPECT_FALSE(editor.ControlEnabled(id)) << id;
}

TEST_F(Scenario, ControlsAndEntriesTheDialogDoesNotHaveAreRefusedAndChangeNothing) {
    const ListSelections lists = editor.Lists();
    const std::string poles = editor.EditText(kIdMagneticPoles);
    struct Case {
        const char* what;
        Status status;
    };
    const Case cases[] = {
        {"text of a list", editor.SetEditText(kIdMppt, "7")},
        {"text of a button", editor.SetEditText(kIdSaveWind, "7")},
        {"selection in an edit box", editor.SetListSelection(kIdMagneticPoles, 0)},
        {"third entry of a switch", editor.SetListSelection(kIdMppt, 2)},
        {"26th entry of a delay", editor.SetListSelection(kIdLoad1DelayOn, kDelayEntries)},
        {"entry -2 of a mode", editor.SetListSelection(kIdLoad1Mode, -2)},
        {"press on a list", editor.OnButton(kIdMppt)},
        {"press on CLOSE, which only hides the window", editor.OnButton(kIdClose)},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.status.ok()) << c.what;
        EXPECT_EQ(c.status.error().code, ErrorCode::BadInput) << c.what;
    }
    EXPECT_EQ(editor.Lists(), lists);
    EXPECT_EQ(editor.EditText(kIdMagneticPoles), poles);
    EXPECT_EQ(editor.EditText(kIdMppt), "");
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_TRUE(host.messages.empty());
    // No selection is an entry every list has.
    EXPECT_TRUE(editor.SetListSelection(kIdMppt, kNoSelection));
}

TEST_F(Scenario, AnyGroupSaveValidatesAllSixteenBoxesAndSendsNothingOnAFailure) {
    const std::string message = FieldMessage(RangeOf(ParamField::LowVoltage));
    ReadAll();
    Run({
        {Type(1096, "600"), {}, {}, {}, true},
        {Press(kIdSaveLoad), {}, {message}, {}, true},
        {CloseBox(), {}, {}, {}, true},
        // The first failing box in data-exchange order is the one reported.
        {Type(1090, "abc"), {}, {}, {}, true},
        {Press(kIdAllSave), {}, {FieldMessage(RangeOf(ParamField::AutoDumpTime))}, {}, true},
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
        {Press(kIdSaveWind), {"W11"}, {}, {1}, false},
        {Ans(1, 11), {}, {kSaved}, {}, false},
        {CloseBox(), {}, {}, {}, true},
        {Press(kIdSaveSolar), {"W12"}, {}, {1}, false},
        {Ans(1, 11), {}, {kSaved}, {}, false}, // the sub byte is not compared
        {CloseBox(), {}, {}, {}, true},
    });
    EXPECT_EQ(editor.EditText(1072), "990");
    EXPECT_EQ(editor.Settings().Block(11)[4], 99);
    EXPECT_EQ(editor.Settings().Block(12)[1], 12);
    EXPECT_EQ(editor.EditText(1076), "1.25");
}

TEST_F(Scenario, AllSaveSendsTheFourBlocksOneAcceptanceAtATimeAndReportsOnce) {
    ReadAll();
    Run({
        {Press(kIdAllSave), {"W11"}, {}, {1}, false},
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
        {Wait(ParamEditor::kReadRepeatAfterMs), {}, {}, {2}, true},
        {Blk(10), {"R11"}, {}, {2}, true},
        {Blk(11), {"R12"}, {}, {2}, true},
        {Blk(12), {"R13"}, {}, {2}, true},
        {Blk(13), {"R14"}, {}, {2}, true},
        {Blk(14), {}, {}, {}, true},
        {Type(1078, "210"), {}, {}, {}, true},
        {Press(kIdAllSave), {"W11"}, {}, {1}, false},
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

// A write or command that timed out on the line may still be answered. Its late answer names only
// the block, so a save of the same block waits for it before it is sent (its own timer running from
// the press), and that answer reports nothing; a late answer that never comes holds the save only
// until the window of one answer's time has passed, at the next poll.
TEST_F(Scenario, TheLateAnswerOfATimedOutWriteIsNotReportedForTheNextSave) {
    ReadAll();
    Run({
        {Press(kIdSaveWind), {"W11"}, {}, {1}, false},
        {Tick(kTimerWriteAnswer), {}, {kWriteLate}, {}, false},
        {CloseBox(), {}, {}, {}, true},
        {Press(kIdSaveWind), {}, {}, {1}, false}, // held: the first write's answer may still come
        {Blk(10), {}, {}, {1}, false},
        {Ans(1, 11), {"W11"}, {}, {1}, false},    // the first write's acceptance, late: nothing shown
        {Ans(2, 11), {}, {kConflict}, {}, false}, // the second write's own answer
        {CloseBox(), {}, {}, {}, true},

        {Press(kIdSaveSolar), {"W12"}, {}, {1}, false},
        {Tick(kTimerWriteAnswer), {}, {kWriteLate}, {}, false},
        {CloseBox(), {}, {}, {}, true},
        {Press(kIdSaveSolar), {}, {}, {1}, false},
        {Wait(ParamEditor::kAnswerTimeoutMs), {}, {}, {1}, false},
        {Blk(10), {"W12"}, {}, {1}, false}, // the lost answer is given up
        {Ans(1, 12), {}, {kSaved}, {}, false},
        {CloseBox(), {}, {}, {}, true},

        {Press(kIdClearTotalPower), {"C1"}, {}, {3}, false},
        {Tick(kTimerCommandAnswer), {}, {kCommandSilent}, {}, false},
        {CloseBox(), {}, {}, {}, true},
        {Press(kIdClearTotalPower), {}, {}, {3}, false},
        {Ans(1, 15), {"C1"}, {}, {3}, false},
        {Tick(kTimerCommandAnswer), {}, {kCommandSilent}, {}, false}, // its own answer did not come
        {CloseBox(), {}, {}, {}, true},
        // A save held back when its time runs out was never sent: it leaves no answer owed.
        {Press(kIdClearTotalPower), {}, {}, {3}, false},
        {Tick(kTimerCommandAnswer), {}, {kCommandSilent}, {}, false},
        {CloseBox(), {}, {}, {}, true},
        {Wait(ParamEditor::kAnswerTimeoutMs), {}, {}, {}, true},
        {Press(kIdClearTotalPower), {"C1"}, {}, {3}, false},
        {Ans(1, 15), {}, {kOperated}, {}, false},
        {CloseBox(), {}, {}, {}, true},
    });
}

TEST_F(Scenario, RefusalOfBlock12EndsAllSaveWithTheConflictText) {
    ReadAll();
    Run({
        {Press(kIdAllSave), {"W11"}, {}, {1}, false},
        {Ans(1, 11), {"W12"}, {}, {1}, false},
        {Ans(2, 12), {}, {kConflict}, {}, false},
        {CloseBox(), {}, {}, {}, true},
        {Ans(1, 12), {}, {}, {}, true}, // a stray acceptance sends and shows nothing
        {Ans(7, 11), {}, {}, {}, true}, // unknown answer types are ignored
    });
}

// Accept and refuse frames that nothing of the dialog waits for: a noisy line
// or a second program on the bus. Each one used to open a box inside the last.
TEST_F(Scenario, AnswersNobodyWaitsForAreIgnored) {
    std::vector<Step> idle;
    for (const auto& [type, sub] : {std::pair{1, 11}, {1, 14}, {1, 15}, {2, 12}, {2, 15}})
        idle.push_back({Ans(type, sub), {}, {}, {}, true});
    Run(idle);
    for (int i = 0; i < 12000; ++i)
        editor.OnReply(kTypeAccepted + i % 2, kSubCommand);
    EXPECT_TRUE(host.messages.empty());

    // While a read runs (it is no write or command) they count no more.
    Run({
        {OpenMenu(), {"R11"}, {}, {2}, true},
        {Ans(1, 15), {}, {}, {2}, true},
        {Ans(2, 11), {}, {}, {2}, true},
    });
    EXPECT_FALSE(editor.RecoverPending());
}

TEST_F(Scenario, AllSaveStillRunningAtTimer1EndsOverTimeAndLateAcceptancesAreIgnored) {
    ReadAll();
    Run({
        {Press(kIdAllSave), {"W11"}, {}, {1}, false},
        {Ans(1, 11), {"W12"}, {}, {1}, false},
        {Ans(1, 12), {"W13"}, {}, {1}, false},
        {Tick(kTimerWriteAnswer), {}, {kWriteLate}, {}, false},
        {Ans(1, 13), {}, {}, {}, false}, // no W14, no contradicting success
        {Ans(1, 14), {}, {}, {}, false},
        {CloseBox(), {}, {}, {}, true},
    });
    EXPECT_EQ(editor.SaveStep(), 0);
    EXPECT_FALSE(editor.OnTimer(kTimerPoll));
}

// A read started while the dialog already holds the device's values (the menu
// again) runs out of time during ALL SAVE: the save has failed and says so,
// and the acceptance of block 11 arriving afterwards reports nothing.
TEST_F(Scenario, ReadTimeOutDuringAllSaveReportsTheSaveAsFailed) {
    ReadAll();
    Run({
        {OpenMenu(), {"R11"}, {}, {2}, true},
        {Press(kIdAllSave), {"W11"}, {}, {1, 2}, false},
        {Tick(kTimerReadAnswer), {}, {kNoAnswer}, {}, false},
        {Ans(1, 11), {}, {}, {}, false},
        {CloseBox(), {}, {kWriteLate}, {}, true}, // one box at a time
        {CloseBox(), {}, {}, {}, true},
        {Tick(kTimerWriteAnswer), {}, {}, {}, true}, // a tick already on its way says nothing
    });
    EXPECT_FALSE(editor.AllSaveRunning());
    EXPECT_EQ(editor.OpenMessageCount(), 0);
}

TEST_F(Scenario, ClearTotalPowerAcceptedStartsNoRead) {
    Run({
        {Press(kIdClearTotalPower), {"C1"}, {}, {3}, false},
        {Ans(1, 15), {}, {kOperated}, {}, false},
        {CloseBox(), {}, {}, {}, true},
    });
    EXPECT_EQ(editor.ReadStep(), 0);
}

TEST_F(Scenario, OneKeyRecoverAcceptedReadsAllFourBlocksBehindTheBox) {
    Run({
        {Press(kIdOneKeyRecover), {"C8"}, {}, {3}, false},
        {Ans(1, 15), {"R11"}, {kOperated}, {2}, false},
        {Blk(11), {"R12"}, {}, {2}, false},
        {Blk(12), {"R13"}, {}, {2}, false},
        {Blk(13), {"R14"}, {}, {2}, false},
        {Blk(14), {}, {}, {}, false}, // refills the controls before the box is closed
        {CloseBox(), {}, {}, {}, true},
    });
    EXPECT_FALSE(editor.RecoverPending());
    EXPECT_EQ(host.shown, 1);
    EXPECT_EQ(editor.EditText(1068), "4");
}

// However a One Key Recover ends, it is over: a later accepted Clear Total
// Power must not start the read that only a recovery calls for.
TEST_F(Scenario, ACommandEndsOnRefusalOrSilenceAndARecoveryDoesNotOutliveIt) {
    const std::vector<Step> ends[] = {
        {{Ans(2, 15), {}, {kConflict}, {}, false}},
        {{Tick(kTimerCommandAnswer), {}, {kCommandSilent}, {}, false}},
    };
    for (const auto& end : ends) {
        Run({{Press(kIdOneKeyRecover), {"C8"}, {}, {3}, false}});
        EXPECT_TRUE(editor.RecoverPending());
        Run(end);
        EXPECT_FALSE(editor.RecoverPending());
        Run({
            {CloseBox(), {}, {}, {}, true},
            {Ans(1, 15), {}, {}, {}, true}, // the late answer to the ended command
            {Press(kIdClearTotalPower), {"C1"}, {}, {3}, false},
            {Ans(1, 15), {}, {kOperated}, {}, false},
            {CloseBox(), {}, {}, {}, true},
        });
        EXPECT_EQ(editor.ReadStep(), 0);
    }
    Run({
        {Press(kIdClearTotalPower), {"C1"}, {}, {3}, false},
        {Tick(kTimerCommandAnswer), {}, {kCommandSilent}, {}, false},
        {CloseBox(), {}, {}, {}, true},
    });
}

// The read behind "Operate Success!" times out while that box is still open:
// its box waits and opens once the first one is closed, never inside it.
TEST_F(Scenario, OneBoxAtATimeTheNextOpensWhenItCloses) {
    Run({
        {Press(kIdOneKeyRecover), {"C8"}, {}, {3}, false},
        {Ans(1, 15), {"R11"}, {kOperated}, {2}, false},
        {Tick(kTimerReadAnswer), {}, {}, {}, false},
        {CloseBox(), {}, {kNoAnswer}, {}, true},
        {CloseBox(), {}, {}, {}, true},
    });
    EXPECT_EQ(editor.OpenMessageCount(), 0);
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
    editor.StartRead(nullptr);
    for (int b = kBlockWind; b <= kBlockBattery; ++b)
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
    ParamEditor editor(sink, timers, host, res::kParamEditorControls);
    host.editor = &editor;
    editor.StartRead(nullptr);
    for (int b = kBlockWind; b <= kBlockBattery; ++b)
        editor.OnBlock(b, DeviceBlock(b).data(), DeviceBlock(b).size());
    editor.AllSave();
    for (int sub = 11; sub <= 14; ++sub)
        editor.OnReply(kTypeAccepted, sub);
    EXPECT_EQ(host.messages, (std::vector<std::string>{kTextSaveSuccess}));
    EXPECT_TRUE(editor.ButtonsEnabled());
    EXPECT_EQ(editor.OpenMessageCount(), 0);

    sink.frames.clear();
    editor.OneKeyRecover();
    editor.OnReply(kTypeAccepted, kSubCommand);
    // Command and the read of block 11; the poll inside the box does not repeat
    // the request that is still on its way.
    ASSERT_EQ(sink.frames.size(), 2u);
    EXPECT_EQ(sink.frames[1], BuildFrame(kTypeRead, kBlockWind));
    EXPECT_EQ(editor.ReadStep(), 1);
    EXPECT_TRUE(editor.ButtonsEnabled());

    // A host that answers each box with more answers from inside it: whatever
    // arrives there never opens a second box inside the first.
    struct FloodHost : RecordingHost {
        ParamEditor* editor = nullptr;
        int depth = 0, maxDepth = 0;
        void OpenMessage(int boxId, const std::string& text) override {
            messages.push_back(text);
            maxDepth = std::max(maxDepth, ++depth);
            for (int i = 0; i < 100; ++i)
                editor->OnReply(kTypeAccepted + i % 2, kSubCommand);
            editor->OnTimer(kTimerReadAnswer);
            --depth;
            editor->OnMessageClosed(boxId);
        }
    };
    FloodHost flood;
    ParamEditor flooded(sink, timers, flood, res::kParamEditorControls);
    flood.editor = &flooded;
    flooded.StartRead(nullptr);
    flooded.ClearTotalPower();
    flooded.OnReply(kTypeAccepted, kSubCommand);
    EXPECT_EQ(flood.maxDepth, 1);
    EXPECT_EQ(flood.messages, (std::vector<std::string>{kTextOperateSuccess, kTextReadTimeout}));
    EXPECT_TRUE(flooded.ButtonsEnabled());
}
