#pragma once
// A real single-node VictoriaMetrics for tests: its own storage folder, a free loopback port.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace ambrevo::test {

// A tiny HTTP client for the tests' questions to the server.
struct HttpAnswer {
    long status = 0; // 0: no answer
    std::string body;
};
// `login` is "user:password" for a server that asks for one.
HttpAnswer HttpGet(const std::string& url, const std::string& login = {});

// Per series name: timestamp (ms) -> values, as the server exports its raw samples.
using Exported = std::map<std::string, std::multimap<int64_t, double>>;

class VictoriaMetricsProcess {
public:
    explicit VictoriaMetricsProcess(std::filesystem::path storage);
    ~VictoriaMetricsProcess(); // Stop()
    VictoriaMetricsProcess(const VictoriaMetricsProcess&) = delete;
    VictoriaMetricsProcess& operator=(const VictoriaMetricsProcess&) = delete;

    // Makes the server ask every client for this user name and password (HTTP basic), from the next Start.
    void RequireLogin(const std::string& user, const std::string& password) {
        login_ = user + ":" + password;
    }

    // Starts the server (on the same port after a Stop) and waits until it answers /health.
    bool Start(std::chrono::milliseconds within = std::chrono::seconds(20));
    // SIGTERM, which makes it write what it holds; SIGKILL if it has not ended within 10 s.
    void Stop();
    bool Running() const { return pid_ > 0; }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Makes every accepted sample visible to queries.
    bool Flush();
    // Every raw sample of the series labelled device=<device> (an id: no quoting needed).
    Exported Export(const std::string& device) const;

private:
    std::filesystem::path storage_;
    int port_ = 0;
    int pid_ = -1;
    std::string login_; // user:password, empty: none asked
};

} // namespace ambrevo::test
