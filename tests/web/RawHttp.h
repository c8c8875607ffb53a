#pragma once
// A client on plain sockets for the HTTP server's tests: it sends exactly the bytes a test gives
// (malformed, huge, one at a time) and reads what comes back, each wait bounded by a deadline.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

namespace ambrevo::test {

// A connected socket to 127.0.0.1:port, from the loopback address `from` (the whole of 127/8 is this
// machine, so a test can be several clients); -1 on failure. `wait` false: the connect is started and
// not waited for.
inline int ConnectLoopback(int port, const char* from = "127.0.0.1", bool wait = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends all of `bytes`; false when the peer closed (no SIGPIPE: the test goes on to say so).
inline bool SendAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// What has come until the peer closed, `until` appeared in it, or the deadline.
struct Received {
    std::string bytes;
    bool closed = false; // the peer closed or reset the connection
};

inline Received ReceiveUntil(int fd, std::chrono::milliseconds within, const std::string& until = {}) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + within;
    Received r;
    while (until.empty() || r.bytes.find(until) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            r.closed = true;
            break;
        }
        r.bytes.append(buffer, static_cast<size_t>(n));
    }
    return r;
}

struct RawResponse {
    int status = 0;                             // 0: no status line came
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    bool closed = false;
};

inline RawResponse Parse(const Received& r) {
    RawResponse out;
    out.closed = r.closed;
    const std::string& b = r.bytes;
    if (b.rfind("HTTP/1.", 0) != 0 || b.size() < 12)
        return out;
    out.status = std::atoi(b.c_str() + 9);
    const size_t end = b.find("\r\n\r\n");
    size_t line = b.find("\r\n") + 2;
    while (end != std::string::npos && line < end) {
        const size_t next = b.find("\r\n", line);
        const std::string h = b.substr(line, next - line);
        const size_t colon = h.find(':');
        if (colon != std::string::npos) {
            std::string name = h.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out.headers[name] = h.substr(h.find_first_not_of(' ', colon + 1));
        }
        line = next + 2;
    }
    if (end != std::string::npos)
        out.body = b.substr(end + 4);
    return out;
}

// One request on a connection of its own, read until the server closes it (send "Connection: close").
inline RawResponse RoundTrip(int port, const std::string& request, const char* from = "127.0.0.1",
                             std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const int fd = ConnectLoopback(port, from);
    if (fd < 0)
        return {};
    SendAll(fd, request);
    const RawResponse r = Parse(ReceiveUntil(fd, within));
    ::close(fd);
    return r;
}

inline RawResponse Get(int port, const std::string& target, const char* from = "127.0.0.1") {
    return RoundTrip(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", from);
}

} // namespace ambrevo::test
