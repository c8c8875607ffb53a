#include "headless/fleet/MqttPublisher.h"

#include "core/common/Log.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace ambrevo::fleet {

namespace {

// Back-off between connection attempts: from one second, doubling up to a minute.
constexpr unsigned kRetryFirstSeconds = 1;
constexpr unsigned kRetryMaxSeconds = 60;

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
};

void Say(LogLevel level, const std::string& text) {
    Log(logcat::kMqtt, level, text);
}

// A subscription filter matches a topic ('+' one level, '#' the rest).
bool Matches(const std::string& filter, const std::string& topic) {
    bool result = false;
    return mosquitto_topic_matches_sub(filter.c_str(), topic.c_str(), &result) == MOSQ_ERR_SUCCESS && result;
}

} // namespace

MqttPublisher::MqttPublisher(MqttOptions options) : options_(std::move(options)) {
    static LibraryInit init; // thread-safe once, before any client exists
    mosq_ = mosquitto_new(options_.clientId.empty() ? nullptr : options_.clientId.c_str(), true, this);
    if (mosq_) {
        mosquitto_connect_callback_set(mosq_, &MqttPublisher::OnConnect);
        mosquitto_disconnect_callback_set(mosq_, &MqttPublisher::OnDisconnect);
        mosquitto_publish_callback_set(mosq_, &MqttPublisher::OnPublish);
        mosquitto_message_callback_set(mosq_, &MqttPublisher::OnMessage);
    }
}

MqttPublisher::~MqttPublisher() {
    Stop();
    if (mosq_)
        mosquitto_destroy(mosq_);
}

Status MqttPublisher::Start() {
    if (!mosq_)
        return Error{ErrorCode::Internal, 0, "cannot create the MQTT client", {}};
    auto fail = [](const std::string& what, int rc) {
        return Error{ErrorCode::Config, rc, what + ": " + mosquitto_strerror(rc), {}};
    };
    const std::string availability = options_.topics.availability();
    int rc = mosquitto_will_set(mosq_, availability.c_str(), 7, "offline", 1, true);
    if (rc != MOSQ_ERR_SUCCESS)
        return fail("MQTT last will", rc);
    if (!options_.address.user.empty()) {
        rc = mosquitto_username_pw_set(mosq_, options_.address.user.c_str(),
                                       options_.password.empty() ? nullptr : options_.password.c_str());
        if (rc != MOSQ_ERR_SUCCESS)
            return fail("MQTT login", rc);
    }
    if (options_.address.tls) {
        rc = mosquitto_tls_set(mosq_, options_.caFile.empty() ? nullptr : options_.caFile.c_str(),
                               options_.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail("MQTT TLS with CA '" + options_.caFile + "'", rc);
    }
    // Publish only queues: the network thread alone writes to the socket.
    mosquitto_threaded_set(mosq_, true);
    {
        std::lock_guard lock(mutex_);
        retained_[availability] = "online";
    }
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    started_ = true;
    return {};
}

// Connects, serves the connection until it fails, waits and connects again, doubling the wait up to a
// minute. libmosquitto's own thread did not try again after a first connection that failed, and gives up
// for good on some errors (a host name that does not resolve for a moment): a logger that runs for months
// must keep trying.
void MqttPublisher::Run() {
    const std::string where = options_.address.host + ":" + std::to_string(options_.address.port);
    bool saidDown = false;
    while (!stop_) {
        // Not blocking: a broker host that swallows the connection attempt must not hold up a stop.
        session_ = false;
        int rc = mosquitto_connect_async(mosq_, options_.address.host.c_str(), options_.address.port,
                                         options_.keepaliveSeconds);
        if (rc == MOSQ_ERR_SUCCESS) {
            while (!stop_ && (rc = mosquitto_loop(mosq_, 200, 1)) == MOSQ_ERR_SUCCESS) {
                if (rediscoveryWanted_ && connected_ && std::chrono::steady_clock::now() >= nextRediscovery_) {
                    rediscoveryWanted_ = false;
                    nextRediscovery_ = std::chrono::steady_clock::now() + std::chrono::seconds(kRediscoveryGapSeconds);
                    ++rediscoveries_;
                    MarkDiscovery();
                }
                if (anyUnsent_)
                    FlushRetained();
            }
        }
        connected_ = false;
        const bool wasConnected = session_.exchange(false);
        if (wasConnected)
            saidDown = false;
        if (stop_)
            break;
        const unsigned wait = retrySeconds_;
        if (wasConnected || !saidDown)
            Say(LogLevel::Warning, std::string(wasConnected ? "lost the MQTT broker " : "cannot reach the MQTT broker ") +
                                       where + " (" + mosquitto_strerror(rc) + "); trying again in " +
                                       std::to_string(wait) + " s and then less often, readings meanwhile are not sent");
        saidDown = true;
        std::unique_lock lock(sleepMutex_);
        wake_.wait_for(lock, std::chrono::seconds(wait), [&] { return stop_.load(); });
        retrySeconds_ = std::min(wait * 2, kRetryMaxSeconds);
    }
}

void MqttPublisher::Stop() {
    if (!started_)
        return;
    started_ = false;
    if (connected_) {
        // A clean goodbye does not fire the will: say offline ourselves, and give the thread a moment to
        // write it before the disconnect.
        const std::string availability = options_.topics.availability();
        ++pending_;
        mosquitto_publish(mosq_, nullptr, availability.c_str(), 7, "offline", 1, true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (pending_ > 0 && connected_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(sleepMutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    mosquitto_disconnect(mosq_);
    connected_ = false;
}

void MqttPublisher::Publish(const std::string& topic, const std::string& payload) {
    if (!connected_ || !Reserve()) {
        ++dropped_;
        return;
    }
    if (mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                          false) != MOSQ_ERR_SUCCESS) {
        --pending_;
        ++dropped_;
    }
}

// Takes a place in the queue if one is free: readings and retained values from several threads never
// hand the library more than the limit between them.
bool MqttPublisher::Reserve() {
    size_t now = pending_;
    do {
        if (now >= options_.queueLimit)
            return false;
    } while (!pending_.compare_exchange_weak(now, now + 1));
    size_t peak = peakQueued_;
    while (now + 1 > peak && !peakQueued_.compare_exchange_weak(peak, now + 1)) {
    }
    return true;
}

void MqttPublisher::PublishRetained(const std::string& topic, const std::string& payload) {
    std::lock_guard lock(mutex_);
    retained_[topic] = payload;
    if (unsentSet_.insert(topic).second)
        unsent_.push_back(topic);
    // Sent at once when there is room; else the network thread sends it as the queue drains.
    FlushRetainedLocked();
}

void MqttPublisher::PublishEvent(const std::string& topic, const std::string& payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(topic, payload);
    if (events_.size() > kEventLimit) {
        events_.pop_front();
        ++dropped_;
    }
    FlushRetainedLocked();
}

void MqttPublisher::PublishDiscovery(const std::vector<MqttMessage>& discovery) {
    {
        std::lock_guard lock(mutex_);
        discoveryTopics_.clear();
        for (const MqttMessage& m : discovery) {
            retained_[m.topic] = m.payload;
            discoveryTopics_.push_back(m.topic);
        }
    }
    MarkDiscovery();
    FlushRetained();
}

bool MqttPublisher::SendLocked(const std::string& topic, const std::string& payload, bool retain) {
    if (!connected_ || !Reserve())
        return false;
    // QoS 1: a retained value is what a subscriber joining later sees, and an event is told once: neither
    // may be lost on the way.
    if (mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                          retain) != MOSQ_ERR_SUCCESS) {
        --pending_;
        return false;
    }
    return true;
}

void MqttPublisher::Subscribe(const std::string& topic, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_.emplace_back(topic, std::move(handler));
}

MqttStats MqttPublisher::Stats() const {
    return MqttStats{published_, dropped_, connected_, statusOnline_, rediscoveries_, peakQueued_};
}

void MqttPublisher::MarkDiscovery() {
    std::lock_guard lock(mutex_);
    for (const std::string& topic : discoveryTopics_)
        if (unsentSet_.insert(topic).second)
            unsent_.push_back(topic);
    anyUnsent_ = !unsent_.empty() || !events_.empty();
}

void MqttPublisher::MarkAllRetained() {
    std::lock_guard lock(mutex_);
    // The logger's own state first, then the discovery, then the rest in topic order.
    unsent_.clear();
    unsentSet_.clear();
    auto mark = [&](const std::string& topic) {
        if (retained_.count(topic) && unsentSet_.insert(topic).second)
            unsent_.push_back(topic);
    };
    mark(options_.topics.availability());
    mark(options_.topics.link());
    for (const std::string& topic : discoveryTopics_)
        mark(topic);
    for (const auto& [topic, payload] : retained_)
        mark(topic);
    anyUnsent_ = !unsent_.empty() || !events_.empty();
}

void MqttPublisher::FlushRetained() {
    std::lock_guard lock(mutex_);
    FlushRetainedLocked();
}

void MqttPublisher::FlushRetainedLocked() {
    size_t sent = 0;
    while (sent < unsent_.size()) {
        const std::string& topic = unsent_[sent];
        if (!SendLocked(topic, retained_[topic]))
            break;
        unsentSet_.erase(topic);
        ++sent;
    }
    unsent_.erase(unsent_.begin(), unsent_.begin() + static_cast<std::ptrdiff_t>(sent));
    // The events after the retained values: an alert's state topic is set before its notice is told.
    while (unsent_.empty() && !events_.empty() && SendLocked(events_.front().first, events_.front().second, false))
        events_.pop_front();
    anyUnsent_ = !unsent_.empty() || !events_.empty();
}

void MqttPublisher::OnConnect(mosquitto* mosq, void* p, int rc) {
    auto* self = static_cast<MqttPublisher*>(p);
    if (rc != 0) {
        Say(LogLevel::Warning, std::string("the MQTT broker refused the connection: ") +
                                   mosquitto_connack_string(rc) + "; trying again with back-off");
        return;
    }
    // Whatever was queued for the old connection is gone with it.
    self->pending_ = 0;
    self->connected_ = true;
    self->session_ = true;
    self->retrySeconds_ = kRetryFirstSeconds;
    Say(LogLevel::Info, "connected to the MQTT broker " + self->options_.address.host + ":" +
                            std::to_string(self->options_.address.port));
    std::vector<std::string> filters;
    {
        std::lock_guard lock(self->mutex_);
        for (const auto& [filter, handler] : self->handlers_)
            filters.push_back(filter);
    }
    filters.push_back(self->options_.discoveryPrefix + "/status");
    for (const std::string& filter : filters)
        mosquitto_subscribe(mosq, nullptr, filter.c_str(), 1);
    self->MarkAllRetained();
    self->FlushRetained();
}

void MqttPublisher::OnDisconnect(mosquitto*, void* p, int) {
    static_cast<MqttPublisher*>(p)->connected_ = false;
}

void MqttPublisher::OnPublish(mosquitto*, void* p, int) {
    auto* self = static_cast<MqttPublisher*>(p);
    ++self->published_;
    size_t now = self->pending_;
    while (now > 0 && !self->pending_.compare_exchange_weak(now, now - 1)) {
    }
}

void MqttPublisher::OnMessage(mosquitto*, void* p, const mosquitto_message* m) {
    auto* self = static_cast<MqttPublisher*>(p);
    const std::string topic = m->topic ? m->topic : "";
    const std::string payload(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
    // Home Assistant says "online" when it (re)starts: it has forgotten every entity until it reads the
    // discovery messages again. Retained ones on the broker would do, unless the broker lost them.
    // Only noted here: the loop sends one re-discovery for any number of these (a flood of them must
    // cost neither memory nor the readings' place in the queue).
    if (topic == self->options_.discoveryPrefix + "/status") {
        if (payload == "online") {
            ++self->statusOnline_;
            self->rediscoveryWanted_ = true;
        }
        return;
    }
    std::vector<Handler> matched;
    {
        std::lock_guard lock(self->mutex_);
        for (const auto& [filter, handler] : self->handlers_) {
            if (Matches(filter, topic))
                matched.push_back(handler);
        }
    }
    for (const Handler& h : matched)
        h(topic, payload, m->retain);
}

} // namespace ambrevo::fleet
