/*
 * Forwards the sample rows of the NONAME table to a metrics server, in rowid order and in batches
 * of line protocol, and keeps a per-target cursor in forward_cursor that only moves after the
 * server accepts a batch. VictoriaMetricsSender makes the BatchSender, which POSTs each batch with
 * libcurl. Start runs Run on a thread of its own; Run calls ForwardOnce over and over, backing off
 * after failures and idling when no full batch is waiting. Stop sets stop_, which ends the waits
 * in Pause and aborts an upload in progress, then joins the thread and closes the database; Stats
 * reads counters shared under statsMutex_.
 */
#include "fleet/Forwarder.h"

#include "common/Log.h"
#include "fleet/LineProtocol.h"

#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace ambrevo::fleet {

namespace {

constexpr std::string_view kCategory = "ambrevo.vm";

// The recorder holds the write lock for a moment each second; the cursor update waits that out.
constexpr int kBusyTimeoutMs = 5000;
constexpr long kConnectTimeoutS = 10;
constexpr long kUploadTimeoutS = 60;

// sqlite3_open_v2 leaves the handle null only when it cannot allocate the connection, so a null
// handle is reported as a memory failure.
std::string Errmsg(sqlite3* db) {
    return db ? sqlite3_errmsg(db) : "out of memory";
}

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// A failed prepare gives an empty Stmt; each caller checks for that and reads the reason through
// Errmsg.
Stmt Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    return Stmt(s);
}

// Returning the full size * n on every call keeps curl from ending the transfer with a write
// error. For example, with 250 bytes held and 100 more arriving, only 50 are appended.
size_t KeepBody(char* data, size_t size, size_t n, void* out) {
    auto& text = *static_cast<std::string*>(out);
    // Only the start of an error answer is worth a log line.
    if (text.size() < 300)
        text.append(data, std::min(size * n, 300 - text.size()));
    return size * n;
}

// Curl calls this during the transfer, and a non-zero return aborts it, so Stop cuts an upload
// short instead of waiting for the 60 s timeout.
int AbortWhenStopping(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

} // namespace

BatchSender VictoriaMetricsSender(std::string baseUrl) {
    while (!baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.pop_back();
    const std::string url = baseUrl + "/write";
    // The function-local static runs the global libcurl setup once, on the first call only, and
    // C++ makes that first run thread-safe.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    return [url](const std::string& body, const std::atomic<bool>& stop) -> SendOutcome {
        // Each batch gets a new easy handle, and the unique_ptr cleans it up on every return path.
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl)
            return {false, "libcurl could not start"};
        std::string answer;
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // Curl does not copy POSTFIELDS, so the body has to stay alive until curl_easy_perform
        // returns; it does, because it is held by reference for the whole call.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, kUploadTimeoutS);
        // This stops curl from using signals for its timeouts, which a worker thread needs.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, KeepBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
        // The transfer-info callback below is only called when progress reporting is switched on.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, AbortWhenStopping);
        // The const_cast is there only because curl stores a void pointer; the callback only loads
        // the flag.
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
        const CURLcode rc = curl_easy_perform(c);
        if (rc != CURLE_OK)
            return {false, curl_easy_strerror(rc)};
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // Any 2xx status counts as accepted; otherwise the text reads like "HTTP 400: <first 300
        // bytes of the answer>".
        if (status >= 200 && status < 300)
            return {true, {}};
        return {false, "HTTP " + std::to_string(status) + (answer.empty() ? "" : ": " + answer)};
    };
}

Forwarder::Forwarder(ForwarderOptions options, BatchSender send)
    : options_(std::move(options)), send_(std::move(send)) {}

Forwarder::~Forwarder() {
    Stop();
}

// A second Start while the thread runs does nothing. Resetting stop_ lets Start run again after a
// Stop, because Stop has joined the thread.
void Forwarder::Start() {
    if (thread_.joinable())
        return;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void Forwarder::Stop() {
    {
        // Setting stop_ under the same mutex that Pause waits on means the stop cannot land
        // between the predicate check and the wait, so the notify is never lost.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // The database is closed only after the join, so the thread never loses its connection
    // mid-pass.
    CloseDb();
}

ForwarderStats Forwarder::Stats() const {
    std::lock_guard lock(statsMutex_);
    return stats_;
}

// Returns true when the whole wait passed, and false as soon as stop_ is set, because wait_for
// with a predicate returns the predicate's value.
bool Forwarder::Pause(int ms) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

bool Forwarder::OpenDb(std::string& failure) {
    // An open connection is reused from pass to pass; after a failure it is closed, so the next
    // call opens the file again.
    if (db_)
        return true;
    // Never creates the file: until the logger has made data.db there is nothing to send.
    if (sqlite3_open_v2(options_.dbPath.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        failure = options_.dbPath + ": " + Errmsg(db_);
        CloseDb();
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // A cursor update lost in a power cut only means one batch is sent again, which the server
    // takes without a duplicate; no sync per update keeps the write lock short for the recorder.
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    // The table has one row per target: the rowid of the last row sent and that row's RealTime,
    // which lets the next pass check that the row is still the same one.
    if (sqlite3_exec(db_,
                     "CREATE TABLE IF NOT EXISTS forward_cursor(target TEXT PRIMARY KEY,"
                     " last_rowid INTEGER NOT NULL, last_time INTEGER NOT NULL);",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        failure = options_.dbPath + ": " + Errmsg(db_);
        CloseDb();
        return false;
    }
    return true;
}

void Forwarder::CloseDb() {
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Returns true only when a full batch was sent and the cursor stored. It returns false with
// failure left empty when there is nothing to send, and false with failure text on any error.
bool Forwarder::ForwardOnce(std::string& failure) {
    if (!OpenDb(failure))
        return false;
    auto dbFailure = [&] {
        failure = options_.dbPath + ": " + Errmsg(db_);
        // A replaced or broken file is opened afresh on the next pass.
        CloseDb();
        return false;
    };

    // Zero means starting before the first row, since rowids begin at 1.
    int64_t cursor = 0;
    {
        Stmt get = Prepare(db_, "SELECT last_rowid, last_time FROM forward_cursor WHERE target=?1;");
        if (!get)
            return dbFailure();
        sqlite3_bind_text(get.get(), 1, options_.target.c_str(), -1, SQLITE_TRANSIENT);
        int rc = sqlite3_step(get.get());
        if (rc == SQLITE_ROW) {
            cursor = sqlite3_column_int64(get.get(), 0);
            const int64_t lastTime = sqlite3_column_int64(get.get(), 1);
            // Rowids are handed out again after the newest rows were deleted: when the row at the
            // cursor is not the one that was sent, everything goes again (the server keeps each
            // second once), rather than skipping rows that now sit below the cursor.
            Stmt check = Prepare(db_, "SELECT RealTime FROM NONAME WHERE rowid=?1;");
            if (!check)
                return dbFailure();
            sqlite3_bind_int64(check.get(), 1, cursor);
            rc = sqlite3_step(check.get());
            if (rc != SQLITE_ROW || sqlite3_column_int64(check.get(), 0) != lastTime) {
                // SQLITE_DONE here means the cursor row is gone, which is a resend; any other code
                // is a database error.
                if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                    return dbFailure();
                Log(kCategory, LogLevel::Warning,
                    "the rows sent before are no longer in " + options_.dbPath + "; sending all rows again");
                cursor = 0;
            }
        } else if (rc != SQLITE_DONE) {
            return dbFailure();
        }
    }

    std::string body;
    // With no rows, lastRowid stays at the cursor and nothing is written back.
    int64_t lastRowid = cursor, lastTime = 0;
    int rows = 0;
    {
        Stmt read = Prepare(db_,
                            "SELECT rowid, RealTime, vbat, vsolar, isolar, vwind, iwind, nrotate, iout"
                            " FROM NONAME WHERE rowid > ?1 ORDER BY rowid LIMIT ?2;");
        // A table the logger has not made yet is the same as an empty one.
        if (!read)
            return Errmsg(db_).starts_with("no such table") ? false : dbFailure();
        sqlite3_bind_int64(read.get(), 1, cursor);
        sqlite3_bind_int(read.get(), 2, options_.batchRows);
        int rc;
        while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
            sqlite3_stmt* s = read.get();
            LiveSample row;
            row.realTime = sqlite3_column_int64(s, 1);
            row.vbat = sqlite3_column_int(s, 2);
            row.vsolar = sqlite3_column_int(s, 3);
            row.isolar = sqlite3_column_int(s, 4);
            row.vwind = sqlite3_column_int(s, 5);
            row.iwind = sqlite3_column_int(s, 6);
            row.nrotate = sqlite3_column_int(s, 7);
            row.iout = sqlite3_column_int(s, 8);
            body += LineProtocolLine(row, options_.device);
            lastRowid = sqlite3_column_int64(s, 0);
            lastTime = row.realTime;
            ++rows;
        }
        if (rc != SQLITE_DONE)
            return dbFailure();
    }
    // Nothing new has arrived: Run waits idleMs before the next pass.
    if (rows == 0)
        return false;

    // When the batch is refused, the cursor stays where it was, so the same rows go again after
    // the back-off.
    const SendOutcome sent = send_(body, stop_);
    if (!sent.accepted) {
        failure = sent.why;
        return false;
    }
    // The upsert keeps a single cursor row per target.
    Stmt put = Prepare(db_,
                       "INSERT INTO forward_cursor(target, last_rowid, last_time) VALUES(?1, ?2, ?3)"
                       " ON CONFLICT(target) DO UPDATE SET last_rowid=excluded.last_rowid,"
                       " last_time=excluded.last_time;");
    if (!put)
        return dbFailure();
    sqlite3_bind_text(put.get(), 1, options_.target.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(put.get(), 2, lastRowid);
    sqlite3_bind_int64(put.get(), 3, lastTime);
    if (sqlite3_step(put.get()) != SQLITE_DONE)
        return dbFailure(); // the batch goes again: a duplicate upload, never a gap
    // Stats change only after the cursor is stored, so rowsSent counts batches the server took and
    // the database recorded.
    std::lock_guard lock(statsMutex_);
    stats_.rowsSent += rows;
    stats_.cursor = lastRowid;
    // For example, with batchRows 1000, sending 1000 rows makes Run go again at once, while 400
    // rows make it wait idleMs.
    return rows == options_.batchRows; // a full batch: more may be waiting
}

void Forwarder::Run() {
    // For example, with firstBackoffMs 1000 and maxBackoffMs 60000, the waits run 1, 2, 4, 8, 16,
    // 32, 60, 60 s, and a success sets them back to 1 s.
    int backoff = options_.firstBackoffMs;
    std::string reported; // the failure last logged, so an outage is one line, not one a try
    while (!stop_.load()) {
        std::string failure;
        const bool more = ForwardOnce(failure);
        if (!failure.empty()) {
            if (failure != reported)
                Log(kCategory, LogLevel::Warning,
                    "forwarding paused: " + failure + "; trying again with back-off up to " +
                        std::to_string(options_.maxBackoffMs / 1000) + " s");
            reported = failure;
            {
                std::lock_guard lock(statsMutex_);
                stats_.failing = true;
            }
            // A false Pause means Stop was asked for while waiting, so the loop ends without
            // another try.
            if (!Pause(backoff))
                break;
            backoff = std::min(backoff * 2, options_.maxBackoffMs);
            continue;
        }
        if (!reported.empty()) {
            Log(kCategory, LogLevel::Info, "forwarding resumed");
            reported.clear();
        }
        {
            std::lock_guard lock(statsMutex_);
            stats_.failing = false;
        }
        backoff = options_.firstBackoffMs;
        // A full batch skips the idle wait, so a backlog drains as fast as the server takes it.
        if (!more && !Pause(options_.idleMs))
            break;
    }
}

} // namespace ambrevo::fleet
