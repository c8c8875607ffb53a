// The alert rules as an engine: fed hand-made days a second at a time, with the schedule the outputs'
// settings give, and its events kept in a real data.db.
#include "core/alerts/AlertReplay.h"
#include "core/alerts/AlertRules.h"
#include "core/alerts/AlertStore.h"
#include "core/common/IsoTime.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ambrevo::testing {
namespace {

// Durations in seconds. Every scenario computes time of day from these.
constexpr int64_t kDay = 86400, kHour = 3600, kMin = 60;

// What the panel and the lamp do at a second: volts, amps.
struct Moment {
    // Defaults describe a quiet second: a 12.6 V battery, no sun, no load, and a controller that
    // answered.
    double solar = 0, battery = 12.6, load = 0;
    bool answered = true, storageFailing = false;
};
using Scenario = std::function<Moment(int64_t t)>;

// Midnight of a day in UTC; the engine dates nights in local time, which these tests set to UTC.
int64_t Midnight(int day) {
    // 1,800,000,000 mod 86400 is 28,800, so day 0 starts at 1,799,971,200. Each day adds 86400.
    return 1'800'000'000 - 1'800'000'000 % kDay + day * kDay;
}

// Daylight 06:00-18:00 at 12 V, night at 0.2 V; the lamp lit at night (a healthy night).
Moment Healthy(int64_t t) {
    // Adding kDay before the second modulo keeps the time of day in [0, kDay) even for negative t.
    const int64_t tod = ((t % kDay) + kDay) % kDay;
    Moment m;
    const bool day = tod >= 6 * kHour && tod < 18 * kHour;
    m.solar = day ? 12.0 : 0.2;
    // A 2 A load at night stands for the lamp being lit.
    m.load = day ? 0.0 : 2.0;
    return m;
}

// Collects the engine's notices in the order they are sent. Count filters by rule and kind. Raised
// counts raises of any rule. Text is the failure message.
struct Notices {
    std::vector<AlertNotice> notices;
    int Count(AlertRule r, AlertNotice::Kind k) const {
        int n = 0;
        for (const AlertNotice& x : notices)
            n += x.event.rule == r && x.kind == k;
        return n;
    }
    int Raised() const {
        int n = 0;
        for (const AlertNotice& x : notices)
            n += x.kind == AlertNotice::Kind::Raised;
        return n;
    }
    std::string Text() const {
        std::string s;
        for (const AlertNotice& x : notices)
            s += std::string(x.kind == AlertNotice::Kind::Raised ? "raised " : "recovered ") +
                 std::string(AlertRuleKey(x.event.rule)) + " " + IsoLocalTime(x.event.start) + "\n";
        return s;
    }
};

// Each test runs with TZ set to UTC. The earlier value is restored, or TZ unset if it had none.
// tzset follows each change so local-time functions see it.
class LocalUtc : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        oldTz_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // Feeds [t0, t1) a second at a time.
    static Notices Feed(const Scenario& at, int64_t t0, int64_t t1, AlertSettings s = {},
                    AlertEngine::ScheduleAt schedule = {}, const std::vector<AlertEvent>& resume = {}) {
        // A fresh engine per call: nothing carries over between cases except the events passed in
        // `resume`.
        Notices run;
        AlertEngine engine(s, std::move(schedule), [&](const AlertNotice& n) { run.notices.push_back(n); });
        // Events left open by an earlier run are handed in before the first second is fed.
        engine.Resume(resume);
        for (int64_t t = t0; t < t1; ++t) {
            const Moment m = at(t);
            AlertObservation o;
            o.answered = m.answered;
            o.storageFailing = m.storageFailing;
            // Readings go in as rounded tenths: 12.6 V becomes 126 and 2.0 A becomes 20. The last
            // argument is battery times load times 100, truncated.
            if (m.answered)
                o.cell = CellOfSecond(t, int(m.battery * 10 + 0.5), int(m.solar * 10 + 0.5), int(m.load * 10 + 0.5),
                                      int64_t(m.battery * m.load * 100));
            else
                o.cell.t = t, o.cell.dur = 1;
            engine.Feed(o);
        }
        return run;
    }

private:
    std::string oldTz_;
    bool hadTz_ = false;
};

using AlertRulesEngine = LocalUtc;

// Both outputs get the given modes. The enabled flag is then overwritten by switchedOn, so a false
// value switches both off whatever the modes are.
LoadSchedule Schedule(int mode1, int mode2, bool switchedOn = true) {
    LoadSchedule s;
    s.known = true;
    s.out1 = {mode1, true, 0, 0};
    s.out2 = {mode2, true, 0, 0};
    s.out1.enabled = s.out2.enabled = switchedOn;
    return s;
}

TEST_F(AlertRulesEngine, HealthyNightsCloudyDusksAndSnowDaysRaiseNothing) {
    const int64_t t0 = Midnight(0), t1 = Midnight(4);
    struct Case {
        const char* name;
        Scenario at;
    } cases[] = {
        {"healthy", Healthy},
        // A thick cloud at 16:00: the panel below the light-on point for 12 minutes, the controller
        // (which waits longer than that) keeps the lamp dark, then the afternoon comes back.
        {"cloudy dusk",
         [](int64_t t) {
             Moment m = Healthy(t);
             // t is positive in these cases, so a single modulo gives the time of day.
             const int64_t tod = t % kDay;
             if (tod >= 16 * kHour && tod < 16 * kHour + 12 * kMin)
                 m.solar = 3.0;
             return m;
         }},
        // A passing shadow at 15:00: the controller lights the lamp for three minutes.
        {"shadow",
         [](int64_t t) {
             Moment m = Healthy(t);
             const int64_t tod = t % kDay;
             if (tod >= 15 * kHour && tod < 15 * kHour + 3 * kMin)
                 m.solar = 0.2, m.load = 2.0;
             return m;
         }},
        // Snow on the panel from the second day on: solar near 0 all day, the controller sees one
        // long night and keeps the lamp lit.
        {"snow",
         [t0](int64_t t) {
             Moment m = Healthy(t);
             if (t >= t0 + kDay + 3 * kHour)
                 m.solar = 0.3, m.load = 2.0;
             return m;
         }},
        // The lamp lights a few minutes late at dusk and goes off a quarter of an hour after the
        // panel says day.
        {"slow controller",
         [](int64_t t) {
             Moment m = Healthy(t);
             const int64_t tod = t % kDay;
             if (tod >= 18 * kHour && tod < 18 * kHour + 8 * kMin)
                 m.load = 0;
             if (tod >= 6 * kHour && tod < 6 * kHour + 15 * kMin)
                 m.load = 2.0;
             return m;
         }},
    };
    for (const Case& c : cases) {
        // Default settings and no schedule. Each scenario runs over four full days and must raise
        // nothing.
        const Notices run = Feed(c.at, t0, t1);
        EXPECT_EQ(run.Raised(), 0) << c.name << "\n" << run.Text();
    }
}

TEST_F(AlertRulesEngine, EachFaultRaisesItsRuleOnceFromWhenItBeganAndRecovers) {
    const int64_t t0 = Midnight(0), t1 = Midnight(3);
    // The evening of day 1, where most faults below are placed.
    const int64_t dusk1 = Midnight(1) + 18 * kHour;
    struct Case {
        const char* name;
        AlertRule rule;
        Scenario at;
        int64_t start, end;
    } cases[] = {
        {"lamp dark on the second night", AlertRule::LampNotLit,
         [&](int64_t t) {
             Moment m = Healthy(t);
             if (t >= dusk1 && t < dusk1 + 12 * kHour)
                 m.load = 0;
             return m;
         },
         dusk1, dusk1 + 12 * kHour},
        {"lamp lit 10:00-11:00", AlertRule::LampOnInDaylight,
         [&](int64_t t) {
             Moment m = Healthy(t);
             if (t >= Midnight(1) + 10 * kHour && t < Midnight(1) + 11 * kHour)
                 m.load = 2.0;
             return m;
         },
         Midnight(1) + 10 * kHour, Midnight(1) + 11 * kHour},
        {"cut off at 02:00 with a flat battery", AlertRule::CutOffEarly,
         [&](int64_t t) {
             Moment m = Healthy(t);
             if (t >= dusk1 && t < dusk1 + 8 * kHour)
                 m.battery = 12.0 - 1.3 * double(t - dusk1) / (8 * kHour); // down to 10.7 V
             if (t >= dusk1 + 8 * kHour && t < dusk1 + 12 * kHour)
                 m.load = 0, m.battery = 10.9;
             return m;
         },
         dusk1 + 8 * kHour, dusk1 + 12 * kHour},
        {"battery below 10.8 V for an hour", AlertRule::BatteryLow,
         [&](int64_t t) {
             Moment m = Healthy(t);
             if (t >= Midnight(1) + 2 * kHour && t < Midnight(1) + 3 * kHour)
                 m.battery = 10.5;
             else if (t >= Midnight(1) + 3 * kHour && t < Midnight(1) + 9 * kHour)
                 m.battery = 11.5; // between the points: still low
             return m;
         },
         Midnight(1) + 2 * kHour, Midnight(1) + 9 * kHour},
        {"controller silent 20 minutes", AlertRule::ControllerOffline,
         [&](int64_t t) {
             Moment m = Healthy(t);
             if (t >= Midnight(1) && t < Midnight(1) + 20 * kMin)
                 m.answered = false;
             return m;
         },
         Midnight(1), Midnight(1) + 20 * kMin},
        {"file not written for 5 minutes", AlertRule::LoggerStorage,
         [&](int64_t t) {
             Moment m = Healthy(t);
             m.storageFailing = t >= Midnight(1) + 12 * kHour && t < Midnight(1) + 12 * kHour + 5 * kMin;
             return m;
         },
         Midnight(1) + 12 * kHour, Midnight(1) + 12 * kHour + 5 * kMin},
        {"lamp flickering for half an hour", AlertRule::LampCycling,
         [&](int64_t t) {
             Moment m = Healthy(t);
             if (t >= dusk1 + 2 * kHour && t < dusk1 + 2 * kHour + 30 * kMin)
                 m.load = (t / 60) % 2 ? 2.0 : 0.0; // a minute on, a minute off
             return m;
         },
         dusk1 + 2 * kHour + kMin, dusk1 + 2 * kHour + 30 * kMin - kMin},
    };
    for (const Case& c : cases) {
        const Notices run = Feed(c.at, t0, t1);
        ASSERT_EQ(run.Raised(), 1) << c.name << "\n" << run.Text();
        // Exactly one raise and one recovery. The recovery must carry the raise's start, so it
        // closes the same event.
        ASSERT_EQ(run.notices.size(), 2u) << c.name << "\n" << run.Text();
        const AlertNotice& raised = run.notices[0];
        const AlertNotice& recovered = run.notices[1];
        EXPECT_EQ(raised.event.rule, c.rule) << c.name;
        EXPECT_EQ(raised.kind, AlertNotice::Kind::Raised) << c.name;
        EXPECT_NEAR(double(raised.event.start), double(c.start), 120) << c.name << "\n" << run.Text();
        EXPECT_EQ(recovered.kind, AlertNotice::Kind::Recovered) << c.name;
        ASSERT_TRUE(recovered.event.end) << c.name;
        EXPECT_NEAR(double(*recovered.event.end), double(c.end), 120) << c.name << "\n" << run.Text();
        EXPECT_EQ(recovered.event.start, raised.event.start) << c.name;
    }
}

TEST_F(AlertRulesEngine, AThousandFlapsInAnHourSendOneAlertAndOneRecoveryPerCooldown) {
    const int64_t t0 = Midnight(0), flapFrom = Midnight(1) + 20 * kHour, flapTo = flapFrom + 3 * kHour;
    // 1,000 transitions an hour: a change every 3.6 s, for three hours.
    const auto flapping = [&](int64_t t) { return t >= flapFrom && t < flapTo && ((t - flapFrom) * 10 / 36) % 2; };
    struct Case {
        const char* name;
        AlertRule rule;
        Scenario at;
    } cases[] = {
        {"lamp", AlertRule::LampCycling,
         [&](int64_t t) {
             Moment m = Healthy(t);
             if (flapping(t))
                 m.load = 0;
             return m;
         }},
        {"answers", AlertRule::ControllerOffline,
         [&](int64_t t) {
             Moment m = Healthy(t);
             m.answered = !flapping(t);
             return m;
         }},
        {"battery across both points", AlertRule::BatteryLow,
         [&](int64_t t) {
             Moment m = Healthy(t);
             if (t >= flapFrom && t < flapTo)
                 m.battery = flapping(t) ? 12.5 : 10.0;
             return m;
         }},
        {"store", AlertRule::LoggerStorage,
         [&](int64_t t) {
             Moment m = Healthy(t);
             m.storageFailing = flapping(t);
             return m;
         }},
    };
    AlertSettings s;
    // Both delays are zero, so the storage and battery rules react to every change rather than
    // being filtered by duration.
    s.storageSeconds = 0;
    s.batteryLowSeconds = 0;
    for (const Case& c : cases) {
        const Notices run = Feed(c.at, t0, flapTo + 2 * kHour, s);
        // Per hour of the cooldown, counted by when each notice was sent (its start or end).
        std::map<int64_t, std::pair<int, int>> perHour;
        for (const AlertNotice& n : run.notices) {
            ASSERT_EQ(n.event.rule, c.rule) << c.name;
            if (n.kind == AlertNotice::Kind::Raised)
                ++perHour[(n.event.start - flapFrom) / kHour].first;
            else
                ++perHour[(*n.event.end - flapFrom) / kHour].second;
        }
        EXPECT_GE(run.Raised(), 1) << c.name;
        for (const auto& [hour, counts] : perHour) {
            EXPECT_LE(counts.first, 1) << c.name << " hour " << hour << "\n" << run.Text();
            EXPECT_LE(counts.second, 1) << c.name << " hour " << hour << "\n" << run.Text();
        }
        // Three hours of flapping allow at most one raise per hour.
        EXPECT_LE(run.Raised(), 3) << c.name << "\n" << run.Text();
        // Whatever was raised has recovered once the flapping stopped.
        EXPECT_EQ(run.Count(c.rule, AlertNotice::Kind::Recovered), run.Raised()) << c.name << "\n" << run.Text();
    }
}

TEST_F(AlertRulesEngine, NeverAlertsOnWhatTheOutputsScheduleExplains) {
    const int64_t t0 = Midnight(0), t1 = Midnight(3);
    const auto dark = [](int64_t t) {
        Moment m = Healthy(t);
        m.load = 0;
        return m;
    };
    const auto alwaysLit = [](int64_t t) {
        Moment m = Healthy(t);
        m.load = 2.0;
        return m;
    };
    struct Case {
        const char* name;
        LoadSchedule schedule;
        Scenario at;
        int raised;
    } cases[] = {
        {"constant on, lit all day", Schedule(4, 4), alwaysLit, 0},
        {"constant off, dark all night", Schedule(9, 9), dark, 0},
        {"both outputs switched off, dark", Schedule(1, 1, false), dark, 0},
        {"an H- mode, dark", Schedule(5, 9), dark, 0},
        {"H- mode, lit all day", Schedule(5, 9), alwaysLit, 0},
        {"dusk to dawn, dark: judged", Schedule(1, 9), dark, 3},
        {"dusk to dawn, lit all day: judged", Schedule(1, 9), alwaysLit, 1},
        {"unknown schedule, dark: dusk to dawn", LoadSchedule{}, dark, 3},
    };
    for (const Case& c : cases) {
        const LoadSchedule sched = c.schedule;
        // The schedule callback gives the same schedule for every time asked.
        const Notices run = Feed(c.at, t0, t1, {}, [sched](int64_t) { return sched; });
        EXPECT_EQ(run.Raised(), c.raised) << c.name << "\n" << run.Text();
    }
}

TEST_F(AlertRulesEngine, AutonomyLowIsJudgedOnceADayAtDawnRaisedUnderTheThresholdAndClearedAtIt) {
    // The battery's nights of autonomy as of each night: falling under two, then back to two.
    const std::map<std::string, std::optional<double>> figures = {
        {FormatDate(LocalDateOf(Midnight(0))), 3.0}, {FormatDate(LocalDateOf(Midnight(1))), 1.5},
        {FormatDate(LocalDateOf(Midnight(2))), std::nullopt}, // not known: the rule stays as it was
        {FormatDate(LocalDateOf(Midnight(3))), 1.2},          // still under: no second alert
        {FormatDate(LocalDateOf(Midnight(4))), 2.0}};
    struct Case {
        double threshold;
        int raised;
    } cases[] = {{2.0, 1}, {1.0, 0}};
    for (const Case& k : cases) {
        AlertSettings s;
        s.autonomyMinNights = k.threshold;
        Notices run;
        std::vector<std::pair<std::string, int64_t>> asked;
        AlertEngine engine(s, {}, [&](const AlertNotice& n) { run.notices.push_back(n); });
        // Records each question, so the test can check both when the engine asks and for which
        // night.
        engine.SetAutonomySource([&](const std::string& night, int64_t dawn) -> std::optional<double> {
            asked.push_back({night, dawn});
            const auto it = figures.find(night);
            return it != figures.end() ? it->second : std::nullopt;
        });
        // Six days fed. Night 5 ends at Midnight(6) + 06:00, past the last second, so only nights
        // 0-4 are asked.
        for (int64_t t = Midnight(0); t < Midnight(6); ++t) {
            const Moment m = Healthy(t);
            AlertObservation o;
            o.cell = CellOfSecond(t, int(m.battery * 10 + 0.5), int(m.solar * 10 + 0.5), int(m.load * 10 + 0.5),
                                  int64_t(m.battery * m.load * 100));
            engine.Feed(o);
        }
        // Once a day, at the dawn that ends each night (nights 0..4 end by day 5's dawn).
        ASSERT_EQ(asked.size(), 5u);
        for (size_t i = 0; i < asked.size(); ++i) {
            EXPECT_EQ(asked[i].first, FormatDate(LocalDateOf(Midnight(int(i)))));
            // Night i is asked at Midnight(i + 1) + 06:00, the Healthy dawn.
            EXPECT_EQ(asked[i].second, Midnight(int(i) + 1) + 6 * kHour);
        }
        EXPECT_EQ(run.Count(AlertRule::AutonomyLow, AlertNotice::Kind::Raised), k.raised) << run.Text();
        EXPECT_EQ(run.Count(AlertRule::AutonomyLow, AlertNotice::Kind::Recovered), k.raised) << run.Text();
        EXPECT_EQ(run.Raised(), k.raised) << run.Text();
        if (k.raised) {
            const AlertEvent& raised = run.notices.front().event;
            EXPECT_EQ(raised.start, Midnight(2) + 6 * kHour); // the dawn after the night at 1.5
            ASSERT_FALSE(raised.values.empty());
            EXPECT_EQ(raised.values.front().key, "autonomy_nights");
            EXPECT_DOUBLE_EQ(raised.values.front().value, 1.5);
            // A figure of 2.0 clears the event, so a value exactly at the threshold counts as
            // recovered.
            EXPECT_EQ(run.notices.back().event.end, Midnight(5) + 6 * kHour); // back at two
        }
    }
}

TEST_F(AlertRulesEngine, AnEventLeftOpenByAnEarlierRunIsClosedWhenItRecoversAndNotRaisedAgain) {
    // Fed from 20:00 with the lamp dark until 21:00, then lit.
    const int64_t t0 = Midnight(1) + 20 * kHour; // mid-night, the lamp dark, then lit at 21:00
    AlertEvent open;
    open.id = 42;
    open.rule = AlertRule::LampNotLit;
    // The open event starts at 18:00, before the first fed second. Only Resume tells the engine
    // about it.
    open.start = Midnight(1) + 18 * kHour;
    open.night = FormatDate(LocalDateOf(open.start));
    const Notices run = Feed(
        [&](int64_t t) {
            Moment m = Healthy(t);
            m.load = t < t0 + kHour ? 0 : 2.0;
            return m;
        },
        t0, t0 + 2 * kHour, {}, {}, {open});
    // A single notice: the resumed event recovers at 21:00 under its own id 42, and the dark hour
    // raises no new event.
    ASSERT_EQ(run.notices.size(), 1u) << run.Text();
    EXPECT_EQ(run.notices[0].kind, AlertNotice::Kind::Recovered);
    EXPECT_EQ(run.notices[0].event.id, 42);
    EXPECT_EQ(run.notices[0].event.end, t0 + kHour);
}

TEST(AlertStore, KeepsEventsAcrossConnectionsAndListsThemByOverlap) {
    test::TempDir dir;
    const std::string path = dir.File("data.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // a stays open with no end; b is closed, from 5000 to 5060.
    AlertEvent a{0, AlertRule::LampNotLit, 1000, std::nullopt, "2026-12-01", {{"battery_voltage_v", 12.5}}};
    AlertEvent b{0, AlertRule::ControllerOffline, 5000, 5060, "", {{"silent_seconds", 60}}};
    ASSERT_TRUE(StoreAlert(db, a));
    ASSERT_TRUE(StoreAlert(db, b));
    // StoreAlert writes the new row's id back into the event.
    EXPECT_GT(a.id, 0);
    sqlite3_close(db);

    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    auto open = LoadOpenAlerts(db);
    ASSERT_TRUE(open);
    ASSERT_EQ(open.value().size(), 1u);
    EXPECT_EQ(open.value()[0], a);
    a.end = 2000;
    // Storing a again with an end updates its row rather than adding one. The full range below
    // still finds only 2 events, and no open one is left.
    ASSERT_TRUE(StoreAlert(db, a));
    EXPECT_TRUE(LoadOpenAlerts(db).value().empty());
    struct Range {
        int64_t t0, t1;
        size_t n;
    } ranges[] = {{0, 10000, 2}, {1500, 1600, 1}, {2001, 4999, 0}, {5060, 6000, 1}, {6000, 7000, 0}};
    for (const Range& r : ranges)
        EXPECT_EQ(LoadAlerts(db, r.t0, r.t1).value().size(), r.n) << r.t0 << ".." << r.t1;
    const auto all = LoadAlerts(db, 0, 10000).value();
    // a comes before b; both their starts and their order of storing put a first.
    EXPECT_EQ(all[0], a);
    EXPECT_EQ(all[1], b);
    sqlite3_close(db);
}

} // namespace
} // namespace ambrevo::testing
