#include "core/report/HistorySummary.h"

#include "core/common/Log.h"
#include "core/common/SqliteError.h"
#include "core/reading/Fields.h"

#include "core/report/SqlUtil.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_map>

namespace ambrevo::report {

namespace {

// The summary columns' stems, kept as data.db has them, and the field each summarises: its SQL over
// NONAME and its scale come from the field table.
struct QuantityInfo {
    const char* column;
    Field field;
};
constexpr QuantityInfo kQuantities[kQuantityCount] = {
    {"vbat", Field::BatteryVoltage}, {"vsolar", Field::SolarVoltage}, {"isolar", Field::SolarCurrent},
    {"vwind", Field::WindVoltage},   {"iwind", Field::WindCurrent},   {"nrotate", Field::RotorSpeed},
    {"iout", Field::LoadCurrent},    {"psolar", Field::SolarPower},   {"pwind", Field::WindPower},
    {"pload", Field::LoadPower},
};

std::string Expr(const QuantityInfo& q, const char* prefix) {
    return SqlCount(q.field, prefix);
}

std::string CreateTableSql(const char* table) {
    std::string sql =
        std::string("CREATE TABLE IF NOT EXISTS ") + table + "(t INTEGER PRIMARY KEY, n INTEGER";
    for (const auto& q : kQuantities)
        for (const char* part : {"_min", "_max", "_sum"})
            sql += std::string(", ") + q.column + part + " INTEGER";
    return sql + ");";
}

std::string ColumnList() {
    std::string cols = "t,n";
    for (const auto& q : kQuantities)
        for (const char* part : {"_min", "_max", "_sum"})
            cols += std::string(",") + q.column + part;
    return cols;
}

// Merges an incoming row (excluded.*) into an existing summary row.
std::string UpsertTail() {
    std::string sql = " ON CONFLICT(t) DO UPDATE SET n=n+excluded.n";
    for (const auto& q : kQuantities) {
        const std::string c = q.column;
        sql += "," + c + "_min=min(" + c + "_min,excluded." + c + "_min)";
        sql += "," + c + "_max=max(" + c + "_max,excluded." + c + "_max)";
        sql += "," + c + "_sum=" + c + "_sum+excluded." + c + "_sum";
    }
    return sql;
}

// The start of the period holding NEW.RealTime, floored also for times before 1970.
std::string PeriodStart(int seconds) {
    const std::string s = std::to_string(seconds);
    return "NEW.RealTime-((NEW.RealTime%" + s + ")+" + s + ")%" + s;
}

std::string TriggerInsert(const char* table, int seconds) {
    std::string values = PeriodStart(seconds) + ",1";
    for (const auto& q : kQuantities) {
        const std::string e = Expr(q, "NEW.");
        values += "," + e + "," + e + "," + e;
    }
    return std::string("INSERT INTO ") + table + "(" + ColumnList() + ") VALUES(" + values + ")" +
           UpsertTail() + ";";
}

std::string TriggerSql() {
    // Rows the build has still to reach are left to it, so each row is counted once.
    return "CREATE TRIGGER IF NOT EXISTS NONAME_SUMMARIES AFTER INSERT ON NONAME "
           "WHEN NOT (NEW.rowid <= (SELECT target FROM NONAME_SUMMARY_STATE)"
           "      AND NEW.rowid > (SELECT built FROM NONAME_SUMMARY_STATE)) BEGIN " +
           TriggerInsert("NONAME_MIN", 60) + TriggerInsert("NONAME_HOUR", 3600) + " END;";
}

int64_t Floor(int64_t t, int64_t p) {
    return t - ((t % p) + p) % p;
}

struct Agg {
    int64_t n = 0;
    int64_t mn[kQuantityCount], mx[kQuantityCount], sum[kQuantityCount];
    void Add(const int64_t* v) {
        for (int i = 0; i < kQuantityCount; ++i) {
            if (n == 0 || v[i] < mn[i])
                mn[i] = v[i];
            if (n == 0 || v[i] > mx[i])
                mx[i] = v[i];
            sum[i] = (n == 0 ? 0 : sum[i]) + v[i];
        }
        ++n;
    }
};

bool Upsert(sqlite3* db, const char* table, const std::unordered_map<int64_t, Agg>& rows) {
    std::string placeholders = "?";
    for (int i = 1; i < 2 + 3 * kQuantityCount; ++i)
        placeholders += ",?";
    Statement st(db, std::string("INSERT INTO ") + table + "(" + ColumnList() + ") VALUES(" + placeholders +
                         ")" + UpsertTail());
    if (!st)
        return false;
    for (const auto& [t, a] : rows) {
        sqlite3_reset(st.get());
        int col = 1;
        sqlite3_bind_int64(st.get(), col++, t);
        sqlite3_bind_int64(st.get(), col++, a.n);
        for (int i = 0; i < kQuantityCount; ++i) {
            sqlite3_bind_int64(st.get(), col++, a.mn[i]);
            sqlite3_bind_int64(st.get(), col++, a.mx[i]);
            sqlite3_bind_int64(st.get(), col++, a.sum[i]);
        }
        if (sqlite3_step(st.get()) != SQLITE_DONE)
            return false;
    }
    return true;
}

} // namespace

std::string_view QuantityColumn(Quantity q) {
    return kQuantities[static_cast<int>(q)].column;
}

double QuantityScale(Quantity q) {
    int decimals = Spec(kQuantities[static_cast<int>(q)].field).decimals;
    double scale = 1.0;
    while (decimals-- > 0)
        scale *= 10.0;
    return 1.0 / scale;
}

Field QuantityField(Quantity q) {
    return kQuantities[static_cast<int>(q)].field;
}

std::string_view QuantityExpr(Quantity q) {
    static const auto exprs = [] {
        std::array<std::string, kQuantityCount> e;
        for (int i = 0; i < kQuantityCount; ++i)
            e[i] = Expr(kQuantities[i], "");
        return e;
    }();
    return exprs[static_cast<int>(q)];
}

const char* SummaryTable(SummaryLevel level) {
    return level == SummaryLevel::Minute ? "NONAME_MIN" : "NONAME_HOUR";
}

SummaryStatus ReadSummaryStatus(sqlite3* db) {
    SummaryStatus s;
    Statement st(db, "SELECT built, target FROM NONAME_SUMMARY_STATE WHERE id=1");
    if (st && sqlite3_step(st.get()) == SQLITE_ROW) {
        s.present = true;
        s.builtRowid = sqlite3_column_int64(st.get(), 0);
        s.targetRowid = sqlite3_column_int64(st.get(), 1);
        s.complete = s.builtRowid >= s.targetRowid;
    }
    return s;
}

SummaryStatus ReadSummaryStatus(const std::string& path) {
    const Result<sqlite3*> db = OpenDatabase(path, false);
    if (!db)
        return {};
    const SummaryStatus status = ReadSummaryStatus(db.value());
    sqlite3_close(db.value());
    return status;
}

Status InstallSummaries(sqlite3* db) {
    if (ReadSummaryStatus(db).present)
        return {};
    // IMMEDIATE: no sample may slip in between reading the last rowid and
    // creating the trigger, or it would be counted by neither.
    if (!Exec(db, "BEGIN IMMEDIATE"))
        return SqliteError(db, "installing the summaries");
    const bool ok =
        Exec(db, CreateTableSql("NONAME_MIN")) && Exec(db, CreateTableSql("NONAME_HOUR")) &&
        Exec(db, "CREATE TABLE IF NOT EXISTS NONAME_SUMMARY_STATE(id INTEGER PRIMARY KEY CHECK(id=1),"
                 " built INTEGER NOT NULL, target INTEGER NOT NULL)") &&
        Exec(db, "INSERT OR IGNORE INTO NONAME_SUMMARY_STATE(id,built,target)"
                 " SELECT 1, 0, ifnull(max(rowid),0) FROM NONAME") &&
        Exec(db, TriggerSql());
    if (!ok) {
        Error error = SqliteError(db, "installing the summaries"); // before the rollback replaces the text
        Exec(db, "ROLLBACK");
        return error;
    }
    if (!Exec(db, "COMMIT"))
        return SqliteError(db, "installing the summaries");
    return {};
}

double SummaryBuild::Progress() const {
    if (done_ || status_.targetRowid <= 0)
        return done_ ? 1.0 : 0.0;
    return std::clamp(double(status_.builtRowid) / double(status_.targetRowid), 0.0, 1.0);
}

Status SummaryBuild::Step() {
    if (StepRows())
        return {};
    return SqliteError(db_, "summary build");
}

namespace {

// One chunk of rows folded into its minutes and hours.
struct Chunk {
    std::unordered_map<int64_t, Agg> minutes, hours;
    int64_t count = 0;
};

// The last rowid of the chunk after `lo`. Rowids need not be dense: with
// RealTime as the table's integer key they are epoch seconds, so the chunk is
// counted from the next row there is.
bool ChunkEnd(sqlite3* db, int64_t lo, int64_t target, int64_t chunkRows, int64_t& hi) {
    int64_t next = target;
    Statement first(db, "SELECT min(rowid) FROM NONAME WHERE rowid > ?1");
    if (!first)
        return false;
    sqlite3_bind_int64(first.get(), 1, lo);
    if (sqlite3_step(first.get()) == SQLITE_ROW && sqlite3_column_type(first.get(), 0) != SQLITE_NULL)
        next = sqlite3_column_int64(first.get(), 0);
    hi = std::min(target, std::max(lo, next - 1) + chunkRows);
    return true;
}

// Reads the rows (lo, hi]. This runs outside the write transaction so that
// the store's inserts are held up only for the short write after it.
bool ReadChunk(sqlite3* db, int64_t lo, int64_t hi, Chunk& out) {
    std::string sql = "SELECT RealTime";
    for (int i = 0; i < kQuantityCount; ++i) {
        sql += ',';
        sql += QuantityExpr(Quantity(i));
    }
    Statement st(db, sql + " FROM NONAME WHERE rowid > ?1 AND rowid <= ?2");
    if (!st)
        return false;
    sqlite3_bind_int64(st.get(), 1, lo);
    sqlite3_bind_int64(st.get(), 2, hi);
    int64_t v[kQuantityCount];
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        const int64_t t = sqlite3_column_int64(st.get(), 0);
        for (int i = 0; i < kQuantityCount; ++i)
            v[i] = sqlite3_column_int64(st.get(), i + 1);
        out.minutes[Floor(t, 60)].Add(v);
        out.hours[Floor(t, 3600)].Add(v);
        ++out.count;
    }
    return rc == SQLITE_DONE;
}

enum class ChunkWrite { Written, ReadAgain, Failed };

// Adds the chunk to the summaries and marks it built, in one transaction.
ChunkWrite WriteChunk(sqlite3* db, int64_t lo, int64_t hi, const Chunk& chunk) {
    if (!Exec(db, "BEGIN IMMEDIATE"))
        return ChunkWrite::Failed;
    // A row given an explicit rowid inside this chunk after the read was left
    // to the build by its trigger: read the chunk again rather than lose it.
    Statement recount(db, "SELECT count(*) FROM NONAME WHERE rowid > ?1 AND rowid <= ?2");
    bool ok = static_cast<bool>(recount);
    if (ok) {
        sqlite3_bind_int64(recount.get(), 1, lo);
        sqlite3_bind_int64(recount.get(), 2, hi);
        ok = sqlite3_step(recount.get()) == SQLITE_ROW;
        if (ok && sqlite3_column_int64(recount.get(), 0) != chunk.count) {
            recount.reset();
            Exec(db, "ROLLBACK");
            return ChunkWrite::ReadAgain;
        }
    }
    recount.reset();
    ok = ok && Upsert(db, "NONAME_MIN", chunk.minutes) && Upsert(db, "NONAME_HOUR", chunk.hours);
    if (ok) {
        Statement mark(db, "UPDATE NONAME_SUMMARY_STATE SET built=?1 WHERE id=1");
        ok = static_cast<bool>(mark);
        if (ok) {
            sqlite3_bind_int64(mark.get(), 1, hi);
            ok = sqlite3_step(mark.get()) == SQLITE_DONE;
        }
    }
    if (!ok) {
        Exec(db, "ROLLBACK");
        return ChunkWrite::Failed;
    }
    return Exec(db, "COMMIT") ? ChunkWrite::Written : ChunkWrite::Failed;
}

} // namespace

bool SummaryBuild::StepRows() {
    if (done_)
        return true;
    status_ = ReadSummaryStatus(db_);
    if (!status_.present)
        return false;
    if (status_.complete) {
        done_ = true;
        return true;
    }
    const int64_t lo = status_.builtRowid;
    int64_t hi = lo;
    Chunk chunk;
    if (!ChunkEnd(db_, lo, status_.targetRowid, chunk_, hi) || !ReadChunk(db_, lo, hi, chunk))
        return false;
    switch (WriteChunk(db_, lo, hi, chunk)) {
    case ChunkWrite::Failed:
        return false;
    case ChunkWrite::ReadAgain:
        return true; // the next Step reads it again
    case ChunkWrite::Written:
        break;
    }
    status_.builtRowid = hi;
    done_ = hi >= status_.targetRowid;
    return true;
}

Status BuildSummaries(sqlite3* db, const std::function<void(double)>& progress) {
    if (Status installed = InstallSummaries(db); !installed)
        return installed;
    SummaryBuild build(db);
    while (!build.Done()) {
        if (Status stepped = build.Step(); !stepped)
            return stepped;
        if (progress)
            progress(build.Progress());
    }
    return {};
}

SummaryBuilder::SummaryBuilder(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] { Run(); });
}

SummaryBuilder::~SummaryBuilder() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

Status SummaryBuilder::Outcome() const {
    return finished_ ? outcome_ : Status{};
}

void SummaryBuilder::Run() {
    // A connection per chunk, closed in between, and tried once more on a new
    // one when it fails (ReadWithRetry): a build of a year takes minutes, and a
    // connection kept all that time would keep an index another program has
    // made anew from being let go.
    const ConnectionSource source = [this]() -> Result<sqlite3*> {
        Result<sqlite3*> db = OpenDatabase(path_, true);
        // The dashboard's store writes without waiting; this connection waits for it instead.
        if (db)
            sqlite3_busy_timeout(db.value(), 5000);
        return db;
    };
    Status ok = ReadWithRetry(source, "installing the summaries", [](sqlite3* db) { return InstallSummaries(db); });
    // The dashboard stores early in each wall-clock second (with the first
    // live block after the second turns). In a rollback-journal file a read
    // holds that write up, and in any mode the chunk's write does, so the
    // build starts one chunk a second, 0.3 s past it, sized from the rate
    // measured so far to be done 0.35 s later.
    int64_t chunk = 20000;
    bool done = false;
    while (ok && !done && !stop_) {
        const auto now = std::chrono::system_clock::now();
        const auto intoSecond = now.time_since_epoch() % std::chrono::seconds(1);
        if (intoSecond < std::chrono::milliseconds(300) || intoSecond > std::chrono::milliseconds(400)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        ok = ReadWithRetry(source, "the summary build", [&](sqlite3* db) -> Status {
            const auto started = std::chrono::steady_clock::now();
            const SummaryStatus before = ReadSummaryStatus(db);
            SummaryBuild build(db, chunk);
            if (Status stepped = build.Step(); !stepped)
                return stepped;
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            const int64_t rows = ReadSummaryStatus(db).builtRowid - before.builtRowid;
            if (rows > 0 && ms > 0)
                chunk = std::clamp<int64_t>(int64_t(rows * 350.0 / ms), 2000, 2000000);
            done = build.Done() || ReadSummaryStatus(db).complete;
            progress_ = done ? 1.0 : build.Progress();
            return {};
        });
    }
    // The window shows the failure; the log keeps it with its step.
    if (!ok)
        LogError(logcat::kReport, LogLevel::Warning, ok.error());
    outcome_ = std::move(ok);
    finished_ = true;
}

} // namespace ambrevo::report
