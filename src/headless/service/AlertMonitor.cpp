#include "headless/service/AlertMonitor.h"

#include "core/alerts/AlertStore.h"
#include "core/common/IsoTime.h"
#include "core/common/Log.h"
#include "core/link/LinkEngine.h"
#include "headless/service/Logger.h"
#include "headless/service/ControllerRequests.h"

#include <sqlite3.h>

#include <cstdio>

namespace ambrevo::service {

namespace {
constexpr int kTimerWatch = 1;
constexpr int kWatchPeriodMs = 1000;
// As short as the sample store's: the loop polls the controller and must not wait on a locked file;
// an event the file refuses is kept and written at a later tick.
constexpr int kBusyTimeoutMs = 20;
constexpr int kSettingsTimeoutMs = 3000;
constexpr int64_t kSettingsWaitSeconds = 5;
constexpr int64_t kSettingsRetrySeconds = 60;
} // namespace

AlertMonitor::AlertMonitor(EventLoop& loop, Logger& logger, std::string dbPath, const AlertOverrides& overrides,
                           const AlertSettings& base, AlertEngine::ScheduleAt schedule, Clock clock)
    : logger_(logger), dbPath_(std::move(dbPath)), overrides_(overrides), base_(base), clock_(std::move(clock)),
      engine_(AlertSettingsFrom(nullptr, overrides, base),
              schedule ? std::move(schedule) : AlertEngine::ScheduleAt([this](int64_t) { return lastSchedule_; }),
              [this](const AlertNotice& n) { OnNotice(n); }),
      timers_(loop, [this](int) { Tick(); }) {}

AlertMonitor::~AlertMonitor() {
    if (subscribed_)
        logger_.Unsubscribe(*this);
    timers_.KillAll();
    sqlite3_close(db_);
}

void AlertMonitor::Warn(const std::string& text) {
    // Once per spell: the events are tried again at every tick until the file takes them.
    if (warned_)
        return;
    warned_ = true;
    Log(logcat::kStore, LogLevel::Warning, "alerts: " + text + "; kept in memory and tried again");
}

bool AlertMonitor::OpenDb() {
    if (db_)
        return true;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        Warn("cannot open " + dbPath_ + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
        sqlite3_close(db);
        return false;
    }
    // The logger writes a row a second on its own connection: wait for it rather than fail.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (Status made = EnsureAlertTable(db); !made) {
        Warn(made.error().userText);
        sqlite3_close(db);
        return false;
    }
    db_ = db;
    return true;
}

Status AlertMonitor::Start() {
    Status result;
    if (OpenDb()) {
        const Result<std::vector<AlertEvent>> open = LoadOpenAlerts(db_);
        if (open) {
            engine_.Resume(open.value());
            for (const AlertEvent& e : open.value())
                storedId_[e.rule] = e.id;
        } else {
            result = open.error();
        }
    } else {
        result = Error{ErrorCode::Database, 0, "cannot open " + dbPath_ + " for the alerts", {}};
    }
    startedAt_ = clock_();
    logger_.Subscribe(*this);
    subscribed_ = true;
    // Looked at once a second: an idle logger wakes for its polls and little else, and an alert a
    // second late is no worse (its start is dated from the last answer all the same).
    timers_.SetTimer(kTimerWatch, kWatchPeriodMs);
    return result;
}

void AlertMonitor::OnReading(const Reading& r) {
    AlertObservation o;
    o.cell = CellOfSecond(r.second, int(r.Count(Field::BatteryVoltage)), int(r.Count(Field::SolarVoltage)),
                          int(r.Count(Field::LoadCurrent)), r.Count(Field::LoadPower));
    o.storageFailing = logger_.Stats().held > 0;
    answeredOnce_ = true;
    lastReadingMs_ = timers_.NowMs();
    engine_.Feed(o);
    AskSettings(r.second);
}

void AlertMonitor::AskSettings(int64_t now) {
    // The thresholds follow the controller's own points. Another output (MQTT) reads them when the
    // controller first answers, and every read reaches OnSettings through the logger: only when no
    // read has come a while after the first answer does the monitor ask, and again later when that
    // failed.
    if (!firstAnswerAt_)
        firstAnswerAt_ = now;
    if (settingsKnown_ || now - *firstAnswerAt_ < kSettingsWaitSeconds ||
        (settingsAskedAt_ && now - *settingsAskedAt_ < kSettingsRetrySeconds))
        return;
    settingsAskedAt_ = now;
    // Nothing to do with the answer here: it may come after the monitor is gone (the logger answers
    // what waits when it finishes), so the callback holds nothing of it.
    logger_.Requests().ReadSettings(kSettingsTimeoutMs, [](Result<SettingsBlocks>) {});
}

std::vector<AlertRule> AlertMonitor::OpenRules() const {
    std::vector<AlertRule> open;
    for (int i = 0; i < kAlertRuleCount; ++i)
        if (engine_.Open(AlertRule(i)))
            open.push_back(AlertRule(i));
    return open;
}

void AlertMonitor::OnSettings(const SettingsBlocks& blocks) {
    settingsKnown_ = true;
    lastSchedule_ = LoadScheduleFrom(blocks);
    // The controller's own points, as last read; the user's options still win.
    const AlertSettings s = AlertSettingsFrom(&blocks, overrides_, base_);
    const AlertSettings& was = engine_.Settings();
    if (s.night.lightOn != was.night.lightOn || s.night.lightOff != was.night.lightOff ||
        s.night.lowV != was.night.lowV || s.lowRecoverV != was.lowRecoverV || !thresholdsSaid_) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "alerts: light on below %.1f V, day above %.1f V, battery low below %.1f V, recovered at %.1f V",
                      s.night.lightOn, s.night.lightOff, s.night.lowV, s.lowRecoverV);
        Log(logcat::kService, LogLevel::Info, line);
        thresholdsSaid_ = true;
    }
    engine_.SetSettings(s);
}

void AlertMonitor::Tick() {
    SaveUnsaved();
    // Offline: the link engine counts the poll periods that passed without any answer; three in a
    // row (600 ms) is the rule's definition. A port that failed after answering counts as well (its
    // polls may stop with it). Before the first answer of a run the port and the controller get a
    // minute to come up (an adapter plugged in after the logger started, which the logger says
    // already); a controller still silent then is offline.
    const LinkEngine& link = logger_.Link().Engine();
    const bool judged = answeredOnce_ || clock_() - startedAt_ >= kStartGraceSeconds;
    // The count is reset at the poll after an answer: an answer that came since it was counted (the
    // first one after the port opened) is newer news.
    const bool quiet = !answeredOnce_ || timers_.NowMs() - lastReadingMs_ >= kOfflinePolls * LinkEngine::kPollPeriodMs;
    const bool silent =
        judged && quiet && (link.MissCount() >= kOfflinePolls || (answeredOnce_ && !link.IsConnected()));
    if (!silent)
        return; // the readings, one a second, carry everything else
    AlertObservation o;
    o.cell.t = clock_();
    o.cell.dur = 0;
    o.answered = false;
    o.storageFailing = logger_.Stats().held > 0;
    engine_.Feed(o);
}

void AlertMonitor::SaveUnsaved() {
    if (unsaved_.empty() || !OpenDb())
        return;
    while (!unsaved_.empty()) {
        AlertEvent& e = unsaved_.front();
        if (!e.id)
            if (const auto it = storedId_.find(e.rule); it != storedId_.end() && e.end)
                e.id = it->second;
        const bool wasOpen = !e.end;
        if (Status stored = StoreAlert(db_, e); !stored) {
            Warn(stored.error().userText);
            return;
        }
        if (warned_) {
            Log(logcat::kStore, LogLevel::Info, "alerts: the events are stored again");
            warned_ = false;
        }
        if (wasOpen)
            storedId_[e.rule] = e.id;
        else
            storedId_.erase(e.rule);
        unsaved_.erase(unsaved_.begin());
    }
}

void AlertMonitor::OnNotice(const AlertNotice& notice) {
    AlertNotice n = notice;
    const bool raised = n.kind == AlertNotice::Kind::Raised;
    if (!raised && !n.event.id)
        if (const auto it = storedId_.find(n.event.rule); it != storedId_.end())
            n.event.id = it->second;
    unsaved_.push_back(n.event);
    SaveUnsaved();
    // The sinks hear of the alert with its row when the database took it.
    if (raised && unsaved_.empty())
        if (const auto it = storedId_.find(n.event.rule); it != storedId_.end())
            n.event.id = it->second;
    Log(logcat::kService, raised ? LogLevel::Warning : LogLevel::Info,
        std::string(raised ? "alert " : "recovered ") + std::string(AlertRuleKey(n.event.rule)) + " since " +
            IsoLocalTime(n.event.start) + (n.event.night.empty() ? "" : " (night of " + n.event.night + ")"));
    for (AlertSink* s : std::vector<AlertSink*>(sinks_))
        s->OnAlert(n);
}

} // namespace ambrevo::service
