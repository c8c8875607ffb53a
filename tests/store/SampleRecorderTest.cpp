#include "core/store/SampleRecorder.h"
#include "core/store/SampleStore.h"
#include "store/StoreTestSupport.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <optional>
#include <tuple>
#include <vector>

using namespace ambrevo;
using namespace ambrevo::testing;

namespace {

constexpr int64_t kT0 = 1700000000;

LiveSample At(int64_t t) {
    return LiveSample{t, int(t % 1000), 180, 40, 240, 15, 320, 22};
}

// One sample a second from `from` up to `to` (exclusive), flushed each second
// as the dashboard does.
void Feed(SampleRecorder& rec, int64_t from, int64_t to) {
    for (int64_t t = from; t < to; ++t) {
        rec.Add(At(t));
        rec.Flush(t);
    }
}

// The stored seconds in the order they were written, as "a,b,c".
std::string StoredSeconds(const std::string& db) {
    sqlite3* c = nullptr;
    sqlite3_open(db.c_str(), &c);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(c, "SELECT RealTime FROM NONAME ORDER BY rowid", -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            out += (out.empty() ? "" : ",") + std::to_string(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(c);
    return out;
}

std::string Seconds(int64_t from, int64_t to) {
    std::string out;
    for (int64_t t = from; t < to; ++t)
        out += (out.empty() ? "" : ",") + std::to_string(t);
    return out;
}

// Flushes once a (pretend) second until done() or a real deadline.
bool FlushUntil(SampleRecorder& rec, int64_t& now, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        rec.Flush(++now);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// A store and its recorder on a file in a fresh folder; nothing is opened yet.
struct Recording {
    explicit Recording(const std::string& name = "data.db") : db(dir.File(name)) {}
    TempDir dir;
    std::string db;
    SampleStore store{db};
    SampleRecorder rec{store};
};

const std::string kBareTable =
    "CREATE TABLE NONAME(RealTime INTEGER, vbat INTEGER, vsolar INTEGER, isolar INTEGER,"
    " vwind INTEGER, iwind INTEGER, nrotate INTEGER, iout INTEGER);";
const std::string kTable = kBareTable + "CREATE INDEX byTime ON NONAME(RealTime);";

} // namespace

TEST(SampleRecorder, StatusTexts) {
    EXPECT_EQ(StoreStatusText({}), "");
    EXPECT_EQ(StoreStatusText({StoreStatus::State::NotSaving, "database is locked"}),
              "Not saving: database is locked");
    EXPECT_EQ(StoreStatusText({StoreStatus::State::Indexing, {}}), "Indexing the sample history...");
}

// A lock held by another process, from before the start or from the middle of
// the run, costs no sample: they wait, are reported after ten seconds, and are
// written in order once it is gone. The open does not count it as a failure.
TEST(SampleRecorder, LockBeforeOrDuringTheRunLosesNothing) {
    for (const bool fromStart : {true, false}) {
        SCOPED_TRACE(fromStart ? "locked at start" : "locked while running");
        Recording r;
        auto [db, store, rec] = std::tie(r.db, r.store, r.rec);
        Exec(db, kTable + "INSERT INTO NONAME VALUES(1,0,0,0,0,0,0,0);");
        std::optional<FileLock> lock;
        if (fromStart)
            lock.emplace(db);
        ASSERT_TRUE(rec.Open(kT0));
        EXPECT_TRUE(store.IsOpen());
        Feed(rec, kT0, kT0 + 5);
        if (!fromStart) {
            EXPECT_EQ(rec.Held(), 0u);
            lock.emplace(db);
        }
        ASSERT_TRUE(lock->Held());
        const int64_t lockedAt = fromStart ? kT0 : kT0 + 5;
        Feed(rec, kT0 + 5, lockedAt + 11);
        EXPECT_EQ(rec.Status(), StoreStatus{}) << "ten seconds of failure are not reported yet";
        Feed(rec, lockedAt + 11, lockedAt + 12);
        EXPECT_EQ(rec.Status(), (StoreStatus{StoreStatus::State::NotSaving, "database is locked"}));
        EXPECT_GT(rec.Held(), 10u);

        lock->Release();
        Feed(rec, lockedAt + 12, lockedAt + 13);
        EXPECT_EQ(rec.Held(), 0u);
        EXPECT_EQ(rec.Status(), StoreStatus{});
        EXPECT_FALSE(rec.NeedsFlush());
        EXPECT_EQ(StoredSeconds(db), "1," + Seconds(kT0, lockedAt + 13));
        EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM pragma_journal_mode WHERE journal_mode='wal'"), 1);
    }
}

// "Disk full": the store's connection may not grow the file. Writes fail once
// the last page is full and resume when there is room again.
TEST(SampleRecorder, FullDatabaseHoldsSamplesUntilThereIsRoom) {
    Recording r;
    auto [db, store, rec] = std::tie(r.db, r.store, r.rec);
    ASSERT_TRUE(rec.Open(kT0));
    sqlite3_exec(store.Connection(), "PRAGMA max_page_count=1", nullptr, nullptr, nullptr); // no more pages
    const int64_t end = kT0 + 400;
    bool reported = false;
    for (int64_t t = kT0; t < end; ++t) {
        rec.Add(At(t));
        rec.Flush(t);
        reported = reported ||
                   rec.Status() == StoreStatus{StoreStatus::State::NotSaving, "database or disk is full"};
    }
    EXPECT_TRUE(reported);
    EXPECT_GT(rec.Held(), 100u);
    sqlite3_exec(store.Connection(), "PRAGMA max_page_count=1000000", nullptr, nullptr, nullptr);
    rec.Flush(end);
    EXPECT_EQ(rec.Held(), 0u);
    EXPECT_EQ(rec.Status(), StoreStatus{});
    EXPECT_EQ(StoredSeconds(db), Seconds(kT0, end));
}

// At most two hours are held: the oldest go first. A long backlog is written
// over several flushes, still in order.
TEST(SampleRecorder, HoldsTwoHoursAndCatchesUpInOrder) {
    Recording r;
    auto [db, rec] = std::tie(r.db, r.rec);
    ASSERT_TRUE(rec.Open(kT0));
    const int64_t extra = 5, end = kT0 + int64_t(SampleRecorder::kHeldLimit) + extra;
    for (int64_t t = kT0; t < end; ++t)
        rec.Add(At(t)); // as if every flush had failed
    EXPECT_EQ(rec.Held(), SampleRecorder::kHeldLimit);
    EXPECT_EQ(rec.Dropped(), size_t(extra));
    int64_t now = end;
    ASSERT_TRUE(FlushUntil(rec, now, [&] { return rec.Held() == 0; }));
    EXPECT_GT(now - end, 1) << "one flush writes a bounded number of rows";
    EXPECT_EQ(StoredSeconds(db), Seconds(kT0 + extra, end));
}

// Which seconds are stored is decided by the file, whatever the clock did: a
// second already there (a restart within it, a clock set back over stored
// rows, rows written ahead of the clock by another program) is never stored
// again, and every second that is not there is stored, also when held
// samples cross a step of the clock and repeat seconds among themselves.
TEST(SampleRecorder, StoresEverySecondNotInTheFileAndNoneThatIs) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> rows; // [from, to) already in the file
        std::vector<int64_t> clock;                    // the clock's second at each sample
        bool lockedMeanwhile;                          // the samples are held and written in one go
        std::string expected;                          // the file afterwards, in the order written
    };
    auto run = [](int64_t from, int64_t to) {
        std::vector<int64_t> v;
        for (int64_t t = from; t < to; ++t)
            v.push_back(t);
        return v;
    };
    auto join = [](std::vector<int64_t> a, const std::vector<int64_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"restart within a stored second", {{kT0, kT0 + 3}}, run(kT0 + 2, kT0 + 5), false,
         Seconds(kT0, kT0 + 5)},
        {"clock set back a minute over stored rows: only the missing seconds",
         {{kT0 - 30, kT0 - 5}, {kT0 + 60, kT0 + 65}}, run(kT0, kT0 + 63), false,
         Seconds(kT0 - 30, kT0 - 5) + "," + Seconds(kT0 + 60, kT0 + 65) + "," + Seconds(kT0, kT0 + 60)},
        {"rows covering the current seconds", {{kT0 - 10, kT0 + 10}}, run(kT0, kT0 + 5), false,
         Seconds(kT0 - 10, kT0 + 10)},
        {"earlier seconds not in the file are stored", {{kT0, kT0 + 3}}, {kT0 - 50, kT0 - 49}, false,
         Seconds(kT0, kT0 + 3) + "," + Seconds(kT0 - 50, kT0 - 48)},
        {"held samples cross a step back", {}, join(run(kT0, kT0 + 5), run(kT0 + 2, kT0 + 8)), true,
         Seconds(kT0, kT0 + 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording r;
        Exec(r.db, kTable);
        {
            sqlite3* db = nullptr;
            sqlite3_open(r.db.c_str(), &db);
            for (const auto& [from, to] : c.rows)
                InsertRows(db, to - from, [from](int64_t i) {
                    return std::array<int64_t, 8>{from + i, (from + i) % 1000, 180, 40, 240, 15, 320, 22};
                });
            sqlite3_close(db);
        }
        ASSERT_TRUE(r.rec.Open(c.clock.front()));
        std::optional<FileLock> lock;
        if (c.lockedMeanwhile)
            lock.emplace(r.db);
        for (const int64_t t : c.clock) {
            r.rec.Add(At(t));
            r.rec.Flush(t);
        }
        lock.reset();
        r.rec.Flush(c.clock.back() + 1);
        EXPECT_EQ(r.rec.Held(), 0u);
        EXPECT_EQ(StoredSeconds(r.db), c.expected);
    }
}

// data.db deleted or replaced while running: the samples after that go to the
// file now at the path, not into the old one.
TEST(SampleRecorder, FileDeletedOrReplacedIsOpenedAgain) {
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "deleted");
        Recording r;
        auto [dir, db, rec] = std::tie(r.dir, r.db, r.rec);
        ASSERT_TRUE(rec.Open(kT0));
        Feed(rec, kT0, kT0 + 3);
        std::filesystem::remove(db);
        std::filesystem::remove(db + "-wal");
        std::filesystem::remove(db + "-shm");
        std::string expected = Seconds(kT0 + 3, kT0 + 6);
        if (replace) {
            const std::string other = dir.File("other.db");
            Exec(other, kTable + "INSERT INTO NONAME VALUES(7,0,0,0,0,0,0,0);");
            std::filesystem::rename(other, db);
            expected = "7," + expected;
        }
        Feed(rec, kT0 + 3, kT0 + 6);
        EXPECT_EQ(rec.Held(), 0u);
        EXPECT_EQ(StoredSeconds(db), expected);
    }
}

// An open that cannot work (no such folder) fails, and is tried again a
// minute later; what came meanwhile is held and then stored.
TEST(SampleRecorder, FailedOpenIsRetriedEveryMinute) {
    Recording r("later/data.db");
    auto [dir, db, store, rec] = std::tie(r.dir, r.db, r.store, r.rec);
    const Status opened = rec.Open(kT0);
    ASSERT_FALSE(opened);
    const std::string reason = opened.error().userText;
    EXPECT_EQ(reason, "unable to open database file");
    Feed(rec, kT0, kT0 + 12);
    EXPECT_EQ(rec.Status(), (StoreStatus{StoreStatus::State::NotSaving, reason}));
    std::filesystem::create_directory(dir.File("later"));
    Feed(rec, kT0 + 12, kT0 + 60);
    EXPECT_FALSE(store.IsOpen()) << "not before the minute is up";
    Feed(rec, kT0 + 60, kT0 + 61);
    EXPECT_TRUE(store.IsOpen());
    EXPECT_EQ(rec.Status(), StoreStatus{});
    EXPECT_EQ(StoredSeconds(db), Seconds(kT0, kT0 + 61));
}

// A connection that may not write (as one opened while the file was
// read-only) is given up, and a new one is made a minute later.
TEST(SampleRecorder, ReadOnlyConnectionIsMadeAgainAMinuteLater) {
    Recording r;
    auto [db, store, rec] = std::tie(r.db, r.store, r.rec);
    ASSERT_TRUE(rec.Open(kT0));
    sqlite3_exec(store.Connection(), "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    Feed(rec, kT0, kT0 + 12);
    EXPECT_EQ(rec.Status(),
              (StoreStatus{StoreStatus::State::NotSaving, "attempt to write a readonly database"}));
    Feed(rec, kT0 + 12, kT0 + 60);
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM NONAME"), 0);
    Feed(rec, kT0 + 60, kT0 + 61);
    EXPECT_EQ(rec.Status(), StoreStatus{});
    EXPECT_EQ(StoredSeconds(db), Seconds(kT0, kT0 + 61));
}

// A table without a RealTime index is indexed beside the program: the open
// returns at once, samples wait while the index is built, and the status says
// so instead of "Not saving".
TEST(SampleRecorder, IndexIsBuiltWithoutHoldingTheOpen) {
    Recording r;
    auto [db, store, rec] = std::tie(r.db, r.store, r.rec);
    Exec(db, "PRAGMA journal_mode=WAL;" + kBareTable);
    {
        sqlite3* c = nullptr;
        sqlite3_open(db.c_str(), &c);
        InsertRows(c, 20000, [](int64_t i) { return std::array<int64_t, 8>{i + 1, 1, 2, 3, 4, 5, 6, 7}; });
        sqlite3_close(c);
    }
    // A writer that keeps the index build waiting, so that it is seen running.
    FileLock writer(db, "BEGIN IMMEDIATE");
    ASSERT_TRUE(writer.Held());
    ASSERT_TRUE(rec.Open(kT0));
    EXPECT_EQ(rec.Status(), (StoreStatus{StoreStatus::State::Indexing, {}}));
    Feed(rec, kT0, kT0 + 15);
    EXPECT_EQ(rec.Status(), (StoreStatus{StoreStatus::State::Indexing, {}}));
    EXPECT_EQ(rec.Held(), 15u);

    writer.Release();
    int64_t now = kT0 + 15;
    ASSERT_TRUE(FlushUntil(rec, now, [&] { return rec.Held() == 0; }));
    EXPECT_EQ(rec.Status(), StoreStatus{});
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM sqlite_master WHERE type='index' AND tbl_name='NONAME'"), 1);
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM NONAME"), 20000 + 15);
    EXPECT_EQ(QueryInt(db, "SELECT max(rowid) FROM NONAME WHERE RealTime=" + std::to_string(kT0 + 14)),
              20015);
}

// The status pane shows a failure only after ten seconds; the log has it at
// once, once per spell of failures, with the path, and notes the recovery.
TEST(SampleRecorder, AFailedStoreReachesTheLogOncePerSpell) {
    test::RecordingLogSink log;
    Recording r("later/data.db");
    EXPECT_FALSE(r.rec.Open(kT0));
    Feed(r.rec, kT0, kT0 + 5);
    std::filesystem::create_directory(r.dir.File("later"));
    Feed(r.rec, kT0 + 5, kT0 + 61);
    ASSERT_TRUE(r.store.IsOpen());
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].category, "ambrevo.store");
    EXPECT_EQ(lines[0].level, LogLevel::Warning);
    EXPECT_NE(lines[0].message.find("unable to open database file"), std::string::npos) << lines[0].message;
    EXPECT_NE(lines[0].message.find(r.db), std::string::npos) << lines[0].message;
    EXPECT_EQ(lines[1].level, LogLevel::Info);
    EXPECT_NE(lines[1].message.find("storing again after 60 s"), std::string::npos) << lines[1].message;
}
