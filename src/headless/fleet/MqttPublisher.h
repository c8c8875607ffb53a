#pragma once
// The logger's MQTT client. The network runs on a thread of its own: Publish only hands a message to it
// and never waits, so the serial link and the store never stall on a slow or missing broker.
// Messages not yet written are bounded, whatever comes in: beyond the limit a reading is dropped (the
// next one comes a second later), never queued without end. Retained messages (availability, discovery,
// the controller link, settings) are remembered, one latest value per topic, and sent as room allows,
// again on every connect, so a broker that restarted without persistence ends up with the whole picture.
// Home Assistant's "online" on <prefix>/status asks for the discovery again: however many come, at most
// one re-send waits, and re-sends are at least kRediscoveryGapSeconds apart.
#include "headless/fleet/MqttPayloads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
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
    uint64_t statusOnline = 0;  // "online" messages seen on <prefix>/status
    uint64_t rediscoveries = 0; // discovery re-sends they caused
    size_t peakQueued = 0;      // the most messages handed to the library and not yet written
};

class MqttPublisher {
public:
    static constexpr int kRediscoveryGapSeconds = 5;
    static constexpr size_t kEventLimit = 100;

    explicit MqttPublisher(MqttOptions options);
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
    // A retained value: kept and sent now if connected and the queue has room (else as soon as it has),
    // and again after every reconnect.
    void PublishRetained(const std::string& topic, const std::string& payload);
    // An event (an alert or its recovery): QoS 1, not retained, and unlike a reading never dropped for a
    // missing connection: kept in order, at most kEventLimit (beyond that the oldest go), and sent after
    // the retained values as room allows, also after a reconnect. Kept in memory only.
    void PublishEvent(const std::string& topic, const std::string& payload);
    // The Home Assistant discovery: retained like the rest, and sent again when Home Assistant asks.
    // Nothing is announced before this is called (the logger calls it once the controller answered).
    void PublishDiscovery(const std::vector<MqttMessage>& discovery);
    // Called on the network thread for each message on a subscribed topic, with whether it came as a
    // retained one (kept by the broker from before the subscription).
    using Handler = std::function<void(const std::string& topic, const std::string& payload, bool retained)>;
    // Subscribes now and after every reconnect. Call before Start.
    void Subscribe(const std::string& topic, Handler handler);

    MqttStats Stats() const;

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    void MarkAllRetained();
    void MarkDiscovery();
    void FlushRetained();
    void FlushRetainedLocked();
    bool SendLocked(const std::string& topic, const std::string& payload, bool retain = true);
    bool Reserve();
    void Run();

    MqttOptions options_;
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
    std::atomic<uint64_t> statusOnline_{0}, rediscoveries_{0};
    std::atomic<size_t> peakQueued_{0};
    // Network thread only: a re-discovery asked for and not sent yet, and when the next may go.
    bool rediscoveryWanted_ = false;
    std::chrono::steady_clock::time_point nextRediscovery_{};
    // retained_, unsent_, discoveryTopics_ and handlers_; held while a retained value is handed to the
    // library, so that an older value of a topic never overtakes a newer one.
    std::mutex mutex_;
    std::map<std::string, std::string> retained_;
    std::vector<std::string> unsent_; // topics whose latest value is still to be sent, in order
    std::set<std::string> unsentSet_;
    std::deque<std::pair<std::string, std::string>> events_; // topic, payload: not yet handed to the library
    std::vector<std::string> discoveryTopics_;
    std::atomic<bool> anyUnsent_{false};
    std::vector<std::pair<std::string, Handler>> handlers_;
};

} // namespace ambrevo::fleet
