// The parameter editor against the simulated controller: a real ambrevo-sim
// process on a pseudo-terminal, the real serial driver, the real link engine,
// and a small event loop that plays the user-interface thread.
#include "core/common/MessageSink.h"
#include "core/common/TimerService.h"
#include "core/common/WindowMessages.h"
#include "core/link/ComPort.h"
#include "core/link/FrameCodec.h"
#include "core/link/LinkEngine.h"
#include "core/link/MapPortResolver.h"
#include "core/link/SyncDelivery.h"
#include "core/params/ParamEditor.h"
#include "desktop/resources/ParamDialogIds.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace ambrevo;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
constexpr int kPort = 7;

// Window timers on the real clock; the loop below fires them.
struct LoopTimers : TimerService {
    struct Timer {
        std::chrono::milliseconds period;
        Clock::time_point due;
    };
    std::map<int, Timer> timers;
    void SetTimer(int id, int periodMs) override {
        timers[id] = {std::chrono::milliseconds(periodMs),
                      Clock::now() + std::chrono::milliseconds(periodMs)};
    }
    void KillTimer(int id) override { timers.erase(id); }
    long long NowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    }
};

// Plays the dialog's window: records boxes, which the test closes.
struct DialogHost : ParamEditorHost {
    std::vector<std::pair<int, std::string>> open;
    std::vector<std::string> messages;
    int shown = 0;
    void OpenMessage(int boxId, const std::string& text) override {
        open.emplace_back(boxId, text);
        messages.push_back(text);
    }
    void FocusControl(int) override {}
    void ControlsChanged() override {}
    void StateChanged() override {}
    void ShowRestored() override { ++shown; }
};

// The program's wiring around the editor, without windows: the view forwards
// blocks synchronously and posts command answers on; the editor's frames go
// to the link's transmit queue.
class Rig : public LinkEvents, public ParamFrameSink {
public:
    explicit Rig(const std::string& device)
        : resolver("COM" + std::to_string(kPort) + "=" + device), delivery(toEngine, [] {}), port(resolver) {
        engine = std::make_unique<LinkEngine>(port, delivery, timers, *this);
        editor = std::make_unique<ParamEditor>(*this, timers, host, res::kParamEditorControls);
    }
    ~Rig() override {
        editor.reset();
        engine.reset();
    }

    void OnBlock(int blockType, int) override {
        settingsAnswers += blockType >= kBlockWind && blockType <= kBlockBattery;
        const auto slot = engine->BlockSlot(blockType);
        editor->OnBlock(blockType, slot.data(), slot.size());
    }
    void OnReply(int type, int sub) override {
        ++replies;
        posted.push_back({type, sub});
    }
    void OnLinkUp() override { up = true; }
    void OnLinkLost() override { up = false; }
    void OnPortFailure(const Error&) override {}
    void SendFrame(const Bytes& frame) override {
        sent.push_back(frame);
        engine->QueueFrame(frame.data(), static_cast<int>(frame.size()));
    }

    // Runs the loop until done() holds or the time is up.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds within) {
        const auto deadline = Clock::now() + within;
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            while (!posted.empty()) {
                const auto [type, sub] = posted.front();
                posted.pop_front();
                editor->OnReply(type, sub);
            }
            FireDueTimers();
            auto wait = 10ms;
            for (const auto& [id, t] : timers.timers)
                wait = std::min(wait,
                                std::chrono::duration_cast<std::chrono::milliseconds>(t.due - Clock::now()));
            if (delivery.DispatchPendingWithin(std::max(wait, 0ms)))
                while (delivery.DispatchPending()) {
                }
        }
        return true;
    }

    void CloseBoxes() {
        while (!host.open.empty()) {
            const int id = host.open.back().first;
            host.open.pop_back();
            editor->OnMessageClosed(id);
        }
    }
    // The payloads of the write requests sent so far, by block.
    std::vector<int> WritesSent() const {
        std::vector<int> blocks;
        for (const auto& f : sent)
            if (f[1] == kTypeWrite && f[2] != kSubCommand)
                blocks.push_back(f[2]);
        return blocks;
    }
    Bytes LastWritePayload(int block) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if ((*it)[1] == kTypeWrite && (*it)[2] == block)
                return Bytes(it->begin() + 4, it->end() - 2);
        return {};
    }
    Bytes Stored(int block) {
        const auto slot = engine->BlockSlot(block);
        return Bytes(slot.begin(), slot.end());
    }
    bool ReadAll(std::chrono::milliseconds within = 5s) {
        const int shownBefore = host.shown;
        const auto live = engine->BlockSlot(kBlockLive);
        editor->StartRead(live.data());
        return RunUntil([&] { return host.shown > shownBefore && editor->ReadStep() == 0; }, within);
    }
    // Waits until every settings read request sent has had its answer. A read
    // repeats its request on each live block, so duplicate answers may still be
    // on their way when the read completes; each one replaces its block in the
    // copy, and block 14 refills the controls, just as on the device.
    bool Settle(std::chrono::milliseconds within = 3s) {
        return RunUntil(
            [&] {
                int requests = 0;
                for (const auto& f : sent)
                    requests += f[1] == kTypeRead && f[2] >= kBlockWind && f[2] <= kBlockBattery;
                return requests == settingsAnswers;
            },
            within);
    }

    MapPortResolver resolver;
    // Hands the port's reports to the engine, which is made after the port.
    struct ToEngine : PortEvents {
        std::unique_ptr<LinkEngine>& engine;
        explicit ToEngine(std::unique_ptr<LinkEngine>& e) : engine(e) {}
        void OnPortBytes(const uint8_t* bytes, int n, int portNumber) override {
            engine->OnPortBytes(bytes, n, portNumber);
        }
        void OnPortFailure(const Error& error) override { engine->OnPortFailure(error); }
    } toEngine{engine};
    SyncDelivery delivery; // outlives the port, which abandons deliveries through it
    CComPort port;
    LoopTimers timers;
    DialogHost host;
    std::unique_ptr<LinkEngine> engine;
    std::unique_ptr<ParamEditor> editor;
    std::deque<std::pair<int, int>> posted;
    std::vector<Bytes> sent;
    int settingsAnswers = 0;
    int replies = 0; // acceptances and refusals that came
    bool up = false;

private:
    void FireDueTimers() {
        const auto now = Clock::now();
        for (bool fired = true; fired;) {
            fired = false;
            for (auto& [id, t] : timers.timers) {
                if (t.due > now)
                    continue;
                const int timerId = id;
                t.due += t.period;
                if (timerId == kTimerPoll || timerId == kTimerTxPacing)
                    engine->OnTimer(timerId);
                else
                    editor->OnTimer(timerId);
                fired = true;
                break; // the handler may have changed the map
            }
        }
    }
};

class ParamSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::SimExecutable().empty())
            << "ambrevo-sim not found: set AMBREVO_SIM or build it in this build tree";
        link = dir.File("com7");
        sim = std::make_unique<test::SimProcess>();
        ASSERT_TRUE(sim->StartOnLink(link)) << "the simulator did not report its pseudo-terminal";
        rig = std::make_unique<Rig>(link);
        const Status started = rig->engine->Start(kPort, 19200);
        ASSERT_TRUE(started) << started.error().userText;
        ASSERT_TRUE(rig->RunUntil([&] { return rig->up; }, 5s)) << "the link did not come up";
    }
    void TearDown() override {
        rig.reset();
        sim.reset();
    }

    test::TempDir dir{"ambrevo-param-e2e"};
    std::string link;
    std::unique_ptr<test::SimProcess> sim;
    std::unique_ptr<Rig> rig;
};

std::string Other(const std::string& current, const std::string& a, const std::string& b) {
    return current == a ? b : a;
}

} // namespace

TEST_F(ParamSim, AllSaveStoresOneChangeInEachGroupAndAReadBackShowsIt) {
    ParamEditor& editor = *rig->editor;
    ASSERT_TRUE(rig->ReadAll());
    ASSERT_TRUE(rig->Settle()); // the user edits once the dialog has stopped changing
    // The dialog now shows the simulator's blocks, as they arrived.
    for (int block = 11; block <= 14; ++block)
        EXPECT_EQ(Bytes(editor.Settings().Block(block), editor.Settings().Block(block) + BlockSize(block)),
                  rig->Stored(block))
            << block;

    const std::string maxVoltage = Other(editor.EditText(res::kIdMaxLimitVoltage), "48", "49");
    const std::string lightOff = Other(editor.EditText(res::kIdLightControlOff), "3.3", "4.4");
    const int load1Output = 1 - editor.ListSelection(res::kIdLoad1Switch);
    const std::string lowVoltage = Other(editor.EditText(res::kIdLowVoltage), "11.1", "11.2");
    ASSERT_TRUE(editor.SetEditText(res::kIdMaxLimitVoltage, maxVoltage));
    ASSERT_TRUE(editor.SetEditText(res::kIdLightControlOff, lightOff));
    ASSERT_TRUE(editor.SetListSelection(res::kIdLoad1Switch, load1Output));
    ASSERT_TRUE(editor.SetEditText(res::kIdLowVoltage, lowVoltage));

    editor.AllSave();
    EXPECT_FALSE(editor.ButtonsEnabled());
    ASSERT_TRUE(rig->RunUntil([&] { return !rig->host.messages.empty(); }, 5s));
    EXPECT_EQ(rig->host.messages, std::vector<std::string>{kTextSaveSuccess});
    EXPECT_EQ(rig->WritesSent(), (std::vector<int>{11, 12, 13, 14}));
    EXPECT_FALSE(editor.ButtonsEnabled());
    rig->CloseBoxes();
    EXPECT_TRUE(editor.ButtonsEnabled());

    // Read back: the blocks the simulator now answers with are exactly the ones written.
    ASSERT_TRUE(rig->ReadAll());
    for (int block = 11; block <= 14; ++block)
        EXPECT_EQ(rig->Stored(block), rig->LastWritePayload(block)) << block;
    EXPECT_EQ(editor.EditText(res::kIdMaxLimitVoltage), maxVoltage);
    EXPECT_EQ(editor.EditText(res::kIdLightControlOff), lightOff);
    EXPECT_EQ(editor.ListSelection(res::kIdLoad1Switch), load1Output);
    EXPECT_EQ(editor.EditText(res::kIdLowVoltage), lowVoltage);
}

TEST_F(ParamSim, ARefusingSimulatorGivesTheConflictTextAndEndsAllSave) {
    sim->Send("refuse on");
    ASSERT_TRUE(sim->WaitForLine("ok refuse on"));
    ASSERT_TRUE(rig->ReadAll()); // reads are still answered
    rig->editor->AllSave();
    ASSERT_TRUE(rig->RunUntil([&] { return !rig->host.messages.empty(); }, 5s));
    EXPECT_EQ(rig->host.messages, std::vector<std::string>{kTextConflict});
    EXPECT_EQ(rig->WritesSent(), std::vector<int>{11});
    rig->CloseBoxes();
    EXPECT_TRUE(rig->editor->ButtonsEnabled());
    EXPECT_FALSE(rig->editor->AllSaveRunning());

    // A refused One Key Recover is over: the next accepted command reads nothing.
    rig->host.messages.clear();
    rig->editor->OneKeyRecover();
    ASSERT_TRUE(rig->RunUntil([&] { return !rig->host.messages.empty(); }, 5s));
    EXPECT_EQ(rig->host.messages, std::vector<std::string>{kTextConflict});
    EXPECT_FALSE(rig->editor->RecoverPending());
    rig->CloseBoxes();
    sim->Send("refuse off");
    ASSERT_TRUE(sim->WaitForLine("ok refuse off"));
    rig->editor->ClearTotalPower();
    ASSERT_TRUE(rig->RunUntil([&] { return rig->host.messages.size() == 2; }, 5s));
    EXPECT_EQ(rig->host.messages.back(), kTextOperateSuccess);
    EXPECT_EQ(rig->editor->ReadStep(), 0);
}

TEST_F(ParamSim, ASilentSimulatorGivesTheOverTimeTextAfter3000Ms) {
    ASSERT_TRUE(rig->ReadAll()); // saving needs the device's values first
    ASSERT_TRUE(rig->Settle());
    sim->Send("silent on");
    ASSERT_TRUE(sim->WaitForLine("ok silent on"));
    const auto pressed = Clock::now();
    rig->editor->SaveWind();
    ASSERT_TRUE(rig->RunUntil([&] { return !rig->host.messages.empty(); }, 6s));
    EXPECT_GE(Clock::now() - pressed, 3000ms);
    EXPECT_EQ(rig->host.messages, std::vector<std::string>{kTextWriteTimeout});
    rig->CloseBoxes();
    EXPECT_TRUE(rig->editor->ButtonsEnabled());

    // A read gets no answer either.
    rig->host.messages.clear();
    rig->editor->StartRead(nullptr);
    ASSERT_TRUE(rig->RunUntil([&] { return !rig->host.messages.empty(); }, 6s));
    EXPECT_EQ(rig->host.messages, std::vector<std::string>{kTextReadTimeout});
    rig->CloseBoxes();

    // Neither maintenance command goes unreported, and a recovery that got no
    // answer is not pending any more.
    for (const bool recover : {false, true}) {
        rig->host.messages.clear();
        const auto sent = Clock::now();
        recover ? rig->editor->OneKeyRecover() : rig->editor->ClearTotalPower();
        EXPECT_FALSE(rig->editor->ButtonsEnabled());
        ASSERT_TRUE(rig->RunUntil([&] { return !rig->host.messages.empty(); }, 6s));
        EXPECT_GE(Clock::now() - sent, 3000ms);
        EXPECT_EQ(rig->host.messages, std::vector<std::string>{kTextCommandTimeout});
        EXPECT_FALSE(rig->editor->RecoverPending());
        rig->CloseBoxes();
        EXPECT_TRUE(rig->editor->ButtonsEnabled());
    }
}

// A controller that holds every answer back: each settings block is asked
// for once, and nothing that arrives after a read has ended changes the dialog.
TEST_F(ParamSim, ASlowSimulatorIsAskedOncePerBlockAndLateAnswersLeaveEditsAlone) {
    const auto readRequests = [&] {
        std::map<int, int> count;
        for (const auto& f : rig->sent)
            if (f[1] == kTypeRead && f[2] >= kBlockWind)
                ++count[f[2]];
        return count;
    };
    sim->Send("delay 600");
    ASSERT_TRUE(sim->WaitForLine("ok delay 600"));
    ASSERT_TRUE(rig->ReadAll());
    ASSERT_TRUE(rig->editor->SetEditText(res::kIdBatteryCapacity, "123"));
    rig->RunUntil([] { return false; }, 2s); // whatever is still on its way arrives
    EXPECT_EQ(rig->editor->EditText(res::kIdBatteryCapacity), "123");
    EXPECT_EQ(rig->host.shown, 1);
    EXPECT_EQ(readRequests(), (std::map<int, int>{{11, 1}, {12, 1}, {13, 1}, {14, 1}}));

    // Too slow to finish within 3000 ms: the read ends there, its late answers
    // neither carry it on nor show the window.
    sim->Send("delay 1200");
    ASSERT_TRUE(sim->WaitForLine("ok delay 1200"));
    rig->RunUntil([] { return false; }, 1500ms); // answers held at the old delay are in
    rig->sent.clear();
    rig->editor->StartRead(nullptr);
    ASSERT_TRUE(rig->RunUntil([&] { return !rig->host.messages.empty(); }, 5s));
    EXPECT_EQ(rig->host.messages, std::vector<std::string>{kTextReadTimeout});
    rig->RunUntil([] { return false; }, 3s);
    EXPECT_EQ(rig->host.shown, 1);
    EXPECT_EQ(rig->editor->EditText(res::kIdBatteryCapacity), "123");
    for (const auto& [block, n] : readRequests())
        EXPECT_EQ(n, 1) << block;
}

// ALL SAVE slower than its 3000 ms: the over-time text, and nothing after it.
TEST_F(ParamSim, AnAllSaveSlowerThanItsTimeOutReportsOnlyTheTimeOut) {
    ASSERT_TRUE(rig->ReadAll());
    ASSERT_TRUE(rig->Settle());
    sim->Send("delay 1000");
    ASSERT_TRUE(sim->WaitForLine("ok delay 1000"));
    rig->editor->AllSave();
    ASSERT_TRUE(rig->RunUntil([&] { return !rig->host.messages.empty(); }, 5s));
    rig->RunUntil([] { return false; }, 2500ms); // the late acceptances arrive
    EXPECT_EQ(rig->host.messages, std::vector<std::string>{kTextWriteTimeout});
    EXPECT_LT(rig->WritesSent().size(), 4u);
    rig->CloseBoxes();
    EXPECT_TRUE(rig->editor->ButtonsEnabled());
}

// A write that timed out is still accepted, late, while the same group is saved again (and the
// controller now refuses): that acceptance is not reported as the second save's success. The second
// write goes once the late answer is in, and its own answer is the one that counts.
TEST_F(ParamSim, TheLateAcceptanceOfATimedOutSaveIsNotReportedForTheNextOne) {
    ASSERT_TRUE(rig->ReadAll());
    ASSERT_TRUE(rig->Settle());
    sim->Send("delay 3500");
    ASSERT_TRUE(sim->WaitForLine("ok delay 3500"));
    rig->editor->SaveWind();
    ASSERT_TRUE(rig->RunUntil([&] { return !rig->host.messages.empty(); }, 5s));
    EXPECT_EQ(rig->host.messages, std::vector<std::string>{kTextWriteTimeout});
    rig->CloseBoxes();
    sim->Send("refuse on");
    ASSERT_TRUE(sim->WaitForLine("ok refuse on"));
    rig->editor->SaveWind();
    // Its own refusal comes 3.5 s after it went out, after its 3 s: the save ends over-time.
    ASSERT_TRUE(rig->RunUntil([&] { return rig->host.messages.size() == 2; }, 5s));
    EXPECT_EQ(rig->host.messages, (std::vector<std::string>{kTextWriteTimeout, kTextWriteTimeout}));
    EXPECT_EQ(rig->WritesSent(), (std::vector<int>{11, 11}));
    ASSERT_TRUE(rig->RunUntil([&] { return rig->replies == 2 && rig->posted.empty(); }, 6s));
    EXPECT_EQ(rig->host.messages.size(), 2u) << "the late refusal reports nothing either";
    rig->CloseBoxes();
    EXPECT_TRUE(rig->editor->ButtonsEnabled());
}
