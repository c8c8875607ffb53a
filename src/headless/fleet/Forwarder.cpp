/*
 * Copies logger rows from data.db to a metrics server in batches. ForwardOnce reads the NONAME
 * rows past this target's cursor in forward_cursor, turns each into a line-protocol line, hands
 * the batch to send_, and moves the cursor only after the sender accepts it. Run repeats
 * ForwardOnce on its own thread, with back-off after a failure and an idle pause when no full
 * batch waits; db_ is used only by that thread and closed by Stop after the join.
 * VictoriaMetricsSender builds a send_ on libcurl, and TakeVmOption, VmLoginFrom and
 * WithoutUserInfo check and clean the server address.
 */
#include "headless/fleet/Forwarder.h"
#include "headless/fleet/VmAddress.h"

#include "core/common/AddressText.h"
#include "core/common/PasswordSource.h"
#include "core/common/Log.h"
#include "headless/fleet/LineProtocol.h"

#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace ambrevo::fleet {

namespace {

// The recorder holds the write lock for a moment each second; the cursor update waits that out.
constexpr int kBusyTimeoutMs = 5000;
// Bound the connection setup and the whole upload, so a server that hangs costs at most a minute
// per try.
constexpr long kConnectTimeoutS = 10;
constexpr long kUploadTimeoutS = 60;

// A failed open may leave no handle at all, and that case gets its own text.
std::string Errmsg(sqlite3* db) {
    return db ? sqlite3_errmsg(db) : "out of memory";
}

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

Stmt Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    return Stmt(s);
}

// Keeps at most the first 300 bytes of the answer but returns the full size, since libcurl aborts
// a transfer whose write callback reports fewer bytes than it was given.
size_t KeepBody(char* data, size_t size, size_t n, void* out) {
    auto& text = *static_cast<std::string*>(out);
    // Only the start of an error answer is worth a log line.
    if (text.size() < 300)
        text.append(data, std::min(size * n, 300 - text.size()));
    return size * n;
}

// A nonzero return makes libcurl abort the transfer, so Stop ends an upload in progress rather
// than waiting up to kUploadTimeoutS.
int AbortWhenStopping(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

Error Bad(const std::string& text) {
    return Error{ErrorCode::BadInput, 0, text, {}};
}

// Where the host part of an address starts and ends (after "scheme://", up to the first '/', '?', '#'
// or space): npos when there is no scheme.
std::pair<size_t, size_t> Authority(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {std::string_view::npos, std::string_view::npos};
    const size_t from = scheme + 3;
    const size_t end = url.find_first_of("/?# ", from);
    return {from, end == std::string_view::npos ? url.size() : end};
}

} // namespace

Result<bool> TakeVmOption(const std::vector<std::string>& args, size_t& i, VmCommandLine& o) {
    // Returns false for any other argument and leaves i alone, so the caller can try other
    // options. A match takes the next argument as its value and moves i past it.
    const std::string& a = args[i];
    std::string* text = a == "--vm-url"             ? &o.url
                        : a == "--vm-user"          ? &o.user
                        : a == "--vm-password-file" ? &o.passwordFile
                                                    : nullptr;
    if (!text)
        return false;
    // A missing or empty value is an error, not a silent empty setting.
    if (i + 1 >= args.size() || args[i + 1].empty())
        return Bad(a + " needs a value");
    *text = args[++i];
    return true;
}

std::string WithoutUserInfo(std::string_view url) {
    const auto [from, end] = Authority(url);
    if (from == std::string_view::npos)
        return std::string(url);
    const size_t at = url.substr(from, end - from).rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, from)) + std::string(url.substr(from + at + 1));
}

Result<VmLogin> VmLoginFrom(const VmCommandLine& o) {
    const std::string& url = o.url;
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        return Bad("--vm-url: '" + ShownAddress(url) + "' is not an http:// or https:// address");
    const auto [from, end] = Authority(url);
    const std::string_view authority = std::string_view(url).substr(from, end - from);
    // Credentials in the address itself are refused, so they come only from --vm-user and the
    // password sources.
    if (authority.find('@') != std::string_view::npos)
        return Bad("--vm-url: no user name or password in the address: use --vm-user NAME and "
                   "--vm-password-file FILE (or AMBREVO_VM_PASSWORD)");
    if (authority.empty() || authority.starts_with(':'))
        return Bad("--vm-url: '" + ShownAddress(url) + "' names no host");
    if (Result<std::string> checked = ParseVictoriaMetricsUrl(url); !checked)
        return checked.error();
    VmLogin login{url, o.user, {}};
    Result<std::string> password = ReadPassword(o.passwordFile, "AMBREVO_VM_PASSWORD", "--vm-password-file");
    if (!password)
        return password.error();
    login.password = std::move(password.value());
    // A user without a password is accepted; a password without a user is not, since the sender
    // sets basic auth only when a user name is given.
    if (!login.password.empty() && login.user.empty())
        return Bad("--vm-url: a password needs a user name (--vm-user NAME)");
    return login;
}

BatchSender VictoriaMetricsSender(std::string baseUrl, std::string user, std::string password) {
    while (!baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.pop_back();
    const std::string url = baseUrl + "/write";
    // A function-local static runs curl_global_init once, at the first call, however many senders
    // are built.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    // The lambda holds its own copies of the address and credentials, and each call uses a fresh
    // easy handle.
    return [url, user, password](const std::string& body, const std::atomic<bool>& stop) -> SendOutcome {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl)
            return {false, "libcurl could not start"};
        std::string answer;
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        if (!user.empty()) {
            curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
            curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
            curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
        }
        // libcurl does not copy POSTFIELDS; body stays valid because the caller holds it for the
        // whole call.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, kUploadTimeoutS);
        // NOSIGNAL keeps libcurl's timeouts from using signals, which a program with several
        // threads needs.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, KeepBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
        // Progress callbacks are off by default; turning them on is what lets AbortWhenStopping
        // run.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, AbortWhenStopping);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
        const CURLcode rc = curl_easy_perform(c);
        if (rc != CURLE_OK)
            return {false, curl_easy_strerror(rc)};
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // Only 2xx counts as accepted; for example, a 400 becomes "HTTP 400: " followed by the
        // first 300 bytes of the answer.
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

void Forwarder::Start() {
    if (thread_.joinable())
        return;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void Forwarder::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // db_ is used only by the thread, so it is closed only after the join.
    CloseDb();
}

ForwarderStats Forwarder::Stats() const {
    std::lock_guard lock(statsMutex_);
    return stats_;
}

bool Forwarder::Pause(int ms) {
    std::unique_lock lock(mutex_);
    // The predicate makes wait_for return true once stop_ is set, so Pause gives false then and
    // true after the full ms.
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

Status Forwarder::OpenDb() {
    if (db_)
        return {};
    // Never creates the file: until the logger has made data.db there is nothing to send.
    if (sqlite3_open_v2(options_.dbPath.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return DbFailure();
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // A cursor update lost in a power cut only means one batch is sent again, which the server
    // takes without a duplicate; no sync per update keeps the write lock short for the recorder.
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db_,
                     "CREATE TABLE IF NOT EXISTS forward_cursor(target TEXT PRIMARY KEY,"
                     " last_rowid INTEGER NOT NULL, last_time INTEGER NOT NULL);",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return DbFailure();
    ForgetUserInfoInCursors();
    return {};
}

Error Forwarder::DbFailure() {
    // The message is read from the handle before CloseDb discards it.
    Error e{ErrorCode::Database, 0, options_.dbPath + ": " + Errmsg(db_), {}};
    // A replaced or broken file is opened afresh on the next pass.
    CloseDb();
    return e;
}

void Forwarder::ForgetUserInfoInCursors() {
    std::vector<std::string> old;
    {
        // Targets are collected, and the reading statement finalized at the end of this block,
        // before any row changes.
        Stmt list = Prepare(db_, "SELECT target FROM forward_cursor;");
        while (list && sqlite3_step(list.get()) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0));
            if (text && WithoutUserInfo(text) != text)
                old.emplace_back(text);
        }
    }
    if (old.empty())
        return;
    // The file is what users copy for backups: the old key is zeroed where it stood, not only
    // unlinked, and the log is emptied into the file so no copy of the page stays behind in it.
    sqlite3_exec(db_, "PRAGMA secure_delete=ON;", nullptr, nullptr, nullptr);
    for (const std::string& target : old) {
        const std::string clean = WithoutUserInfo(target);
        // Each target moves in its own transaction, so one failure is only logged and leaves the
        // others moved; the old row stays until the next OpenDb tries again.
        bool done = sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
        // A cursor already kept under the clean address is the newer one and stays.
        Stmt move = Prepare(db_, "INSERT OR IGNORE INTO forward_cursor(target, last_rowid, last_time)"
                                 " SELECT ?2, last_rowid, last_time FROM forward_cursor WHERE target=?1;");
        Stmt drop = Prepare(db_, "DELETE FROM forward_cursor WHERE target=?1;");
        done = done && move && drop;
        if (done) {
            sqlite3_bind_text(move.get(), 1, target.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(move.get(), 2, clean.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(drop.get(), 1, target.c_str(), -1, SQLITE_TRANSIENT);
            done = sqlite3_step(move.get()) == SQLITE_DONE && sqlite3_step(drop.get()) == SQLITE_DONE;
        }
        move.reset();
        drop.reset();
        done = done && sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!done) {
            const std::string why = Errmsg(db_);
            sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
            Log(logcat::kVm, LogLevel::Warning,
                "could not remove the user name and password kept with the cursor for " +
                    ShownAddress(clean) + " in " + options_.dbPath + ": " + why);
            continue;
        }
        Log(logcat::kVm, LogLevel::Info,
            "the cursor for " + clean + " in " + options_.dbPath +
                " no longer holds the user name and password of an older address");
    }
    int logFrames = 0, copied = 0;
    // TRUNCATE copies the write-ahead log into the file and empties it, so pages with the old text
    // do not stay in the -wal file.
    if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &copied) != SQLITE_OK)
        Log(logcat::kVm, LogLevel::Warning,
            "the old cursor text may stay in " + options_.dbPath +
                "-wal until its next checkpoint: " + Errmsg(db_));
    // Only the deletes above needed their freed content overwritten; later writes on this
    // connection run with secure_delete off.
    sqlite3_exec(db_, "PRAGMA secure_delete=OFF;", nullptr, nullptr, nullptr);
}

void Forwarder::CloseDb() {
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

Result<bool> Forwarder::ForwardOnce() {
    if (Status opened = OpenDb(); !opened)
        return opened.error();

    // A cursor of 0 means nothing has been sent for this target yet, so the read below starts at
    // the first row.
    int64_t cursor = 0;
    {
        Stmt get = Prepare(db_, "SELECT last_rowid, last_time FROM forward_cursor WHERE target=?1;");
        if (!get)
            return DbFailure();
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
                return DbFailure();
            sqlite3_bind_int64(check.get(), 1, cursor);
            rc = sqlite3_step(check.get());
            // A missing row (SQLITE_DONE) and a row with another RealTime both reset the cursor.
            // For example: cursor 500 was sent at time T, the rows after 480 were deleted and new
            // ones written, and rowid 500 now holds a later time, so sending starts again from 0.
            if (rc != SQLITE_ROW || sqlite3_column_int64(check.get(), 0) != lastTime) {
                if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                    return DbFailure();
                Log(logcat::kVm, LogLevel::Warning,
                    "the rows sent before are no longer in " + options_.dbPath + "; sending all rows again");
                cursor = 0;
            }
        } else if (rc != SQLITE_DONE) {
            return DbFailure();
        }
    }

    std::string body;
    int64_t lastRowid = cursor, lastTime = 0;
    int rows = 0;
    {
        Stmt read = Prepare(db_,
                            "SELECT rowid, RealTime, vbat, vsolar, isolar, vwind, iwind, nrotate, iout"
                            " FROM NONAME WHERE rowid > ?1 ORDER BY rowid LIMIT ?2;");
        // A table the logger has not made yet is the same as an empty one.
        if (!read)
            return Errmsg(db_).starts_with("no such table") ? Result<bool>(false) : DbFailure();
        sqlite3_bind_int64(read.get(), 1, cursor);
        // LIMIT bounds one upload to batchRows lines.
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
            // lastRowid and lastTime end as the last row sent, the pair the cursor check compares
            // on the next pass.
            lastRowid = sqlite3_column_int64(s, 0);
            lastTime = row.realTime;
            ++rows;
        }
        if (rc != SQLITE_DONE)
            return DbFailure();
    }
    if (rows == 0)
        return false;

    // stop_ goes to the sender so Stop can cut an upload short; a cut upload is a failure, and the
    // cursor stays where it was.
    const SendOutcome sent = send_(body, stop_);
    if (!sent.accepted)
        return Error{ErrorCode::Io, 0, sent.why, {}};
    // Written only after acceptance; the upsert makes the target's row on its first batch and
    // moves it on later ones.
    Stmt put = Prepare(db_,
                       "INSERT INTO forward_cursor(target, last_rowid, last_time) VALUES(?1, ?2, ?3)"
                       " ON CONFLICT(target) DO UPDATE SET last_rowid=excluded.last_rowid,"
                       " last_time=excluded.last_time;");
    if (!put)
        return DbFailure();
    sqlite3_bind_text(put.get(), 1, options_.target.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(put.get(), 2, lastRowid);
    sqlite3_bind_int64(put.get(), 3, lastTime);
    if (sqlite3_step(put.get()) != SQLITE_DONE)
        return DbFailure(); // the batch goes again: a duplicate upload, never a gap
    std::lock_guard lock(statsMutex_);
    stats_.rowsSent += rows;
    stats_.cursor = lastRowid;
    // With batchRows 1000, reading 1000 rows returns true and Run goes straight on; reading 250
    // returns false and Run waits idleMs.
    return rows == options_.batchRows; // a full batch: more may be waiting
}

void Forwarder::Run() {
    // backoff doubles from firstBackoffMs after each failed pass, up to maxBackoffMs, and goes
    // back to firstBackoffMs after any pass that succeeds.
    int backoff = options_.firstBackoffMs;
    std::string reported; // the failure last logged, so an outage is one line, not one a try
    while (!stop_.load()) {
        const Result<bool> once = ForwardOnce();
        if (!once) {
            const std::string& failure = once.error().userText;
            // Only a new failure text is logged, so a steady outage gives one warning and then one
            // "resumed" line.
            if (failure != reported)
                Log(logcat::kVm, LogLevel::Warning,
                    "forwarding paused: " + failure + "; trying again with back-off up to " +
                        std::to_string(options_.maxBackoffMs / 1000) + " s");
            reported = failure;
            {
                std::lock_guard lock(statsMutex_);
                stats_.failing = true;
            }
            if (!Pause(backoff))
                break;
            backoff = std::min(backoff * 2, options_.maxBackoffMs);
            continue;
        }
        if (!reported.empty()) {
            Log(logcat::kVm, LogLevel::Info, "forwarding resumed");
            reported.clear();
        }
        {
            std::lock_guard lock(statsMutex_);
            stats_.failing = false;
        }
        backoff = options_.firstBackoffMs;
        // Pause returns false once stopping, and that ends the loop.
        if (!once.value() && !Pause(options_.idleMs))
            break;
    }
}

} // namespace ambrevo::fleet
