// The night report's lamp flags judged by the load outputs' schedule of each night, on a simulated
// history whose controller follows the schedule the settings history says it held.
#include "SimHistory.h"
#include "core/params/SettingsHistory.h"
#include "core/report/NightReport.h"
#include "report/ReportTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ambrevo::testing {
namespace {

using report::LocalDate;
using report::Night;
using Schedule = sim::HistoryOptions::Schedule;

constexpr const char* kZone = "EET-2";

struct ScheduledNight {
    const char* what;
    Schedule schedule;
    unsigned fault; // sim::HistoryFault, 0 for a lamp that follows its schedule
    unsigned flags; // what the report must say
};

// Nights 0..4: each mode with its lamp behaving as scheduled (no flags; the old dusk-to-dawn rule
// would call modes 2, 3 and 9 not lit and mode 4 on in daylight). Night 4's morning still runs under
// night 3's "Constant On" until the settings change at noon: not on in daylight either. Nights 5..:
// the lamp deviating from its schedule.
const std::vector<ScheduledNight> kNights = {
    {"mode 1, dusk to dawn", {1, 0, 0}, 0, 0},
    {"mode 2, off 6 h after dusk", {2, 0, 6}, 0, 0},
    {"mode 3, on 2 h after dusk for 6 h", {3, 2, 6}, 0, 0},
    {"mode 4, constant on", {4, 0, 0}, 0, 0},
    {"mode 9, constant off", {9, 0, 0}, 0, 0},
    {"mode 9, lamp lit an hour in the day", {9, 0, 0}, sim::kFaultDayLamp, report::kOnInDaylight},
    {"mode 1, lamp failed", {1, 0, 0}, sim::kFaultLampFail, report::kNotLit},
    {"mode 2, flat battery cuts the lamp before its 6 h", {2, 0, 6}, sim::kFaultCutOff, report::kCutOffEarly},
    {"mode 3, lamp failed", {3, 2, 6}, sim::kFaultLampFail, report::kNotLit},
    {"mode 4, lamp failed", {4, 0, 0}, sim::kFaultLampFail, report::kNotLit},
    {"mode 2, lamp failed", {2, 0, 6}, sim::kFaultLampFail, report::kNotLit},
    {"mode 1 after a failed night", {1, 0, 0}, 0, 0},
};

class ScheduledNights : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        zone_ = new ScopedTimeZone(kZone);
        dir_ = new TempDir;
        sim::HistoryOptions o;
        o.startMidnight = report::LocalMidnight({2026, 4, 1});
        o.days = int(kNights.size());
        o.seed = 11;
        for (int i = 0; i < o.days; ++i) {
            o.nightSchedules[i] = kNights[i].schedule;
            if (kNights[i].fault == sim::kFaultLampFail)
                o.lampFails.insert(i);
            if (kNights[i].fault == sim::kFaultCutOff)
                o.cutOffs.insert(i);
            if (kNights[i].fault == sim::kFaultDayLamp)
                o.dayLamp.insert(i);
        }
        auto written = sim::WriteHistory(dir_->File("scheduled.db"), o);
        ASSERT_TRUE(written) << written.error().userText;
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete zone_;
    }

    static std::vector<Night> Report() {
        Db db(dir_->File("scheduled.db"), SQLITE_OPEN_READONLY);
        const LocalDate from{2026, 4, 1};
        auto nights = report::ComputeNightReport(db.get(), from, report::AddDays(from, int(kNights.size()) - 1),
                                                 report::NightSettings{});
        EXPECT_TRUE(nights) << nights.error().userText;
        return nights ? nights.value() : std::vector<Night>{};
    }

    static inline ScopedTimeZone* zone_ = nullptr;
    static inline TempDir* dir_ = nullptr;
};

TEST_F(ScheduledNights, EachNightIsFlaggedOnlyWhereItsLampLeftItsSchedule) {
    const std::vector<Night> nights = Report();
    ASSERT_EQ(nights.size(), kNights.size());
    for (size_t i = 0; i < kNights.size(); ++i) {
        SCOPED_TRACE("night " + std::to_string(i) + ": " + kNights[i].what);
        EXPECT_EQ(nights[i].flags, kNights[i].flags);
    }
}

TEST_F(ScheduledNights, TheSameNightsWithoutStoredSettingsFallBackToDuskToDawn) {
    {
        Db db(dir_->File("scheduled.db"));
        db.Exec("DROP TABLE SETTINGS_READS");
    }
    const std::vector<Night> nights = Report();
    ASSERT_EQ(nights.size(), kNights.size());
    // Mode 2 and 3 burn half the night or less, mode 9 not at all: not lit by the old rule; the
    // morning of "Constant On" is lamp light in the day.
    EXPECT_EQ(nights[1].flags, unsigned(report::kNotLit));
    EXPECT_EQ(nights[2].flags, unsigned(report::kNotLit));
    EXPECT_EQ(nights[4].flags, unsigned(report::kNotLit | report::kOnInDaylight));
    EXPECT_EQ(nights[0].flags, 0u);
}

// The history writer's weather and line faults, each checked in the stored rows against what it
// promises, and in the report: cloudy dusks and snow days are no faults of the lamp.
class InjectedFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        zone_ = new ScopedTimeZone(kZone);
        dir_ = new TempDir;
        sim::HistoryOptions o;
        o.startMidnight = report::LocalMidnight({2026, 5, 1});
        o.days = 8;
        o.seed = 5;
        o.cloudyDusks = {1};
        o.snowDays = {3}; // the day before night 3: night 2 runs on to night 3's dawn
        o.flickers = {5};
        o.offline = {6};
        o.offlineMinutes = 40;
        auto written = sim::WriteHistory(dir_->File("faults.db"), o);
        ASSERT_TRUE(written) << written.error().userText;
        truth_ = new std::vector<sim::NightTruth>(std::move(written.value()));
    }
    static void TearDownTestSuite() {
        delete truth_;
        delete dir_;
        delete zone_;
    }
    static long long Int(const std::string& sql) {
        Db db(dir_->File("faults.db"), SQLITE_OPEN_READONLY);
        return db.Int(sql);
    }
    static std::string Between(int64_t t0, int64_t t1) {
        return " FROM NONAME WHERE RealTime >= " + std::to_string(t0) + " AND RealTime < " + std::to_string(t1);
    }
    // Times the stored value went from not meeting `condition` to meeting it within [t0, t1).
    static long long Starts(const std::string& condition, int64_t t0, int64_t t1) {
        return Int("SELECT count(*) FROM (SELECT (" + condition + ") AS c, lag(" + condition +
                   ") OVER (ORDER BY RealTime) AS p" + Between(t0, t1) + ") WHERE c AND NOT p");
    }
    static std::vector<Night> Report() {
        Db db(dir_->File("faults.db"), SQLITE_OPEN_READONLY);
        auto nights = report::ComputeNightReport(db.get(), {2026, 5, 1}, {2026, 5, 8}, report::NightSettings{});
        EXPECT_TRUE(nights) << nights.error().userText;
        return nights ? nights.value() : std::vector<Night>{};
    }

    static inline ScopedTimeZone* zone_ = nullptr;
    static inline TempDir* dir_ = nullptr;
    static inline std::vector<sim::NightTruth>* truth_ = nullptr;
};

TEST_F(InjectedFaults, EachFaultIsInTheRowsAsTheWriterSaysAndTheReportFlagsOnlyTheOfflineSpell) {
    const std::vector<sim::NightTruth>& truth = *truth_;
    const int64_t h = 3600;
    // Cloudy dusk: three dips below the on point (5.0 V) and back above the off point (6.0 V) in the
    // half-hour before dusk, the lamp lit only minutes of it; the night still begins at 18:00.
    EXPECT_EQ(truth[1].faults, unsigned(sim::kFaultCloudyDusk));
    EXPECT_EQ(Starts("vsolar < 50", truth[1].dusk - h / 2, truth[1].dusk), 3);
    EXPECT_EQ(Starts("vsolar > 60", truth[1].dusk - h / 2, truth[1].dusk), 3);
    EXPECT_LT(Int("SELECT count(*)" + Between(truth[1].dusk - h / 2, truth[1].dusk) + " AND iout >= 1"), 600);
    // Snow: solar near 0 V through the day, the lamp lit on from the night before.
    EXPECT_FALSE(truth[3].hasDusk);
    EXPECT_EQ(truth[2].dawn, truth[3].dawn);
    const int64_t snowDay = truth[3].dusk - 12 * h;
    EXPECT_LE(Int("SELECT max(vsolar)" + Between(snowDay, snowDay + 12 * h)), 5);
    EXPECT_GT(Int("SELECT count(*)" + Between(snowDay, snowDay + 12 * h) + " AND iout >= 1"), 11 * h);
    // Flicker: a switch-on every two minutes from 22:00 to 23:00.
    const int64_t flicker = truth[5].dusk + 4 * h;
    EXPECT_EQ(Starts("iout >= 1", flicker, flicker + h), truth[5].flickerSwitchOns);
    EXPECT_GE(truth[5].flickerSwitchOns, 29);
    // Offline: nothing for 40 minutes from 02:00, rows on both sides.
    EXPECT_EQ(truth[6].offlineUntil - truth[6].offlineFrom, 40 * 60);
    EXPECT_EQ(Int("SELECT count(*)" + Between(truth[6].offlineFrom, truth[6].offlineUntil)), 0);
    EXPECT_EQ(Int("SELECT count(*)" + Between(truth[6].offlineFrom - 60, truth[6].offlineFrom)), 60);
    EXPECT_EQ(Int("SELECT count(*)" + Between(truth[6].offlineUntil, truth[6].offlineUntil + 60)), 60);

    const std::vector<Night> nights = Report();
    ASSERT_EQ(nights.size(), 7u); // the snowed-over day leaves night 3 without a dusk of its own
    const int expectedNight[] = {0, 1, 2, 4, 5, 6, 7};
    for (size_t i = 0; i < nights.size(); ++i) {
        const sim::NightTruth& t = truth[expectedNight[i]];
        SCOPED_TRACE("night " + std::to_string(expectedNight[i]));
        EXPECT_NEAR(double(nights[i].dusk), double(t.dusk), 60.0);
        EXPECT_NEAR(double(nights[i].dawn), double(t.dawn), 60.0);
        EXPECT_NEAR(nights[i].lampOnHours * 3600.0, double(t.lampOnSeconds), 60.0);
        EXPECT_EQ(nights[i].flags, expectedNight[i] == 6 ? unsigned(report::kDataMissing) : 0u);
    }
}

} // namespace
} // namespace ambrevo::testing
