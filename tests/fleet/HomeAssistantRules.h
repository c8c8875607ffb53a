#pragma once
// What Home Assistant's MQTT discovery requires of the configs the logger publishes, as a table the
// tests check every config against: the units and state classes each device class allows, the keys
// each component needs, entity ids it accepts, availability that follows the controller link for every
// value read from the controller, and every key a template reads present in the payload it reads.
// Returns one line per problem found; empty when Home Assistant would take them all.
#include "fleet/JsonValue.h"

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace ambrevo::testing {

struct HaTopics {
    std::string availability, link, state, settings;
    // ambrevo/<id>/alert: each alert rule's problem sensor reads <alert>/<rule>. The logger judges the
    // alerts itself, so they follow its availability only (controller_offline is ON while the link is down).
    std::string alert;
    // ambrevo/<id>/counters: the counters' sensors read it; counted from data.db by the logger, they
    // follow its availability only.
    std::string counters;
};

inline std::vector<std::string> HomeAssistantProblems(const std::map<std::string, JsonValue>& configs,
                                                      const JsonValue& state, const JsonValue* settings,
                                                      const HaTopics& t,
                                                      const JsonValue* counters = nullptr) {
    // Sensor device classes: the units Home Assistant accepts and the state classes that make sense.
    struct SensorClass {
        std::set<std::string> units;
        std::set<std::string> stateClasses; // "" = none
    };
    const std::map<std::string, SensorClass> sensorClasses = {
        {"voltage", {{"V", "mV", "kV", "MV", "µV"}, {"measurement"}}},
        {"current", {{"A", "mA"}, {"measurement"}}},
        {"power", {{"W", "kW", "mW", "MW", "GW", "TW"}, {"measurement"}}},
        {"energy",
         {{"Wh", "kWh", "MWh", "GWh", "TWh", "mWh", "J", "kJ", "MJ", "GJ"}, {"total", "total_increasing"}}},
        {"battery", {{"%"}, {"measurement"}}},
        {"enum", {{""}, {""}}},
        {"timestamp", {{""}, {""}}},
        {"duration", {{"d", "h", "min", "s", "ms"}, {"measurement", "total", "total_increasing"}}},
        // no class: any unit Home Assistant shows as it is
        {"", {{"", "rpm", "r/min", "Ah", "nights"}, {"", "measurement", "total_increasing"}}},
    };
    const std::set<std::string> binaryClasses = {"power", "problem", "connectivity"};
    const std::map<std::string, std::set<std::string>> numberClasses = {
        {"voltage", {"V", "mV"}}, {"duration", {"d", "h", "min", "s", "ms"}}};
    // Home Assistant's rule for the object part of an entity id.
    const std::regex objectId("^(?!.*__)(?!_)[0-9a-z_]+$");
    const std::regex templateKey("value_json\\.([a-zA-Z0-9_]+)");

    std::vector<std::string> problems;
    std::set<std::string> uniqueIds;
    auto text = [](const JsonValue& c, const char* key) { return c.Has(key) ? c[key].text : std::string(); };
    for (const auto& [topic, c] : configs) {
        auto bad = [&](const std::string& what) { problems.push_back(topic + ": " + what); };
        // <prefix>/<component>/<node>/<object>/config
        const size_t first = topic.find('/'), second = topic.find('/', first + 1);
        const std::string component = topic.substr(first + 1, second - first - 1);
        for (const char* key : {"name", "unique_id", "device", "origin", "default_entity_id"})
            if (!c.Has(key))
                bad(std::string("no ") + key);
        if (c.Has("object_id"))
            bad("object_id is ignored from Home Assistant 2026.4");
        if (!uniqueIds.insert(text(c, "unique_id")).second)
            bad("unique_id used twice");
        const std::string entityId = text(c, "default_entity_id");
        if (!entityId.starts_with(component + ".") ||
            !std::regex_match(entityId.substr(component.size() + 1), objectId))
            bad("default_entity_id '" + entityId + "' is no " + component + " entity id");
        if (c.Has("origin") && text(c["origin"], "name").empty())
            bad("origin without a name");
        if (c.Has("device") && (!c["device"].Has("identifiers") || text(c["device"], "name").empty()))
            bad("device without identifiers or name");

        // Availability: a list, never beside availability_topic; the logger's topic always, and the
        // link too for every value that comes from the controller.
        if (c.Has("availability_topic"))
            bad("availability_topic beside availability");
        std::set<std::string> availability;
        if (c.Has("availability"))
            for (const JsonValue& a : c["availability"].items)
                availability.insert(text(a, "topic"));
        if (!availability.count(t.availability))
            bad("availability does not follow the logger");
        const std::string stateTopic = text(c, "state_topic");
        const bool alertState = !t.alert.empty() && stateTopic.starts_with(t.alert + "/");
        const bool counterState = !t.counters.empty() && stateTopic == t.counters;
        const bool describesLink =
            stateTopic == t.link || text(c, "device_class") == "timestamp" || alertState || counterState;
        if (alertState && (component != "binary_sensor" || text(c, "device_class") != "problem" ||
                           text(c, "payload_on") != "ON" || text(c, "payload_off") != "OFF"))
            bad("an alert is a binary_sensor of device_class problem, ON / OFF");
        if (!describesLink && (!availability.count(t.link) || text(c, "availability_mode") != "all"))
            bad("availability does not follow the controller link (both topics, mode all)");

        // Every key a template reads is in the payload it reads.
        const JsonValue* payload = stateTopic == t.state      ? &state
                                   : stateTopic == t.settings ? settings
                                   : counterState             ? counters
                                                              : nullptr;
        for (const char* key : {"value_template", "command_template"}) {
            const std::string tmpl = text(c, key);
            for (std::sregex_iterator m(tmpl.begin(), tmpl.end(), templateKey), end; m != end; ++m) {
                if (std::string(key) == "value_template" && (!payload || !payload->Has((*m)[1].str())))
                    bad(std::string(key) + " reads '" + (*m)[1].str() + "', not in the payload of " +
                        stateTopic);
                if (std::string(key) == "command_template")
                    bad("command_template reads value_json");
            }
        }
        if (stateTopic.empty() && component != "button")
            bad("no state_topic");
        if (stateTopic != t.state && stateTopic != t.link && stateTopic != t.settings && !alertState &&
            !counterState && component != "button")
            bad("state_topic '" + stateTopic + "' is none of the device's");

        const std::string deviceClass = text(c, "device_class"), unit = text(c, "unit_of_measurement"),
                          stateClass = text(c, "state_class"), category = text(c, "entity_category");
        if (component == "sensor" || component == "binary_sensor") {
            if (!category.empty() && category != "diagnostic")
                bad("a sensor's entity_category can only be diagnostic");
            if (text(c, "command_topic") != "")
                bad("a sensor takes no command_topic");
        } else if (text(c, "command_topic").empty()) {
            bad("a control without command_topic");
        }
        if (component == "sensor") {
            const auto cls = sensorClasses.find(deviceClass);
            if (cls == sensorClasses.end()) {
                bad("sensor device_class '" + deviceClass + "' unknown to the table");
            } else {
                if (!cls->second.units.count(unit))
                    bad("unit '" + unit + "' not allowed for device_class '" + deviceClass + "'");
                if (!cls->second.stateClasses.count(stateClass))
                    bad("state_class '" + stateClass + "' not allowed for device_class '" + deviceClass +
                        "'");
            }
            if (deviceClass == "enum" && (!c.Has("options") || c["options"].items.empty()))
                bad("an enum sensor needs its options");
            if (deviceClass != "enum" && c.Has("options"))
                bad("options on a sensor that is no enum");
        } else if (component == "binary_sensor") {
            if (!binaryClasses.count(deviceClass))
                bad("binary_sensor device_class '" + deviceClass + "'");
            if (!unit.empty() || !stateClass.empty())
                bad("a binary_sensor has no unit or state_class");
        } else if (component == "number") {
            const auto cls = numberClasses.find(deviceClass);
            if (cls == numberClasses.end() || !cls->second.count(unit))
                bad("number device_class '" + deviceClass + "' with unit '" + unit + "'");
            if (!c.Has("min") || !c.Has("max") || !c.Has("step") || !(c["min"].number < c["max"].number) ||
                !(c["step"].number > 0))
                bad("number without a sound min < max and step > 0");
        } else if (component == "select") {
            if (!c.Has("options") || c["options"].items.empty())
                bad("a select needs its options");
        } else if (component == "switch" || component == "button") {
        } else {
            bad("component '" + component + "' not expected");
        }
    }
    return problems;
}

} // namespace ambrevo::testing
