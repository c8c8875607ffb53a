// The dashboard keeps its port: when the device goes away and comes back, on another pseudo-terminal
// behind the same COM<n>, the link finds it again by itself and the live values and samples resume.
#include "DashboardFixture.h"
#include "core/common/IniFile.h"
#include "desktop/link/DeviceLink.h"
#include "store/StoreTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace ambrevo;
using namespace ambrevo::test;
using ambrevo::testing::QueryInt;
using namespace std::chrono_literals;

namespace {

using Reconnect = DashboardFixture;

} // namespace

TEST_F(Reconnect, DeviceThatComesBackIsConnectedAgainAndNothingIsStoredWhileAway) {
    auto sim = std::make_unique<test::SimProcess>();
    StartSim(*sim, 7);
    // Held open, the first pseudo-terminal keeps its number after the simulator has gone, so the next
    // one comes back under another path (as a replugged adapter may come back as another ttyUSB).
    const int holdFirst = open(sim->PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holdFirst, 0);
    OpenDashboard();
    ASSERT_TRUE(WaitConnection("Connected"));
    const std::string db = store->Path();
    ASSERT_TRUE(WaitFor([&] { return QueryInt(db, "SELECT count(*) FROM NONAME") > 0; }, 5s));
    const std::string firstPty = sim->PtyPath();

    sim->Stop(); // the simulator removes its link: the device node is gone
    ASSERT_TRUE(WaitConnection("No Connect"));
    const int64_t lost = clock();
    EXPECT_TRUE(view->Link()->Reconnect().Waiting());
    ASSERT_TRUE(WaitFor([&] { return view->Link()->Reconnect().Tries() >= 2; }, 8s));
    EXPECT_EQ(frame->ConnectionText(), "No Connect");
    EXPECT_TRUE(sink.boxes.empty()); // a lost line has no box of its own, nor do the failed tries

    sim = std::make_unique<test::SimProcess>();
    const int64_t back = clock();
    StartSim(*sim, 7);
    EXPECT_NE(sim->PtyPath(), firstPty);
    ASSERT_TRUE(WaitConnection("Connected"));
    EXPECT_EQ(view->PortNumber(), 7);
    const std::string after = "SELECT count(*) FROM NONAME WHERE RealTime > " + std::to_string(back);
    ASSERT_TRUE(WaitFor([&] { return QueryInt(db, after) > 0; }, 5s));
    CloseDashboard();
    close(holdFirst);

    // Between the loss and the device's return there was nothing to measure.
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM NONAME WHERE RealTime > " + std::to_string(lost) +
                               " AND RealTime < " + std::to_string(back)),
              0);
}

TEST_F(Reconnect, SettingsFileCanTurnItOff) {
    test::SimProcess sim;
    StartSim(sim, 7);
    IniFile settings;
    settings.Load(settingsFile);
    settings.Set("General", "AutoReconnect", "0");
    ASSERT_TRUE(settings.Save(settingsFile));
    OpenDashboard();
    ASSERT_TRUE(WaitConnection("Connected"));
    EXPECT_FALSE(view->Link()->Reconnect().Enabled());

    sim.Stop();
    ASSERT_TRUE(WaitConnection("No Connect"));
    EXPECT_FALSE(view->Link()->Reconnect().Waiting());
}
