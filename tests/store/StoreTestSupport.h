#pragma once
#include "core/common/MessageSink.h"
#include "support/RecordingSink.h"
#include "support/TempDir.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ambrevo::testing {

using TempDir = test::TempDir;
using test::RecordingSink;

// Sets the local time zone for one test and restores the previous one.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// Seconds since the epoch of a UTC calendar time.
inline int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<int64_t>(timegm(&tm));
}

// Appends rows (time, vbat, vsolar, isolar, vwind, iwind, nrotate, iout) in
// one transaction with one prepared insert.
template <class Gen> void InsertRows(sqlite3* db, int64_t n, Gen gen) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO NONAME VALUES(?,?,?,?,?,?,?,?)", -1, &st, nullptr);
    for (int64_t i = 0; i < n; ++i) {
        const std::array<int64_t, 8> r = gen(i);
        for (int c = 0; c < 8; ++c)
            sqlite3_bind_int64(st, c + 1, r[size_t(c)]);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// A separate connection for looking at what the store wrote.
inline long long QueryInt(const std::string& dbPath, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(dbPath.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    long long v = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return v;
}

inline void Exec(const std::string& dbPath, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(dbPath.c_str(), &db);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("sql failed: " + msg);
}

// Another process's connection holding the file: BEGIN EXCLUSIVE keeps every
// other writer out (and, outside WAL mode, every reader too) until Release.
class FileLock {
public:
    explicit FileLock(const std::string& dbPath, const char* begin = "BEGIN EXCLUSIVE") {
        sqlite3_open(dbPath.c_str(), &db_);
        held_ = sqlite3_exec(db_, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~FileLock() {
        Release();
        sqlite3_close(db_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return held_; }
    void Release() {
        if (held_)
            sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        held_ = false;
    }

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

} // namespace ambrevo::testing
