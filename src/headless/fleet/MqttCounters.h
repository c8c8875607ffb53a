#pragma once
// The lamp's counters and the battery's figures on MQTT: each result of the logger's LampLifeWorker goes
// out retained on ambrevo/<id>/counters (a subscriber that comes later gets the latest at once); Home
// Assistant's sensors for them are among the DiscoveryMessages. The worker computes them on its own
// thread, and the publisher only queues: neither the loop nor the counting waits for the network.
#include "headless/fleet/MqttPublisher.h"

#include <string>

namespace ambrevo::service {
class LampLifeWorker;
} // namespace ambrevo::service

namespace ambrevo::fleet {

class MqttCounters {
public:
    // Publishes the worker's latest figures now when there are some, and each new result.
    MqttCounters(service::LampLifeWorker& worker, MqttPublisher& publisher, std::string topic);
    // Stops listening: no figures reach the publisher after this.
    ~MqttCounters();
    MqttCounters(const MqttCounters&) = delete;
    MqttCounters& operator=(const MqttCounters&) = delete;

private:
    service::LampLifeWorker& worker_;
};

} // namespace ambrevo::fleet
