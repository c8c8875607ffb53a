#pragma once
// A fixture for the controller accesses that open a port themselves: the simulator on a
// pseudo-terminal in a fresh folder, listed as COM7, and an event loop to run the access on.
#include "core/link/MapPortResolver.h"
#include "headless/service/EventLoop.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>

namespace ambrevo::test {

template <typename Base = ::testing::Test>
struct SimLinkFixture : Base {
    std::filesystem::path dir;
    std::string link;
    SimProcess sim;
    const std::unique_ptr<service::EventLoop> loopOwner = std::move(service::EventLoop::Create().value());
    service::EventLoop& loop = *loopOwner;
    std::unique_ptr<MapPortResolver> resolver;

    void SetUp() override {
        using namespace std::chrono_literals;
        ASSERT_FALSE(SimExecutable().empty()) << "AMBREVO_SIM is not set";
        char pattern[] = "/tmp/ambrevo-simlink.XXXXXX";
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
        using namespace std::chrono_literals;
        // Writing to a simulator that has already quit would end the test with SIGPIPE.
        if (!sim.Wait(0ms)) {
            sim.Send("quit");
            (void)sim.Wait(5s);
        }
        std::filesystem::remove_all(dir);
    }
    // Sends a command to the simulator and waits for its reply line.
    std::optional<std::string> SimReply(const std::string& command) {
        sim.Send(command);
        return sim.ReadLine(std::chrono::seconds(5));
    }
};

} // namespace ambrevo::test
