#include "core/common/DeviceBlocks.h"

#include "support/LiveBlock.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ambrevo;

// A value wider than its field is cut to the field on the way out and never
// reaches the neighbouring fields; each field sits where the wire layout says.
TEST(LiveBlock, EachFieldKeepsToItsOwnBits) {
    struct Case {
        const char* name;
        int LiveFields::*member;
        int largest;
    };
    const Case cases[] = {
        {"vbat", &LiveFields::vbat, 16383},       {"out1code", &LiveFields::out1code, 3},
        {"vsolar", &LiveFields::vsolar, 16383},   {"out2code", &LiveFields::out2code, 3},
        {"vwind", &LiveFields::vwind, 16383},     {"boostcode", &LiveFields::boostcode, 3},
        {"iwind", &LiveFields::iwind, 1023},      {"iout", &LiveFields::iout, 1023},
        {"nrotate", &LiveFields::nrotate, 4095},  {"isolar", &LiveFields::isolar, 1023},
        {"batlevel", &LiveFields::batlevel, 127}, {"statecode", &LiveFields::statecode, 7},
        {"dumpflag", &LiveFields::dumpflag, 1},
    };
    for (const Case& c : cases) {
        LiveFields allOnes;
        allOnes.*c.member = -1;
        LiveFields largest;
        largest.*c.member = c.largest;
        EXPECT_EQ(EncodeLiveBlock(allOnes), test::PackLive(largest)) << c.name;
        EXPECT_EQ(DecodeLiveBlock(EncodeLiveBlock(allOnes)), largest) << c.name;
    }
}

// Before the controller has answered, the program assumes pole number 1 and
// load mode 1 for both loads; the editor's copy and the link's store start the same.
TEST(SettingsBlocks, StartFromTheAssumedContentInBlockOrder) {
    const SettingsBlocks settings;
    std::array<uint8_t, 33> expected{};
    expected[9] = 1;  // wind byte 9: pole number
    expected[13] = 1; // load word 0: mode 1
    expected[15] = 1; // load word 1: mode 1
    EXPECT_EQ(settings.Bytes(), expected);
    for (int b = kBlockWind; b <= kBlockBattery; ++b) {
        const auto initial = InitialBlock(b);
        EXPECT_TRUE(std::equal(initial.begin(), initial.begin() + BlockSize(b), settings.Block(b))) << b;
    }
    EXPECT_EQ(InitialBlock(kBlockLive), (std::array<uint8_t, kMaxBlockSize>{}));
    EXPECT_EQ(settings.Block(kBlockLive), nullptr);
    EXPECT_EQ(settings.Block(15), nullptr);
}
