#pragma once
// A subscriber on a test's own broker that records everything published on the topics of a filter,
// in the order it came, with the retain flag the broker gave it.
#include <mosquitto.h>

#include <mutex>
#include <string>
#include <vector>

namespace ambrevo::testing {

class Subscriber {
public:
    Subscriber() {
        mosquitto_lib_init();
        m_ = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->seen_.push_back({msg->topic,
                                std::string(static_cast<const char*>(msg->payload), size_t(msg->payloadlen)),
                                msg->retain});
        });
    }
    ~Subscriber() {
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, true);
        mosquitto_destroy(m_);
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;
    bool Connect(int port, const std::string& filter) {
        return mosquitto_connect(m_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
               mosquitto_subscribe(m_, nullptr, filter.c_str(), 1) == MOSQ_ERR_SUCCESS &&
               mosquitto_loop_start(m_) == MOSQ_ERR_SUCCESS;
    }
    struct Message {
        std::string topic, payload;
        bool retain;
    };
    std::vector<Message> On(const std::string& topic) {
        std::lock_guard lock(mutex_);
        std::vector<Message> out;
        for (const Message& m : seen_)
            if (m.topic == topic)
                out.push_back(m);
        return out;
    }
    std::vector<Message> Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::string> Payloads(const std::string& topic) {
        std::vector<std::string> out;
        for (const Message& m : On(topic))
            out.push_back(m.payload);
        return out;
    }
    // The changes of a state topic: the payloads with a repeat of the one before left out. The publisher
    // sends every retained value again when it connects, so a state set just as it connects may come
    // twice; the same value again changes nothing for a subscriber.
    std::vector<std::string> Changes(const std::string& topic) {
        std::vector<std::string> out;
        for (const Message& m : On(topic))
            if (out.empty() || out.back() != m.payload)
                out.push_back(m.payload);
        return out;
    }

private:
    mosquitto* m_ = nullptr;
    std::mutex mutex_;
    std::vector<Message> seen_;
};

} // namespace ambrevo::testing
