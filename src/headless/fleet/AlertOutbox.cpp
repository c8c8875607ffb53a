/*
 * Runs one delivery queue per channel on a thread of its own. Add puts items on incoming_ under
 * mutex_ and wakes the thread. TakeIncoming then moves them into the alert_outbox table of
 * data.db, or into memory_ while the file is out of reach. Run sends the oldest item through send_
 * and removes it once the sender accepts it or refuses it for good. Head and RemoveHead pass a seq
 * between them: a table row's seq, or -1 for memory_'s front. mutex_ guards incoming_, stats_ and
 * unsaidDrops_. db_ and memory_ are used only by the thread, and by Stop after the join.
 */
#include "headless/fleet/AlertOutbox.h"

#include "core/common/Log.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace ambrevo::fleet {

namespace {

// The recorder holds the write lock for a moment each second; the outbox's writes wait that out.
constexpr int kBusyTimeoutMs = 5000;
// How often a data.db that could not be opened is tried again.
constexpr auto kReopenEvery = std::chrono::seconds(5);
// How long the thread sleeps with nothing to send when nothing wakes it.
constexpr auto kIdle = std::chrono::seconds(30);

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Returns an empty Stmt when the SQL does not prepare, because sqlite3_prepare_v2 leaves the
// statement null then; every caller tests the result before use.
Stmt Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    return Stmt(s);
}

void Say(LogLevel level, const std::string& text) {
    Log(logcat::kService, level, text);
}

} // namespace

AlertOutbox::AlertOutbox(OutboxOptions options, DeliverySender send)
    : options_(std::move(options)), send_(std::move(send)) {
    // A limit of 0 becomes 1, so Add always keeps the newest item and the trim query's OFFSET is
    // never 0.
    options_.limit = std::max<size_t>(options_.limit, 1);
}

AlertOutbox::~AlertOutbox() {
    Stop();
}

void AlertOutbox::Start() {
    if (thread_.joinable())
        return;
    // Reset so that a Start after a Stop runs again; a second Start while the thread runs is
    // ignored by the joinable check.
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void AlertOutbox::Stop() {
    {
        // stop_ is set under mutex_ so that a thread between testing its wait predicate and
        // blocking cannot miss the notify that follows.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (!thread_.joinable())
        return;
    thread_.join();
    // What came in just before the stop goes into the file for the next start, not lost with memory.
    OpenDb();
    TakeIncoming();
    std::lock_guard lock(mutex_);
    // When TakeIncoming wrote to the file, memory_ is empty; what remains is what the file could
    // not take. For example, 3 items held in memory_ while data.db was unreachable are reported as
    // 3 lost.
    const size_t lost = memory_.size() + incoming_.size();
    if (lost)
        Say(LogLevel::Warning, std::to_string(lost) + " alert notices for the " + options_.channel + " " +
                                   options_.shown + " were not sent and could not be kept in " +
                                   options_.dbPath);
    memory_.clear();
    incoming_.clear();
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

void AlertOutbox::Add(OutboxItem item) {
    {
        std::lock_guard lock(mutex_);
        // With limit 1000, the 1001st waiting item pushes out the oldest, incoming_ stays at 1000,
        // and unsaidDrops_ counts 1 for TakeIncoming to log and add to stats_.dropped.
        incoming_.push_back(std::move(item));
        // A thread stuck in a slow send must not let a flood of notices grow without end.
        if (incoming_.size() > options_.limit) {
            incoming_.pop_front();
            ++unsaidDrops_; // logged by the thread, not here on the caller's
        }
    }
    wake_.notify_all();
}

OutboxStats AlertOutbox::Stats() const {
    std::lock_guard lock(mutex_);
    OutboxStats s = stats_;
    // stats_.queued is the thread's last count of memory_ plus file rows; items the thread has not
    // yet taken are added here so a caller sees them at once.
    s.queued += incoming_.size();
    return s;
}

bool AlertOutbox::OpenDb() {
    if (db_)
        return true;
    // Never creates the file: the logger makes data.db (and says so when it cannot).
    if (sqlite3_open_v2(options_.dbPath.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        CloseDb(db_ ? sqlite3_errmsg(db_) : "out of memory");
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // AUTOINCREMENT keeps seq growing even after the newest rows are deleted, so seq order stays
    // the order items were taken.
    if (sqlite3_exec(
            db_,
            "CREATE TABLE IF NOT EXISTS alert_outbox(seq INTEGER PRIMARY KEY AUTOINCREMENT,"
            " channel TEXT NOT NULL, key TEXT NOT NULL, body TEXT NOT NULL, queued INTEGER NOT NULL);",
            nullptr, nullptr, nullptr) != SQLITE_OK) {
        CloseDb(sqlite3_errmsg(db_));
        return false;
    }
    // Recovery is logged only after an outage was logged, so each warning from CloseDb is paired
    // with one info line.
    if (dbFailureSaid_)
        Say(LogLevel::Info,
            "alert notices for the " + options_.channel + " are kept in " + options_.dbPath + " again");
    dbFailureSaid_ = false;
    return true;
}

void AlertOutbox::CloseDb(const std::string& why) {
    // dbFailureSaid_ makes a long outage one warning, although Run retries the open every
    // kReopenEvery.
    if (!dbFailureSaid_)
        Say(LogLevel::Warning, "alert notices for the " + options_.channel + " cannot be kept in " +
                                   options_.dbPath + " (" + why + "): they wait in memory, at most " +
                                   std::to_string(options_.limit));
    dbFailureSaid_ = true;
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

void AlertOutbox::TakeIncoming() {
    size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        // Drops counted by Add are taken under the same lock that moves incoming_, so none is
        // counted twice or lost.
        dropped = std::exchange(unsaidDrops_, 0);
        while (!incoming_.empty()) {
            memory_.push_back(std::move(incoming_.front()));
            incoming_.pop_front();
        }
    }
    if (db_ && !memory_.empty()) {
        size_t trimmed = 0;
        // BEGIN IMMEDIATE takes the write lock up front, waiting out the busy timeout, so the
        // inserts of all of memory_ and the trim land together or not at all.
        bool done = sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
        Stmt put = Prepare(db_, "INSERT INTO alert_outbox(channel, key, body, queued)"
                                " VALUES(?1, ?2, ?3, CAST(strftime('%s','now') AS INTEGER));");
        done = done && put;
        for (size_t i = 0; done && i < memory_.size(); ++i) {
            sqlite3_reset(put.get());
            sqlite3_bind_text(put.get(), 1, options_.channel.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(put.get(), 2, memory_[i].key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(put.get(), 3, memory_[i].body.c_str(), -1, SQLITE_TRANSIENT);
            done = sqlite3_step(put.get()) == SQLITE_DONE;
        }
        // Statements are finalized before COMMIT so none is left active in the transaction.
        put.reset();
        // The oldest beyond the limit go, in the same transaction.
        Stmt trim = Prepare(db_, "DELETE FROM alert_outbox WHERE seq IN (SELECT seq FROM alert_outbox"
                                 " WHERE channel=?1 ORDER BY seq DESC LIMIT -1 OFFSET ?2);");
        done = done && trim;
        if (done) {
            sqlite3_bind_text(trim.get(), 1, options_.channel.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(trim.get(), 2, int64_t(options_.limit));
            done = sqlite3_step(trim.get()) == SQLITE_DONE;
            if (done)
                trimmed = size_t(sqlite3_changes(db_));
        }
        trim.reset();
        done = done && sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
        // Only a committed transaction clears memory_; on any failure the rollback leaves the file
        // as it was, and the items stay in memory_ to be sent from there.
        if (done) {
            memory_.clear();
            dropped += trimmed;
        } else {
            const std::string why = sqlite3_errmsg(db_);
            sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
            CloseDb(why);
        }
    }
    // Applies with or without a file: memory_ never holds more than limit items when this returns.
    while (memory_.size() > options_.limit) {
        memory_.pop_front();
        ++dropped;
    }
    if (dropped)
        Say(LogLevel::Warning, "alert queue for the " + options_.channel + " " + options_.shown +
                                   " is full (" + std::to_string(options_.limit) + "): dropped the " +
                                   std::to_string(dropped) + " oldest notices");
    // Counted before mutex_ is taken, so a slow query never holds up Add or Stats.
    const size_t queued = CountQueued();
    std::lock_guard lock(mutex_);
    stats_.dropped += dropped;
    stats_.queued = queued;
}

// Memory items plus this channel's file rows; when the count query cannot be prepared or stepped,
// only memory_ is counted.
size_t AlertOutbox::CountQueued() {
    size_t n = memory_.size();
    if (!db_)
        return n;
    Stmt count = Prepare(db_, "SELECT count(*) FROM alert_outbox WHERE channel=?1;");
    if (!count)
        return n;
    sqlite3_bind_text(count.get(), 1, options_.channel.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(count.get()) == SQLITE_ROW)
        n += size_t(sqlite3_column_int64(count.get(), 0));
    return n;
}

bool AlertOutbox::Head(int64_t& seq, OutboxItem& item) {
    // File rows come first, oldest seq first; memory_ is used only when the file has none or
    // cannot be read.
    if (db_) {
        Stmt get =
            Prepare(db_, "SELECT seq, key, body FROM alert_outbox WHERE channel=?1 ORDER BY seq LIMIT 1;");
        int rc = SQLITE_ERROR;
        if (get) {
            sqlite3_bind_text(get.get(), 1, options_.channel.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(get.get());
        }
        if (rc == SQLITE_ROW) {
            seq = sqlite3_column_int64(get.get(), 0);
            const auto text = [&](int col) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(get.get(), col));
                return t ? std::string(t) : std::string();
            };
            item = {text(1), text(2)};
            return true;
        }
        if (rc == SQLITE_DONE && memory_.empty())
            return false;
        // A read error closes the file and falls back to memory_; Run tries to reopen it after
        // kReopenEvery.
        if (rc != SQLITE_DONE) {
            get.reset();
            CloseDb(sqlite3_errmsg(db_));
        }
    }
    if (memory_.empty())
        return false;
    // seq -1 tells RemoveHead the item came from memory_ and has no row.
    seq = -1;
    item = memory_.front();
    return true;
}

void AlertOutbox::RemoveHead(int64_t seq) {
    if (seq < 0) {
        // Run calls nothing between Head and here that changes memory_, so its front is still the
        // item Head returned.
        memory_.pop_front();
    } else if (db_) {
        Stmt drop = Prepare(db_, "DELETE FROM alert_outbox WHERE seq=?1;");
        if (drop)
            sqlite3_bind_int64(drop.get(), 1, seq);
        // Not removed: it goes again, with its key, which the receiver tells as a repeat.
        if (!drop || sqlite3_step(drop.get()) != SQLITE_DONE) {
            drop.reset();
            CloseDb(sqlite3_errmsg(db_));
        }
    }
    const size_t queued = CountQueued();
    std::lock_guard lock(mutex_);
    stats_.queued = queued;
}

bool AlertOutbox::Pause(int ms) {
    // Waits to one fixed deadline, not ms per round, so notices arriving during a back-off do not
    // stretch it. For example, Pause(5000) woken after 2 s moves the new items into the file and
    // then waits the remaining 3 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Woken by a new notice too: it goes into the file at once, not after the back-off.
            wake_.wait_until(lock, deadline, [this] { return stop_.load() || !incoming_.empty(); });
            if (stop_)
                return false;
            if (incoming_.empty())
                return true;
        }
        TakeIncoming();
    }
}

void AlertOutbox::Run() {
    // backoff doubles on each failed send, e.g. 5, 10, 20, 40, 80, 160 and then 300 s with the
    // defaults. It returns to firstBackoffMs after any answered send.
    int backoff = options_.firstBackoffMs;
    std::string reported; // the failure last logged: an outage is one line, not one a try
    auto nextOpen = std::chrono::steady_clock::now();
    while (!stop_) {
        // A closed file is retried at most once per kReopenEvery; meanwhile items are taken into
        // memory_ and sent from there.
        if (!db_ && std::chrono::steady_clock::now() >= nextOpen && !OpenDb())
            nextOpen = std::chrono::steady_clock::now() + kReopenEvery;
        TakeIncoming();
        int64_t seq = 0;
        OutboxItem item;
        if (!Head(seq, item)) {
            // Without a file, the wait is cut to kReopenEvery so the reopen above gets its turn;
            // an Add or a Stop ends the wait early.
            const auto idle =
                db_ ? std::chrono::milliseconds(kIdle) : std::chrono::milliseconds(kReopenEvery);
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, idle, [this] { return stop_.load() || !incoming_.empty(); });
            continue;
        }
        const DeliveryOutcome outcome = send_(item, stop_);
        // A send the stop abandoned goes again at the next start; one the server answered before the
        // stop is done with: kept, it would be sent twice (a second mail, which no key tells apart).
        if (stop_ && outcome.kind == DeliveryOutcome::Kind::Failed)
            break;
        if (outcome.kind == DeliveryOutcome::Kind::Failed) {
            if (outcome.why != reported)
                Say(LogLevel::Warning, "alert " + options_.channel + " " + options_.shown +
                                           " failed: " + outcome.why + "; trying again with back-off up to " +
                                           std::to_string(options_.maxBackoffMs / 1000) + " s");
            reported = outcome.why;
            {
                std::lock_guard lock(mutex_);
                stats_.failing = true;
            }
            if (!Pause(backoff))
                break;
            backoff = std::min(backoff * 2, options_.maxBackoffMs);
            continue;
        }
        // A refused item is removed like an accepted one so it does not block the items behind it.
        if (outcome.kind == DeliveryOutcome::Kind::Refused)
            Say(LogLevel::Warning, "alert " + options_.channel + " " + options_.shown + " refused " +
                                       item.key + " for good (" + outcome.why + "): dropped");
        else if (!reported.empty())
            Say(LogLevel::Info, "alert " + options_.channel + " " + options_.shown + " works again");
        reported.clear();
        backoff = options_.firstBackoffMs;
        RemoveHead(seq);
        std::lock_guard lock(mutex_);
        stats_.failing = false;
        // The conditional picks the counter that is incremented: sent for Accepted, refused for
        // Refused.
        ++(outcome.kind == DeliveryOutcome::Kind::Accepted ? stats_.sent : stats_.refused);
    }
}

} // namespace ambrevo::fleet
