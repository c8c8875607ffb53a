/*
 * Tests a store that writes LiveSample readings as rows of an SQLite table named NONAME. The cases
 * cover the exact INSERT text, creating the table and a RealTime index on a fresh file, and
 * keeping an existing table with its extra column and rows. They also cover reporting failed opens
 * through a message sink, and storing one row per second when live blocks repeat. Each SampleStore
 * lives in its own block, so it is destroyed before separate connections from StoreTestSupport.h
 * inspect the file.
 */
#include "core/store/SampleStore.h"
#include "core/monitor/LiveUpdate.h"
#include "store/StoreTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace ambrevo;
using namespace ambrevo::testing;

namespace {
// Time first, then the seven readings in the order InsertText lists them: vbat 125, vsolar 180,
// isolar 40, vwind 240, iwind 15, nrotate 320, iout 22.
const LiveSample kSample{1700000000, 125, 180, 40, 240, 15, 320, 22};
// Counts the indexes on NONAME whose first column (seqno 0) is RealTime, so both the store's own
// index and a user index such as byTime(RealTime, vbat) count as one.
constexpr const char* kIndexOnRealTime =
    "SELECT count(*) FROM sqlite_master m, pragma_index_info(m.name) i "
    "WHERE m.type='index' AND m.tbl_name='NONAME' AND i.seqno=0 AND i.name='RealTime'";
// The index is built beside the program: runs Setup until that has ended
// (bounded), as the recorder does once a second.
bool FinishSetup(SampleStore& store) {
    // The 30-second cap keeps a stalled build from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 2 ms and stops once Setup reports true, once no index build is running, or at
    // the deadline. The answer then comes from SetupDone, so a timeout gives false.
    while (!store.Setup() && store.IndexBuilding() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return store.SetupDone();
}
} // namespace

TEST(SampleStore, InsertTextListsTheTimeAndTheSevenReadingsWithoutBlanks) {
    EXPECT_EQ(SampleStore::InsertText(kSample),
              "INSERT INTO NONAME(RealTime,vbat,vsolar,isolar,vwind,iwind,nrotate,iout) "
              "VALUES(1700000000,125,180,40,240,15,320,22);");
    // A negative time and larger readings are still written as bare decimals in the same column
    // order.
    EXPECT_EQ(SampleStore::InsertText(LiveSample{-5, 16383, 0, 1023, 0, 0, 4095, 0}),
              "INSERT INTO NONAME(RealTime,vbat,vsolar,isolar,vwind,iwind,nrotate,iout) "
              "VALUES(-5,16383,0,1023,0,0,4095,0);");
}

TEST(SampleStore, FreshFileGetsTheTableAndAnIndexAndStoresSamples) {
    TempDir dir;
    const std::string db = dir.File("data.db");
    {
        SampleStore store(db);
        ASSERT_TRUE(store.OpenSampleDb());
        EXPECT_TRUE(store.IsOpen());
        EXPECT_TRUE(store.InsertSample(kSample));
    }
    // All eight columns of a freshly created table are declared INTEGER.
    EXPECT_EQ(QueryInt(db,
                       "SELECT count(*) FROM pragma_table_info('NONAME') WHERE type='INTEGER' AND name IN "
                       "('RealTime','vbat','vsolar','isolar','vwind','iwind','nrotate','iout')"),
              8);
    EXPECT_EQ(QueryInt(db, kIndexOnRealTime), 1);
    EXPECT_EQ(QueryInt(db,
                       "SELECT count(*) FROM NONAME WHERE RealTime=1700000000 AND vbat=125 AND vsolar=180 "
                       "AND isolar=40 AND vwind=240 AND iwind=15 AND nrotate=320 AND iout=22"),
              1);
}

TEST(SampleStore, ExistingTableIsKeptAndOnlyGetsAnIndexWhenItHasNone) {
    TempDir dir;
    const std::string plain = dir.File("plain.db"), indexed = dir.File("indexed.db");
    // The pre-existing table uses "int" types and an extra note column, and already holds one row
    // at second 5.
    const std::string table = "CREATE TABLE NONAME(RealTime int, vbat int, vsolar int, isolar int, vwind int,"
                              " iwind int, nrotate int, iout int, note text);"
                              "INSERT INTO NONAME VALUES(5,1,2,3,4,5,6,7,'kept');";
    Exec(plain, table);
    // This copy already has an index leading with RealTime, so the store must not add a second
    // one.
    Exec(indexed, table + "CREATE INDEX byTime ON NONAME(RealTime, vbat);");
    for (const auto& db : {plain, indexed}) {
        {
            SampleStore store(db);
            ASSERT_TRUE(store.OpenSampleDb()) << db;
            EXPECT_TRUE(FinishSetup(store)) << db;
            // The second already in the table is looked up there, with or without the store's index.
            const LiveSample again{5, 0, 0, 0, 0, 0, 0, 0};
            // Second 5 is already stored, so it counts as a duplicate: the call succeeds and
            // reports 0 rows added rather than failing.
            const Result<size_t> added = store.InsertSamples(std::span(&again, 1));
            ASSERT_TRUE(added) << db;
            EXPECT_EQ(added.value(), 0u) << db;
            EXPECT_TRUE(store.InsertSample(kSample));
        }
        // Two rows: the row that was there before plus kSample.
        EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM NONAME"), 2) << db;
        EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM NONAME WHERE note='kept'"), 1) << db;
        // Still nine columns: the store neither adds nor drops columns of a table it finds.
        EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM pragma_table_info('NONAME')"), 9) << db;
        EXPECT_EQ(QueryInt(db, kIndexOnRealTime), 1) << db;
    }
    // The indexed file keeps only byTime.
    EXPECT_EQ(QueryInt(indexed, "SELECT count(*) FROM sqlite_master WHERE type='index'"), 1);
}

TEST(SampleStore, FailedOpensReportTheSqliteErrorThenDatabaseFailure) {
    TempDir dir;
    const std::string garbage = dir.File("data.db");
    const std::string junk(4096, 'x');
    // 4096 bytes of 'x' give a file SQLite rejects as not a database. The second case fails
    // because its folders do not exist.
    std::ofstream(garbage, std::ios::binary) << junk;
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {.path = garbage, .error = "file is not a database"},
        {.path = dir.File("missing/folder/data.db"), .error = "unable to open database file"},
    };
    for (const auto& c : cases) {
        SampleStore store(c.path);
        RecordingSink sink;
        EXPECT_FALSE(OpenSampleStoreOrReport(store, sink)) << c.path;
        EXPECT_FALSE(store.IsOpen());
        // The sink gets SQLite's own error text first, then "Database Failure!".
        EXPECT_EQ(sink.Texts(), (std::vector<std::string>{c.error, "Database Failure!"})) << c.path;
        EXPECT_EQ(sink.boxes[0].caption, "Ambrevo");
        // The run goes on: inserts are refused, nothing crashes, nothing is written.
        EXPECT_FALSE(store.InsertSample(kSample));
    }
    // The rejected file must come back byte for byte, so a failed open leaves it untouched.
    std::ifstream in(garbage, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
}

TEST(SampleStore, SuccessfulOpenShowsNothing) {
    TempDir dir;
    SampleStore store(dir.File("data.db"));
    RecordingSink sink;
    EXPECT_TRUE(OpenSampleStoreOrReport(store, sink));
    EXPECT_TRUE(sink.boxes.empty());
}

TEST(SampleStore, TwoLiveBlocksInOneSecondStoreOneRow) {
    TempDir dir;
    const std::string db = dir.File("data.db");
    {
        SampleStore store(db);
        ASSERT_TRUE(store.OpenSampleDb());
        LiveUpdate live;
        const uint8_t block[kLiveBlockSize] = {125, 0, 180, 0, 240, 0, 15, 0, 0, 0, 40, 0, 0, 0};
        // Two calls in the same second and one in the next. The second call at 1700000000 must not
        // add a row.
        for (int64_t now : {1700000000, 1700000000, 1700000001}) {
            const auto r = live.Apply(block, now, store.IsOpen(), false);
            if (r.sample) {
                ASSERT_TRUE(store.InsertSample(*r.sample));
            }
        }
    }
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM NONAME"), 2);
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM NONAME WHERE RealTime=1700000000"), 1);
    // In the layout PackLive writes, byte 10 starts the word whose low bits hold isolar, so the
    // row carries 40.
    EXPECT_EQ(QueryInt(db, "SELECT isolar FROM NONAME WHERE RealTime=1700000001"), 40);
}
