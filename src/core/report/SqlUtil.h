#pragma once
// Small RAII helpers over the SQLite C interface for the report code.
#include "core/common/Log.h"
#include "core/common/Result.h"

#include <sqlite3.h>

#include <functional>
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

// Where a reader gets its connections from: a new one at each call.
using ConnectionSource = std::function<Result<sqlite3*>()>;
// New read-only connections to `path`.
ConnectionSource ReadOnlyConnections(const std::string& path);

// Runs `read` (db -> Result) on a new connection from `source` and closes it.
// A reader holds no connection between its reads: one kept open would keep
// what SQLite shares among the connections of a process for that file (the
// shared-memory index of its log) from being let go when another program
// has removed and made anew the files beside it, and every new connection of
// the program would read through the old index. When the open or the read
// fails, the connection is closed first, a new one is opened and the read is
// tried once more; only the second failure is returned (the first goes to the log).
template <class Read>
auto ReadWithRetry(const ConnectionSource& source, const std::string& what, Read&& read)
    -> decltype(read(static_cast<sqlite3*>(nullptr))) {
    using Outcome = decltype(read(static_cast<sqlite3*>(nullptr)));
    for (int attempt = 1;; ++attempt) {
        Result<sqlite3*> db = source();
        Outcome outcome = db ? read(db.value()) : Outcome(db.error());
        if (db)
            sqlite3_close(db.value());
        if (outcome || attempt == 2)
            return outcome;
        LogError(logcat::kReport, LogLevel::Warning,
                 Error{.code = outcome.error().code,
                       .systemCode = outcome.error().systemCode,
                       .userText = what + " failed: " + outcome.error().userText,
                       .detail = outcome.error().detail + "; trying once more on a new connection"});
    }
}

} // namespace ambrevo::report
