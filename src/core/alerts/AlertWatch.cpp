#include "core/alerts/AlertWatch.h"

#include "core/alerts/AlertStore.h"
#include "core/common/IsoTime.h"
#include "core/common/Log.h"
#include "core/link/LinkEngine.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>

namespace ambrevo {

namespace {
// As short as the sample store's: the program polls the controller and must not wait on a locked
// file; an event the file refuses is kept and written at a later tick.
constexpr int kBusyTimeoutMs = 20;
// Looked at once a second: an idle program wakes for its polls and little else, and an alert a second
// late is no worse (its start is dated from the last answer all the same).
constexpr int kWatchPeriodMs = 1000;
constexpr int64_t kSettingsWaitSeconds = 5;
constexpr int64_t kSettingsRetrySeconds = 60;
} // namespace

AlertWatch::AlertWatch(AlertHost& host, TimerService& timers, std::string dbPath,
                       const AlertOverrides& overrides, const AlertSettings& base,
                       AlertEngine::ScheduleAt schedule, Clock clock)
    : host_(host), timers_(timers), dbPath_(std::move(dbPath)), overrides_(overrides), base_(base),
      clock_(std::move(clock)),
      engine_(AlertSettingsFrom(nullptr, overrides, base),
              // Without a schedule given, the lamp is judged by the load outputs' settings as last read.
              schedule ? std::move(schedule) : AlertEngine::ScheduleAt([this](int64_t) { return lastSchedule_; }),
              [this](const AlertNotice& n) { OnNotice(n); }) {}

AlertWatch::~AlertWatch() {
    if (started_)
        timers_.KillTimer(kTimerWatch);
    sqlite3_close(db_);
}

void AlertWatch::Warn(const std::string& text) {
    // Once per spell: the events are tried again at every tick until the file takes them.
    if (warned_)
        return;
    warned_ = true;
    Log(logcat::kStore, LogLevel::Warning, "alerts: " + text + "; kept in memory and tried again");
}

bool AlertWatch::OpenDb() {
    if (db_)
        return true;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        Warn("cannot open " + dbPath_ + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
        sqlite3_close(db);
        return false;
    }
    // The samples are written a second at a time on another connection: wait for it rather than fail.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (Status made = EnsureAlertTable(db); !made) {
        Warn(made.error().userText);
        sqlite3_close(db);
        return false;
    }
    db_ = db;
    return true;
}

Status AlertWatch::Start() {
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
    started_ = true;
    timers_.SetTimer(kTimerWatch, kWatchPeriodMs);
    return result;
}

void AlertWatch::OnTimer(int id) {
    if (id == kTimerWatch)
        Tick();
}

void AlertWatch::OnReading(const Reading& r) {
    AlertObservation o;
    o.cell = CellOfSecond(r.second, int(r.Count(Field::BatteryVoltage)), int(r.Count(Field::SolarVoltage)),
                          int(r.Count(Field::LoadCurrent)), r.Count(Field::LoadPower));
    o.storageFailing = host_.SamplesHeld();
    answeredOnce_ = true;
    lastReadingMs_ = timers_.NowMs();
    engine_.Feed(o);
    AskSettings(r.second);
}

void AlertWatch::AskSettings(int64_t now) {
    // The thresholds follow the controller's own points. Another output (MQTT) may read them when the
    // controller first answers, and every read comes back through OnSettings: only when no read has
    // come a while after the first answer does the watch ask, and again later when that failed.
    if (!firstAnswerAt_)
        firstAnswerAt_ = now;
    if (settingsKnown_ || now - *firstAnswerAt_ < kSettingsWaitSeconds ||
        (settingsAskedAt_ && now - *settingsAskedAt_ < kSettingsRetrySeconds))
        return;
    settingsAskedAt_ = now;
    host_.AskSettings();
}

void AlertWatch::OnSettings(const SettingsBlocks& blocks) {
    settingsKnown_ = true;
    lastSchedule_ = LoadScheduleFrom(blocks);
    // The controller's own points, as last read; the user's options still win.
    const AlertSettings s = AlertSettingsFrom(&blocks, overrides_, base_);
    const AlertSettings& was = engine_.Settings();
    if (s.night.lightOn != was.night.lightOn || s.night.lightOff != was.night.lightOff ||
        s.night.lowV != was.night.lowV || s.lowRecoverV != was.lowRecoverV || !thresholdsSaid_) {
        char line[160];
        std::snprintf(
            line, sizeof line,
            "alerts: light on below %.1f V, day above %.1f V, battery low below %.1f V, recovered at %.1f V",
            s.night.lightOn, s.night.lightOff, s.night.lowV, s.lowRecoverV);
        Log(logcat::kService, LogLevel::Info, line);
        thresholdsSaid_ = true;
    }
    engine_.SetSettings(s);
}

void AlertWatch::Tick() {
    SaveUnsaved();
    // Offline: the link counts the poll periods that passed without any answer; three in a row
    // (600 ms) is the rule's definition. A port that failed after answering counts as well (its polls
    // may stop with it). Before the first answer of a run the port and the controller get a minute to
    // come up (an adapter plugged in after the program started, which the program says already); a
    // controller still silent then is offline.
    const bool judged = answeredOnce_ || clock_() - startedAt_ >= kStartGraceSeconds;
    // The count is reset at the poll after an answer: an answer that came since it was counted (the
    // first one after the port opened) is newer news.
    const bool quiet =
        !answeredOnce_ || timers_.NowMs() - lastReadingMs_ >= kOfflinePolls * LinkEngine::kPollPeriodMs;
    const bool silent =
        judged && quiet && (host_.MissedPolls() >= kOfflinePolls || (answeredOnce_ && !host_.LinkUp()));
    if (!silent)
        return; // the readings, one a second, carry everything else
    AlertObservation o;
    o.cell.t = clock_();
    o.cell.dur = 0;
    o.answered = false;
    o.storageFailing = host_.SamplesHeld();
    engine_.Feed(o);
}

void AlertWatch::SaveUnsaved() {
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

void AlertWatch::OnNotice(const AlertNotice& notice) {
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

std::vector<AlertRule> AlertWatch::OpenRules() const {
    std::vector<AlertRule> open;
    for (int i = 0; i < kAlertRuleCount; ++i)
        if (engine_.Open(AlertRule(i)))
            open.push_back(AlertRule(i));
    return open;
}

std::vector<AlertEvent> AlertWatch::OpenAlerts() const {
    std::vector<AlertEvent> open;
    for (int i = 0; i < kAlertRuleCount; ++i)
        if (std::optional<AlertEvent> e = engine_.Open(AlertRule(i)))
            open.push_back(*e);
    return open;
}

std::string AlertRuleText(AlertRule rule) {
    std::string text(AlertRuleKey(rule));
    for (char& c : text)
        if (c == '_')
            c = ' ';
    return text;
}

std::string AlertPaneText(const std::vector<AlertEvent>& open, int64_t now) {
    if (open.empty())
        return {};
    const AlertEvent* latest = &open.front();
    for (const AlertEvent& e : open)
        if (e.start > latest->start)
            latest = &e;
    auto local = [](int64_t t) {
        std::tm tm{};
        const time_t tt = static_cast<time_t>(t);
        localtime_r(&tt, &tm);
        return tm;
    };
    const std::tm began = local(latest->start), today = local(now);
    char since[48];
    if (began.tm_year == today.tm_year && began.tm_yday == today.tm_yday)
        std::snprintf(since, sizeof since, "%02d:%02d", began.tm_hour, began.tm_min);
    else
        std::snprintf(since, sizeof since, "%04d-%02d-%02d %02d:%02d", began.tm_year + 1900, began.tm_mon + 1,
                      began.tm_mday, began.tm_hour, began.tm_min);
    std::string text = "Alert: " + AlertRuleText(latest->rule) + " since " + since;
    if (open.size() > 1)
        text += " (+" + std::to_string(open.size() - 1) + " more)";
    return text;
}

} // namespace ambrevo
