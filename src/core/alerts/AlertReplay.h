#pragma once
// The alert rules run over the stored history: the same engine the logger feeds live, fed the night
// report's cells (the minute summaries, and the raw rows of the minutes they cannot decide), so that
// rules can be tuned on a bad night that has passed. Writes nothing.
#include "core/alerts/AlertRules.h"
#include "core/common/IsoTime.h"
#include "core/common/Result.h"
#include "core/report/BatteryLife.h"

#include <vector>

struct sqlite3;

namespace ambrevo {

struct ReplayOptions {
    AlertSettings settings;
    AlertEngine::ScheduleAt schedule; // empty: dusk to dawn
    // Seconds without a stored row that count as the controller offline. The file cannot tell a
    // silent controller from a logger that was not running; a minute is longer than any restart.
    int64_t offlineGapSeconds = 60;
    // autonomy_low: the battery as the latest kept settings read describes it, these overrides first
    // (as the logger's counters take it); the nights of autonomy as of each night, told at its dawn.
    report::BatteryOverrides battery;
};

// A notice of the replay with the moment the rules decided it (the alert's delay after its start).
struct ReplayedNotice {
    AlertNotice notice;
    int64_t at = 0;
};

// The alerts and recoveries raised on the history of the days from `from` to `to` (local dates;
// the last night runs on to its dawn), in the order the logger would have told them. Alerts that
// begin after `to` are left out.
Result<std::vector<ReplayedNotice>> ReplayAlerts(sqlite3* db, const LocalDate& from, const LocalDate& to,
                                              const ReplayOptions& options);

// The events of the notices: one per alert, with its end once it recovered.
std::vector<AlertEvent> EventsOf(const std::vector<ReplayedNotice>& notices);

} // namespace ambrevo
