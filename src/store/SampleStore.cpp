#include "store/SampleStore.h"

#include "common/MessageSink.h"

#include <sqlite3.h>

#include <cstdio>
#include <utility>

namespace ambrevo {

namespace {

// Runs a one-value query; false when it cannot be prepared or stepped.
bool QueryInt(sqlite3* db, const char* sql, long long& value) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    const int rc = sqlite3_step(stmt);
    value = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

} // namespace

SampleStore::SampleStore(std::string path) : path_(std::move(path)) {}

SampleStore::~SampleStore() {
    if (db_)
        sqlite3_close(db_);
}

bool SampleStore::OpenSampleDb() {
    if (db_) // one open per store
        return open_;
    // sqlite3_open hands back a handle even when it fails; keep it so the
    // error text can be read from it.
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK)
        return false;
    // sqlite3_open accepts any file and only the first real read notices one
    // that is not a database; without this check every insert would fail
    // silently for the whole run.
    long long tables = 0;
    if (!QueryInt(db_, "SELECT count(*) FROM sqlite_master;", tables))
        return false;
    open_ = EnsureSchema();
    return open_;
}

// A fresh data.db has no NONAME table and every sample would be lost, so the
// table is made here. An existing table is kept as it is; it only gets an
// index on RealTime when it has none, so that range counts and row queries do
// not scan years of samples.
bool SampleStore::EnsureSchema() {
    long long haveTable = 0;
    if (!QueryInt(db_, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='NONAME';", haveTable))
        return false;
    if (!haveTable) {
        const char* create =
            "CREATE TABLE NONAME(RealTime INTEGER, vbat INTEGER, vsolar INTEGER, isolar INTEGER,"
            " vwind INTEGER, iwind INTEGER, nrotate INTEGER, iout INTEGER);"
            "CREATE INDEX NONAME_RealTime ON NONAME(RealTime);";
        // Without the table nothing can be stored, so a failure here fails the open.
        return sqlite3_exec(db_, create, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // RealTime already leads an index, or is the table's own integer key.
    long long indexed = 0;
    const bool known =
        QueryInt(db_,
                 "SELECT (SELECT count(*) FROM sqlite_master m, pragma_index_info(m.name) i"
                 "        WHERE m.type='index' AND m.tbl_name='NONAME' AND i.seqno=0 AND i.name='RealTime')"
                 "     + (SELECT count(*) FROM pragma_table_info('NONAME')"
                 "        WHERE name='RealTime' AND pk=1 AND upper(type)='INTEGER')"
                 "       * ((SELECT count(*) FROM pragma_table_info('NONAME') WHERE pk>0) = 1);",
                 indexed);
    if (known && !indexed) {
        // Only speed depends on the index: a read-only file still works without it.
        sqlite3_exec(db_, "CREATE INDEX IF NOT EXISTS NONAME_RealTime ON NONAME(RealTime);", nullptr, nullptr,
                     nullptr);
    }
    return true;
}

bool SampleStore::GetDbErrorText(std::string& text) const {
    text.clear();
    if (db_)
        text = sqlite3_errmsg(db_);
    else
        text = sqlite3_errstr(SQLITE_NOMEM); // sqlite3_open could not even make a handle
    return true;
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

int SampleStore::InsertSample(const LiveSample& sample) {
    if (!open_)
        return SQLITE_MISUSE;
    return sqlite3_exec(db_, InsertText(sample).c_str(), nullptr, nullptr, nullptr);
}

bool OpenSampleStoreOrReport(SampleStore& store, MessageSink& sink) {
    if (store.OpenSampleDb())
        return true;
    std::string text;
    store.GetDbErrorText(text);
    sink.ShowMessage(text);
    sink.ShowMessage("Database Failure!");
    return false;
}

} // namespace ambrevo
