#pragma once
// Small RAII helpers over the SQLite C interface for the report code.
#include "common/Result.h"

#include <sqlite3.h>

#include <string>

namespace ambrevo::report {

// A prepared statement finalised when it goes out of scope; false when the
// prepare failed.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st_);
            st_ = nullptr;
        }
    }
    ~Statement() { reset(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return st_ != nullptr; }
    sqlite3_stmt* get() const { return st_; }
    void reset() {
        sqlite3_finalize(st_);
        st_ = nullptr;
    }

private:
    sqlite3_stmt* st_ = nullptr;
};

inline bool Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Opens a database file read-only (never creating it) or read-write.
Result<sqlite3*> OpenDatabase(const std::string& path, bool writable);

} // namespace ambrevo::report
