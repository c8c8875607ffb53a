// The night report's lamp flags judged by the load outputs' schedule of each night, on a simulated
// history whose controller follows the schedule the settings history says it held.
#include "SimHistory.h"
#include "core/alerts/SettingsHistory.h"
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

} // namespace
} // namespace ambrevo::testing
