#pragma once
#include "core/common/IsoTime.h" // LocalDate
#include "core/common/Result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ambrevo {

// ---- Range bounds -------------------------------------------------------
// A picked range is two RealTime values (seconds since the epoch, both ends
// inclusive) made from local dates and times of day.

struct LocalTimeOfDay {
    int hour = 0, minute = 0, second = 0;
};

// The instant at which the local clock shows `time` (00:00:00 when absent) on
// `date`. Daylight saving is decided for that date by the C library, so a date
// on the other side of a clock change is not off by an hour.
int64_t LocalRangeBound(const LocalDate& date, const std::optional<LocalTimeOfDay>& time);

// A bound typed on a command line: "YYYY-MM-DD" (00:00:00 of that day), "YYYY-MM-DD HH:MM" (second 00)
// or "YYYY-MM-DD HH:MM:SS", local time, with ParseIsoDate's and ParseIsoTimeOfDay's rules: digits
// exactly where shown, a day the calendar has from 1970 to 2100. None for anything else, and for a
// day the local zone skipped.
std::optional<int64_t> ParseRangeBound(std::string_view text);

// The same from date/time picker values given as seconds since the epoch (the
// picker's local date and, when its box is ticked, the time picker's local
// time of day).
int64_t RangeBoundFromPicks(int64_t datePick, const std::optional<int64_t>& timePick);

// ---- Query ---------------------------------------------------------------

constexpr int kMaxExportRows = 60000;
constexpr int kHistoryColumns = 13;

std::string CountQueryText(int64_t start, int64_t end);
// 1 up to 60000 samples, else count / 60000 + 1: about every step-th sample is kept.
int ThinningStep(int64_t count);
// The row query; with a step of 2 or more only samples whose RealTime is a
// multiple of the step are selected.
std::string RowQueryText(int step, int64_t start, int64_t end);
// Its columns: "SELECT RealTime," and the CSV columns' values, "FROM NONAME ".
std::string_view RowColumnsSql();

// One exported row.
struct HistoryRow {
    int64_t time = 0; // RealTime of the sample
    // Battery voltage (V), total charge current (A), total charge power (W),
    // solar voltage, current, power, wind voltage, current, power, rotor speed
    // (r/min), output current, output power.
    std::array<double, 12> values{};
    double solarEnergy = 0; // kWh so far in this export
    double windEnergy = 0;  // kWh so far
    double totalEnergy = 0; // solar + wind
};

// The query stage of an export on the store's connection. Rows stream one at
// a time from the statement: memory does not grow with the range.
//
//   HistoryQuery q(db);
//   Result<int64_t> n = q.Start(start, end);
//   if (!n) -> n.error(): ErrorCode::Busy when another connection held the lock
//   if (n.value() == 0) -> no data
//   for (HistoryRow row; q.Next(row);) write(row);
//   if (!q.ReadStatus()) -> the rows read are not all rows of the range
//   q.RowCounter() -> sheet row of the last data row (1 when none)
class HistoryQuery {
public:
    explicit HistoryQuery(sqlite3* db) : db_(db) {}
    ~HistoryQuery();
    HistoryQuery(const HistoryQuery&) = delete;
    HistoryQuery& operator=(const HistoryQuery&) = delete;

    // Number of samples in the range.
    Result<int64_t> CountRange(int64_t start, int64_t end);

    // Counts the range, derives the step, prepares the row query and checks
    // its 13 columns. Returns the count; 0 means no data: nothing in the
    // range, or no usable query (logged). Fails only with ErrorCode::Busy: a
    // busy database is not an empty range, and the caller says so.
    Result<int64_t> Start(int64_t start, int64_t end);

    // Reads the next row; false at the end of the rows or on a failed step.
    bool Next(HistoryRow& row);
    // Whether the last Next that returned false stopped on an error rather
    // than at the end of the rows (ErrorCode::Busy for a lock, else Database).
    const Status& ReadStatus() const { return readStatus_; }

    int64_t Count() const { return count_; }
    int Step() const { return step_; }
    int RowCounter() const { return rowCounter_; }

private:
    void Finish();
    Error SqlError(int rc, const char* step) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int64_t count_ = 0;
    int step_ = 1;
    int rowCounter_ = 1;
    double solar_ = 0, wind_ = 0;
    Status readStatus_;
};

} // namespace ambrevo
