#pragma once
// The logger's MQTT client. The network runs on a thread of its own: Publish only hands a message to it
// and never waits, so the serial link and the store never stall on a slow or missing broker.
// Messages not yet written are bounded: beyond the limit a reading is dropped (the next one comes a
// second later), never queued without end. Retained messages (availability, discovery, the controller
// link, settings) are remembered and sent again on every connect, so a broker that restarted without
// persistence, or a Home Assistant that restarted, ends up with the whole picture.
#include "fleet/MqttPayloads.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace ambrevo::fleet {

struct MqttOptions {
    MqttAddress address;
    std::string password; // empty: none
    std::string caFile;   // for mqtts: the certificate authority the broker's certificate is checked with
    int keepaliveSeconds = 60;
    std::string clientId;
    MqttTopics topics;
    std::string discoveryPrefix = "homeassistant";
    size_t queueLimit = 256; // readings handed over but not yet written
};

struct MqttStats {
    uint64_t published = 0;
    uint64_t dropped = 0; // readings given up: no connection, or the queue was full
    bool connected = false;
};

class MqttPublisher {
public:
    // Called on the network thread for each message on a subscribed topic.
    using Handler = std::function<void(const std::string& topic, const std::string& payload)>;

    MqttPublisher(MqttOptions options, std::vector<MqttMessage> discovery);
    ~MqttPublisher(); // Stop()
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Sets the last will (availability "offline"), starts the network thread and the first connection
    // attempt. A broker that cannot be reached yet is not an error: the thread keeps trying with back-off.
    // Fails only for options the library refuses (a CA file it cannot read, for instance).
    Status Start();
    // Publishes "offline", disconnects and ends the network thread; waits at most about a second.
    void Stop();

    // A reading: dropped when not connected or when the queue is full.
    void Publish(const std::string& topic, const std::string& payload);
    // A retained value: kept and sent now if connected, and again after every reconnect.
    void PublishRetained(const std::string& topic, const std::string& payload);
    // Subscribes now and after every reconnect. Call before Start.
    void Subscribe(const std::string& topic, Handler handler);

    MqttStats Stats() const;

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    void SendAllRetained();
    bool SendRetained(const std::string& topic, const std::string& payload);
    void SendDiscovery();
    void Run();

    MqttOptions options_;
    std::vector<MqttMessage> discovery_;
    mosquitto* mosq_ = nullptr;
    bool started_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<size_t> pending_{0};
    std::atomic<uint64_t> published_{0}, dropped_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> session_{false}; // the broker accepted the current connection
    std::atomic<unsigned> retrySeconds_{1};
    std::mutex sleepMutex_;
    std::condition_variable wake_;
    std::thread thread_;
    std::mutex mutex_; // retained_ and handlers_
    std::map<std::string, std::string> retained_;
    std::vector<std::pair<std::string, Handler>> handlers_;
};

} // namespace ambrevo::fleet
