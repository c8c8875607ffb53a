/*
 * Maps an SQLite result code to the program's Error, with the primary code choosing the category
 * and the full extended code kept as systemCode.
 */
#include "core/common/SqliteError.h"

#include <sqlite3.h>

#include <utility>

namespace ambrevo {

Error SqliteError(sqlite3* db, int rc, std::string detail) {
    // Extended codes keep the primary code in the low byte, so SQLITE_BUSY_SNAPSHOT (517) gives
    // 517 & 0xFF = 5, SQLITE_BUSY, and maps to Busy.
    const int primary = rc & 0xFF;
    return Error{
        .code = primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? ErrorCode::Busy
                : primary == SQLITE_CANTOPEN                       ? ErrorCode::NotFound
                : primary == SQLITE_MISUSE                         ? ErrorCode::Internal
                                                                   : ErrorCode::Database,
        .systemCode = rc,
        .userText = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc),
        .detail = std::move(detail),
    };
}

Error SqliteError(sqlite3* db, std::string detail) {
    // With no connection there is no recorded failure to read, so the code reported is
    // SQLITE_NOMEM.
    return SqliteError(db, db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM, std::move(detail));
}

} // namespace ambrevo
