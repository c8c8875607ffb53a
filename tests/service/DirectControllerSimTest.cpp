// The controller access that holds its own port, against the simulator on a pseudo-terminal: answers
// that are lost on the line are asked for again, a refusal and silence are told apart, and a
// device that goes away ends a wait at once instead of at its time limit.
#include "core/link/FrameCodec.h"
#include "core/link/MapPortResolver.h"
#include "headless/service/DirectController.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <poll.h>
#include <unistd.h>

using namespace ambrevo;
using namespace ambrevo::service;
using namespace ambrevo::test;
using namespace std::chrono_literals;

namespace {

struct DirectControllerSim : ::testing::Test {
    std::filesystem::path dir;
    std::string link;
    SimProcess sim;
    const std::unique_ptr<EventLoop> loopOwner = std::move(EventLoop::Create().value());
    EventLoop& loop = *loopOwner;
    std::unique_ptr<MapPortResolver> resolver;

    void SetUp() override {
        ASSERT_FALSE(SimExecutable().empty()) << "AMBREVO_SIM is not set";
        char pattern[] = "/tmp/ambrevo-direct.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        link = (dir / "com7").string();
        resolver = std::make_unique<MapPortResolver>("COM7=" + link);
        ASSERT_TRUE(sim.Start({"--link", link, "--seed", "3"}));
        ASSERT_TRUE(sim.ReadLine(5s).has_value());
        for (int i = 0; i < 500 && !std::filesystem::exists(link); ++i)
            ::poll(nullptr, 0, 10);
        ASSERT_TRUE(std::filesystem::exists(link));
    }
    void TearDown() override {
        // Writing to a simulator that has already quit would end the test with SIGPIPE.
        if (!sim.Wait(0ms)) {
            sim.Send("quit");
            (void)sim.Wait(5s);
        }
        std::filesystem::remove_all(dir);
    }
    void Sim(const std::string& command) {
        sim.Send(command);
        ASSERT_TRUE(sim.ReadLine(5s).has_value());
    }
};

} // namespace

TEST_F(DirectControllerSim, LostAnswersAreAskedForAgain) {
    DirectController c(loop, *resolver);
    ASSERT_TRUE(c.Open(7).ok());
    ASSERT_TRUE(c.ReadLive(3000).ok());
    // The next answers are damaged: the first request for block 11 and a few polls come to nothing.
    Sim("corrupt 4");
    const auto start = EventLoop::NowMs();
    Result<SettingsBlocks> blocks = c.ReadSettings(6000);
    ASSERT_TRUE(blocks.ok()) << blocks.error().userText;
    EXPECT_LT(EventLoop::NowMs() - start, 6000);
    EXPECT_EQ(blocks.value().Get(SettingField::BatteryCapacity), 200u);

    // A write is answered; written bytes are what the next read brings.
    SettingsBlocks changed = blocks.value();
    changed.Set(SettingField::LightControlOn, 55);
    ASSERT_TRUE(c.WriteBlock(kBlockSolar, {changed.Block(kBlockSolar), 3}, 3000).ok());
    EXPECT_EQ(c.ReadSettings(3000).value(), changed);
}

TEST_F(DirectControllerSim, RefusalSilenceAndADeviceThatGoesAway) {
    DirectController c(loop, *resolver);
    ASSERT_TRUE(c.Open(7).ok());
    Sim("refuse on");
    EXPECT_EQ(c.SendCommand(kCommandClearTotalPower, 3000).error().code, ErrorCode::Refused);
    Sim("refuse off");
    EXPECT_TRUE(c.SendCommand(kCommandClearTotalPower, 3000).ok());

    Sim("silent on");
    EXPECT_EQ(c.ReadLive(500).error().code, ErrorCode::Timeout);
    EXPECT_EQ(c.ReadSettings(500).error().code, ErrorCode::Timeout);

    sim.Send("quit");
    ASSERT_TRUE(sim.Wait(5s).has_value());
    const auto start = EventLoop::NowMs();
    const Result<LiveFields> gone = c.ReadLive(20000);
    ASSERT_FALSE(gone.ok());
    EXPECT_NE(gone.error().code, ErrorCode::Timeout);
    EXPECT_LT(EventLoop::NowMs() - start, 10000);
}
