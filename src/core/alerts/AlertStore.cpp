/*
 * Keeps alert events in an SQLite table, one row per event. StoreAlert either inserts a new event
 * and writes the new row id back into it, or, for an event that already has an id, updates only
 * its end. LoadAlerts and LoadOpenAlerts both go through Query, which first checks that the table
 * exists, so a file without it gives an empty list rather than an error. Values are written as a
 * flat JSON object by ValuesJson and read back by ParseAlertValues; AlertEventsText and
 * AlertEventsJson format loaded events for output.
 */
#include "core/alerts/AlertStore.h"

#include "core/common/IsoTime.h"
#include "core/common/JsonString.h"
#include "core/common/SqliteError.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ambrevo {

namespace {

// Owns one prepared statement and finalizes it on every return path. A failed prepare leaves it
// null, which the bool test catches before any bind or step; copying is deleted so the statement
// is finalized exactly once.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
            st_ = nullptr;
    }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit operator bool() const { return st_ != nullptr; }
    sqlite3_stmt* get() const { return st_; }

private:
    sqlite3_stmt* st_ = nullptr;
};

// Writes up to ten significant digits, so 11.2 gives "11.2". NaN and infinity become null because
// JSON has no literal for them.
std::string Number(double v) {
    if (!std::isfinite(v))
        return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Keys go through JsonString, giving {"battery_voltage_v": 11.2}; an empty vector gives {}.
std::string ValuesJson(const std::vector<AlertValue>& values) {
    std::string j = "{";
    for (size_t i = 0; i < values.size(); ++i)
        j += (i ? ", " : "") + JsonString(values[i].key) + ": " + Number(values[i].value);
    return j + "}";
}

// A file without the table has no alerts; a file that cannot be read (not a database, locked, broken)
// is an error, never an empty list.
Result<bool> TableExists(sqlite3* db) {
    Stmt st(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='ALERT_EVENTS'");
    if (!st)
        return SqliteError(db, "reading the alerts");
    // One step decides it: a row means the table exists and done means it does not, while any
    // other code, such as busy or corrupt, is an error.
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return SqliteError(db, "reading the alerts");
    return rc == SQLITE_ROW;
}

// Binds t0 and t1 to ?1 and ?2 only when bind is set. A NULL end, night or vals leaves the field
// unset or empty in the event.
Result<std::vector<AlertEvent>> Query(sqlite3* db, const char* sql, int64_t t0, int64_t t1, bool bind) {
    std::vector<AlertEvent> out;
    const Result<bool> exists = TableExists(db);
    if (!exists)
        return exists.error();
    if (!exists.value())
        return out;
    Stmt st(db, sql);
    if (!st)
        return SqliteError(db, "reading the alerts");
    if (bind) {
        sqlite3_bind_int64(st.get(), 1, t0);
        sqlite3_bind_int64(st.get(), 2, t1);
    }
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        AlertEvent e;
        e.id = sqlite3_column_int64(st.get(), 0);
        const char* rule = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
        const auto r = AlertRuleFromKey(rule ? rule : "");
        if (!r)
            continue; // a rule of a later version: not ours to show
        e.rule = *r;
        e.start = sqlite3_column_int64(st.get(), 2);
        if (sqlite3_column_type(st.get(), 3) != SQLITE_NULL)
            e.end = sqlite3_column_int64(st.get(), 3);
        if (const char* n = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 4)))
            e.night = n;
        if (const char* v = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 5)))
            e.values = ParseAlertValues(v);
        out.push_back(std::move(e));
    }
    // The loop stops on any code other than a row, and only done means every row was read. A step
    // that fails partway therefore returns an error, never a partial list.
    if (rc != SQLITE_DONE)
        return SqliteError(db, "reading the alerts");
    return out;
}

} // namespace

Status EnsureAlertTable(sqlite3* db) {
    if (sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS ALERT_EVENTS(id INTEGER PRIMARY KEY, rule TEXT NOT NULL,"
                     " start INTEGER NOT NULL, \"end\" INTEGER, night TEXT, vals TEXT);"
                     "CREATE INDEX IF NOT EXISTS ALERT_EVENTS_start ON ALERT_EVENTS(start);",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return SqliteError(db, "making the alerts table");
    return {};
}

// The table is ensured on every call, so storing still works on a file that lacks it. The caller's
// event is changed, because its id is set after an insert.
Status StoreAlert(sqlite3* db, AlertEvent& e) {
    if (Status made = EnsureAlertTable(db); !made)
        return made;
    if (e.id) {
        Stmt st(db, "UPDATE ALERT_EVENTS SET \"end\" = ?1 WHERE id = ?2");
        if (!st)
            return SqliteError(db, "storing an alert's recovery");
        if (e.end)
            sqlite3_bind_int64(st.get(), 1, *e.end);
        else
            sqlite3_bind_null(st.get(), 1);
        sqlite3_bind_int64(st.get(), 2, e.id);
        if (sqlite3_step(st.get()) != SQLITE_DONE)
            return SqliteError(db, "storing an alert's recovery");
        return {};
    }
    Stmt st(db, "INSERT INTO ALERT_EVENTS(rule, start, \"end\", night, vals) VALUES(?1, ?2, ?3, ?4, ?5)");
    if (!st)
        return SqliteError(db, "storing an alert");
    const std::string rule(AlertRuleKey(e.rule)), vals = ValuesJson(e.values);
    sqlite3_bind_text(st.get(), 1, rule.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st.get(), 2, e.start);
    if (e.end)
        sqlite3_bind_int64(st.get(), 3, *e.end);
    else
        sqlite3_bind_null(st.get(), 3);
    // An empty night is stored as NULL, and Query reads NULL back as an empty string, so the value
    // survives the round trip.
    if (e.night.empty())
        sqlite3_bind_null(st.get(), 4);
    else
        sqlite3_bind_text(st.get(), 4, e.night.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.get(), 5, vals.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st.get()) != SQLITE_DONE)
        return SqliteError(db, "storing an alert");
    e.id = sqlite3_last_insert_rowid(db);
    return {};
}

// An event is included if it starts before t1 and ends at or after t0, or is still open. An event
// from 100 to 200 is included for t0=200, t1=300, while one starting at 300 is not.
Result<std::vector<AlertEvent>> LoadAlerts(sqlite3* db, int64_t t0, int64_t t1) {
    return Query(db,
                 "SELECT id, rule, start, \"end\", night, vals FROM ALERT_EVENTS"
                 " WHERE start < ?2 AND (\"end\" IS NULL OR \"end\" >= ?1) ORDER BY start, id",
                 t0, t1, true);
}

// Nothing is bound, so the zeros go unused.
Result<std::vector<AlertEvent>> LoadOpenAlerts(sqlite3* db) {
    return Query(db, "SELECT id, rule, start, \"end\", night, vals FROM ALERT_EVENTS WHERE \"end\" IS NULL ORDER BY id",
                 0, 0, false);
}

// Scans rather than parses: it finds each quoted key and the colon after it, reads a number with
// strtod, then resumes after that number. A value strtod cannot read, such as null, ends the scan
// and keeps the pairs read before it.
std::vector<AlertValue> ParseAlertValues(const std::string& json) {
    std::vector<AlertValue> out;
    size_t i = json.find('{');
    if (i == std::string::npos)
        return out;
    ++i;
    for (;;) {
        const size_t q = json.find('"', i);
        if (q == std::string::npos)
            break;
        const size_t qe = json.find('"', q + 1);
        if (qe == std::string::npos)
            break;
        const size_t colon = json.find(':', qe);
        if (colon == std::string::npos)
            break;
        const char* p = json.c_str() + colon + 1;
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p)
            break;
        out.push_back({json.substr(q + 1, qe - q - 1), v});
        i = size_t(end - json.c_str());
    }
    return out;
}

// The columns are padded to the header's widths, and snprintf cuts any line longer than the
// buffer. An open event shows "open", a missing night shows "-", and values follow as key=value.
std::string AlertEventsText(const std::vector<AlertEvent>& events) {
    std::string out = "rule                 start                      end                        night       values\n";
    for (const AlertEvent& e : events) {
        char line[160];
        std::snprintf(line, sizeof line, "%-20s %-26s %-26s %-10s ", std::string(AlertRuleKey(e.rule)).c_str(),
                      IsoLocalTime(e.start).c_str(), e.end ? IsoLocalTime(*e.end).c_str() : "open",
                      e.night.empty() ? "-" : e.night.c_str());
        out += line;
        for (size_t i = 0; i < e.values.size(); ++i)
            out += (i ? " " : "") + e.values[i].key + "=" + Number(e.values[i].value);
        out += "\n";
    }
    return out;
}

// Puts each event on its own line, indented one space; an empty list gives "[]" and a newline.
std::string AlertEventsJson(const std::vector<AlertEvent>& events) {
    std::string out = "[";
    for (size_t i = 0; i < events.size(); ++i)
        out += (i ? ",\n " : "\n ") + AlertEventJson(events[i]);
    return out + (events.empty() ? "]\n" : "\n]\n");
}

} // namespace ambrevo
