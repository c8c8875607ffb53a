#include "monitor/LiveUpdate.h"

#include <gtest/gtest.h>

#include <map>

using namespace ambrevo;
using namespace ambrevo::live_ids;

namespace {

// Packs fields the way the controller sends them.
struct Block {
    int vbat = 0, out1 = 0, vsolar = 0, out2 = 0, vwind = 0, boost = 0;
    int iwind = 0, iout = 0, nrotate = 0, isolar = 0, batlevel = 0, state = 0, dump = 0;
    uint32_t unusedBits = 0; // bits 10..19 and 30 of the second 32-bit word

    void Fill(uint8_t (&b)[kLiveBlockSize]) const {
        auto put16 = [&](int off, uint32_t v) {
            b[off] = uint8_t(v);
            b[off + 1] = uint8_t(v >> 8);
        };
        auto put32 = [&](int off, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[off + i] = uint8_t(v >> (8 * i));
        };
        put16(0, uint32_t(vbat) | uint32_t(out1) << 14);
        put16(2, uint32_t(vsolar) | uint32_t(out2) << 14);
        put16(4, uint32_t(vwind) | uint32_t(boost) << 14);
        put32(6, uint32_t(iwind) | uint32_t(iout) << 10 | uint32_t(nrotate) << 20);
        put32(10, uint32_t(isolar) | uint32_t(batlevel) << 20 | uint32_t(state) << 27 | uint32_t(dump) << 31 |
                      unusedBits);
    }
};

LiveUpdateResult Feed(LiveUpdate& u, const Block& blk, int64_t now = 1000, bool storable = true,
                      bool dialogVisible = false) {
    uint8_t b[kLiveBlockSize] = {};
    blk.Fill(b);
    return u.Apply(b, now, storable, dialogVisible);
}

std::map<int, std::string> Labels(const LiveUpdateResult& r) {
    std::map<int, std::string> m;
    for (const auto& l : r.labels)
        m[l.controlId] = l.text;
    return m;
}

} // namespace

TEST(LiveDecode, ReadsEveryFieldAndIgnoresTheUnusedBits) {
    Block blk{16383, 3, 16382, 2, 16381, 1, 1023, 1022, 4095, 1021, 127, 7, 1, (0x3FFu << 10) | (1u << 30)};
    uint8_t b[kLiveBlockSize] = {};
    blk.Fill(b);
    const LiveFields f = DecodeLiveBlock(b);
    EXPECT_EQ(f.vbat, 16383);
    EXPECT_EQ(f.out1code, 3);
    EXPECT_EQ(f.vsolar, 16382);
    EXPECT_EQ(f.out2code, 2);
    EXPECT_EQ(f.vwind, 16381);
    EXPECT_EQ(f.boostcode, 1);
    EXPECT_EQ(f.iwind, 1023);
    EXPECT_EQ(f.iout, 1022);
    EXPECT_EQ(f.nrotate, 4095);
    EXPECT_EQ(f.isolar, 1021);
    EXPECT_EQ(f.batlevel, 127);
    EXPECT_EQ(f.statecode, 7);
    EXPECT_EQ(f.dumpflag, 1);
}

TEST(LiveUpdate, AllZeroBlockShowsZerosNormalStateAndBlackOutputs) {
    LiveUpdate u;
    const auto r = Feed(u, Block{});
    const int order[17] = {kBatteryVoltage, kLoadVoltage,  kSolarCurrent,  kSolarVoltage, kSolarPower,
                           kSolarEnergy,    kWindCurrent,  kWindVoltage,   kWindPower,    kWindEnergy,
                           kBatteryCurrent, kBatteryPower, kBatteryEnergy, kRotorSpeed,   kLoadCurrent,
                           kLoadPower,      kLoadEnergy};
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(r.labels[i].controlId, order[i]) << i;
        EXPECT_EQ(r.labels[i].text, order[i] == kRotorSpeed ? "0" : "0.0") << order[i];
    }
    ASSERT_TRUE(r.state);
    EXPECT_EQ(r.state->text, "NORMAL");
    EXPECT_EQ(r.state->lampColour, (Rgb{0, 205, 0}));
    EXPECT_EQ(r.out1Colour, (Rgb{0, 0, 0}));
    EXPECT_EQ(r.out2Colour, (Rgb{0, 0, 0}));
    EXPECT_FALSE(r.chart);
    EXPECT_FALSE(r.battery);
}

TEST(LiveUpdate, LabelTextsForTypicalExtremeAndHalfwayValues) {
    struct Case {
        const char* what;
        Block blk;
        std::map<int, std::string> expected;
    };
    Block solar;
    solar.vbat = 125, solar.isolar = 40, solar.vsolar = 180, solar.vwind = 240, solar.iwind = 15;
    solar.nrotate = 320, solar.iout = 22;
    Block load225;
    load225.vbat = 45, load225.iout = 5;
    Block solar125;
    solar125.vbat = 125, solar125.isolar = 1;
    Block wind15;
    wind15.vbat = 15, wind15.iwind = 1;
    Block battery5;
    battery5.vbat = 5, battery5.isolar = 1, battery5.iwind = 0; // 0.05 W -> 0.1
    Block largest;
    largest.vbat = 16383, largest.vsolar = 16383, largest.vwind = 16383;
    largest.isolar = 1023, largest.iwind = 1023, largest.iout = 1023, largest.nrotate = 4095;
    const Case cases[] = {
        {"typical",
         solar,
         {{kBatteryVoltage, "12.5"},
          {kLoadVoltage, "12.5"},
          {kSolarCurrent, "4.0"},
          {kSolarVoltage, "18.0"},
          {kSolarPower, "50.0"},
          {kWindCurrent, "1.5"},
          {kWindVoltage, "24.0"},
          {kWindPower, "18.8"},
          {kBatteryCurrent, "5.5"},
          {kBatteryPower, "68.8"},
          {kRotorSpeed, "320"},
          {kLoadCurrent, "2.2"},
          {kLoadPower, "27.5"}}},
        {"load product 225", load225, {{kLoadPower, "2.3"}, {kLoadCurrent, "0.5"}, {kBatteryVoltage, "4.5"}}},
        {"solar product 125", solar125, {{kSolarPower, "1.3"}}},
        {"wind product 15", wind15, {{kWindPower, "0.2"}}},
        {"battery product 5", battery5, {{kBatteryPower, "0.1"}}},
        {"largest",
         largest,
         {{kBatteryVoltage, "1638.3"},
          {kSolarVoltage, "1638.3"},
          {kWindVoltage, "1638.3"},
          {kSolarCurrent, "102.3"},
          {kWindCurrent, "102.3"},
          {kLoadCurrent, "102.3"},
          {kBatteryCurrent, "204.6"},
          {kRotorSpeed, "4095"},
          {kBatteryPower, "335196.2"},
          {kSolarPower, "167598.1"},
          {kLoadPower, "167598.1"}}},
    };
    for (const auto& c : cases) {
        LiveUpdate u;
        const auto labels = Labels(Feed(u, c.blk));
        for (const auto& [id, text] : c.expected)
            EXPECT_EQ(labels.at(id), text) << c.what << " control " << id;
    }
}

TEST(LiveUpdate, EnergyCountersAccumulateTwoHundredMillisecondsPerBlock) {
    LiveUpdate u;
    Block blk;
    blk.vbat = 125, blk.isolar = 40; // 50 W
    LiveUpdateResult r;
    for (int i = 0; i < 18000; ++i) { // one hour at five blocks a second
        r = Feed(u, blk, 1000 + i / 5);
        if (i == 0) {
            EXPECT_EQ(Labels(r).at(kSolarEnergy), "0.0");
        }
    }
    const auto labels = Labels(r);
    EXPECT_EQ(labels.at(kSolarEnergy), "50.0");
    EXPECT_EQ(labels.at(kBatteryEnergy), "50.0");
    EXPECT_EQ(labels.at(kWindEnergy), "0.0");
    EXPECT_EQ(labels.at(kLoadEnergy), "0.0");
    EXPECT_NEAR(u.SolarEnergy(), 50.0, 1e-6);

    // An all-zero block leaves the counters where they are and shows them again.
    EXPECT_EQ(Labels(Feed(u, Block{}, 5000)).at(kSolarEnergy), "50.0");
}

TEST(LiveUpdate, OneDecimalTextsRoundDecimalHalfwayUp) {
    const std::pair<uint32_t, const char*> products[] = {{0, "0.0"},   {4, "0.0"},    {5, "0.1"},
                                                         {15, "0.2"},  {125, "1.3"},  {225, "2.3"},
                                                         {124, "1.2"}, {5000, "50.0"}};
    for (const auto& [p, text] : products)
        EXPECT_EQ(FormatHundredthsAsTenths(p), text) << p;
    const std::pair<double, const char*> values[] = {{0.0, "0.0"},  {0.15, "0.2"},    {0.25, "0.3"},
                                                     {2.25, "2.3"}, {0.04999, "0.0"}, {49.99999999, "50.0"}};
    for (const auto& [v, text] : values)
        EXPECT_EQ(FormatOneDecimal(v), text) << v;
}

TEST(LiveUpdate, StateCodesSetTextAndLampOrLeaveThem) {
    const struct {
        int code;
        const char* text;
        Rgb colour;
    } known[] = {{0, "NORMAL", {0, 205, 0}},
                 {1, "LOW", {205, 205, 0}},
                 {2, "FULL", {0, 205, 205}},
                 {3, "BRAKE", {255, 0, 0}}};
    for (const auto& k : known) {
        LiveUpdate u;
        Block blk;
        blk.state = k.code;
        const auto r = Feed(u, blk);
        ASSERT_TRUE(r.state) << k.code;
        EXPECT_EQ(r.state->text, k.text);
        EXPECT_EQ(r.state->lampColour, k.colour);
    }
    for (int code = 4; code <= 7; ++code) {
        LiveUpdate u;
        Block blk;
        blk.state = code;
        EXPECT_FALSE(Feed(u, blk).state) << code;
    }
}

TEST(LiveUpdate, OutputCodesSelectLampColours) {
    const Rgb colours[4] = {{0, 0, 0}, {135, 0, 0}, {0, 205, 0}, {0, 0, 205}};
    for (int c1 = 0; c1 < 4; ++c1) {
        LiveUpdate u;
        Block blk;
        blk.out1 = c1, blk.out2 = 3 - c1;
        const auto r = Feed(u, blk);
        EXPECT_EQ(r.out1Colour, colours[c1]);
        EXPECT_EQ(r.out2Colour, colours[3 - c1]);
    }
}

TEST(LiveUpdate, ChartsGetOnePointEveryFifthBlock) {
    LiveUpdate u;
    Block blk;
    blk.vbat = 125, blk.isolar = 40, blk.iwind = 15, blk.vsolar = 180, blk.vwind = 241;
    for (int i = 1; i <= 12; ++i) {
        const auto r = Feed(u, blk);
        EXPECT_EQ(bool(r.chart), i == 5 || i == 10) << "block " << i;
        if (r.chart) {
            EXPECT_FLOAT_EQ(r.chart->solarPower, 50.0f);
            EXPECT_FLOAT_EQ(r.chart->solarVoltage, 18.0f);
            EXPECT_FLOAT_EQ(r.chart->windPower, 18.75f);
            EXPECT_FLOAT_EQ(r.chart->windVoltage, 24.1f);
        }
    }
}

TEST(LiveUpdate, StoresAtMostOneSamplePerSecondAndOnlyWhileTheStoreIsOpen) {
    LiveUpdate u;
    Block blk;
    blk.vbat = 125, blk.vsolar = 180, blk.isolar = 40, blk.vwind = 240, blk.iwind = 15, blk.nrotate = 320;
    blk.iout = 22;

    // A block that may not be stored (a short answer filled it only in part):
    // nothing stored and the remembered second does not move.
    EXPECT_FALSE(Feed(u, blk, 100, false).sample);
    // Five blocks in second 100: only the first is stored.
    int stored = 0;
    for (int i = 0; i < 5; ++i) {
        const auto r = Feed(u, blk, 100, true);
        if (r.sample) {
            ++stored;
            const LiveSample& s = *r.sample;
            EXPECT_EQ(s.realTime, 100);
            const int readings[7] = {s.vbat, s.vsolar, s.isolar, s.vwind, s.iwind, s.nrotate, s.iout};
            const int expected[7] = {125, 180, 40, 240, 15, 320, 22};
            for (int k = 0; k < 7; ++k)
                EXPECT_EQ(readings[k], expected[k]) << k;
        }
    }
    EXPECT_EQ(stored, 1);
    EXPECT_TRUE(Feed(u, blk, 101).sample);
    // The clock set back: only a second equal to the last stored one is skipped.
    EXPECT_TRUE(Feed(u, blk, 50).sample);
    EXPECT_FALSE(Feed(u, blk, 50).sample);
    EXPECT_TRUE(Feed(u, blk, 101).sample);
}

TEST(LiveUpdate, StartsWithSecondZeroAsTheLastStoredOne) {
    LiveUpdate u;
    EXPECT_FALSE(Feed(u, Block{}, 0).sample);
    EXPECT_TRUE(Feed(u, Block{}, 1).sample);
}

TEST(LiveUpdate, BatteryLevelGoesToTheDialogOnlyWhileVisible) {
    const struct {
        int level;
        const char* label;
    } cases[] = {{0, "0%"}, {55, "55%"}, {100, "100%"}, {101, "100%"}, {127, "100%"}};
    for (const auto& c : cases) {
        LiveUpdate u;
        Block blk;
        blk.batlevel = c.level;
        EXPECT_FALSE(Feed(u, blk, 1, true, false).battery);
        const auto r = Feed(u, blk, 1, true, true);
        ASSERT_TRUE(r.battery);
        EXPECT_EQ(r.battery->level, c.level);
        EXPECT_EQ(r.battery->labelText, c.label);
    }
}
