/*
 * Maps alert rules to their output keys and back, and writes an AlertEvent as one line of JSON
 * with local ISO 8601 times.
 */
#include "core/alerts/AlertEvent.h"

#include "core/common/IsoTime.h"
#include "core/common/JsonString.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace ambrevo {

namespace {

// Indexed by the enum's value, so this order must follow AlertRule's declaration.
constexpr std::array<std::string_view, kAlertRuleCount> kKeys = {
    "lamp_not_lit", "lamp_on_in_daylight", "cut_off_early",  "lamp_cycling",
    "battery_low",  "controller_offline",  "logger_storage", "autonomy_low",
};

std::string Number(double v) {
    // NaN and infinities have no JSON number form, so they are written as null.
    if (!std::isfinite(v))
        return "null";
    char buf[64];
    // %.10g keeps ten significant digits and drops trailing zeros, so 12.50 becomes "12.5".
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

} // namespace

std::string_view AlertRuleKey(AlertRule rule) {
    return kKeys[size_t(rule)];
}

// Keys compare exactly, case included; an unknown key gives nullopt.
std::optional<AlertRule> AlertRuleFromKey(std::string_view key) {
    for (size_t i = 0; i < kKeys.size(); ++i)
        if (kKeys[i] == key)
            return AlertRule(i);
    return std::nullopt;
}

std::string AlertEventJson(const AlertEvent& e) {
    std::string j = "{\"rule\": " + JsonString(AlertRuleKey(e.rule)) + ", \"start\": " +
                    JsonString(IsoLocalTime(e.start)) +
                    ", \"end\": " + (e.end ? JsonString(IsoLocalTime(*e.end)) : std::string("null")) +
                    ", \"night\": " + (e.night.empty() ? std::string("null") : JsonString(e.night)) + ", \"values\": {";
    // An empty values list yields "values": {}.
    for (size_t i = 0; i < e.values.size(); ++i)
        j += (i ? ", " : "") + JsonString(e.values[i].key) + ": " + Number(e.values[i].value);
    return j + "}}";
}

} // namespace ambrevo
