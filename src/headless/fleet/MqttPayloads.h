#pragma once
// What the logger publishes over MQTT, as text: the broker address, the device id, the topics, the state
// object and the Home Assistant discovery messages. Pure functions, so the layout is tested without a
// broker and stays the same for every front end that publishes.
#include "core/common/DeviceBlocks.h"
#include "core/common/Result.h"
#include "core/reading/Reading.h"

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
    std::string command() const { return base + "/command"; } // maintenance commands: "clear_energy"
    std::string alert() const { return base + "/alert"; }      // each alert and recovery, as it happens
    // One rule's state, retained: "ON" while its alert is open, else "OFF".
    std::string alertState(std::string_view rule) const { return base + "/alert/" + std::string(rule); }
    // The lamp's counters and the battery's figures, retained: the JSON of `ambrevo-cli counters --json`.
    std::string counters() const { return base + "/counters"; }
};
MqttTopics TopicsFor(std::string_view deviceId);

// The state message of one reading: the reading as `status --json` writes it, here with the run's
// energy counters (solar_energy_wh ... battery_energy_out_wh); "time" is the sample's second, as stored,
// and "answer_time" when the controller's answer arrived, to the millisecond, so a subscriber can tell
// how old the values are. One line, no newline.
std::string StateJson(const Reading& reading);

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

// One retained config message per entity under <prefix>/<component>/<id>/<key>/config: the values, the
// link, a problem sensor per alert rule (alert_<rule>, on its alert state topic). The controls
// (switches, selects, numbers and the button that change the controller) only with `controls`; without
// it their topics get an empty retained message, which removes controls an earlier run announced.
std::vector<MqttMessage> DiscoveryMessages(const DeviceInfo& device, std::string_view prefix, bool controls);

// The entity id Home Assistant is asked to give an entity: `<component>.ambrevo_<id>_<name>`, the id
// lower-cased with every character but [a-z0-9_] made '_' (an entity id allows no more).
std::string DefaultEntityId(std::string_view component, std::string_view deviceId, std::string_view name);

} // namespace ambrevo::fleet

namespace ambrevo::fleet {

// A settings change as sent to .../settings/set, {"name": value, ...} with numbers, "on"/"off" or true /
// false, turned into "name=value" texts for the same parsing as the command line. A load mode may also
// be given as the dialog's text ("1(L-On and L-Off)"), as Home Assistant's select sends it. BadInput for
// anything that is not one flat JSON object.
Result<std::vector<std::string>> AssignmentTexts(std::string_view json);

// {"ok": true, "changed_blocks": [..], "settings": {..}} or {"ok": false, "error": "..."}.
// `notes`: what the user should know of a change that was made, such as a value stored rounded
// ("peak_limit_rotation_speed: 605 -> stored as 600"); published as "notes" when there are any.
std::string SettingsResultJson(const Result<std::vector<int>>& changed, const SettingsBlocks* after,
                               const std::vector<std::string>& notes = {});

// The outcome of a command sent to .../command: {"ok": true, "command": "clear_energy"} or with
// "ok": false and "error".
std::string CommandResultJson(const std::string& command, const Status& outcome);

} // namespace ambrevo::fleet
