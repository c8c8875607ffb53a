/*
 * Turns the logger's MQTT command-line options into a running client. During argument parsing,
 * TakeMqttOption moves each MQTT option and its value into a MqttCommandLine. ClientOptions then
 * checks the collected fields and reads the password. StartMqtt runs those checks and picks the
 * device id, topics and client id. It then builds the publisher, the log bridge and, when given,
 * the counters into one MqttForLogger and starts the publisher.
 */
#include "headless/fleet/MqttOptions.h"

#include "core/common/PasswordSource.h"
#include "core/link/PortCatalog.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace ambrevo::fleet {

namespace {

Error Bad(const std::string& text) {
    return Error{ErrorCode::BadInput, 0, text, {}};
}

} // namespace

Result<bool> TakeMqttOption(const std::vector<std::string>& args, size_t& i, MqttCommandLine& o) {
    const std::string& a = args[i];
    if (a == "--mqtt-allow-settings") {
        o.allowSettings = true;
        return true;
    }
    // Each option that takes text maps to the field it fills. When there is no field and the
    // option is not keepalive, args[i] belongs to another option, so false leaves i unmoved.
    std::string* text = a == "--mqtt"                    ? &o.url
                        : a == "--mqtt-ca"               ? &o.caFile
                        : a == "--mqtt-password-file"    ? &o.passwordFile
                        : a == "--device-id"             ? &o.deviceId
                        : a == "--mqtt-discovery-prefix" ? &o.discoveryPrefix
                                                         : nullptr;
    const bool keepalive = a == "--mqtt-keepalive";
    if (!text && !keepalive)
        return false;
    // A missing or empty value is refused before i moves, so a trailing "--mqtt" never reads past
    // args.
    if (i + 1 >= args.size() || args[i + 1].empty())
        return Bad(a + " needs a value");
    const std::string& value = args[++i];
    if (text) {
        *text = value;
        return true;
    }
    char* end = nullptr;
    const long seconds = std::strtol(value.c_str(), &end, 10);
    // Below 5 s the broker sees a busy link as dead; libmosquitto takes up to 65535.
    if (*end || seconds < 5 || seconds > 65535)
        return Bad("--mqtt-keepalive: '" + value + "' is not a number of seconds 5 to 65535");
    o.keepaliveSeconds = static_cast<int>(seconds);
    return true;
}

std::string DefaultDeviceId(PortCatalog& ports, int portNumber) {
    for (const PortEntry& e : ports.ListPorts()) {
        // Entries from the map and entries without detail are skipped. The first match's detail
        // becomes the id, with other characters turned into '_' by DeviceIdFrom.
        if (e.number == portNumber && e.source != PortSource::Map && !e.detail.empty())
            return DeviceIdFrom(e.detail);
    }
    char host[256] = {};
    // The zeroed buffer keeps its last byte, so a truncated name stays terminated. Host "pi" on
    // port 3 gives "pi-COM3", and a failed call gives "-COM3".
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    return DeviceIdFrom(std::string(host) + "-COM" + std::to_string(portNumber));
}

Result<MqttOptions> ClientOptions(const MqttCommandLine& o) {
    auto address = ParseMqttAddress(o.url);
    if (!address)
        return address.error();
    if (!o.caFile.empty() && !address.value().tls)
        return Bad("--mqtt-ca is for an mqtts:// address");
    if (!o.caFile.empty() && access(o.caFile.c_str(), R_OK) != 0)
        return Bad("--mqtt-ca: cannot read '" + o.caFile + "'");
    if (!o.deviceId.empty() && !IsValidDeviceId(o.deviceId))
        return Bad("--device-id: only letters, digits, '_' and '-'");
    // '+' and '#' are MQTT wildcards, and the prefix begins every discovery topic.
    if (o.discoveryPrefix.empty() || o.discoveryPrefix.find_first_of("+#") != std::string::npos)
        return Bad("--mqtt-discovery-prefix: no empty prefix and no '+' or '#'");

    MqttOptions options;
    options.address = address.value();
    options.caFile = o.caFile;
    options.keepaliveSeconds = o.keepaliveSeconds;
    options.discoveryPrefix = o.discoveryPrefix;
    Result<std::string> password = ReadPassword(o.passwordFile, "AMBREVO_MQTT_PASSWORD", "--mqtt-password-file");
    if (!password)
        return password.error();
    options.password = std::move(password.value());
    // A password without a user name is refused rather than sent with no login.
    if (!options.password.empty() && options.address.user.empty())
        return Bad("--mqtt: a password needs a user name (mqtt://user@host)");

    return options;
}

Result<std::unique_ptr<MqttForLogger>> StartMqtt(const MqttCommandLine& o, service::EventLoop& loop,
                                                 service::Logger& logger, PortCatalog& ports, int portNumber,
                                                 const std::string& version,
                                                 service::LampLifeWorker* counters) {
    auto checked = ClientOptions(o);
    if (!checked)
        return checked.error();
    MqttOptions options = checked.value();
    // The id "x" gives client id "ambrevo-x" and topics under "ambrevo/x".
    const std::string id = o.deviceId.empty() ? DefaultDeviceId(ports, portNumber) : o.deviceId;
    options.topics = TopicsFor(id);
    options.clientId = "ambrevo-" + id;
    const DeviceInfo device{id, "Ambrevo " + id, "Wind/solar charge controller", version};

    auto made = std::make_unique<MqttForLogger>();
    made->publisher = std::make_unique<MqttPublisher>(options);
    // The bridge holds a reference to the publisher, so the publisher is made first. The discovery
    // messages announce the controls, or clear them, according to allowSettings.
    made->bridge = std::make_unique<MqttLogBridge>(loop, logger, *made->publisher, options.topics, o.allowSettings,
                                                   DiscoveryMessages(device, o.discoveryPrefix, o.allowSettings));
    // If Start fails, `made` is destroyed, resetting the bridge before the publisher.
    if (Status started = made->publisher->Start(); !started)
        return started.error();
    if (counters)
        made->counters =
            std::make_unique<MqttCounters>(*counters, *made->publisher, options.topics.counters());
    return made;
}

} // namespace ambrevo::fleet
