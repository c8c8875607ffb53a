/*
 * Clears everything a broker keeps for one device, in one blocking call bounded by timeoutMs. A
 * Session is handed to libmosquitto as userdata, and its callbacks fill it while mosquitto_loop
 * runs on the caller's thread. The steps go in order: connect, subscribe to both filters, publish
 * a sentinel and wait for it to come back so that all retained messages have arrived, then refuse
 * if the device is online. Otherwise it publishes an empty retained message to each topic found
 * and to the device's fixed topics, waits for their acknowledgements and returns the topics the
 * broker held.
 */
#include "headless/fleet/MqttForget.h"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <unistd.h>

namespace ambrevo::fleet {

namespace {

// What the callbacks learn, read by the caller's loop (the same thread: mosquitto_loop runs them).
struct Session {
    // Stays -1 until the CONNACK arrives; then it holds the broker's code, where 0 means accepted.
    int connack = -1;
    // Counts SUBACKs; two filters are subscribed, so 2 means both are confirmed.
    int subscribed = 0;
    bool sentinelSeen = false;
    std::string sentinel;
    std::map<std::string, std::string> retained; // topic -> payload, as the broker keeps them
    // Counts completed QoS 1 publishes, the sentinel included.
    int acked = 0;
};

Error Failed(ErrorCode code, std::string text) {
    return Error{code, 0, std::move(text), {}};
}

} // namespace

Result<std::vector<std::string>> ForgetDevice(const MqttOptions& options, std::string_view deviceId,
                                              int timeoutMs) {
    mosquitto_lib_init();
    Session s;
    // The sentinel topic lies under base/#, so this client's own subscription delivers it back.
    // The pid keeps it apart from other runs.
    s.sentinel = options.topics.base + "/forget-" + std::to_string(getpid());
    mosquitto* m = mosquitto_new(nullptr, true, &s);
    if (!m)
        return Failed(ErrorCode::Internal, "cannot create the MQTT client");
    // Destroys the client on every return below, the error paths included.
    struct Destroy {
        mosquitto* m;
        ~Destroy() { mosquitto_destroy(m); }
    } destroy{m};
    mosquitto_connect_callback_set(
        m, [](mosquitto*, void* p, int rc) { static_cast<Session*>(p)->connack = rc; });
    mosquitto_subscribe_callback_set(
        m, [](mosquitto*, void* p, int, int, const int*) { ++static_cast<Session*>(p)->subscribed; });
    mosquitto_publish_callback_set(m, [](mosquitto*, void* p, int) { ++static_cast<Session*>(p)->acked; });
    mosquitto_message_callback_set(m, [](mosquitto*, void* p, const mosquitto_message* msg) {
        auto* s = static_cast<Session*>(p);
        const std::string topic = msg->topic ? msg->topic : "";
        if (topic == s->sentinel)
            s->sentinelSeen = true;
        else if (msg->retain && msg->payloadlen > 0)
            s->retained[topic] = std::string(static_cast<const char*>(msg->payload), size_t(msg->payloadlen));
    });
    if (!options.address.user.empty())
        mosquitto_username_pw_set(m, options.address.user.c_str(),
                                  options.password.empty() ? nullptr : options.password.c_str());
    // With no CA file, certificates are looked up in the system directory /etc/ssl/certs.
    if (options.address.tls && mosquitto_tls_set(m, options.caFile.empty() ? nullptr : options.caFile.c_str(),
                                                 options.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr,
                                                 nullptr, nullptr) != MOSQ_ERR_SUCCESS)
        return Failed(ErrorCode::Config, "MQTT TLS with CA '" + options.caFile + "' refused");

    const std::string where = options.address.host + ":" + std::to_string(options.address.port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Runs the client until `done` or the deadline; false when the connection broke (`broken` says why)
    // or time ran out.
    int broken = MOSQ_ERR_SUCCESS;
    // Each mosquitto_loop call waits at most 100 ms for traffic, so the deadline is checked at
    // least that often.
    auto runUntil = [&](auto done) {
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            if ((broken = mosquitto_loop(m, 100, 1)) != MOSQ_ERR_SUCCESS)
                return false;
        }
        return true;
    };
    // Not blocking: a host that swallows the attempt must not hold the command past its time.
    int rc = mosquitto_connect_async(m, options.address.host.c_str(), options.address.port, 30);
    if (rc != MOSQ_ERR_SUCCESS || !runUntil([&] { return s.connack >= 0; })) {
        // Both calls succeeded, so only the deadline can have ended the wait.
        if (rc == MOSQ_ERR_SUCCESS && broken == MOSQ_ERR_SUCCESS)
            return Failed(ErrorCode::Timeout, "no answer from the MQTT broker " + where);
        const int why = rc != MOSQ_ERR_SUCCESS ? rc : broken;
        return Failed(ErrorCode::Io,
                      "cannot reach the MQTT broker " + where + ": " +
                          (why == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(why)));
    }
    // The connection came up, but a non-zero code is the broker's refusal.
    if (s.connack != 0)
        return Failed(ErrorCode::Refused, std::string("the MQTT broker refused the connection: ") +
                                              mosquitto_connack_string(s.connack));

    // The broker hands over what it keeps right after each subscription, and the sentinel, published
    // after both, comes back behind all of it.
    const std::string filters[] = {options.topics.base + "/#",
                                   options.discoveryPrefix + "/+/" + std::string(deviceId) + "/+/config"};
    for (const std::string& f : filters)
        mosquitto_subscribe(m, nullptr, f.c_str(), 1);
    if (!runUntil([&] { return s.subscribed == 2; }))
        return Failed(ErrorCode::Timeout, "the MQTT broker " + where + " did not confirm the subscriptions");
    // The sentinel is published after both SUBACKs, so it arrives behind every retained message
    // the broker sent for them.
    mosquitto_publish(m, nullptr, s.sentinel.c_str(), 1, "x", 1, false);
    if (!runUntil([&] { return s.sentinelSeen; }))
        return Failed(ErrorCode::Timeout,
                      "the MQTT broker " + where + " did not hand over what it keeps in time");

    if (const auto a = s.retained.find(options.topics.availability());
        a != s.retained.end() && a->second == "online")
        return Failed(ErrorCode::Busy,
                      "a logger for device " + std::string(deviceId) +
                          " is running (its availability says online): stop it first, it would "
                          "publish everything again");

    // What the broker holds, and the device's own topics in any case (a broker may hold messages beyond
    // what a subscription is shown, for instance under an ACL).
    std::set<std::string> topics;
    for (const auto& [topic, payload] : s.retained)
        topics.insert(topic);
    for (const std::string& t :
         {options.topics.state(), options.topics.availability(), options.topics.link(),
          options.topics.settings(), options.topics.settingsSet(), options.topics.command()})
        topics.insert(t);
    // The sentinel's acknowledgement already counted here, so the count restarts at 0 for the
    // clearings alone.
    s.acked = 0;
    int sent = 0;
    for (const std::string& topic : topics) {
        // Only publishes that were queued are counted. For example, with 8 topics and one failed
        // call, the wait below needs 7 acknowledgements.
        if (mosquitto_publish(m, nullptr, topic.c_str(), 0, nullptr, 1, true) == MOSQ_ERR_SUCCESS)
            ++sent;
    }
    if (!runUntil([&] { return s.acked >= sent; }))
        return Failed(ErrorCode::Timeout,
                      "the MQTT broker " + where + " did not confirm the clearing in time");
    mosquitto_disconnect(m);

    // Only topics the broker actually held are reported; the fixed topics that were cleared anyway
    // are not added unless they were found.
    std::vector<std::string> cleared;
    for (const auto& [topic, payload] : s.retained)
        cleared.push_back(topic);
    return cleared;
}

} // namespace ambrevo::fleet
