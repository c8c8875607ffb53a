// The headless link against the simulator on a pseudo-terminal: the device goes away and comes back
// on another pseudo-terminal behind the same mapped name.
#include "link/LinkTestSupport.h"
#include "core/link/PortCatalog.h"
#include "headless/service/HeadlessLink.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using namespace ambrevo;
using namespace ambrevo::service;
using namespace ambrevo::test;

namespace {

struct HeadlessLinkSim : ::testing::Test {
    std::filesystem::path dir;
    std::string configHome;
    std::string link;
    const std::unique_ptr<EventLoop> loopOwner = std::move(EventLoop::Create().value());
    EventLoop& loop = *loopOwner;
    RecordingEvents events;
    std::unique_ptr<PortCatalog> catalog;

    void SetUp() override {
        ASSERT_FALSE(SimExecutable().empty()) << "AMBREVO_SIM is not set";
        char pattern[] = "/tmp/ambrevo-headless.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        configHome = (dir / "config").string();
        std::filesystem::create_directories(dir / "config" / "ambrevo");
        std::filesystem::create_directories(dir / "root");
        link = (dir / "com7").string();
        // Only the settings file's [Ports], where the simulator maps COM7: no port of this machine.
        PortCatalogOptions o;
        o.root = (dir / "root").string();
        o.userSettings = configHome + "/ambrevo/ambrevo.conf";
        o.systemSettings = (dir / "none.conf").string();
        catalog = std::make_unique<PortCatalog>(o);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Starts a simulator serving a new pseudo-terminal behind the link; returns the pseudo-terminal.
    std::string StartSim(SimProcess& sim, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--link", link, "--map", "COM7", "--seed", "3"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!sim.Start(args, {{"XDG_CONFIG_HOME", configHome}}))
            return {};
        const std::optional<std::string> pty = sim.ReadLine(5s);
        // The link is made right after the first line is printed.
        if (!pty || !WaitUntil([&] { return std::filesystem::exists(link); }))
            return {};
        return *pty;
    }
    // The simulator goes away as an unplugged adapter does: its device node disappears.
    static void Unplug(SimProcess& sim) {
        sim.Send("quit");
        ASSERT_TRUE(sim.Wait(5s).has_value());
    }
    bool RunUntil(const std::function<bool()>& done) { return loop.RunUntil(done, 8s); }
};

// Answers handled as they come, or collected at the link's next timer while nobody waits for them
// (the logger alone): either way the blocks flow, an unplug is seen, and the link comes back.
struct HeadlessLinkSimModes : HeadlessLinkSim, ::testing::WithParamInterface<bool> {};

} // namespace

INSTANTIATE_TEST_SUITE_P(AnswersAsTheyComeOrCollected, HeadlessLinkSimModes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Collected" : "AsTheyCome"; });

TEST_P(HeadlessLinkSimModes, BlocksFlowAndTheLinkComesBackOnAnotherPseudoTerminal) {
    HeadlessLink headless(loop, *catalog, events);
    const bool collected = GetParam();
    bool idle = true;
    if (collected)
        headless.CollectAnswersWhenIdle([&] { return idle; });
    auto sim = std::make_unique<SimProcess>();
    const std::string firstPty = StartSim(*sim);
    ASSERT_FALSE(firstPty.empty());
    // Held open, the first pseudo-terminal keeps its number after the simulator has gone, so the next
    // one comes back under another path (as a replugged adapter may come back as another ttyUSB).
    const int holdFirst = open(firstPty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holdFirst, 0);
    ASSERT_TRUE(headless.Start(7).ok());
    ASSERT_TRUE(RunUntil([&] { return events.Count(Note::Block) >= 5; }));
    EXPECT_EQ(events.Count(Note::Up), 1);
    EXPECT_TRUE(headless.IsConnected());
    EXPECT_EQ(headless.Port().InputWatched(), !collected);
    if (collected) {
        // A frame of the user's wants its answer as it comes; once nobody waits, collecting resumes.
        idle = false;
        const Bytes read = Frame(3, 11);
        headless.QueueFrame(read.data(), int(read.size()));
        EXPECT_TRUE(headless.Port().InputWatched());
        ASSERT_TRUE(RunUntil([&] { return std::count(events.notes.begin(), events.notes.end(), Note{Note::Block, 11, 10}) == 1; }));
        EXPECT_TRUE(headless.Port().InputWatched());
        idle = true;
        ASSERT_TRUE(RunUntil([&] { return !headless.Port().InputWatched(); }));
    }

    Unplug(*sim);
    ASSERT_TRUE(RunUntil([&] { return events.Count(Note::Lost) == 1; }));
    EXPECT_EQ(events.Count(Note::PortFailure), 1);
    EXPECT_TRUE(headless.Reconnect().Waiting());
    // Forgotten on loss: nothing of the old device's live block is left to pass for new.
    EXPECT_EQ(headless.Engine().ReceivedLength(10), 0);
    for (uint8_t b : headless.BlockSlot(10))
        ASSERT_EQ(b, 0);
    // Tries fail while the device is away; the link waits.
    ASSERT_TRUE(RunUntil([&] { return headless.Reconnect().Tries() >= 2; }));
    EXPECT_FALSE(headless.IsConnected());

    // Back on another pseudo-terminal, answering short live blocks at first: what it does not send
    // stays zero rather than the old device's values.
    sim = std::make_unique<SimProcess>();
    const std::string secondPty = StartSim(*sim, {"--short-live", "4"});
    ASSERT_FALSE(secondPty.empty());
    EXPECT_NE(secondPty, firstPty);
    const int blocksBefore = events.Count(Note::Block);
    ASSERT_TRUE(RunUntil([&] { return events.Count(Note::Up) == 2; }));
    EXPECT_FALSE(headless.Reconnect().Waiting());
    EXPECT_EQ(headless.Engine().ReceivedLength(10), 4);
    const auto slot = headless.BlockSlot(10);
    EXPECT_EQ(Bytes(slot.begin() + 4, slot.end()), Bytes(10, 0));

    sim->Send("short 0");
    ASSERT_TRUE(RunUntil([&] { return headless.Engine().ReceivedLength(10) == 14; }));
    EXPECT_GT(events.Count(Note::Block), blocksBefore);
    EXPECT_EQ(events.Count(Note::Lost), 1);
    Unplug(*sim);
    close(holdFirst);
}

TEST_F(HeadlessLinkSim, WaitsForADeviceThatIsNotThereAtStartAndStaysOffWhenTurnedOff) {
    HeadlessLink headless(loop, *catalog, events);
    EXPECT_FALSE(headless.Start(7).ok());
    EXPECT_TRUE(headless.Reconnect().Waiting());
    SimProcess sim;
    ASSERT_FALSE(StartSim(sim).empty());
    ASSERT_TRUE(RunUntil([&] { return events.Count(Note::Up) == 1; }));

    headless.SetAutoReconnect(false);
    Unplug(sim);
    ASSERT_TRUE(RunUntil([&] { return events.Count(Note::Lost) == 1; }));
    EXPECT_FALSE(headless.Reconnect().Waiting());
}
