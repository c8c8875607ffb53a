#pragma once
// An SQLite failure as an Error: a lock held by another connection is Busy,
// a file that cannot be opened NotFound, anything else Database; userText is
// SQLite's own text, which is what the user has always been shown.
#include "core/common/Result.h"

#include <string>

struct sqlite3;

namespace ambrevo {

// db may be null (no connection yet): the text then comes from the code alone.
Error SqliteError(sqlite3* db, int rc, std::string detail);
// The same for the connection's most recent failure.
Error SqliteError(sqlite3* db, std::string detail);

} // namespace ambrevo
