/*
 * Builds and parses the texts exchanged over MQTT: the broker address, device ids and topic root,
 * the state JSON of live readings with energy totals, one Home Assistant discovery message per
 * entity in kEntities, and the settings-change payload and its answer. All of these are plain
 * string functions that share no state beyond the constant entity table.
 */
#include "fleet/MqttPayloads.h"

#include "common/IsoTime.h"
#include "common/JsonString.h"
#include "service/LiveStatus.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace ambrevo::fleet {

namespace {

std::string Quoted(std::string_view text) {
    return JsonString(text);
}

// Always three decimals: 12.5 becomes "12.500".
std::string Number(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", value);
    return buf;
}

Error Bad(std::string text) {
    return Error{ErrorCode::BadInput, 0, "--mqtt: " + std::move(text), {}};
}

// One entity of the device: the key of the state object it shows, and how Home Assistant files it.
struct Entity {
    const char* key;
    const char* component; // sensor / binary_sensor
    const char* name;
    const char* deviceClass; // empty: none
    const char* unit;        // empty: none
    const char* stateClass;  // empty: none
    const char* valueTemplate;
    bool onLinkTopic = false; // reads the controller link topic instead of the state object
};

// The fault lamp: the controller reports braking, or a state code without a meaning.
constexpr const char* kProblemTemplate = "{{ 'OFF' if value_json.state in ['NORMAL', 'LOW', 'FULL'] else 'ON' }}";

// The order of this table is the order of the discovery messages. A null valueTemplate reads
// value_json.<key>, and an empty string leaves that field out of the config.
const Entity kEntities[] = {
    {"battery_voltage_v", "sensor", "Battery voltage", "voltage", "V", "measurement", nullptr},
    {"solar_voltage_v", "sensor", "Solar voltage", "voltage", "V", "measurement", nullptr},
    {"solar_current_a", "sensor", "Solar current", "current", "A", "measurement", nullptr},
    {"solar_power_w", "sensor", "Solar power", "power", "W", "measurement", nullptr},
    {"wind_voltage_v", "sensor", "Wind voltage", "voltage", "V", "measurement", nullptr},
    {"wind_current_a", "sensor", "Wind current", "current", "A", "measurement", nullptr},
    {"wind_power_w", "sensor", "Wind power", "power", "W", "measurement", nullptr},
    {"load_current_a", "sensor", "Load current", "current", "A", "measurement", nullptr},
    {"load_power_w", "sensor", "Load power", "power", "W", "measurement", nullptr},
    {"rotor_speed_rpm", "sensor", "Rotor speed", "", "rpm", "measurement", nullptr},
    {"battery_level_pct", "sensor", "Battery level", "battery", "%", "measurement", nullptr},
    {"state", "sensor", "State", "", "", "", nullptr},
    {"solar_energy_wh", "sensor", "Solar energy", "energy", "Wh", "total_increasing", nullptr},
    {"wind_energy_wh", "sensor", "Wind energy", "energy", "Wh", "total_increasing", nullptr},
    {"battery_energy_wh", "sensor", "Battery energy", "energy", "Wh", "total_increasing", nullptr},
    {"load_energy_wh", "sensor", "Load energy", "energy", "Wh", "total_increasing", nullptr},
    {"output1_on", "binary_sensor", "Output 1", "power", "", "",
     "{{ 'ON' if value_json.output1_on else 'OFF' }}"},
    {"output2_on", "binary_sensor", "Output 2", "power", "", "",
     "{{ 'ON' if value_json.output2_on else 'OFF' }}"},
    {"fault", "binary_sensor", "Fault", "problem", "", "", kProblemTemplate},
    {"controller_link", "binary_sensor", "Controller link", "connectivity", "", "", nullptr, true},
};

} // namespace

Result<MqttAddress> ParseMqttAddress(std::string_view url) {
    // What a message may repeat of the address: without anything before an '@', which may hold a
    // password the user typed there by mistake.
    std::string shown(url);
    if (const size_t at = shown.rfind('@'), scheme = shown.find("://");
        at != std::string::npos && scheme != std::string::npos && scheme < at)
        shown.erase(scheme + 3, at - scheme - 2);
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
    // The user is everything before the last '@'. A ':' in it means a password was typed there,
    // which is refused so that it only comes from a file or the environment.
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
            // Checking the bound after each digit keeps the int from overflowing: "70000" fails at
            // its fifth digit.
            if (!std::isdigit(static_cast<unsigned char>(c)) || (value = value * 10 + (c - '0')) > 65535)
                return Bad("port '" + std::string(port) + "' is not a number 1 to 65535");
        }
        // This rejects "host:" with nothing after the colon and a port of "0".
        if (port.empty() || value == 0)
            return Bad("port '" + std::string(port) + "' is not a number 1 to 65535");
        a.port = value;
    }
    // A bracketed IPv6 address with nothing after the ']' but the port, or a name without brackets.
    const bool bracketed = host.starts_with('[') && host.ends_with(']');
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    // Inside brackets only hex digits, ':' and '.' may appear.
    if (bracketed && host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
        return Bad("'" + shown + "' has no valid [IPv6] address");
    const bool blank = std::any_of(host.begin(), host.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
    // Control characters, spaces and "/?#[]" are refused, so "host/path" and an unmatched '[' both
    // end up here.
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

// Every character other than a letter, digit or '-' becomes '_', so "Shed #2" gives "Shed__2";
// empty text gives "ambrevo" so the id is never empty.
std::string DeviceIdFrom(std::string_view text) {
    std::string id;
    for (const char c : text)
        id += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
    return id.empty() ? "ambrevo" : id;
}

MqttTopics TopicsFor(std::string_view deviceId) {
    return MqttTopics{"ambrevo/" + std::string(deviceId)};
}

std::string StateJson(const LiveFields& fields, const EnergyTotals& energy, int64_t seconds, int64_t answeredMs) {
    std::string j = service::LiveStatusJson(fields);
    // Every trailing '}' and newline is removed, and the '}' added next closes the nested object
    // again before the time and energy fields go in.
    while (!j.empty() && (j.back() == '\n' || j.back() == '}'))
        j.pop_back();
    // The status object ends with its nested "raw" object: its brace went with the outer one above.
    j += "}, \"time\": " + Quoted(IsoLocalTime(seconds));
    j += ", \"answer_time\": " + Quoted(IsoLocalTimeMs(answeredMs));
    j += ", \"solar_energy_wh\": " + Number(energy.solar);
    j += ", \"wind_energy_wh\": " + Number(energy.wind);
    j += ", \"battery_energy_wh\": " + Number(energy.battery);
    j += ", \"load_energy_wh\": " + Number(energy.load);
    return j + "}";
}

// Makes one config message per entity, on the topic "<prefix>/<component>/<id>/<key>/config". For
// example, prefix "homeassistant" and id "shed" give
// "homeassistant/sensor/shed/battery_voltage_v/config".
std::vector<MqttMessage> DiscoveryMessages(const DeviceInfo& device, std::string_view prefix) {
    const MqttTopics topics = TopicsFor(device.id);
    // Every entity carries the same device block, and its identifier "ambrevo_<id>" puts all of
    // them under one device.
    const std::string deviceBlock = "{\"identifiers\": [" + Quoted("ambrevo_" + device.id) +
                                    "], \"name\": " + Quoted(device.name) + ", \"model\": " +
                                    Quoted(device.model) + ", \"sw_version\": " + Quoted(device.swVersion) +
                                    ", \"manufacturer\": \"Ambrevo\"}";
    std::vector<MqttMessage> out;
    for (const Entity& e : kEntities) {
        // For example, "ambrevo_shed_fault", which also serves as the object_id.
        const std::string uniqueId = "ambrevo_" + device.id + "_" + e.key;
        std::string p = "{\"name\": " + Quoted(e.name) + ", \"unique_id\": " + Quoted(uniqueId) +
                        ", \"object_id\": " + Quoted(uniqueId) + ", \"device\": " + deviceBlock;
        // The link entity reads the plain words "online" and "offline" from the link topic instead
        // of a field of the state object.
        if (e.onLinkTopic) {
            p += ", \"state_topic\": " + Quoted(topics.link()) + ", \"payload_on\": \"online\"" +
                 ", \"payload_off\": \"offline\"";
        } else {
            p += ", \"state_topic\": " + Quoted(topics.state()) + ", \"value_template\": " +
                 Quoted(e.valueTemplate ? e.valueTemplate : "{{ value_json." + std::string(e.key) + " }}");
        }
        p += ", \"availability_topic\": " + Quoted(topics.availability());
        // An empty table string starts with '\0', so its field is left out.
        if (*e.deviceClass)
            p += ", \"device_class\": " + Quoted(e.deviceClass);
        if (*e.unit)
            p += ", \"unit_of_measurement\": " + Quoted(e.unit);
        if (*e.stateClass)
            p += ", \"state_class\": " + Quoted(e.stateClass);
        out.push_back({std::string(prefix) + "/" + e.component + "/" + device.id + "/" + e.key + "/config",
                       p + "}", true});
    }
    return out;
}

} // namespace ambrevo::fleet

#include "service/SettingsByName.h"

namespace ambrevo::fleet {

// Accepts only one flat object whose keys are strings and whose values are strings or bare words,
// and returns "name=value" texts in payload order. For example, {"mode": true, "limit": 12.5}
// gives "mode=on" and "limit=12.5"; a repeated name gives two entries.
Result<std::vector<std::string>> AssignmentTexts(std::string_view json) {
    const Error bad{ErrorCode::BadInput, 0, "expected one JSON object {\"name\": value, ...}", {}};
    size_t i = 0;
    auto skip = [&] {
        while (i < json.size() && std::isspace(static_cast<unsigned char>(json[i])))
            ++i;
    };
    // Reads a quoted text with no escapes or control characters and fails on an unclosed quote.
    auto string = [&](std::string& out) {
        if (i >= json.size() || json[i] != '"')
            return false;
        for (++i; i < json.size() && json[i] != '"'; ++i) {
            if (json[i] == '\\' || static_cast<unsigned char>(json[i]) < 0x20)
                return false; // setting names and words never need escapes
            out += json[i];
        }
        // True only when the loop stopped on the closing quote; the increment moves past it.
        return i++ < json.size();
    };
    std::vector<std::string> out;
    skip();
    if (i >= json.size() || json[i++] != '{')
        return bad;
    skip();
    // An empty object gets its own message, apart from the generic shape error.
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
            // Bare values take letters, digits, '.', '-' and '+'. A nested object or array leaves
            // the value empty, which is refused.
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
        out.push_back(key + "=" + value);
        skip();
        if (i < json.size() && json[i] == ',') {
            ++i;
            continue;
        }
        if (i < json.size() && json[i] == '}') {
            ++i;
            skip();
            // Any text after the closing brace other than whitespace makes the whole payload
            // invalid.
            return i == json.size() ? Result<std::vector<std::string>>(out) : Result<std::vector<std::string>>(bad);
        }
        return bad;
    }
}

// For example, changed blocks {2, 5} with no settings give {"ok": true, "changed_blocks": [2, 5]};
// a failure gives ok false with the error's userText.
std::string SettingsResultJson(const Result<std::vector<int>>& changed, const SettingsBlocks* after) {
    if (!changed)
        return "{\"ok\": false, \"error\": " + Quoted(changed.error().userText) + "}";
    std::string blocks;
    for (const int b : changed.value())
        blocks += (blocks.empty() ? "" : ", ") + std::to_string(b);
    return "{\"ok\": true, \"changed_blocks\": [" + blocks + "]" +
           (after ? ", \"settings\": " + service::SettingsJson(*after) : std::string()) + "}";
}

} // namespace ambrevo::fleet
