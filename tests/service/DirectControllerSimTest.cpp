// The controller access that holds its own port, against the simulator on a pseudo-terminal: answers
// that are lost on the line are asked for again, a refusal and silence are told apart, and a
// device that goes away ends a wait at once instead of at its time limit.
#include "core/link/FrameCodec.h"
#include "core/link/MapPortResolver.h"
#include "headless/service/DirectController.h"
#include "service/SimLinkFixture.h"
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

struct DirectControllerSim : SimLinkFixture<> {
    void Sim(const std::string& command) { ASSERT_TRUE(SimReply(command).has_value()); }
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
