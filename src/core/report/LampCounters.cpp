#include "core/report/LampCounters.h"

#include "core/common/SqliteError.h"
#include "core/report/HistorySummary.h"
#include "core/report/SqlUtil.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace ambrevo::report {

namespace {

// Stored load current at or above this (0.1 A) means the lamp is lit, as in the night report.
constexpr int kLampCurrent = 1;

int64_t Floor(int64_t t, int64_t p) {
    return t - ((t % p) + p) % p;
}

// The counters as the samples go by, oldest first.
class Tally {
public:
    explicit Tally(CounterValues& v) : v_(v) {}

    // The sample before the scan's first, which a first cycle or gap is judged against.
    void Before(int64_t t, bool on) {
        prevT_ = t;
        prevOn_ = on;
        have_ = true;
    }

    // n samples from `first` to `last`, the lamp lit (or dark) in all of them.
    void Stretch(int64_t first, int64_t last, int64_t n, bool on, int64_t ploadSum) {
        if (have_) {
            if (first - prevT_ > kSupplyLossSeconds && Counts(Counter::SupplyLosses, first)) {
                ++v_.supplyLosses;
                v_.supplyLossSeconds += first - prevT_ - 1;
            }
            if (on && !prevOn_ && Counts(Counter::Cycles, first))
                ++v_.cycles;
        }
        if (on && Counts(Counter::BurningHours, first))
            v_.burningSeconds += n;
        if (Counts(Counter::LoadEnergy, first))
            ploadSum_ += ploadSum;
        prevT_ = last;
        prevOn_ = on;
        have_ = true;
    }

    void Finish() {
        v_.loadWh = double(ploadSum_) * 0.01 / 3600.0;
        v_.lastSample = have_ ? prevT_ : 0;
    }

    // Whether a period of `seconds` from t holds no counter's start inside it (a start at t is fine).
    bool Whole(int64_t t, int64_t seconds) const {
        for (int64_t s : v_.since)
            if (s > t && s < t + seconds)
                return false;
        return true;
    }

private:
    bool Counts(Counter c, int64_t t) const { return t >= v_.since[int(c)]; }

    CounterValues& v_;
    int64_t prevT_ = 0;
    bool prevOn_ = false, have_ = false;
    int64_t ploadSum_ = 0;
};

std::string RawSql() {
    return "SELECT RealTime, " + std::string(QuantityExpr(Quantity::Iout)) + ", " +
           std::string(QuantityExpr(Quantity::Pload)) +
           " FROM NONAME WHERE RealTime >= ?1 AND RealTime < ?2 ORDER BY RealTime";
}

// The samples of [t0, t1) one by one.
bool ScanRaw(sqlite3_stmt* raw, int64_t t0, int64_t t1, Tally& tally) {
    sqlite3_reset(raw);
    sqlite3_bind_int64(raw, 1, t0);
    sqlite3_bind_int64(raw, 2, t1);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const int64_t t = sqlite3_column_int64(raw, 0);
        tally.Stretch(t, t, 1, sqlite3_column_int(raw, 1) >= kLampCurrent, sqlite3_column_int64(raw, 2));
    }
    return rc == SQLITE_DONE;
}

struct Level {
    sqlite3_stmt* st;
    int64_t seconds;
};

// The periods of [t0, t1) at levels[0] (hours, then minutes): a period whose
// every second is stored, with the lamp the same throughout and no counter
// starting inside it, counts as a whole; any other goes a level down, and
// below the minutes to the samples.
bool Scan(std::span<const Level> levels, sqlite3_stmt* raw, int64_t t0, int64_t t1, Tally& tally) {
    if (levels.empty())
        return ScanRaw(raw, t0, t1, tally);
    const Level& level = levels.front();
    sqlite3_stmt* st = level.st;
    // The rows are read into memory first: the level below resets its own statement meanwhile,
    // and this one's rows are few (an hour's minutes, or a range's hours).
    struct Row {
        int64_t t, n;
        int ioutMin, ioutMax;
        int64_t ploadSum;
    };
    std::vector<Row> rows;
    sqlite3_reset(st);
    sqlite3_bind_int64(st, 1, Floor(t0, level.seconds));
    sqlite3_bind_int64(st, 2, t1);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int(st, 2),
                        sqlite3_column_int(st, 3), sqlite3_column_int64(st, 4)});
    if (rc != SQLITE_DONE)
        return false;
    sqlite3_reset(st);
    for (const Row& r : rows) {
        const bool uniform = r.ioutMin >= kLampCurrent || r.ioutMax < kLampCurrent;
        if (r.n == level.seconds && uniform && r.t >= t0 && r.t + level.seconds <= t1 &&
            tally.Whole(r.t, level.seconds)) {
            tally.Stretch(r.t, r.t + level.seconds - 1, r.n, r.ioutMin >= kLampCurrent, r.ploadSum);
            continue;
        }
        if (!Scan(levels.subspan(1), raw, std::max(r.t, t0), std::min(r.t + level.seconds, t1), tally))
            return false;
    }
    return true;
}

std::string LevelSql(const char* table) {
    return std::string("SELECT t, n, iout_min, iout_max, pload_sum FROM ") + table +
           " WHERE t >= ?1 AND t < ?2 ORDER BY t";
}

// The first column of the first row; none for no row or NULL.
bool QueryInt(sqlite3* db, const std::string& sql, std::optional<int64_t>& out) {
    Statement st(db, sql);
    if (!st)
        return false;
    const int rc = sqlite3_step(st.get());
    out.reset();
    if (rc == SQLITE_ROW && sqlite3_column_type(st.get(), 0) != SQLITE_NULL)
        out = sqlite3_column_int64(st.get(), 0);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool HasResetTable(sqlite3* db) {
    std::optional<int64_t> n;
    return QueryInt(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='COUNTER_RESET'",
                    n) &&
           n && *n > 0;
}

} // namespace

const char* CounterName(Counter c) {
    switch (c) {
    case Counter::BurningHours:
        return "burning_hours";
    case Counter::Cycles:
        return "cycles";
    case Counter::SupplyLosses:
        return "supply_losses";
    case Counter::LoadEnergy:
        return "load_energy";
    }
    return "";
}

bool ParseCounterName(std::string_view text, Counter& out) {
    for (Counter c : kAllCounters)
        if (text == CounterName(c)) {
            out = c;
            return true;
        }
    return false;
}

Status InstallCounterResets(sqlite3* db) {
    if (!Exec(db, "CREATE TABLE IF NOT EXISTS COUNTER_RESET(counter TEXT PRIMARY KEY, t INTEGER NOT NULL)"))
        return SqliteError(db, "making the table of counter resets");
    return {};
}

Status ResetCounters(sqlite3* db, std::span<const Counter> which, int64_t at) {
    if (Status made = InstallCounterResets(db); !made)
        return made;
    if (!Exec(db, "BEGIN IMMEDIATE"))
        return SqliteError(db, "resetting the counters");
    bool ok = true;
    {
        Statement st(db, "INSERT INTO COUNTER_RESET(counter, t) VALUES(?1, ?2)"
                         " ON CONFLICT(counter) DO UPDATE SET t=excluded.t");
        ok = static_cast<bool>(st);
        for (size_t i = 0; ok && i < which.size(); ++i) {
            sqlite3_reset(st.get());
            sqlite3_bind_text(st.get(), 1, CounterName(which[i]), -1, SQLITE_STATIC);
            sqlite3_bind_int64(st.get(), 2, at);
            ok = sqlite3_step(st.get()) == SQLITE_DONE;
        }
    }
    if (!ok) {
        Error error = SqliteError(db, "resetting the counters");
        Exec(db, "ROLLBACK");
        return error;
    }
    if (!Exec(db, "COMMIT"))
        return SqliteError(db, "resetting the counters");
    return {};
}

Result<CounterValues> ComputeCounters(sqlite3* db) {
    CounterValues v;
    std::optional<int64_t> first, last;
    if (!QueryInt(db, "SELECT min(RealTime) FROM NONAME", first) ||
        !QueryInt(db, "SELECT max(RealTime) FROM NONAME", last))
        return SqliteError(db, "reading the counters");
    for (int i = 0; i < kCounterCount; ++i)
        v.since[i] = first.value_or(0);
    if (HasResetTable(db)) {
        Statement st(db, "SELECT counter, t FROM COUNTER_RESET");
        if (!st)
            return SqliteError(db, "reading the counter resets");
        int rc;
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
            const unsigned char* name = sqlite3_column_text(st.get(), 0);
            Counter c;
            if (name && ParseCounterName(reinterpret_cast<const char*>(name), c)) {
                v.since[int(c)] = sqlite3_column_int64(st.get(), 1);
                v.reset[int(c)] = true;
            }
        }
        if (rc != SQLITE_DONE)
            return SqliteError(db, "reading the counter resets");
    }
    if (!first)
        return v;

    const int64_t t0 = *std::min_element(std::begin(v.since), std::end(v.since));
    const int64_t t1 = *last + 1;
    Tally tally(v);
    // The sample before the first counted one: a lamp lit right after a reset
    // counts as a cycle only when it was dark before.
    {
        Statement before(db, "SELECT RealTime, " + std::string(QuantityExpr(Quantity::Iout)) +
                                 " FROM NONAME WHERE RealTime < ?1 ORDER BY RealTime DESC LIMIT 1");
        if (!before)
            return SqliteError(db, "reading the counters");
        sqlite3_bind_int64(before.get(), 1, t0);
        const int rc = sqlite3_step(before.get());
        if (rc == SQLITE_ROW)
            tally.Before(sqlite3_column_int64(before.get(), 0),
                         sqlite3_column_int(before.get(), 1) >= kLampCurrent);
        else if (rc != SQLITE_DONE)
            return SqliteError(db, "reading the counters");
    }
    Statement raw(db, RawSql());
    if (!raw)
        return SqliteError(db, "reading the counters");
    bool ok;
    if (ReadSummaryStatus(db).complete) {
        Statement hours(db, LevelSql("NONAME_HOUR")), minutes(db, LevelSql("NONAME_MIN"));
        if (!hours || !minutes)
            return SqliteError(db, "reading the counters");
        const Level levels[] = {{hours.get(), 3600}, {minutes.get(), 60}};
        ok = Scan(levels, raw.get(), t0, t1, tally);
    } else {
        ok = ScanRaw(raw.get(), t0, t1, tally);
    }
    if (!ok)
        return SqliteError(db, "reading the counters");
    tally.Finish();
    return v;
}

} // namespace ambrevo::report
