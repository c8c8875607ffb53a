#include "SimHistory.h"
#include "core/report/BatteryLife.h"
#include "core/report/HistorySummary.h"
#include "core/report/LampCounters.h"
#include "report/ReportTestSupport.h"

#include <gtest/gtest.h>

namespace ambrevo::testing {
namespace {

using report::Counter;
using report::CounterValues;

// An hour-aligned start, so that the fixture has whole hours for the summaries to decide.
constexpr long long kT = 1767225600; // 2026-01-01T00:00:00Z

// A lamp that lights, goes dark, loses its controller and lights again, with
// each count known by hand (the comments give the seconds from kT):
//   0..599 dark; 600..1199 lit (cycle 1, 600 s); 1200..1299 dark;
//   no samples 1300..1499 (a loss of 200 s); 1500..1799 lit (cycle 2, 300 s);
//   1800..1829 dark; no samples 1830..1859 (30 s: no loss); 1860..1919 lit (cycle 3, 60 s);
//   no samples 1920..1999 (a loss of 80 s, lit on both sides: no cycle); 2000..2099 lit (100 s);
//   2100..7199 dark but for one lit second at 5000 (cycle 4, 1 s);
//   7200..10799 lit, a whole hour (cycle 5, 3600 s); 10800..10999 dark.
bool Lit(long long s) {
    return (s >= 600 && s < 1200) || (s >= 1500 && s < 1800) || (s >= 1860 && s < 2100) || s == 5000 ||
           (s >= 7200 && s < 10800);
}
bool Stored(long long s) {
    return !(s >= 1300 && s < 1500) && !(s >= 1830 && s < 1860) && !(s >= 1920 && s < 2000);
}

class CounterFixture : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        Db db(path);
        CreateNoname(db);
        db.Exec("BEGIN");
        for (long long s = 0; s < 11000; ++s) {
            if (!Stored(s))
                continue;
            db.Exec("INSERT INTO NONAME VALUES(" + std::to_string(kT + s) + ",125,0,0,0,0,0," +
                    (Lit(s) ? "20" : "0") + ")");
        }
        db.Exec("COMMIT");
        if (GetParam())
            ASSERT_TRUE(report::BuildSummaries(db.get()));
    }
    CounterValues Counters() {
        Db db(path);
        Result<CounterValues> v = report::ComputeCounters(db.get());
        EXPECT_TRUE(v) << (v ? "" : v.error().userText);
        return v ? v.value() : CounterValues{};
    }
    TempDir dir;
    std::string path = dir.File("data.db");
};

TEST_P(CounterFixture, CountBurningSecondsCyclesLossesAndEnergyFromTheFirstSampleAndAfterAReset) {
    const CounterValues all = Counters();
    constexpr long long kBurning = 600 + 300 + 60 + 100 + 1 + 3600;
    EXPECT_EQ(all.burningSeconds, kBurning);
    EXPECT_EQ(all.cycles, 5);
    EXPECT_EQ(all.supplyLosses, 2);
    EXPECT_EQ(all.supplyLossSeconds, 200 + 80);
    // 12.5 V x 2.0 A a lit second.
    EXPECT_NEAR(all.loadWh, kBurning * 25.0 / 3600.0, 1e-9);
    for (Counter c : report::kAllCounters) {
        EXPECT_EQ(all.since[int(c)], kT);
        EXPECT_FALSE(all.reset[int(c)]);
    }
    EXPECT_EQ(all.lastSample, kT + 10999);

    // A reset inside the third lit stretch, of the burning hours and the cycles only.
    {
        Db db(path);
        const Counter which[] = {Counter::BurningHours, Counter::Cycles};
        ASSERT_TRUE(report::ResetCounters(db.get(), which, kT + 1900));
    }
    const CounterValues since = Counters();
    EXPECT_EQ(since.burningSeconds, 20 + 100 + 1 + 3600);
    EXPECT_EQ(since.cycles, 2); // at 5000 and 7200; the stretch lit at the reset does not count
    EXPECT_EQ(since.supplyLosses, 2);
    EXPECT_NEAR(since.loadWh, all.loadWh, 1e-9);
    EXPECT_EQ(since.since[int(Counter::Cycles)], kT + 1900);
    EXPECT_TRUE(since.reset[int(Counter::Cycles)]);
    EXPECT_FALSE(since.reset[int(Counter::LoadEnergy)]);

    // A reset after a dark second starts a lit stretch's cycle; one inside a gap counts the loss it ends.
    {
        Db db(path);
        const Counter which[] = {Counter::Cycles, Counter::SupplyLosses};
        ASSERT_TRUE(report::ResetCounters(db.get(), which, kT + 1400));
    }
    const CounterValues gap = Counters();
    EXPECT_EQ(gap.cycles, 4);
    EXPECT_EQ(gap.supplyLosses, 2);
}

INSTANTIATE_TEST_SUITE_P(RawAndSummaries, CounterFixture, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Summaries" : "Samples"; });

TEST(LampCounters, AFileWithoutSamplesCountsNothing) {
    TempDir dir;
    Db db(dir.File("data.db"));
    CreateNoname(db);
    const Result<CounterValues> v = report::ComputeCounters(db.get());
    ASSERT_TRUE(v);
    EXPECT_EQ(v.value().lastSample, 0);
    EXPECT_EQ(v.value().burningSeconds, 0);
    EXPECT_EQ(v.value().since[0], 0);
}

// Nights of two hours (dusk at 18:00, dawn at 20:00 UTC) on consecutive days,
// each with the lamp drawing its own steady current.
void WriteShortNights(const Db& db, const report::LocalDate& first, const std::vector<int>& lampTenthsA) {
    for (size_t i = 0; i < lampTenthsA.size(); ++i) {
        const long long midnight = report::LocalMidnight(report::AddDays(first, int(i)));
        const int iout = lampTenthsA[i];
        InsertRows(db, midnight + 17 * 3600, midnight + 20 * 3600 + 1800, [&](long long t) {
            const long long tod = t - midnight;
            Row r;
            const bool night = tod >= 18 * 3600 && tod < 20 * 3600;
            r.vsolar = night ? 0 : 150;
            r.iout = night ? iout : 0;
            return r;
        });
    }
}

TEST(BatteryLife, NightsOfAutonomyMatchTheHandCalculation) {
    ScopedTimeZone zone("UTC0");
    TempDir dir;
    Db db(dir.File("data.db"));
    CreateNoname(db);
    // Fifteen days before the ten nights, a night drawing far more: outside the 14 nights, left out.
    WriteShortNights(db, {2026, 1, 1}, {200});
    // Lamp Ah (2 h each): 2, 4, 6, 8, 10, 12, 14, 16, 18, 5.
    WriteShortNights(db, {2026, 1, 16}, {10, 20, 30, 40, 50, 60, 70, 80, 90, 25});
    report::BatterySettings b;
    b.ratedAh = 100;
    b.usableFraction = 0.5;
    const Result<report::BatteryStatus> s = report::ComputeBatteryStatus(db.get(), {2026, 1, 25}, {}, b);
    ASSERT_TRUE(s) << s.error().userText;
    // Sorted: 2 4 5 6 8 10 12 14 16 18; nearest rank ceil(0.9 x 10) = 9: 16 Ah. 100 x 0.5 / 16 = 3.125.
    EXPECT_EQ(s.value().autonomy.nights, 10);
    EXPECT_NEAR(s.value().autonomy.p90Ah, 16.0, 1e-9);
    EXPECT_NEAR(s.value().autonomy.usableAh, 50.0, 1e-9);
    ASSERT_TRUE(s.value().autonomy.value);
    EXPECT_NEAR(*s.value().autonomy.value, 3.125, 1e-9);
    EXPECT_FALSE(s.value().capacity.ah); // the battery never reached the full point

    // As of the 16th, one night: 2 Ah, so 25 nights; the night of the 1st is more than 14 nights back.
    const Result<report::BatteryStatus> early = report::ComputeBatteryStatus(db.get(), {2026, 1, 16}, {}, b);
    ASSERT_TRUE(early);
    EXPECT_EQ(early.value().autonomy.nights, 1);
    EXPECT_NEAR(*early.value().autonomy.value, 25.0, 1e-9);
}

// One full-to-low night by hand: full at 16:00-16:09, then the sun charges at
// 2 A until dusk at 18:00; the lamp draws 5 A and the battery is at the low
// point from 21:00; dawn at 22:00.
TEST(BatteryLife, AFullToLowNightCountsTheNetAmpereHoursFromTheLastFullMinuteToTheFirstLowOne) {
    ScopedTimeZone zone("UTC0");
    TempDir dir;
    Db db(dir.File("data.db"));
    CreateNoname(db);
    const long long midnight = report::LocalMidnight({2026, 2, 1});
    InsertRows(db, midnight + 15 * 3600, midnight + 22 * 3600 + 1800, [&](long long t) {
        const long long tod = t - midnight;
        Row r;
        const bool night = tod >= 18 * 3600 && tod < 22 * 3600;
        r.vsolar = night ? 0 : 150;
        r.vbat = tod >= 16 * 3600 && tod < 16 * 3600 + 600 ? 144 : tod >= 21 * 3600 ? 108 : 125;
        r.isolar = tod >= 16 * 3600 + 600 && tod < 18 * 3600 ? 20 : 0;
        r.iout = night ? 50 : 0;
        return r;
    });
    for (const bool summaries : {false, true}) {
        if (summaries)
            ASSERT_TRUE(report::BuildSummaries(db.get()));
        const Result<report::BatteryStatus> s = report::ComputeBatteryStatus(db.get(), {2026, 2, 1}, {}, {});
        ASSERT_TRUE(s) << s.error().userText;
        const report::CapacityEstimate& e = s.value().capacity;
        ASSERT_TRUE(e.ah);
        // From the minute 16:09 to the minute 21:00: 181 minutes of 5 A out, 110 minutes of 2 A in.
        EXPECT_NEAR(*e.ah, (181 * 5.0 - 110 * 2.0) / 60.0, 1e-9);
        EXPECT_EQ(e.date, (report::LocalDate{2026, 2, 1}));
        EXPECT_EQ(e.nights, (std::vector<report::LocalDate>{{2026, 2, 1}}));
        // The lamp's own draw: 4 h of 5 A.
        EXPECT_NEAR(s.value().autonomy.p90Ah, 20.0, 1e-9);
    }

    // Full points above what the battery reached: no full-to-low night.
    report::BatterySettings high;
    high.fullV = 14.5;
    const Result<report::BatteryStatus> none = report::ComputeBatteryStatus(db.get(), {2026, 2, 1}, {}, high);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none.value().capacity.ah);
}

// A battery of known capacity run from full to the low point by the lamp, as
// the simulator's history writes it: the estimate is within 10 % of it.
TEST(BatteryLife, CapacityEstimateFromFullToLowNightsIsWithinTenPercentOfTheSimulatedBattery) {
    ScopedTimeZone zone("CET-1");
    for (const uint64_t seed : {11u}) {
        TempDir dir;
        sim::HistoryOptions o;
        o.startMidnight = report::LocalMidnight({2026, 6, 1});
        o.days = 12;
        o.seed = seed;
        o.batteryAh = 20;
        ASSERT_TRUE(sim::WriteHistory(dir.File("data.db"), o));
        Db db(dir.File("data.db"));
        report::BatterySettings b;
        b.ratedAh = 20;
        const Result<report::BatteryStatus> s = report::ComputeBatteryStatus(db.get(), {2026, 6, 12}, {}, b);
        ASSERT_TRUE(s) << s.error().userText;
        const report::CapacityEstimate& e = s.value().capacity;
        ASSERT_TRUE(e.ah) << "seed " << seed;
        EXPECT_NEAR(*e.ah, 20.0, 2.0) << "seed " << seed;
        ASSERT_FALSE(e.nights.empty());
        EXPECT_LE(e.nights.size(), 5u);
        EXPECT_EQ(e.date, e.nights.back());

        // The same figures from the summaries as from the samples.
        ASSERT_TRUE(report::BuildSummaries(db.get()));
        const Result<report::BatteryStatus> summed =
            report::ComputeBatteryStatus(db.get(), {2026, 6, 12}, {}, b);
        ASSERT_TRUE(summed);
        ASSERT_TRUE(summed.value().capacity.ah);
        EXPECT_NEAR(*summed.value().capacity.ah, *e.ah, 1e-9);
        EXPECT_EQ(summed.value().capacity.nights, e.nights);
        EXPECT_NEAR(summed.value().autonomy.p90Ah, s.value().autonomy.p90Ah, 1e-9);
    }
}

} // namespace
} // namespace ambrevo::testing
