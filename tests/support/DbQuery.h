#pragma once
// One whole number out of a data.db the program under test writes, read over a read-only connection of
// the test's own (count of rows, a stored value): -1 when the file or the query fails.
#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace ambrevo::test {

inline int64_t QueryInt(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

} // namespace ambrevo::test
