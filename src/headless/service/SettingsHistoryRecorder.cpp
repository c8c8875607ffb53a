#include "headless/service/SettingsHistoryRecorder.h"

#include "core/params/SettingsHistory.h"
#include "core/common/Log.h"
#include "core/common/SqliteError.h"

#include <sqlite3.h>

namespace ambrevo::service {

namespace {
// The recorder runs on the logger's thread: a file locked by another writer is waited for only
// briefly, and the read written at the next reading instead.
constexpr int kBusyWaitMs = 100;
} // namespace

SettingsHistoryRecorder::SettingsHistoryRecorder(std::string dbPath, Clock clock, AskSettings ask)
    : dbPath_(std::move(dbPath)), clock_(std::move(clock)), ask_(std::move(ask)) {}

void SettingsHistoryRecorder::OnReading(const Reading& reading) {
    const int64_t now = reading.second;
    if (lastReading_ == 0 || now - lastReading_ > kLinkGapSeconds || now < lastReading_)
        wanted_ = true; // a new link may be another controller, or the same one changed at its keys
    lastReading_ = now;
    if (lastSettings_ != 0 && (now - lastSettings_ >= kRefreshSeconds || now < lastSettings_))
        wanted_ = true;
    if (wanted_ && ask_ && (lastAsked_ == 0 || now - lastAsked_ >= kRetrySeconds || now < lastAsked_)) {
        lastAsked_ = now;
        ask_();
    }
    if (pending_)
        TryStore();
}

void SettingsHistoryRecorder::OnSettings(const SettingsBlocks& blocks) {
    const int64_t now = clock_();
    lastSettings_ = now;
    wanted_ = false;
    pending_ = PendingRead{now, blocks}; // a newer read replaces one still waiting
    TryStore();
}

void SettingsHistoryRecorder::TryStore() {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(dbPath_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    Result<bool> stored = false;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyWaitMs);
        stored = StoreSettingsRead(db, pending_->t, pending_->blocks);
    } else {
        stored = SqliteError(db, rc, "opening " + dbPath_);
    }
    sqlite3_close(db);
    if (!stored) {
        if (!failureLogged_)
            Log(logcat::kStore, LogLevel::Warning,
                "a settings read is kept to be stored later: " + stored.error().userText);
        failureLogged_ = true;
        return;
    }
    failureLogged_ = false;
    pending_.reset();
    if (stored.value())
        ++rowsStored_;
}

} // namespace ambrevo::service
