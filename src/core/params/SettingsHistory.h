#pragma once
// The controller's settings as they were read over time, kept in data.db, so that a night is judged by
// the schedule that held that night and not by whatever the controller holds today: a replay of last
// winter and the night report of a month ago see the load modes and delays of their own time.
//
// Table SETTINGS_READS(t INTEGER PRIMARY KEY, block11 .. block14 BLOB): t is the read's time in
// seconds since 1970, each blob one settings block as the controller sent it. A row is added only when
// the settings differ from the latest row, so the table holds one row per change, not per read.
#include "core/params/LampSchedule.h"
#include "core/common/DeviceBlocks.h"
#include "core/common/Result.h"

#include <cstdint>
#include <optional>
#include <vector>

struct sqlite3;

namespace ambrevo {

inline constexpr const char* kSettingsReadsTable = "SETTINGS_READS";

struct SettingsRead {
    int64_t t = 0;
    SettingsBlocks blocks;
};

// Creates the table when it is missing.
Status EnsureSettingsReads(sqlite3* db);
// Stores a complete read taken at t unless it equals the latest stored one (creating the table
// first). True when a row was written. A second read in the same second replaces the first.
Result<bool> StoreSettingsRead(sqlite3* db, int64_t t, const SettingsBlocks& blocks);

// The read in force at t: the latest at or before t. None when there is none (or no table: a file
// written before settings were kept, or by another program).
Result<std::optional<SettingsRead>> SettingsReadAt(sqlite3* db, int64_t t);
// The reads in force anywhere in [t0, t1): the one in force at t0 and every later one before t1,
// oldest first. Empty when there is none, or no table.
Result<std::vector<SettingsRead>> SettingsReadsBetween(sqlite3* db, int64_t t0, int64_t t1);

// The lamp's schedule in force at t; known == false when no read is stored from before t.
Result<LoadSchedule> ScheduleAt(sqlite3* db, int64_t t);

// A stretch of the history in memory, for whoever judges many nights (the night report, a replay).
class ScheduleHistory {
public:
    ScheduleHistory() = default;
    explicit ScheduleHistory(std::vector<SettingsRead> reads); // any order
    static Result<ScheduleHistory> Load(sqlite3* db, int64_t t0, int64_t t1);

    bool Empty() const { return reads_.empty(); }
    // The read in force at t, or none.
    const SettingsRead* ReadAt(int64_t t) const;
    // The schedule in force at t; unknown when none was read by then.
    LoadSchedule At(int64_t t) const;
    // The schedule of the night from dusk to dawn: the one in force at dusk; when none had been read by
    // then, the first one read before dawn (a logger started after dusk still judges its first night);
    // unknown otherwise.
    LoadSchedule ForNight(int64_t dusk, int64_t dawn) const;

private:
    std::vector<SettingsRead> reads_; // by time
};

// The same for one night straight from the file.
Result<LoadSchedule> ScheduleForNight(sqlite3* db, int64_t dusk, int64_t dawn);

} // namespace ambrevo
