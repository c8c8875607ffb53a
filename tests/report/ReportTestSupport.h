/*
 * Test helpers over raw SQLite for the report tests. Db owns one connection, throws on a failed
 * open or statement, and reads a single integer from a query. CreateNoname and InsertRows give
 * tests the NONAME sample table: create it first, then fill it with one row per second, each row
 * taken from a callback.
 */
#pragma once
#include "store/StoreTestSupport.h"

#include <sqlite3.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace ambrevo::testing {

// An open connection closed at the end of the test.
class Db {
public:
    // The default flags create the file if it is missing; read-only callers pass
    // SQLITE_OPEN_READONLY.
    explicit Db(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
    }
    ~Db() { sqlite3_close(db_); }
    // Copying is deleted so that only one object ever closes the handle.
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    sqlite3* get() const { return db_; }
    void Exec(const std::string& sql) const {
        char* msg = nullptr;
        // sqlite3_exec allocates the error text, so it is freed here before the exception is
        // thrown.
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            std::string text = msg ? msg : "?";
            sqlite3_free(msg);
            throw std::runtime_error(sql + ": " + text);
        }
    }
    long long Int(const std::string& sql) const {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
        // A query that returns no row gives -1. Only the first column of the first row is read.
        const long long v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return v;
    }

private:
    sqlite3* db_ = nullptr;
};

struct Row {
    // Values are integer tenths as the tests read them: the default vbat of 125 charts as 12.5 V
    // in ChartQuery.
    int vbat = 125, vsolar = 0, isolar = 0, vwind = 0, iwind = 0, nrotate = 0, iout = 0;
};

inline void CreateNoname(const Db& db) {
    db.Exec(
        "CREATE TABLE IF NOT EXISTS NONAME(RealTime INTEGER, vbat INTEGER, vsolar INTEGER, isolar INTEGER,"
        " vwind INTEGER, iwind INTEGER, nrotate INTEGER, iout INTEGER);"
        "CREATE INDEX IF NOT EXISTS NONAME_RealTime ON NONAME(RealTime);");
}

// One row a second for t in [t0, t1), from `at`, in one transaction.
inline void InsertRows(const Db& db, long long t0, long long t1, const std::function<Row(long long)>& at) {
    // All the inserts go into one transaction, so thousands of rows commit together rather than
    // one by one.
    db.Exec("BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.get(), "INSERT INTO NONAME VALUES(?,?,?,?,?,?,?,?)", -1, &st, nullptr);
    for (long long t = t0; t < t1; ++t) {
        const Row r = at(t);
        const int v[7] = {r.vbat, r.vsolar, r.isolar, r.vwind, r.iwind, r.nrotate, r.iout};
        // The one prepared statement is reset before each row so it can be bound and stepped
        // again.
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, t);
        for (int i = 0; i < 7; ++i)
            sqlite3_bind_int(st, i + 2, v[i]);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    db.Exec("COMMIT");
}

} // namespace ambrevo::testing
