#include "core/link/ReconnectPolicy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace ambrevo;

namespace {
constexpr int kPeriod = ReconnectPolicy::kRetryPeriodMs;
const LineSettings kLine{.baudRate = 9600};
} // namespace

TEST(ReconnectPolicy, WaitsAPeriodBetweenTriesUntilAnOpenSucceeds) {
    ReconnectPolicy policy;
    policy.Choose(7, kLine);
    EXPECT_EQ(policy.MsUntilTry(0), -1);

    ASSERT_TRUE(policy.OnPortFailure(5000));
    EXPECT_FALSE(policy.TryDue(5000 + kPeriod - 1));
    EXPECT_EQ(policy.MsUntilTry(5200), kPeriod - 200);
    EXPECT_TRUE(policy.TryDue(5000 + kPeriod));

    // A failed try puts the next one a whole period after the try, not after the failure: a slow open
    // never turns into back-to-back tries.
    policy.OnTryResult(false, 6300);
    EXPECT_FALSE(policy.TryDue(6300 + kPeriod - 1));
    EXPECT_EQ(policy.MsUntilTry(6300), kPeriod);
    // A port that opens and fails again at once while waiting waits a full period too.
    policy.OnPortFailure(6400);
    EXPECT_EQ(policy.MsUntilTry(6400), kPeriod);
    EXPECT_EQ(policy.Tries(), 1);

    policy.OnTryResult(true, 7400);
    EXPECT_FALSE(policy.Waiting());
    EXPECT_EQ(policy.Tries(), 2);
    EXPECT_FALSE(policy.TryDue(100000));
    EXPECT_EQ(policy.TargetPort(), 7);
    EXPECT_EQ(policy.TargetLine(), kLine);
}

TEST(ReconnectPolicy, NoWaitingWhenOffOrNothingChosenAndANewChoiceEndsIt) {
    ReconnectPolicy nothingChosen;
    EXPECT_FALSE(nothingChosen.OnPortFailure(0));

    ReconnectPolicy off(false);
    off.Choose(3, kLine);
    EXPECT_FALSE(off.OnPortFailure(0));
    EXPECT_FALSE(off.TryDue(10 * kPeriod));

    ReconnectPolicy policy;
    policy.Choose(3, kLine);
    ASSERT_TRUE(policy.OnPortFailure(0));
    policy.SetEnabled(false);
    EXPECT_FALSE(policy.Waiting());
    policy.SetEnabled(true);
    ASSERT_TRUE(policy.OnPortFailure(0));
    policy.Choose(4, LineSettings{});
    EXPECT_FALSE(policy.Waiting());
    EXPECT_EQ(policy.TargetPort(), 4);
    // A try result that comes after the wait ended changes nothing.
    policy.OnTryResult(false, 10);
    EXPECT_FALSE(policy.Waiting());
}

TEST(ReconnectPolicy, SettingsFileTurnsItOffOnlyWithZero) {
    const auto dir = std::filesystem::temp_directory_path() / ("reconnect-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "ambrevo.conf").string();
    struct Case {
        const char* text; // null: no file
        bool on;
    } cases[] = {
        {nullptr, true},
        {"[General]\nLastCOMM_num=COM7\n", true},
        {"[General]\nAutoReconnect=0\n", false},
        {"AutoReconnect=0\n", false}, // keys before any section are [General]'s
        {"[General]\nAutoReconnect=1\n", true},
        {"[General]\nAutoReconnect=no\n", true},
        {"[Ports]\nAutoReconnect=0\n", true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(file);
        if (c.text)
            std::ofstream(file) << c.text;
        EXPECT_EQ(ReadAutoReconnect(file), c.on) << (c.text ? c.text : "(no file)");
    }
    std::filesystem::remove_all(dir);
}
