/*
 * Checks the history of controller settings reads kept in a SETTINGS_READS table of a database
 * file. StoreSettingsRead adds a timed row only when the blocks differ from the latest row.
 * ScheduleAt, SettingsReadAt, ScheduleForNight, ScheduleHistory and SettingsReadsBetween then find
 * the read that was in force at a moment or during a night. The last tests cover a file that lacks
 * the table and a file opened read-only.
 */
#include "core/params/SettingsHistory.h"
#include "core/report/NightReport.h"
#include "report/ReportTestSupport.h"

#include <gtest/gtest.h>

namespace ambrevo::testing {
namespace {

// Builds blocks with load 1 switched on and only the given mode and delays varying, so two calls
// differ exactly where their arguments do.
SettingsBlocks WithLoad1(int mode, int on = 0, int off = 0) {
    SettingsBlocks b;
    b.Set(SettingField::Load1Mode, uint32_t(mode));
    b.Set(SettingField::Load1Switch, 1);
    b.Set(SettingField::Load1DelayOn, uint32_t(on));
    b.Set(SettingField::Load1DelayOff, uint32_t(off));
    b.Set(SettingField::LightControlOn, 50);
    return b;
}

class SettingsHistoryFile : public ::testing::Test {
protected:
    TempDir dir_;
    // Declared after dir_, so the temporary folder exists before the database file is opened in
    // it.
    Db db_{dir_.File("data.db")};
};

TEST_F(SettingsHistoryFile, KeepsOneRowPerChangeWithItsTime) {
    const SettingsBlocks a = WithLoad1(1), b = WithLoad1(2, 0, 6);
    // The result holds an error on failure. Otherwise it is true when a row was written and false
    // when the blocks equal the latest stored row.
    auto stored = StoreSettingsRead(db_.get(), 1000, a);
    ASSERT_TRUE(stored) << stored.error().userText;
    EXPECT_TRUE(stored.value());
    EXPECT_FALSE(StoreSettingsRead(db_.get(), 2000, a).value()); // the same settings read again
    EXPECT_TRUE(StoreSettingsRead(db_.get(), 3000, b).value());
    // The comparison is with the latest row (b at 3000), not with every earlier one, so returning
    // to a gives a third row.
    EXPECT_TRUE(StoreSettingsRead(db_.get(), 4000, a).value()); // changed back: a change again
    EXPECT_EQ(db_.Int("SELECT count(*) FROM SETTINGS_READS"), 3);
    EXPECT_EQ(db_.Int("SELECT min(t) FROM SETTINGS_READS"), 1000);
    EXPECT_EQ(db_.Int("SELECT max(t) FROM SETTINGS_READS"), 4000);
    // Each block is kept in a column of its own with its own byte length.
    EXPECT_EQ(db_.Int("SELECT length(block13) FROM SETTINGS_READS WHERE t = 3000"), 4);
    EXPECT_EQ(db_.Int("SELECT length(block14) FROM SETTINGS_READS WHERE t = 3000"), 16);
}

// The read in force is the latest with t at or before the time asked. Before the first read (999)
// the schedule is unknown, and exactly at 5000 the new read already applies.
TEST_F(SettingsHistoryFile, GivesTheScheduleInForceAtATime) {
    ASSERT_TRUE(StoreSettingsRead(db_.get(), 1000, WithLoad1(1)));
    ASSERT_TRUE(StoreSettingsRead(db_.get(), 5000, WithLoad1(3, 2, 6)));
    struct {
        int64_t t;
        bool known;
        int mode;
    } const cases[] = {{999, false, 0}, {1000, true, 1}, {4999, true, 1}, {5000, true, 3}, {99999, true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        auto s = ScheduleAt(db_.get(), c.t);
        ASSERT_TRUE(s) << s.error().userText;
        EXPECT_EQ(s.value().known, c.known);
        if (c.known) {
            EXPECT_EQ(s.value().out1.mode, c.mode);
            if (c.mode == 3) {
                EXPECT_EQ(s.value().out1.delayOnHours, 2);
                EXPECT_EQ(s.value().out1.delayOffHours, 6);
            }
        }
    }
    auto read = SettingsReadAt(db_.get(), 4999);
    ASSERT_TRUE(read && read.value());
    EXPECT_EQ(read.value()->t, 1000);
    EXPECT_EQ(read.value()->blocks, WithLoad1(1)); // every block comes back as stored
}

// The read in force at dusk wins. Only when there is none is the first read before dawn used, as
// in the night 500 to 1500, which gets the read at 1000. The night 500 to 900 has no read before
// dawn and stays unknown.
TEST_F(SettingsHistoryFile, ANightTakesTheSettingsOfItsDuskOrElseTheFirstReadBeforeDawn) {
    ASSERT_TRUE(StoreSettingsRead(db_.get(), 1000, WithLoad1(9)));
    ASSERT_TRUE(StoreSettingsRead(db_.get(), 2000, WithLoad1(4)));
    ASSERT_TRUE(StoreSettingsRead(db_.get(), 9000, WithLoad1(2, 0, 6)));
    struct {
        int64_t dusk, dawn;
        bool known;
        int mode;
    } const cases[] = {
        {500, 900, false, 0},   // all reads after it
        {500, 1500, true, 9},   // a logger started in the night: its first read
        {1500, 5000, true, 9},  // the read in force at dusk, not the change in the night
        {3000, 9500, true, 4},  //
        {9000, 12000, true, 2}, // read at dusk itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dusk);
        auto s = ScheduleForNight(db_.get(), c.dusk, c.dawn);
        ASSERT_TRUE(s) << s.error().userText;
        EXPECT_EQ(s.value().known, c.known);
        if (c.known)
            EXPECT_EQ(s.value().out1.mode, c.mode);
        // A history loaded once for the span must answer each night the same way the direct query
        // does.
        auto history = ScheduleHistory::Load(db_.get(), c.dusk, c.dawn);
        ASSERT_TRUE(history);
        EXPECT_EQ(history.value().ForNight(c.dusk, c.dawn).out1.mode, s.value().out1.mode);
    }
    // The read in force at the start is included with the changes after it, while a read exactly
    // at the end time (9000) is left out.
    auto between = SettingsReadsBetween(db_.get(), 1500, 9000);
    ASSERT_TRUE(between);
    ASSERT_EQ(between.value().size(), 2u); // the one in force at 1500, and the change at 2000
    EXPECT_EQ(between.value()[0].t, 1000);
    EXPECT_EQ(between.value()[1].t, 2000);
}

TEST_F(SettingsHistoryFile, TheNightThresholdsOfAReadComeBackFromTheFile) {
    SettingsBlocks b = WithLoad1(1);
    b.Set(SettingField::LightControlOn, 42);
    b.Set(SettingField::LightControlOff, 71);
    b.Set(SettingField::LowVoltage, 113);
    ASSERT_TRUE(StoreSettingsRead(db_.get(), 1000, b));
    // A time before any read is not an error; it gives an empty value.
    auto none = report::NightSettingsAt(db_.get(), 999);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none.value());
    auto s = report::NightSettingsAt(db_.get(), 1000);
    ASSERT_TRUE(s && s.value());
    // The stored integers come back divided by ten: 42 becomes 4.2, 71 becomes 7.1 and 113 becomes
    // 11.3.
    EXPECT_DOUBLE_EQ(s.value()->lightOn, 4.2);
    EXPECT_DOUBLE_EQ(s.value()->lightOff, 7.1);
    EXPECT_DOUBLE_EQ(s.value()->lowV, 11.3);
}

// Without the table every query succeeds and reports an unknown or empty schedule, and reading
// never creates the table.
TEST_F(SettingsHistoryFile, AFileWithoutTheTableHasNoKnownSchedule) {
    CreateNoname(db_);
    auto s = ScheduleAt(db_.get(), 1000);
    ASSERT_TRUE(s) << s.error().userText;
    EXPECT_FALSE(s.value().known);
    auto history = ScheduleHistory::Load(db_.get(), 0, 100000);
    ASSERT_TRUE(history);
    EXPECT_TRUE(history.value().Empty());
    EXPECT_EQ(db_.Int("SELECT count(*) FROM sqlite_master WHERE name = 'SETTINGS_READS'"), 0); // reading makes none
}

TEST_F(SettingsHistoryFile, AReadOnlyFileIsReportedNotCreatedInto) {
    CreateNoname(db_);
    Db readOnly(dir_.File("data.db"), SQLITE_OPEN_READONLY);
    // Storing into a read-only handle reports an error instead of a value.
    auto stored = StoreSettingsRead(readOnly.get(), 1000, WithLoad1(1));
    EXPECT_FALSE(stored);
}

} // namespace
} // namespace ambrevo::testing
