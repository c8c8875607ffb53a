#pragma once
// What the logger publishes over MQTT, as text: the broker address, the device id, the topics, the state
// object and the Home Assistant discovery messages. Pure functions, so the layout is tested without a
// broker and stays the same for every front end that publishes.
#include "common/DeviceBlocks.h"
#include "common/Result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrevo::fleet {

// mqtt://[user@]host[:port] or mqtts://[user@]host[:port]; the port defaults to 1883 / 8883. A password
// in the address is refused: it would show in the process list and the service's command line.
struct MqttAddress {
    bool tls = false;
    std::string user; // empty: no login
    std::string host;
    int port = 1883;
};
Result<MqttAddress> ParseMqttAddress(std::string_view url);

// Only [a-zA-Z0-9_-]: the id is part of topic names and of Home Assistant's unique ids.
bool IsValidDeviceId(std::string_view id);
// Any text made into a valid id: other characters become '_', empty becomes "ambrevo".
std::string DeviceIdFrom(std::string_view text);

struct MqttTopics {
    std::string base; // ambrevo/<id>
    std::string state() const { return base + "/state"; }
    std::string availability() const { return base + "/availability"; }
    std::string link() const { return base + "/link"; }
    std::string settings() const { return base + "/settings"; }
    std::string settingsSet() const { return base + "/settings/set"; }
    std::string settingsResult() const { return base + "/settings/result"; }
};
MqttTopics TopicsFor(std::string_view deviceId);

// The energy counters of the run so far, W.h.
struct EnergyTotals {
    double solar = 0, wind = 0, battery = 0, load = 0;
};

// The status object of one reading (same keys and values as `status --json`) with "time" (the sample's
// second, as stored), "answer_time" (when the controller's answer arrived, to the millisecond, so a
// subscriber can tell how old the values are) and the energy counters (solar_energy_wh ...
// load_energy_wh) added at the top level. One line, no newline.
std::string StateJson(const LiveFields& fields, const EnergyTotals& energy, int64_t seconds, int64_t answeredMs);

struct DeviceInfo {
    std::string id;
    std::string name;  // shown in Home Assistant
    std::string model; // the controller kind
    std::string swVersion;
};

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retain = false;
};

// One retained config message per entity under <prefix>/<component>/<id>/<key>/config.
std::vector<MqttMessage> DiscoveryMessages(const DeviceInfo& device, std::string_view prefix);

} // namespace ambrevo::fleet

namespace ambrevo::fleet {

// A settings change as sent to .../settings/set, {"name": value, ...} with numbers, "on"/"off" or true /
// false, turned into "name=value" texts for the same parsing as the command line. BadInput for anything
// that is not one flat JSON object.
Result<std::vector<std::string>> AssignmentTexts(std::string_view json);

// {"ok": true, "changed_blocks": [..], "settings": {..}} or {"ok": false, "error": "..."}.
// `notes`: what the user should know of a change that was made, such as a value stored rounded
// ("peak_limit_rotation_speed: 605 -> stored as 600"); published as "notes" when there are any.
std::string SettingsResultJson(const Result<std::vector<int>>& changed, const SettingsBlocks* after,
                               const std::vector<std::string>& notes = {});

} // namespace ambrevo::fleet
