#include "core/store/SampleStore.h"

#include "core/common/Log.h"
#include "core/common/MessageSink.h"
#include "core/common/SqliteError.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <utility>

namespace ambrevo {

namespace {

bool IsLock(int rc) {
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

// Runs a one-value query; value stays empty for a NULL or no row.
int QueryValue(sqlite3* db, const char* sql, std::optional<long long>& value) {
    value.reset();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int QueryInt(sqlite3* db, const char* sql, long long& value) {
    std::optional<long long> v;
    const int rc = QueryValue(db, sql, v);
    value = v.value_or(0);
    return rc;
}

int Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// A statement whose failure the store goes on without: it leaves a line in the log.
void ExecOrLog(sqlite3* db, const char* sql, const std::string& what) {
    if (const int rc = Exec(db, sql); rc != SQLITE_OK)
        Log(logcat::kStore, LogLevel::Warning,
            what + " failed: " + sqlite3_errmsg(db) + " [code " + std::to_string(rc) + "]");
}

constexpr const char* kCreateIndex = "CREATE INDEX IF NOT EXISTS NONAME_RealTime ON NONAME(RealTime);";

} // namespace

SampleStore::SampleStore(std::string path) : path_(std::move(path)) {}

SampleStore::~SampleStore() {
    StopIndexBuild();
    Close();
}

Status SampleStore::OpenSampleDb() {
    if (db_)
        return {};
    walTried_ = tableReady_ = setupDone_ = false;
    walId_ = shmId_ = {};
    // sqlite3_open hands back a handle even when it fails; the error text is
    // read from it before it is let go.
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) {
        Error error = Fail(SQLITE_CANTOPEN, "open");
        Close();
        return error;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // Per connection: in WAL mode FULL syncs the log at every commit, so a
    // committed second survives a power loss.
    ExecOrLog(db_, "PRAGMA synchronous=FULL;", "setting synchronous=FULL");
    Status setup = Setup();
    // Another process holding the file is no reason to give up on it: the
    // recorder finishes Setup once the lock is gone.
    if (setup || IsLock(setup.error().systemCode & 0xFF))
        return {};
    Close();
    return setup;
}

void SampleStore::Close() {
    if (db_) {
        // A connection let go because its files were replaced must not fold
        // its log into the file now at the path, nor remove the log and index
        // that now belong to another program: the last close normally does both.
        if (FileMoved())
            sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close_v2(db_); // statements still held elsewhere keep it alive until finalized
    }
    db_ = nullptr;
    setupDone_ = false;
}

Error SampleStore::Fail(int rc, const char* step) {
    lastError_ = SqliteError(db_, rc, std::string(step) + " of " + path_);
    return *lastError_;
}

Status SampleStore::Setup() {
    if (!db_)
        return Fail(SQLITE_MISUSE, "setup");
    if (setupDone_)
        return {};
    const int rc = SetupSteps();
    if (rc == SQLITE_OK)
        return {};
    // Waiting for the index build is no failure: the last error stays as it was.
    if (rc == SQLITE_BUSY && IndexBuilding())
        return Error{
            .code = ErrorCode::Busy, .systemCode = rc, .userText = {}, .detail = "index build running"};
    return Fail(rc, "setup");
}

int SampleStore::SetupSteps() {
    // The first read of the file: sqlite3_open accepts any file, and only this
    // tells one that is not a database (or is locked right now).
    long long haveTable = 0;
    int rc =
        QueryInt(db_, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='NONAME';", haveTable);
    if (rc != SQLITE_OK)
        return rc;
    if (!walTried_) {
        // The mode belongs to the file. It cannot change while the file is
        // read-only or another connection is in it; the store then goes on in
        // the file's mode and tries again at the next open.
        walTried_ = true;
        // The pragma answers with the mode the file is in afterwards.
        sqlite3_stmt* stmt = nullptr;
        std::string mode;
        if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL;", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
            mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        if (mode != "wal")
            Log(logcat::kStore, LogLevel::Info,
                path_ + " stays in journal mode \"" + mode + "\": " + sqlite3_errmsg(db_));
    }
    if (!tableReady_) {
        if (!haveTable) {
            // A fresh data.db: without the table every sample would be lost.
            rc = Exec(db_, "CREATE TABLE IF NOT EXISTS NONAME(RealTime INTEGER, vbat INTEGER, vsolar INTEGER,"
                           " isolar INTEGER, vwind INTEGER, iwind INTEGER, nrotate INTEGER, iout INTEGER);"
                           "CREATE INDEX IF NOT EXISTS NONAME_RealTime ON NONAME(RealTime);");
            if (rc != SQLITE_OK)
                return rc;
        } else {
            // RealTime already leads an index, or is the table's own integer key.
            long long indexed = 0;
            rc = QueryInt(db_,
                          "SELECT (SELECT count(*) FROM sqlite_master m, pragma_index_info(m.name) i"
                          "        WHERE m.type='index' AND m.tbl_name='NONAME' AND i.seqno=0"
                          "        AND i.name='RealTime')"
                          "     + (SELECT count(*) FROM pragma_table_info('NONAME')"
                          "        WHERE name='RealTime' AND pk=1 AND upper(type)='INTEGER')"
                          "       * ((SELECT count(*) FROM pragma_table_info('NONAME') WHERE pk>0) = 1);",
                          indexed);
            if (rc != SQLITE_OK)
                return rc;
            // Years of rows take many seconds to index: that runs beside the
            // program, and only speed depends on it.
            if (!indexed)
                StartIndexBuild();
        }
        tableReady_ = true;
    }
    // Without the index every write's look-up of its seconds would scan the table.
    if (IndexBuilding())
        return SQLITE_BUSY;
    if (indexThread_.joinable())
        indexThread_.join();
    NoteSideFiles();
    setupDone_ = true;
    return SQLITE_OK;
}

SampleStore::FileId SampleStore::IdOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void SampleStore::NoteSideFiles() {
    // The first read in WAL mode has made both; in another mode there are none to follow.
    walId_ = IdOf(path_ + "-wal");
    shmId_ = IdOf(path_ + "-shm");
}

bool SampleStore::IndexBuilding() const {
    return indexRunning_.load();
}

void SampleStore::StartIndexBuild() {
    if (indexRunning_.load())
        return;
    if (indexThread_.joinable())
        indexThread_.join();
    indexStop_ = false;
    indexRunning_ = true;
    indexThread_ = std::thread([this] { BuildIndex(); });
}

void SampleStore::BuildIndex() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        {
            std::lock_guard<std::mutex> lock(indexMutex_);
            indexDb_ = db;
        }
        // The recorder takes the write lock for a moment every second; wait
        // for the gaps, but give up at once when the store goes away.
        sqlite3_busy_handler(
            db,
            [](void* self, int count) -> int {
                if (static_cast<SampleStore*>(self)->indexStop_.load() || count >= 2000)
                    return 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return 1;
            },
            this);
        // A failure (read-only file, no space) leaves the table as it is; the
        // next start tries again.
        if (!indexStop_.load())
            ExecOrLog(db, kCreateIndex, "building the RealTime index of " + path_);
        std::lock_guard<std::mutex> lock(indexMutex_);
        indexDb_ = nullptr;
    } else {
        Log(logcat::kStore, LogLevel::Warning,
            "cannot open " + path_ + " to build its index: " + (db ? sqlite3_errmsg(db) : "out of memory"));
    }
    sqlite3_close(db);
    indexRunning_ = false;
}

void SampleStore::StopIndexBuild() {
    indexStop_ = true;
    {
        std::lock_guard<std::mutex> lock(indexMutex_);
        if (indexDb_)
            sqlite3_interrupt(indexDb_);
    }
    if (indexThread_.joinable())
        indexThread_.join();
}

bool SampleStore::MainFileMoved() const {
    int moved = 0;
    return db_ && sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved;
}

bool SampleStore::FileMoved() const {
    return MainFileMoved() || SideFilesChanged();
}

bool SampleStore::SideFilesReplaced() const {
    return !MainFileMoved() && SideFilesChanged();
}

bool SampleStore::SideFilesChanged() const {
    // While this connection is open no other one may remove its log or
    // index, so a change means another program did (or one that found no
    // other connection through a lock it could not see).
    const auto changed = [](const FileId& noted, const std::string& path) {
        return noted.ino != 0 && !(IdOf(path) == noted);
    };
    return db_ && (changed(walId_, path_ + "-wal") || changed(shmId_, path_ + "-shm"));
}

std::string SampleStore::InsertText(const LiveSample& s) {
    char sql[256];
    std::snprintf(sql, sizeof sql,
                  "INSERT INTO NONAME(RealTime,vbat,vsolar,isolar,vwind,iwind,nrotate,iout) "
                  "VALUES(%lld,%u,%u,%u,%u,%u,%u,%u);",
                  static_cast<long long>(s.realTime), unsigned(uint16_t(s.vbat)),
                  unsigned(uint16_t(s.vsolar)), unsigned(uint16_t(s.isolar)), unsigned(uint16_t(s.vwind)),
                  unsigned(uint16_t(s.iwind)), unsigned(uint16_t(s.nrotate)), unsigned(uint16_t(s.iout)));
    return sql;
}

Status SampleStore::InsertSample(const LiveSample& sample) {
    if (!db_)
        return Fail(SQLITE_MISUSE, "insert");
    if (const int rc = Exec(db_, InsertText(sample).c_str()); rc != SQLITE_OK)
        return Fail(rc, "insert");
    return {};
}

Result<size_t> SampleStore::InsertSamples(std::span<const LiveSample> rows) {
    if (!db_)
        return Fail(SQLITE_MISUSE, "insert");
    // IMMEDIATE takes the write lock up front, so a busy file fails here
    // before anything is written, and no other writer can add a second
    // between its look-up and its insert.
    int rc = Exec(db_, "BEGIN IMMEDIATE;");
    // The file, not the newest row or the last second written, says which
    // seconds are stored: a clock set back, a clock that starts behind rows
    // written ahead of it, and another program writing the same file all
    // leave seconds in the file that a write must not repeat.
    sqlite3_stmt* stored = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db_, "SELECT 1 FROM NONAME WHERE RealTime=?1 LIMIT 1;", -1, &stored, nullptr);
    size_t added = 0;
    for (size_t i = 0; rc == SQLITE_OK && i < rows.size(); ++i) {
        sqlite3_bind_int64(stored, 1, rows[i].realTime);
        const int found = sqlite3_step(stored);
        sqlite3_reset(stored);
        if (found == SQLITE_ROW)
            continue;
        if (found != SQLITE_DONE) {
            rc = found;
            break;
        }
        rc = Exec(db_, InsertText(rows[i]).c_str());
        added += rc == SQLITE_OK;
    }
    sqlite3_finalize(stored);
    if (rc == SQLITE_OK)
        rc = Exec(db_, "COMMIT;");
    if (rc == SQLITE_OK)
        return added;
    Error error = Fail(rc, "insert"); // before the rollback replaces the error text
    if (!sqlite3_get_autocommit(db_))
        ExecOrLog(db_, "ROLLBACK;", "rolling back a failed insert");
    return error;
}

void ReportStoreOpenFailure(MessageSink& sink, const std::string& reason) {
    sink.ShowMessage(reason);
    sink.ShowMessage("Database Failure!");
}

Status OpenSampleStoreOrReport(SampleStore& store, MessageSink& sink) {
    Status opened = store.OpenSampleDb();
    if (!opened)
        ReportStoreOpenFailure(sink, opened.error().userText);
    return opened;
}

} // namespace ambrevo
