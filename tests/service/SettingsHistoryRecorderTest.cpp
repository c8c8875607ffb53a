// The settings recorder's own decisions, on a real file: when it asks the controller for the
// settings, and a read that meets a locked file is not lost.
#include "headless/service/SettingsHistoryRecorder.h"

#include "core/params/SettingsHistory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace ambrevo;
using namespace ambrevo::service;

namespace {

Reading At(int64_t second) {
    Reading r;
    r.second = second;
    return r;
}

SettingsBlocks Mode(int mode) {
    SettingsBlocks b;
    b.Set(SettingField::Load1Mode, uint32_t(mode));
    b.Set(SettingField::Load1Switch, 1);
    return b;
}

struct File {
    explicit File(const std::string& path) { sqlite3_open(path.c_str(), &db); }
    ~File() { sqlite3_close(db); }
    sqlite3* db = nullptr;
};

} // namespace

TEST(SettingsHistoryRecorder, AsksAtTheStartAfterALinkGapAndEveryFewHoursButNotAtEveryReading) {
    test::TempDir dir;
    const std::string path = dir.File("data.db");
    File keep(path);
    int64_t now = 1'800'000'000;
    int asked = 0;
    SettingsHistoryRecorder recorder(path, [&] { return now; }, [&] { ++asked; });

    recorder.OnReading(At(now));
    EXPECT_EQ(asked, 1);
    recorder.OnReading(At(now += 1));
    EXPECT_EQ(asked, 1);
    now += SettingsHistoryRecorder::kRetrySeconds; // no answer came: asked again
    recorder.OnReading(At(now));
    EXPECT_EQ(asked, 2);
    recorder.OnSettings(Mode(1));
    for (int i = 0; i < 120; ++i)
        recorder.OnReading(At(now += 1));
    EXPECT_EQ(asked, 2);
    now += SettingsHistoryRecorder::kLinkGapSeconds + 1; // the link was lost and came back
    recorder.OnReading(At(now));
    EXPECT_EQ(asked, 3);
    recorder.OnSettings(Mode(1));
    // Hours of readings without a gap: asked again once the refresh period has run.
    const int64_t answered = now;
    while (now < answered + SettingsHistoryRecorder::kRefreshSeconds - 10) {
        recorder.OnReading(At(now += 10));
        ASSERT_EQ(asked, 3);
    }
    recorder.OnReading(At(now += 10));
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(recorder.RowsStored(), 1); // the same settings twice: one row
}

TEST(SettingsHistoryRecorder, AReadMeetingALockedFileIsStoredAtALaterReading) {
    test::TempDir dir;
    const std::string path = dir.File("data.db");
    File other(path);
    ASSERT_EQ(sqlite3_exec(other.db, "CREATE TABLE NONAME(RealTime INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
    int64_t now = 1'800'000'000;
    SettingsHistoryRecorder recorder(path, [&] { return now; });

    ASSERT_EQ(sqlite3_exec(other.db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    recorder.OnSettings(Mode(3));
    EXPECT_TRUE(recorder.Pending());
    recorder.OnReading(At(now += 1));
    EXPECT_TRUE(recorder.Pending());
    ASSERT_EQ(sqlite3_exec(other.db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    recorder.OnReading(At(now += 1));
    EXPECT_FALSE(recorder.Pending());
    EXPECT_EQ(recorder.RowsStored(), 1);
    auto s = ScheduleAt(other.db, now);
    ASSERT_TRUE(s) << s.error().userText;
    EXPECT_EQ(s.value().out1.mode, 3);
    auto read = SettingsReadAt(other.db, now);
    ASSERT_TRUE(read && read.value());
    EXPECT_EQ(read.value()->t, now - 2) << "stored with the time it was read, not the time it was written";
}
