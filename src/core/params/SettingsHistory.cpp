/*
 * Keeps the controller's settings history in an SQLite table and reads it back. StoreSettingsRead
 * creates the table, compares the new blocks with the row of the largest t, and inserts only when
 * they differ. Query and ReadRow turn selected rows into SettingsRead values. ScheduleHistory
 * holds a sorted stretch of those reads in memory and looks them up by binary search.
 */
#include "core/params/SettingsHistory.h"

#include "core/common/SqliteError.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace ambrevo {

namespace {

// Entry i is column i + 1 of a selected row (after t) and parameter i + 2 of the insert, so this
// order must match kColumns and the INSERT's column list.
constexpr int kSettingsBlocks[] = {kBlockWind, kBlockSolar, kBlockLoad, kBlockBattery};

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    // Both checks are needed because a prepare can report SQLITE_OK yet give no statement, for SQL
    // with nothing to run.
    bool ok() const { return rc_ == SQLITE_OK && st_; }
    sqlite3_stmt* get() const { return st_; }

private:
    sqlite3_stmt* st_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

Result<bool> TableExists(sqlite3* db) {
    Stmt st(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='SETTINGS_READS'");
    if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW)
        return SqliteError(db, "looking for the settings history");
    return sqlite3_column_int(st.get(), 0) > 0;
}

// Columns 1..4 of the row as the four blocks. A blob of the wrong size fills what it has; the rest
// stays at the initial values (a row written by hand or by an older writer is still usable).
SettingsRead ReadRow(sqlite3_stmt* st) {
    SettingsRead r;
    r.t = sqlite3_column_int64(st, 0);
    for (int i = 0; i < 4; ++i) {
        const void* data = sqlite3_column_blob(st, i + 1);
        const int n = sqlite3_column_bytes(st, i + 1);
        if (data && n > 0)
            r.blocks.SetBlock(kSettingsBlocks[i], static_cast<const uint8_t*>(data),
                              size_t(std::min(n, BlockSize(kSettingsBlocks[i]))));
    }
    return r;
}

constexpr const char* kColumns = "t, block11, block12, block13, block14";

// Runs sql with ?1 = a and ?2 = b, and the SQL must select kColumns in order. A step error
// discards the rows gathered so far and returns the error.
Result<std::vector<SettingsRead>> Query(sqlite3* db, const std::string& sql, int64_t a, int64_t b) {
    const Result<bool> exists = TableExists(db);
    if (!exists)
        return exists.error();
    std::vector<SettingsRead> out;
    if (!exists.value())
        return out;
    Stmt st(db, sql.c_str());
    if (!st.ok())
        return SqliteError(db, "reading the settings history");
    sqlite3_bind_int64(st.get(), 1, a);
    sqlite3_bind_int64(st.get(), 2, b);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
        out.push_back(ReadRow(st.get()));
    if (rc != SQLITE_DONE)
        return SqliteError(db, "reading the settings history");
    return out;
}

} // namespace

Status EnsureSettingsReads(sqlite3* db) {
    // t INTEGER PRIMARY KEY makes t the rowid, so there is at most one row per second, and IF NOT
    // EXISTS makes repeated calls harmless.
    if (sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS SETTINGS_READS (t INTEGER PRIMARY KEY, block11 BLOB, "
                     "block12 BLOB, block13 BLOB, block14 BLOB)",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return SqliteError(db, "creating the settings history");
    return {};
}

Result<bool> StoreSettingsRead(sqlite3* db, int64_t t, const SettingsBlocks& blocks) {
    if (Status made = EnsureSettingsReads(db); !made)
        return made.error();
    {
        // This compares with the row of the largest t, not the last one inserted, so a read
        // stamped earlier than the latest row is still skipped when it equals that row.
        Stmt last(db, (std::string("SELECT ") + kColumns + " FROM SETTINGS_READS ORDER BY t DESC LIMIT 1").c_str());
        if (!last.ok())
            return SqliteError(db, "reading the settings history");
        const int rc = sqlite3_step(last.get());
        if (rc == SQLITE_ROW && ReadRow(last.get()).blocks == blocks)
            return false;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return SqliteError(db, "reading the settings history");
    }
    Stmt ins(db, "INSERT OR REPLACE INTO SETTINGS_READS (t, block11, block12, block13, block14) "
                 "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!ins.ok())
        return SqliteError(db, "storing a settings read");
    sqlite3_bind_int64(ins.get(), 1, t);
    // Each blob is bound at the block's full BlockSize, and SQLITE_TRANSIENT has SQLite copy the
    // bytes before the call returns.
    for (int i = 0; i < 4; ++i)
        sqlite3_bind_blob(ins.get(), i + 2, blocks.Block(kSettingsBlocks[i]), BlockSize(kSettingsBlocks[i]),
                          SQLITE_TRANSIENT);
    if (sqlite3_step(ins.get()) != SQLITE_DONE)
        return SqliteError(db, "storing a settings read");
    return true;
}

Result<std::optional<SettingsRead>> SettingsReadAt(sqlite3* db, int64_t t) {
    // Binding ?2 to INT64_MAX lets this query share Query's two bindings, and it excludes only a
    // row stamped exactly INT64_MAX.
    auto rows = Query(db, std::string("SELECT ") + kColumns + " FROM SETTINGS_READS WHERE t <= ?1 AND t < ?2 "
                                                              "ORDER BY t DESC LIMIT 1",
                      t, INT64_MAX);
    if (!rows)
        return rows.error();
    if (rows.value().empty())
        return std::optional<SettingsRead>{};
    return std::optional<SettingsRead>{rows.value().front()};
}

// With rows at 100, 200 and 300, t0 = 250 and t1 = 400, the subquery gives 200, so 200 and 300
// come back; with t0 = 50, coalesce falls back to 50 and all three come back.
Result<std::vector<SettingsRead>> SettingsReadsBetween(sqlite3* db, int64_t t0, int64_t t1) {
    // The one in force at t0 is the latest at or before it.
    return Query(db,
                 std::string("SELECT ") + kColumns +
                     " FROM SETTINGS_READS WHERE t >= coalesce((SELECT max(t) FROM SETTINGS_READS WHERE t <= ?1), ?1)"
                     " AND t < ?2 ORDER BY t",
                 t0, t1);
}

Result<LoadSchedule> ScheduleAt(sqlite3* db, int64_t t) {
    auto read = SettingsReadAt(db, t);
    if (!read)
        return read.error();
    return read.value() ? LoadScheduleFrom(read.value()->blocks) : LoadSchedule{};
}

// A stable sort keeps reads with equal t in their given order, so ReadAt returns the last of them.
ScheduleHistory::ScheduleHistory(std::vector<SettingsRead> reads) : reads_(std::move(reads)) {
    std::stable_sort(reads_.begin(), reads_.end(),
                     [](const SettingsRead& a, const SettingsRead& b) { return a.t < b.t; });
}

Result<ScheduleHistory> ScheduleHistory::Load(sqlite3* db, int64_t t0, int64_t t1) {
    auto reads = SettingsReadsBetween(db, t0, t1);
    if (!reads)
        return reads.error();
    return ScheduleHistory(std::move(reads.value()));
}

// upper_bound finds the first read after t, and the one before it is the latest at or before t.
// With reads at 100 and 200, ReadAt(200) gives the read at 200 and ReadAt(50) gives none.
const SettingsRead* ScheduleHistory::ReadAt(int64_t t) const {
    auto it = std::upper_bound(reads_.begin(), reads_.end(), t,
                               [](int64_t v, const SettingsRead& r) { return v < r.t; });
    return it == reads_.begin() ? nullptr : &*(it - 1);
}

LoadSchedule ScheduleHistory::At(int64_t t) const {
    const SettingsRead* r = ReadAt(t);
    return r ? LoadScheduleFrom(r->blocks) : LoadSchedule{};
}

LoadSchedule ScheduleHistory::ForNight(int64_t dusk, int64_t dawn) const {
    if (const SettingsRead* r = ReadAt(dusk))
        return LoadScheduleFrom(r->blocks);
    if (!reads_.empty() && reads_.front().t < dawn)
        return LoadScheduleFrom(reads_.front().blocks);
    return {};
}

Result<LoadSchedule> ScheduleForNight(sqlite3* db, int64_t dusk, int64_t dawn) {
    // Loading [dusk, dawn) brings in exactly what ForNight looks at: the read in force at dusk or,
    // failing that, the earliest one before dawn.
    auto history = ScheduleHistory::Load(db, dusk, dawn);
    if (!history)
        return history.error();
    return history.value().ForNight(dusk, dawn);
}

} // namespace ambrevo
