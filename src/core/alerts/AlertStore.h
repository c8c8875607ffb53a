#pragma once
// The alerts and their recoveries in data.db, beside the samples: one row per event, its end empty
// while it is open, so that an alert outlives a restart of the logger and is closed by the run that
// sees it recover.
#include "core/alerts/AlertEvent.h"
#include "core/common/Result.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace ambrevo {

// ALERT_EVENTS(id, rule, start, "end", night, vals): times in seconds since 1970, vals the values as
// a JSON object. Made when missing.
Status EnsureAlertTable(sqlite3* db);
// Adds the event (its id set from the new row) or, for an event with an id, writes its end.
Status StoreAlert(sqlite3* db, AlertEvent& event);
// Events that overlap [t0, t1) (open ones count as lasting until now), by start; the table missing
// is no event.
Result<std::vector<AlertEvent>> LoadAlerts(sqlite3* db, int64_t t0, int64_t t1);
// The events still open, for the next run to close.
Result<std::vector<AlertEvent>> LoadOpenAlerts(sqlite3* db);

// The values' JSON object ({"battery_voltage_v": 11.2}) back into values; what is not a flat object
// of numbers gives what could be read.
std::vector<AlertValue> ParseAlertValues(const std::string& json);

// A table of events for people: rule, start, end (or "open"), night, values.
std::string AlertEventsText(const std::vector<AlertEvent>& events);
// A JSON array of AlertEventJson objects, one a line.
std::string AlertEventsJson(const std::vector<AlertEvent>& events);

} // namespace ambrevo
