/*
 * Relays every JSON result of the lamp-life worker as a retained message on one topic.
 */
#include "headless/fleet/MqttCounters.h"

#include "headless/service/LampLifeWorker.h"

namespace ambrevo::fleet {

MqttCounters::MqttCounters(service::LampLifeWorker& worker, MqttPublisher& publisher, std::string topic)
    : worker_(worker) {
    worker_.SetListener([&publisher, topic = std::move(topic)](const std::string& json) {
        publisher.PublishRetained(topic, json);
    });
}

MqttCounters::~MqttCounters() {
    // Detaching first means the lambda, which holds the publisher by reference, is not called
    // after this.
    worker_.SetListener({});
}

} // namespace ambrevo::fleet
