#include "report/SqlUtil.h"

namespace ambrevo::report {

sqlite3* OpenDatabase(const std::string& path, bool writable, std::string& error) {
    sqlite3* db = nullptr;
    const int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    // A file that is not a database opens fine and fails at the first read.
    if (!Exec(db, "SELECT count(*) FROM sqlite_master")) {
        error = sqlite3_errmsg(db);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 2000);
    return db;
}

} // namespace ambrevo::report
