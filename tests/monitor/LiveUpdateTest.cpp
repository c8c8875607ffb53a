/*
 * Checks how each packed live block turns into screen updates: label texts, state text and lamp,
 * output lamp colours, energy totals, a chart point every fifth block, at most one stored sample
 * per second, and battery-dialog updates. Feed packs a LiveFields with PackLive and hands it to
 * LiveUpdate::Apply with a clock second, a storable flag and the dialog's visibility; Labels turns
 * the label list into a map for lookups. A LiveUpdate keeps state from one Apply to the next
 * (block count, energy counters, last stored second), so most tests start from a fresh one.
 */
#include "core/monitor/LiveUpdate.h"

#include "support/LiveBlock.h"

#include <gtest/gtest.h>

#include <map>

using namespace ambrevo;
using ambrevo::test::PackLive;

namespace {

// The defaults (second 1000, storable, dialog hidden) let each test pass only the arguments it
// varies.
LiveUpdateResult Feed(LiveUpdate& u, const LiveFields& blk, int64_t now = 1000, bool storable = true,
                      bool dialogVisible = false) {
    return u.Apply(PackLive(blk), now, storable, dialogVisible);
}

// A map loses the order of the labels and keeps only the last text if a label repeats, so the test
// that checks order reads r.labels directly.
std::map<LiveLabel, std::string> Labels(const LiveUpdateResult& r) {
    std::map<LiveLabel, std::string> m;
    for (const auto& l : r.labels)
        m[l.label] = l.text;
    return m;
}

} // namespace

TEST(LiveDecode, ReadsEveryFieldAndIgnoresTheUnusedBits) {
    const LiveFields blk{16383, 3, 16382, 2, 16381, 1, 1023, 1022, 4095, 1021, 127, 7, 1};
    // Every field holds an all-ones or nearly all-ones value, so a field read at the wrong shift
    // or width would show. The second argument sets extra bits that no field uses, and the decode
    // must ignore them.
    const LiveFields f = DecodeLiveBlock(PackLive(blk, (0x3FFu << 10) | (1u << 30)));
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
    const auto r = Feed(u, LiveFields{});
    // Seventeen labels in a fixed order. Rotor speed is the only whole-number text; every other
    // label shows one decimal.
    const LiveLabel order[17] = {
        LiveLabel::BatteryVoltage, LiveLabel::LoadVoltage, LiveLabel::SolarCurrent,   LiveLabel::SolarVoltage,
        LiveLabel::SolarPower,     LiveLabel::SolarEnergy, LiveLabel::WindCurrent,    LiveLabel::WindVoltage,
        LiveLabel::WindPower,      LiveLabel::WindEnergy,  LiveLabel::BatteryCurrent, LiveLabel::BatteryPower,
        LiveLabel::BatteryEnergy,  LiveLabel::RotorSpeed,  LiveLabel::LoadCurrent,    LiveLabel::LoadPower,
        LiveLabel::LoadEnergy};
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(r.labels[i].label, order[i]) << i;
        EXPECT_EQ(r.labels[i].text, order[i] == LiveLabel::RotorSpeed ? "0" : "0.0") << i;
    }
    ASSERT_TRUE(r.state);
    EXPECT_EQ(r.state->text, "NORMAL");
    EXPECT_EQ(r.state->lampColour, (Rgb{0, 205, 0}));
    EXPECT_EQ(r.out1Colour, (Rgb{0, 0, 0}));
    EXPECT_EQ(r.out2Colour, (Rgb{0, 0, 0}));
    // A first block with the dialog hidden gives neither a chart point nor a battery update.
    EXPECT_FALSE(r.chart);
    EXPECT_FALSE(r.battery);
}

TEST(LiveUpdate, LabelTextsForTypicalExtremeAndHalfwayValues) {
    struct Case {
        const char* what;
        LiveFields blk;
        std::map<LiveLabel, std::string> expected;
    };
    LiveFields solar;
    // Raw counts are tenths, so vbat 125 gives 12.5 V and isolar 40 gives 4.0 A. Powers use the
    // battery voltage: solar 12.5*4.0 = 50.0, wind 12.5*1.5 = 18.75, shown as 18.8. Battery
    // current is solar plus wind current, 5.5 A, so battery power is 68.75, shown as 68.8.
    solar.vbat = 125, solar.isolar = 40, solar.vsolar = 180, solar.vwind = 240, solar.iwind = 15;
    solar.nrotate = 320, solar.iout = 22;
    LiveFields load225;
    // Raw product 45*5 = 225 hundredths, which is 2.25 W. The halfway case shows as 2.3.
    load225.vbat = 45, load225.iout = 5;
    LiveFields solar125;
    solar125.vbat = 125, solar125.isolar = 1;
    LiveFields wind15;
    wind15.vbat = 15, wind15.iwind = 1;
    LiveFields battery5;
    battery5.vbat = 5, battery5.isolar = 1, battery5.iwind = 0; // 0.05 W -> 0.1
    LiveFields largest;
    // With every field at its largest, battery current is 102.3+102.3 = 204.6 and battery power is
    // 1638.3*204.6 = 335196.18, shown as 335196.2. Solar and load power are 1638.3*102.3 =
    // 167598.09, shown as 167598.1.
    largest.vbat = 16383, largest.vsolar = 16383, largest.vwind = 16383;
    largest.isolar = 1023, largest.iwind = 1023, largest.iout = 1023, largest.nrotate = 4095;
    const Case cases[] = {
        {"typical",
         solar,
         {{LiveLabel::BatteryVoltage, "12.5"},
          {LiveLabel::LoadVoltage, "12.5"},
          {LiveLabel::SolarCurrent, "4.0"},
          {LiveLabel::SolarVoltage, "18.0"},
          {LiveLabel::SolarPower, "50.0"},
          {LiveLabel::WindCurrent, "1.5"},
          {LiveLabel::WindVoltage, "24.0"},
          {LiveLabel::WindPower, "18.8"},
          {LiveLabel::BatteryCurrent, "5.5"},
          {LiveLabel::BatteryPower, "68.8"},
          {LiveLabel::RotorSpeed, "320"},
          {LiveLabel::LoadCurrent, "2.2"},
          {LiveLabel::LoadPower, "27.5"}}},
        {"load product 225",
         load225,
         {{LiveLabel::LoadPower, "2.3"},
          {LiveLabel::LoadCurrent, "0.5"},
          {LiveLabel::BatteryVoltage, "4.5"}}},
        {"solar product 125", solar125, {{LiveLabel::SolarPower, "1.3"}}},
        {"wind product 15", wind15, {{LiveLabel::WindPower, "0.2"}}},
        {"battery product 5", battery5, {{LiveLabel::BatteryPower, "0.1"}}},
        {"largest",
         largest,
         {{LiveLabel::BatteryVoltage, "1638.3"},
          {LiveLabel::SolarVoltage, "1638.3"},
          {LiveLabel::WindVoltage, "1638.3"},
          {LiveLabel::SolarCurrent, "102.3"},
          {LiveLabel::WindCurrent, "102.3"},
          {LiveLabel::LoadCurrent, "102.3"},
          {LiveLabel::BatteryCurrent, "204.6"},
          {LiveLabel::RotorSpeed, "4095"},
          {LiveLabel::BatteryPower, "335196.2"},
          {LiveLabel::SolarPower, "167598.1"},
          {LiveLabel::LoadPower, "167598.1"}}},
    };
    // Each case gets a new LiveUpdate so no energy or counters carry over from the case before.
    // Only the labels a case lists are checked.
    for (const auto& c : cases) {
        LiveUpdate u;
        const auto labels = Labels(Feed(u, c.blk));
        for (const auto& [id, text] : c.expected)
            EXPECT_EQ(labels.at(id), text) << c.what << " label " << int(id);
    }
}

TEST(LiveUpdate, EnergyCountersAccumulateTwoHundredMillisecondsPerBlock) {
    LiveUpdate u;
    LiveFields blk;
    blk.vbat = 125, blk.isolar = 40; // 50 W
    LiveUpdateResult r;
    for (int i = 0; i < 18000; ++i) { // one hour at five blocks a second
        // The clock moves on one second every five blocks. Each block adds 0.2 s, so 50 W * 18000
        // * 0.2 s = 180000 J, which is 50.0 Wh.
        r = Feed(u, blk, 1000 + i / 5);
        if (i == 0) {
            EXPECT_EQ(Labels(r).at(LiveLabel::SolarEnergy), "0.0");
        }
    }
    const auto labels = Labels(r);
    EXPECT_EQ(labels.at(LiveLabel::SolarEnergy), "50.0");
    // With no wind and no load, all of the solar energy counts as battery energy.
    EXPECT_EQ(labels.at(LiveLabel::BatteryEnergy), "50.0");
    EXPECT_EQ(labels.at(LiveLabel::WindEnergy), "0.0");
    EXPECT_EQ(labels.at(LiveLabel::LoadEnergy), "0.0");
    EXPECT_NEAR(u.Energy().solar, 50.0, 1e-6);

    // An all-zero block leaves the counters where they are and shows them again.
    EXPECT_EQ(Labels(Feed(u, LiveFields{}, 5000)).at(LiveLabel::SolarEnergy), "50.0");
}

TEST(LiveUpdate, BatteryInAndOutSplitChargeLessLoadBySign) {
    LiveUpdate u;
    LiveFields day; // 50 W charge, 25 W load: 25 W into the battery
    // Day: 12.5 V * (3.0+1.0) A = 50 W of charge and 12.5*2.0 = 25 W of load. Night: 12.5*1.0 =
    // 12.5 W of load and nothing coming in.
    day.vbat = 125, day.isolar = 30, day.iwind = 10, day.iout = 20;
    LiveFields night; // no charge, 12.5 W load: all of it out of the battery
    night.vbat = 125, night.iout = 10;
    for (int i = 0; i < 18000; ++i) // an hour of each, five blocks a second
        Feed(u, day, 1000 + i / 5);
    for (int i = 0; i < 18000; ++i)
        Feed(u, night, 5000 + i / 5);
    const EnergyTotals& e = u.Energy();
    EXPECT_NEAR(e.batteryIn, 25.0, 1e-6);
    EXPECT_NEAR(e.batteryOut, 12.5, 1e-6);
    // In minus out, 25 - 12.5 = 12.5 Wh, matches solar+wind-load = 50 - 37.5.
    EXPECT_NEAR(e.batteryIn - e.batteryOut, e.solar + e.wind - e.load, 1e-6);
    EXPECT_NEAR(e.charge, e.solar + e.wind, 1e-6); // the dashboard's: the charge
}

TEST(LiveUpdate, OneDecimalTextsRoundDecimalHalfwayUp) {
    // The product has two decimals and is shown with one: 4 is 0.04 and gives 0.0, 5 is 0.05 and
    // gives 0.1, 124 is 1.24 and gives 1.2.
    const std::pair<uint32_t, const char*> products[] = {{0, "0.0"},   {4, "0.0"},    {5, "0.1"},
                                                         {15, "0.2"},  {125, "1.3"},  {225, "2.3"},
                                                         {124, "1.2"}, {5000, "50.0"}};
    for (const auto& [p, text] : products)
        EXPECT_EQ(ShownDecimalText(p, 2, 1), text) << p;
    // The double nearest 0.15 lies just below it, yet the text is 0.2. Halfway is judged on the
    // decimal value, not on the binary one.
    const std::pair<double, const char*> values[] = {{0.0, "0.0"},  {0.15, "0.2"},    {0.25, "0.3"},
                                                     {2.25, "2.3"}, {0.04999, "0.0"}, {49.99999999, "50.0"}};
    for (const auto& [v, text] : values) {
        EnergyTotals energy;
        energy.solar = v;
        EXPECT_EQ(ShownText(MakeReading({}, 0, 0, &energy), Field::SolarEnergy), text) << v;
    }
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
    // Codes 0 to 3 each give a state text and a lamp colour.
    for (const auto& k : known) {
        LiveUpdate u;
        LiveFields blk;
        blk.statecode = k.code;
        const auto r = Feed(u, blk);
        ASSERT_TRUE(r.state) << k.code;
        EXPECT_EQ(r.state->text, k.text);
        EXPECT_EQ(r.state->lampColour, k.colour);
    }
    // Codes 4 to 7 give no state update, so whatever is shown stays as it was.
    for (int code = 4; code <= 7; ++code) {
        LiveUpdate u;
        LiveFields blk;
        blk.statecode = code;
        EXPECT_FALSE(Feed(u, blk).state) << code;
    }
}

TEST(LiveUpdate, OutputCodesSelectLampColours) {
    // Lamp colours are indexed by output code. Output 2 gets the reverse code, so both lamps show
    // different codes in every run.
    const Rgb colours[4] = {{0, 0, 0}, {135, 0, 0}, {0, 205, 0}, {0, 0, 205}};
    for (int c1 = 0; c1 < 4; ++c1) {
        LiveUpdate u;
        LiveFields blk;
        blk.out1code = c1, blk.out2code = 3 - c1;
        const auto r = Feed(u, blk);
        EXPECT_EQ(r.out1Colour, colours[c1]);
        EXPECT_EQ(r.out2Colour, colours[3 - c1]);
    }
}

TEST(LiveUpdate, ChartsGetOnePointEveryFifthBlock) {
    LiveUpdate u;
    LiveFields blk;
    blk.vbat = 125, blk.isolar = 40, blk.iwind = 15, blk.vsolar = 180, blk.vwind = 241;
    // Every block uses the default second 1000, so only the block count decides when a chart point
    // comes. The chart keeps unrounded values: wind power stays 18.75 where the label shows 18.8.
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
    LiveFields blk;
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
    // Only the first block of a second is stored. The non-storable block before these did not use
    // up second 100.
    EXPECT_EQ(stored, 1);
    EXPECT_TRUE(Feed(u, blk, 101).sample);
    // The clock set back: only a second equal to the last stored one is skipped.
    EXPECT_TRUE(Feed(u, blk, 50).sample);
    // Only the last stored second is compared. Once 50 has been stored, a second 50 is skipped but
    // 101 is taken again.
    EXPECT_FALSE(Feed(u, blk, 50).sample);
    EXPECT_TRUE(Feed(u, blk, 101).sample);
}

TEST(LiveUpdate, StartsWithSecondZeroAsTheLastStoredOne) {
    LiveUpdate u;
    // The last stored second starts at 0, so a block at second 0 is not stored even though nothing
    // has been stored yet.
    EXPECT_FALSE(Feed(u, LiveFields{}, 0).sample);
    EXPECT_TRUE(Feed(u, LiveFields{}, 1).sample);
}

TEST(LiveUpdate, BatteryLevelGoesToTheDialogOnlyWhileVisible) {
    const struct {
        int level;
        const char* label;
    } cases[] = {{0, "0%"}, {55, "55%"}, {100, "100%"}, {101, "100%"}, {127, "100%"}};
    for (const auto& c : cases) {
        LiveUpdate u;
        LiveFields blk;
        blk.batlevel = c.level;
        // A hidden dialog gets no battery update even when everything else about the block is the
        // same.
        EXPECT_FALSE(Feed(u, blk, 1, true, false).battery);
        const auto r = Feed(u, blk, 1, true, true);
        ASSERT_TRUE(r.battery);
        // The raw level goes through unchanged, even 127. Only the label text is capped at 100%.
        EXPECT_EQ(r.battery->level, c.level);
        EXPECT_EQ(r.battery->labelText, c.label);
    }
}
