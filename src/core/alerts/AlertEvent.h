#pragma once
// An alert and its recovery as every part of the alerting speaks of it: the rules raise and clear
// them, the store keeps them in data.db, and the deliveries (MQTT, webhook, mail, the desktop's status
// bar) send them on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrevo {

enum class AlertRule : uint8_t {
    LampNotLit,        // dusk came and the lamp stayed below its current for the grace period
    LampOnInDaylight,  // the load on for too long while the solar voltage says day
    CutOffEarly,       // the load went off before dawn with the battery at or below its low point
    LampCycling,       // the load switched on and off too often in an hour
    BatteryLow,        // the battery below its low point for too long; clears above its recovery point
    ControllerOffline, // no answer for three polls in a row; clears at the first answer
    LoggerStorage,     // samples held in memory because the file cannot be written
    AutonomyLow,       // nights of autonomy under a threshold
};
inline constexpr int kAlertRuleCount = 8;

// The rule's name in every output: "lamp_not_lit", ...
std::string_view AlertRuleKey(AlertRule rule);
std::optional<AlertRule> AlertRuleFromKey(std::string_view key);

// A value at the time of the alert, under a field table key where it is a field of the reading
// ("battery_voltage_v"), else a name of its own ("minutes_below").
struct AlertValue {
    std::string key;
    double value = 0;
    bool operator==(const AlertValue&) const = default;
};

struct AlertEvent {
    int64_t id = 0; // its row in data.db once stored; 0 before
    AlertRule rule = AlertRule::LampNotLit;
    int64_t start = 0;          // seconds since 1970: when the fault began (not when its delay ran out)
    std::optional<int64_t> end; // when it cleared; none while it is open
    std::string night;          // the lamp rules: the night-of date, "YYYY-MM-DD" (local); else empty
    std::vector<AlertValue> values;
    bool operator==(const AlertEvent&) const = default;
};

// What the rules tell the deliveries: an alert raised, or the recovery of one (the event then has its
// end).
struct AlertNotice {
    enum class Kind : uint8_t { Raised, Recovered };
    Kind kind = Kind::Raised;
    AlertEvent event;
};

class AlertSink {
public:
    virtual void OnAlert(const AlertNotice& notice) = 0;

protected:
    ~AlertSink() = default;
};

// {"rule": "lamp_not_lit", "start": "2026-12-17T16:42:00+01:00", "end": null, "night": "2026-12-17",
//  "values": {"load_current_a": 0.0, ...}}: times local ISO 8601, "night" null when empty. One line.
std::string AlertEventJson(const AlertEvent& event);

} // namespace ambrevo
