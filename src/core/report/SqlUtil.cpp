#include "core/report/SqlUtil.h"

#include "core/common/SqliteError.h"

namespace ambrevo::report {

Result<sqlite3*> OpenDatabase(const std::string& path, bool writable) {
    sqlite3* db = nullptr;
    const int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // Another connection (the store, a summary build) may hold the file for a moment: wait for it,
    // from the very first read on.
    if (rc == SQLITE_OK)
        sqlite3_busy_timeout(db, 2000);
    // A file that is not a database opens fine and fails at the first read.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Error error = SqliteError(db, rc, "opening " + path);
        sqlite3_close(db);
        return error;
    }
    return db;
}

ConnectionSource ReadOnlyConnections(const std::string& path) {
    return [path] { return OpenDatabase(path, false); };
}

} // namespace ambrevo::report
