#include "core/store/HistoryQuery.h"

#include "core/common/IsoTime.h"
#include "core/common/Log.h"
#include "core/common/SqliteError.h"
#include "core/reading/Fields.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>

namespace ambrevo {

namespace {

// Watt-seconds to kilowatt-hours; each row counts as `step` seconds.
constexpr double kKwhPerWattSecond = 2.7777777777777776e-07;

// The columns are the CSV's (kCsvColumns) as the field table writes them in SQL; the text is kept as
// users' tools have always seen it, and a test holds it to the table.
constexpr const char* kRowColumns =
    "SELECT RealTime,vbat/10.0, (isolar+iwind)/10.0, vbat*(isolar+iwind)/100.0,vsolar/10.0,isolar/10.0,"
    "vbat*isolar/100.0,vwind/10.0,iwind/10.0,vbat*iwind/100.0,nrotate, iout/10.0, vbat*iout/100.0 FROM "
    "NONAME ";

// The row's column (1 = the first after RealTime) that holds a field.
constexpr int ColumnOf(Field field) {
    for (size_t i = 0; i < kCsvColumns.size(); ++i)
        if (kCsvColumns[i].field == field)
            return int(i) + 1;
    return -1;
}
constexpr int kSolarPowerColumn = ColumnOf(Field::SolarPower);
constexpr int kWindPowerColumn = ColumnOf(Field::WindPower);
static_assert(kSolarPowerColumn == 6 && kWindPowerColumn == 9);

} // namespace

std::string_view RowColumnsSql() {
    return kRowColumns;
}

int64_t LocalRangeBound(const LocalDate& date, const std::optional<LocalTimeOfDay>& time) {
    std::tm tm{};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = date.month - 1;
    tm.tm_mday = date.day;
    if (time) {
        tm.tm_hour = time->hour;
        tm.tm_min = time->minute;
        tm.tm_sec = time->second;
    }
    tm.tm_isdst = -1; // let the library decide daylight saving for this date
    return static_cast<int64_t>(std::mktime(&tm));
}

std::optional<int64_t> ParseRangeBound(std::string_view text) {
    LocalDate d;
    if (!ParseIsoDate(text.substr(0, 10), d.year, d.month, d.day))
        return std::nullopt;
    std::optional<LocalTimeOfDay> time;
    if (text.size() > 10) {
        LocalTimeOfDay t;
        if (text[10] != ' ' || !ParseIsoTimeOfDay(text.substr(11), t.hour, t.minute, t.second))
            return std::nullopt;
        time = t;
    }
    // The date at noon must stay that date: a day the zone skipped would roll into the next one.
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    if (std::mktime(&tm) == -1 || tm.tm_mday != d.day)
        return std::nullopt;
    return LocalRangeBound(d, time);
}

int64_t RangeBoundFromPicks(int64_t datePick, const std::optional<int64_t>& timePick) {
    std::tm d{};
    const std::time_t dt = static_cast<std::time_t>(datePick);
    localtime_r(&dt, &d);
    std::optional<LocalTimeOfDay> tod;
    if (timePick) {
        std::tm t{};
        const std::time_t tt = static_cast<std::time_t>(*timePick);
        localtime_r(&tt, &t);
        tod = LocalTimeOfDay{t.tm_hour, t.tm_min, t.tm_sec};
    }
    return LocalRangeBound(LocalDate{d.tm_year + 1900, d.tm_mon + 1, d.tm_mday}, tod);
}

std::string CountQueryText(int64_t start, int64_t end) {
    char sql[128];
    std::snprintf(sql, sizeof sql, "SELECT COUNT(RealTime) FROM NONAME WHERE RealTime BETWEEN %lld AND %lld;",
                  static_cast<long long>(start), static_cast<long long>(end));
    return sql;
}

int ThinningStep(int64_t count) {
    return count > kMaxExportRows ? static_cast<int>(count / kMaxExportRows + 1) : 1;
}

std::string RowQueryText(int step, int64_t start, int64_t end) {
    char where[128];
    if (step <= 1)
        std::snprintf(where, sizeof where, "WHERE RealTime BETWEEN %lld AND %lld;",
                      static_cast<long long>(start), static_cast<long long>(end));
    else
        std::snprintf(where, sizeof where, "WHERE RealTime%%%d=0 AND (RealTime BETWEEN %lld AND %lld);", step,
                      static_cast<long long>(start), static_cast<long long>(end));
    return std::string(kRowColumns) + where;
}

HistoryQuery::~HistoryQuery() {
    Finish();
}

void HistoryQuery::Finish() {
    if (stmt_) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Error HistoryQuery::SqlError(int rc, const char* step) const {
    // Preparing reads the schema, so a lock can stop the prepare as well as the step.
    Error error = SqliteError(db_, rc, step);
    if (error.code != ErrorCode::Busy)
        error.code = ErrorCode::Database; // the export answers anything else as a failed read
    return error;
}

Result<int64_t> HistoryQuery::CountRange(int64_t start, int64_t end) {
    if (!db_)
        return SqlError(SQLITE_CANTOPEN, "counting the range");
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, CountQueryText(start, end).c_str(), -1, &st, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(st);
    const int64_t count = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW)
        return SqlError(rc, "counting the range");
    return count;
}

Result<int64_t> HistoryQuery::Start(int64_t start, int64_t end) {
    Finish();
    solar_ = wind_ = 0;
    rowCounter_ = 1;
    step_ = 1;
    count_ = 0;
    readStatus_ = {};
    // Anything but a lock is answered as no data, as it always has been; the log keeps the reason.
    auto noData = [](const Error& error) -> Result<int64_t> {
        if (error.code == ErrorCode::Busy)
            return error;
        LogError(logcat::kStore, LogLevel::Warning, error);
        return int64_t{0};
    };
    Result<int64_t> counted = CountRange(start, end);
    if (!counted)
        return noData(counted.error());
    count_ = counted.value();
    if (count_ < 1)
        return int64_t{0};
    step_ = ThinningStep(count_);
    const int rc = sqlite3_prepare_v2(db_, RowQueryText(step_, start, end).c_str(), -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        Finish();
        return noData(SqlError(rc, "preparing the row query"));
    }
    if (sqlite3_column_count(stmt_) != kHistoryColumns) {
        Finish();
        return noData(Error{.code = ErrorCode::Database,
                            .systemCode = 0,
                            .userText = "",
                            .detail = "the row query of table NONAME does not give 13 columns"});
    }
    return count_;
}

bool HistoryQuery::Next(HistoryRow& row) {
    if (!stmt_)
        return false;
    if (const int rc = sqlite3_step(stmt_); rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE)
            readStatus_ = SqlError(rc, "reading the rows");
        Finish();
        return false;
    }
    row.time = sqlite3_column_int64(stmt_, 0);
    for (int i = 1; i < kHistoryColumns; ++i) {
        const double v = sqlite3_column_double(stmt_, i);
        row.values[i - 1] = v;
        if (i == kSolarPowerColumn)
            solar_ += step_ * v * kKwhPerWattSecond;
        else if (i == kWindPowerColumn)
            wind_ += step_ * v * kKwhPerWattSecond;
    }
    row.solarEnergy = solar_;
    row.windEnergy = wind_;
    row.totalEnergy = wind_ + solar_;
    ++rowCounter_;
    return true;
}

} // namespace ambrevo
