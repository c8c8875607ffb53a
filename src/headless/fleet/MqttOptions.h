#pragma once
// The logger's MQTT options as the command line gives them, and the publisher and bridge they make.
#include "core/common/Result.h"
#include "headless/fleet/MqttCounters.h"
#include "headless/fleet/MqttLogBridge.h"
#include "headless/fleet/MqttPublisher.h"

#include <memory>
#include <string>
#include <vector>

namespace ambrevo {
class PortCatalog;
} // namespace ambrevo
namespace ambrevo::service {
class EventLoop;
class LampLifeWorker;
class Logger;
} // namespace ambrevo::service

namespace ambrevo::fleet {

struct MqttCommandLine {
    std::string url;
    std::string caFile;
    std::string passwordFile;
    std::string deviceId;
    std::string discoveryPrefix = "homeassistant";
    int keepaliveSeconds = 60;
    bool allowSettings = false;
    bool Enabled() const { return !url.empty(); }
};

// Takes args[i] (and its value) when it is one of the MQTT options: true and i moved past the value,
// false for another option, BadInput with the message for the user for a bad or missing value.
Result<bool> TakeMqttOption(const std::vector<std::string>& args, size_t& i, MqttCommandLine& o);

struct MqttForLogger {
    std::unique_ptr<MqttPublisher> publisher;
    std::unique_ptr<MqttLogBridge> bridge;
    std::unique_ptr<MqttCounters> counters;
    ~MqttForLogger() {
        counters.reset(); // no figures after this, while the publisher is still there
        bridge.reset(); // stops handing readings over before the client says offline
        publisher.reset();
    }
};

// Checks the options (address, CA file, password file, device id, discovery prefix) and reads the
// password: the client's options without its topics and client id.
Result<MqttOptions> ClientOptions(const MqttCommandLine& o);

// Checks the options as ClientOptions does and starts the client. A broker that is not there yet is no error;
// a bad option is BadInput for the user. The figures of `counters` (when given) go out on the counters topic.
Result<std::unique_ptr<MqttForLogger>> StartMqtt(const MqttCommandLine& o, service::EventLoop& loop,
                                                 service::Logger& logger, PortCatalog& ports, int portNumber,
                                                 const std::string& version,
                                                 service::LampLifeWorker* counters = nullptr);

// The id when none is given: the adapter's kept identity when the port is one, else host name and port.
std::string DefaultDeviceId(PortCatalog& ports, int portNumber);

} // namespace ambrevo::fleet
