#include "headless/fleet/MqttPayloads.h"

#include "core/common/AddressText.h"
#include "core/common/IsoTime.h"
#include "core/common/JsonString.h"
#include "core/params/ParamBlocks.h"
#include "headless/fleet/AlertPayloads.h"
#include "headless/service/SettingsByName.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace ambrevo::fleet {

namespace {

std::string Quoted(std::string_view text) {
    return JsonString(text);
}

Error Bad(std::string text) {
    return Error{ErrorCode::BadInput, 0, "--mqtt: " + std::move(text), {}};
}

// One sensor of the device: the key of the state object it shows, and how Home Assistant files it.
enum class Follows {
    Link,   // unavailable while the logger is gone or the controller does not answer
    Logger, // describes the link itself: only the logger's own availability
};

struct Entity {
    const char* key;       // the state object's key (and the discovery topic's last level)
    const char* component; // sensor / binary_sensor
    const char* object;    // the entity id's last part, after ambrevo_<id>_
    const char* name;
    const char* deviceClass; // empty: none
    const char* unit;        // empty: none
    const char* stateClass;  // empty: none
    const char* category;    // empty: a primary entity; "diagnostic"
    std::string valueTemplate; // empty: the key's value
    Follows follows = Follows::Link;
    bool onLinkTopic = false; // reads the controller link topic instead of the state object
};

// The fault lamp: the controller reports braking, or a state code without a meaning.
constexpr const char* kProblemTemplate = "{{ 'OFF' if value_json.state in ['NORMAL', 'LOW', 'FULL'] else 'ON' }}";
// The entities that are not a field of the reading: what the state says as a problem, and the link.
const Entity kLinkEntities[] = {
    {"fault", "binary_sensor", "fault", "Fault", "problem", "", "", "diagnostic", kProblemTemplate},
    // When the controller last answered: still true while it is silent, so it follows the logger only.
    {"answer_time", "sensor", "last_answer", "Last answer", "timestamp", "", "", "diagnostic", "", Follows::Logger},
    {"controller_link", "binary_sensor", "controller_link", "Controller link", "connectivity", "", "", "diagnostic",
     "", Follows::Logger, true},
};

// One sensor per field of the reading, from the field table. A field renamed since keeps its old key in
// the unique id, so Home Assistant keeps the entity and its history.
std::vector<Entity> Entities() {
    std::vector<Entity> out;
    for (const FieldSpec& s : FieldTable()) {
        const bool output = s.kind == ValueKind::Switch;
        std::string value;
        if (output)
            value = std::string("{{ 'ON' if value_json.") + s.key + " else 'OFF' }}";
        else if (s.oldKey)
            value = std::string("{{ value_json.") + s.key + " }}";
        out.push_back({s.oldKey ? s.oldKey : s.key, output ? "binary_sensor" : "sensor", s.haObject, s.label,
                       s.haDeviceClass, s.unit, s.haStateClass, "", value});
    }
    for (const Entity& e : kLinkEntities)
        out.push_back(e);
    return out;
}

// A setting offered as a Home Assistant control (only with --mqtt-allow-settings). Every change goes to
// the settings/set topic as {"name": value}, so it takes the command line's checks and read-back.
struct Control {
    const char* key;       // the setting's name, as params get shows it
    const char* component; // switch / select / number
    const char* name;
};

const Control kControls[] = {
    {"load1_output_switch", "switch", "Load 1 output"},
    {"load2_output_switch", "switch", "Load 2 output"},
    {"load1_output_mode", "select", "Load 1 mode"},
    {"load2_output_mode", "select", "Load 2 mode"},
    {"load1_delay_on", "number", "Load 1 delay to turn on"},
    {"load1_delay_off", "number", "Load 1 delay to turn off"},
    {"load2_delay_on", "number", "Load 2 delay to turn on"},
    {"load2_delay_off", "number", "Load 2 delay to turn off"},
    {"light_control_on_voltage", "number", "Light control on voltage"},
    {"light_control_off_voltage", "number", "Light control off voltage"},
    {"max_limit_voltage", "number", "Max limit voltage"},
    {"low_voltage_point", "number", "Low voltage point"},
    {"low_voltage_recover_point", "number", "Low voltage recover point"},
    {"full_voltage_point", "number", "Full voltage point"},
    {"full_voltage_recover_point", "number", "Full voltage recover point"},
    {"float_voltage_point", "number", "Float voltage point"},
    {"overload_protect_voltage", "number", "Overload protect voltage"},
    {"overload_protect_recover_voltage", "number", "Overload protect recover voltage"},
};

// The settings table's row of an edit box setting: its range and whether it takes tenths.
const FieldRange* RangeOfSetting(SettingField field) {
    for (const FieldRange& r : kFieldRanges)
        if (r.setting == field)
            return &r;
    return nullptr;
}

std::string NumberText(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

} // namespace

Result<MqttAddress> ParseMqttAddress(std::string_view url) {
    const std::string shown = ShownAddress(url);
    MqttAddress a;
    std::string_view rest;
    if (url.starts_with("mqtt://")) {
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        rest = url.substr(8);
        a.tls = true;
        a.port = 8883;
    } else {
        return Bad("'" + shown + "' does not start with mqtt:// or mqtts://");
    }
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
        a.user = std::string(rest.substr(0, at));
        rest = rest.substr(at + 1);
        if (a.user.find(':') != std::string::npos)
            return Bad("no password in the address: use --mqtt-password-file or AMBREVO_MQTT_PASSWORD");
        if (a.user.empty())
            return Bad("empty user name before '@'");
    }
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    std::string_view host = rest;
    // [v6 address]:port, or host:port
    const size_t close = rest.starts_with('[') ? rest.find(']') : std::string_view::npos;
    const size_t colon = rest.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
        host = rest.substr(0, colon);
        const std::string_view port = rest.substr(colon + 1);
        int value = 0;
        for (const char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c)) || (value = value * 10 + (c - '0')) > 65535)
                return Bad("port '" + std::string(port) + "' is not a number 1 to 65535");
        }
        if (port.empty() || value == 0)
            return Bad("port '" + std::string(port) + "' is not a number 1 to 65535");
        a.port = value;
    }
    // A bracketed IPv6 address with nothing after the ']' but the port, or a name without brackets.
    const bool bracketed = host.starts_with('[') && host.ends_with(']');
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    if (bracketed && host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
        return Bad("'" + shown + "' has no valid [IPv6] address");
    const bool blank = std::any_of(host.begin(), host.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
    if (host.empty() || blank || host.find_first_of("/?#[]") != std::string_view::npos)
        return Bad("'" + shown + "' names no host");
    a.host = std::string(host);
    return a;
}

bool IsValidDeviceId(std::string_view id) {
    if (id.empty())
        return false;
    for (const char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            return false;
    }
    return true;
}

std::string DeviceIdFrom(std::string_view text) {
    std::string id;
    for (const char c : text)
        id += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
    return id.empty() ? "ambrevo" : id;
}

MqttTopics TopicsFor(std::string_view deviceId) {
    return MqttTopics{"ambrevo/" + std::string(deviceId)};
}

std::string StateJson(const Reading& reading) {
    return ReadingJson(reading);
}

std::string DefaultEntityId(std::string_view component, std::string_view deviceId, std::string_view name) {
    std::string object = "ambrevo_" + std::string(deviceId) + "_" + std::string(name);
    for (char& c : object) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            c = '_';
    }
    return std::string(component) + "." + object;
}

std::vector<MqttMessage> DiscoveryMessages(const DeviceInfo& device, std::string_view prefix, bool controls) {
    const MqttTopics topics = TopicsFor(device.id);
    const std::string deviceBlock = "{\"identifiers\": [" + Quoted("ambrevo_" + device.id) +
                                    "], \"name\": " + Quoted(device.name) + ", \"model\": " +
                                    Quoted(device.model) + ", \"sw_version\": " + Quoted(device.swVersion) +
                                    ", \"manufacturer\": \"Ambrevo\"}";
    // Who published the config, for Home Assistant's log and its MQTT info page.
    const std::string origin = "{\"name\": \"ambrevo-cli log\", \"sw_version\": " + Quoted(device.swVersion) + "}";
    // The logger's own availability, and whether the controller answers: an entity whose value comes
    // from the controller is unavailable while either says offline, never shown stale as current.
    const std::string loggerOnly = "[{\"topic\": " + Quoted(topics.availability()) + "}]";
    const std::string withLink = "[{\"topic\": " + Quoted(topics.availability()) + "}, {\"topic\": " +
                                 Quoted(topics.link()) + "}]";
    auto head = [&](const char* component, const std::string& key, const std::string& object,
                    const std::string& name, bool followsLink) {
        const std::string uniqueId = "ambrevo_" + device.id + "_" + key;
        return "{\"name\": " + Quoted(name) + ", \"unique_id\": " + Quoted(uniqueId) +
               ", \"default_entity_id\": " + Quoted(DefaultEntityId(component, device.id, object)) +
               ", \"device\": " + deviceBlock + ", \"origin\": " + origin +
               ", \"availability\": " + (followsLink ? withLink : loggerOnly) + ", \"availability_mode\": \"all\"";
    };
    auto topicOf = [&](const char* component, const std::string& key) {
        return std::string(prefix) + "/" + component + "/" + device.id + "/" + key + "/config";
    };

    std::vector<MqttMessage> out;
    for (const Entity& e : Entities()) {
        std::string p = head(e.component, e.key, e.object, e.name, e.follows == Follows::Link);
        if (e.onLinkTopic) {
            p += ", \"state_topic\": " + Quoted(topics.link()) + ", \"payload_on\": \"online\"" +
                 ", \"payload_off\": \"offline\"";
        } else {
            p += ", \"state_topic\": " + Quoted(topics.state()) + ", \"value_template\": " +
                 Quoted(!e.valueTemplate.empty() ? e.valueTemplate : "{{ value_json." + std::string(e.key) + " }}");
        }
        if (*e.deviceClass)
            p += ", \"device_class\": " + Quoted(e.deviceClass);
        if (std::string_view(e.deviceClass) == "enum") {
            std::string options;
            // The state words the state object can hold; a code without a meaning is null, which Home
            // Assistant shows as unknown.
            for (int code = 0; StateWord(code); ++code)
                options += (options.empty() ? "" : ", ") + Quoted(StateWord(code));
            p += ", \"options\": [" + options + "]";
        }
        if (*e.unit)
            p += ", \"unit_of_measurement\": " + Quoted(e.unit);
        if (*e.stateClass)
            p += ", \"state_class\": " + Quoted(e.stateClass);
        if (*e.category)
            p += ", \"entity_category\": " + Quoted(e.category);
        out.push_back({topicOf(e.component, e.key), p + "}", true});
    }

    // The alerts are the logger's own judgement, not a value read from the controller: they follow the
    // logger's availability only, so controller_offline shows ON (not unavailable) while the link is down.
    for (int i = 0; i < kAlertRuleCount; ++i) {
        const std::string rule(AlertRuleKey(AlertRule(i)));
        std::string p = head("binary_sensor", "alert_" + rule, "alert_" + rule,
                             "Alert: " + std::string(AlertRuleTitle(AlertRule(i))), false);
        p += ", \"state_topic\": " + Quoted(topics.alertState(rule)) +
             ", \"payload_on\": \"ON\", \"payload_off\": \"OFF\", \"device_class\": \"problem\"}";
        out.push_back({topicOf("binary_sensor", "alert_" + rule), p, true});
    }

    // The counters are counted from the history in data.db, not read from the controller: they follow
    // the logger's availability only, and keep their last value while the link is down.
    struct CounterEntity {
        const char* key;
        const char* name;
        const char* path; // in the counters object
        const char* deviceClass;
        const char* unit;
        const char* stateClass;
    };
    static constexpr CounterEntity kCounterEntities[] = {
        {"lamp_burning_hours", "Lamp burning hours", "counters.burning_hours.value", "duration", "h",
         "total_increasing"},
        {"lamp_cycles", "Lamp on/off cycles", "counters.cycles.value", "", "", "total_increasing"},
        {"supply_losses", "Supply losses", "counters.supply_losses.value", "", "", "total_increasing"},
        {"lamp_energy_wh", "Lamp lifetime energy", "counters.load_energy.value", "energy", "Wh",
         "total_increasing"},
        {"battery_autonomy_nights", "Battery nights of autonomy", "battery.autonomy_nights", "", "nights",
         "measurement"},
        {"battery_capacity_estimate_ah", "Battery capacity estimate", "battery.capacity_estimate_ah", "",
         "Ah", "measurement"},
    };
    for (const CounterEntity& e : kCounterEntities) {
        // A figure not known yet is null in the JSON, which renders as None: Home Assistant shows unknown.
        std::string p = head("sensor", e.key, e.key, e.name, false);
        p += ", \"state_topic\": " + Quoted(topics.counters()) +
             ", \"value_template\": " + Quoted("{{ value_json." + std::string(e.path) + " }}");
        if (*e.deviceClass)
            p += ", \"device_class\": " + Quoted(e.deviceClass);
        if (*e.unit)
            p += ", \"unit_of_measurement\": " + Quoted(e.unit);
        p += ", \"state_class\": " + Quoted(e.stateClass) + "}";
        out.push_back({topicOf("sensor", e.key), p, true});
    }

    for (const Control& c : kControls) {
        if (!controls) {
            out.push_back({topicOf(c.component, c.key), "", true});
            continue;
        }
        const service::SettingName* setting = service::FindSetting(c.key);
        const std::string key = c.key;
        const std::string valueJson = "value_json." + key;
        std::string p = head(c.component, key, key, c.name, true);
        p += ", \"command_topic\": " + Quoted(topics.settingsSet()) + ", \"state_topic\": " +
             Quoted(topics.settings());
        const std::string component = c.component;
        if (component == "switch") {
            p += ", \"command_template\": " + Quoted("{\"" + key + "\": \"{{ value }}\"}") +
                 ", \"payload_on\": \"on\", \"payload_off\": \"off\", \"state_on\": \"on\", \"state_off\": \"off\"" +
                 ", \"value_template\": " + Quoted("{{ " + valueJson + " }}");
        } else if (component == "select") {
            // The dialog's texts; the settings hold the mode's number (a mode past 9 shows as unknown).
            std::string options, list;
            for (const char* text : kModeTexts) {
                options += (options.empty() ? "" : ", ") + Quoted(text);
                list += (list.empty() ? "" : ", ") + std::string("'") + text + "'";
            }
            p += ", \"command_template\": " + Quoted("{\"" + key + "\": \"{{ value }}\"}") + ", \"options\": [" +
                 options + "], \"value_template\": " +
                 Quoted("{% set m = " + valueJson + " | int(0) %}{{ [" + list + "][m - 1] if 1 <= m <= " +
                        std::to_string(kModeTexts.size()) + " else None }}") +
                 ", \"entity_category\": \"config\"";
        } else {
            double min = 0, max = kMaxDelayHours, step = 1;
            const char* unit = "h";
            const char* deviceClass = "duration";
            if (const FieldRange* range = setting ? RangeOfSetting(setting->field) : nullptr) {
                min = range->min;
                max = range->max;
                step = range->kind == FieldKind::Decimal ? 0.1 : 1;
                unit = "V";
                deviceClass = "voltage";
            }
            p += ", \"command_template\": " + Quoted("{\"" + key + "\": {{ value }} }") +
                 ", \"value_template\": " + Quoted("{{ " + valueJson + " }}") + ", \"min\": " + NumberText(min) +
                 ", \"max\": " + NumberText(max) + ", \"step\": " + NumberText(step) +
                 ", \"mode\": \"box\", \"unit_of_measurement\": " + Quoted(unit) + ", \"device_class\": " +
                 Quoted(deviceClass) + ", \"entity_category\": \"config\"";
        }
        out.push_back({topicOf(c.component, key), p + "}", true});
    }

    // Clearing the controller's energy totals, as the dialog's "Clear Total Power"; the factory reset
    // is deliberately not offered.
    if (!controls) {
        out.push_back({topicOf("button", "clear_energy"), "", true});
    } else {
        std::string p = head("button", "clear_energy", "clear_energy", "Clear energy totals", true);
        p += ", \"command_topic\": " + Quoted(topics.command()) +
             ", \"payload_press\": \"clear_energy\", \"entity_category\": \"config\"}";
        out.push_back({topicOf("button", "clear_energy"), p, true});
    }
    return out;
}

} // namespace ambrevo::fleet


namespace ambrevo::fleet {

Result<std::vector<std::string>> AssignmentTexts(std::string_view json) {
    const Error bad{ErrorCode::BadInput, 0, "expected one JSON object {\"name\": value, ...}", {}};
    size_t i = 0;
    auto skip = [&] {
        while (i < json.size() && std::isspace(static_cast<unsigned char>(json[i])))
            ++i;
    };
    auto string = [&](std::string& out) {
        if (i >= json.size() || json[i] != '"')
            return false;
        for (++i; i < json.size() && json[i] != '"'; ++i) {
            if (json[i] == '\\' || static_cast<unsigned char>(json[i]) < 0x20)
                return false; // setting names and words never need escapes
            out += json[i];
        }
        return i++ < json.size();
    };
    std::vector<std::string> out;
    skip();
    if (i >= json.size() || json[i++] != '{')
        return bad;
    skip();
    if (i < json.size() && json[i] == '}')
        return Error{ErrorCode::BadInput, 0, "no setting to change", {}};
    for (;;) {
        std::string key, value;
        skip();
        // A name with '=' in it would be split elsewhere than the payload means.
        if (!string(key) || key.find('=') != std::string::npos)
            return bad;
        skip();
        if (i >= json.size() || json[i++] != ':')
            return bad;
        skip();
        if (i < json.size() && json[i] == '"') {
            if (!string(value))
                return bad;
        } else {
            while (i < json.size() && (std::isalnum(static_cast<unsigned char>(json[i])) || json[i] == '.' ||
                                       json[i] == '-' || json[i] == '+'))
                value += json[i++];
            if (value == "true")
                value = "on";
            else if (value == "false")
                value = "off";
            else if (value.empty())
                return bad;
        }
        // Home Assistant's select sends the dialog's text of a load mode: the mode is its number.
        if (const service::SettingName* s = service::FindSetting(key); s && s->kind == service::SettingKind::Mode) {
            for (size_t m = 0; m < kModeTexts.size(); ++m)
                if (value == kModeTexts[m])
                    value = std::to_string(m + 1);
        }
        out.push_back(key + "=" + value);
        skip();
        if (i < json.size() && json[i] == ',') {
            ++i;
            continue;
        }
        if (i < json.size() && json[i] == '}') {
            ++i;
            skip();
            return i == json.size() ? Result<std::vector<std::string>>(out) : Result<std::vector<std::string>>(bad);
        }
        return bad;
    }
}

std::string SettingsResultJson(const Result<std::vector<int>>& changed, const SettingsBlocks* after,
                               const std::vector<std::string>& notes) {
    if (!changed)
        return "{\"ok\": false, \"error\": " + Quoted(changed.error().userText) + "}";
    std::string blocks;
    for (const int b : changed.value())
        blocks += (blocks.empty() ? "" : ", ") + std::to_string(b);
    std::string noteList;
    for (const std::string& n : notes)
        noteList += (noteList.empty() ? "" : ", ") + Quoted(n);
    return "{\"ok\": true, \"changed_blocks\": [" + blocks + "]" +
           (notes.empty() ? std::string() : ", \"notes\": [" + noteList + "]") +
           (after ? ", \"settings\": " + service::SettingsJson(*after) : std::string()) + "}";
}

std::string CommandResultJson(const std::string& command, const Status& outcome) {
    std::string j = "{\"ok\": " + std::string(outcome ? "true" : "false") + ", \"command\": " + Quoted(command);
    if (!outcome)
        j += ", \"error\": " + Quoted(outcome.error().userText);
    return j + "}";
}

} // namespace ambrevo::fleet
