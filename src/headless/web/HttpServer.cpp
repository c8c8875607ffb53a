#include "headless/web/HttpServer.h"

#include "core/common/Log.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace ambrevo::web {

// ---------------------------------------------------------------------------------------------------
// HttpRequest

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::string HttpRequest::Header(std::string_view lowerName) const {
    const auto it = headers.find(std::string(lowerName));
    return it == headers.end() ? std::string() : it->second;
}

std::string HttpRequest::Arg(std::string_view name) const {
    const auto it = query.find(std::string(name));
    return it == query.end() ? std::string() : it->second;
}

std::string HttpRequest::Cookie(std::string_view name) const {
    std::string_view rest =
        headers.count("cookie") ? std::string_view(headers.at("cookie")) : std::string_view();
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        const std::string_view pair = Trim(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos || Trim(pair.substr(0, eq)) != name)
            continue;
        std::string_view value = Trim(pair.substr(eq + 1));
        // A cookie value may be sent in double quotes; the quotes are no part of it.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------
// The server

namespace {

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'self'";
// A year: the browser keeps to HTTPS for this long once it has seen the header over TLS.
constexpr const char* kStrictTransportSecurity = "max-age=31536000";
// What MHD gives the content reader at most per call; an event of the live stream is far smaller.
constexpr size_t kStreamBlockBytes = 16 * 1024;
// Beside the request's header, a connection's memory holds the response's header and the buffers MHD
// reads and writes through.
constexpr size_t kConnectionMemorySlack = 16 * 1024;
// A body sent without its length that goes past the limit is read on to its end and thrown away, so
// that the client gets its 413; this far past the limit, the connection is closed instead.
constexpr size_t kMaxDiscardedBytes = 1024 * 1024;

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string ErrorBody(const std::string& text) {
    std::string out = "{\"error\": \"";
    for (char c : text)
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    return out + "\"}";
}

struct Exchange;

// What the server and every request still in flight share. A reply or a stream's waker may be kept by
// another thread after the server is gone, so they hold this and never the server itself.
struct Core {
    std::mutex mutex;
    bool stopping = false;         // no more suspending; every suspended connection has been resumed
    std::set<Exchange*> suspended; // resumed before the daemon stops, which it requires
    bool tls = false;
};

// One request on its connection, from its first line to the end of its answer.
struct Exchange {
    std::shared_ptr<Core> core;
    // Guarded by core->mutex from here on.
    MHD_Connection* connection = nullptr; // null once MHD is done with the request
    bool suspended = false;
    bool answered = false;
    std::optional<HttpResponse> response;
    int streamStatus = 200;
    std::string streamType;
    HttpHeaders streamHeaders;
    std::unique_ptr<HttpStream> stream;
    bool wakePending = false; // a wake came while the stream was being read: read again at once

    // Only on the connection's server thread.
    enum class Phase { Headers, Body, Discarding, Handled, Queued } phase = Phase::Headers;
    size_t discarded = 0; // bytes of a body too large, read and not kept
    HttpRequest request;
    std::string leftover; // a stream's bytes beyond what MHD asked for
    bool streamEnded = false;

    // Lets the connection go on; the caller holds core->mutex.
    void ResumeLocked() {
        if (!suspended || !connection)
            return;
        suspended = false;
        core->suspended.erase(this);
        MHD_resume_connection(connection);
    }
    // Parks the connection until ResumeLocked; false when the server is stopping. Holds core->mutex.
    bool SuspendLocked() {
        if (core->stopping || !connection)
            return false;
        MHD_suspend_connection(connection);
        suspended = true;
        core->suspended.insert(this);
        return true;
    }
};

class Reply final : public HttpReply {
public:
    explicit Reply(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
    ~Reply() override {
        // A handler that let go of the reply without answering is a fault of the program; the client
        // still gets an answer instead of a connection that hangs until it gives up.
        bool answered;
        {
            std::lock_guard lock(exchange_->core->mutex);
            answered = exchange_->answered;
        }
        if (!answered)
            Send(HttpResponse{500, "application/json", {}, ErrorBody("no answer")});
    }

    void Send(HttpResponse response) override {
        std::lock_guard lock(exchange_->core->mutex);
        if (exchange_->answered)
            return;
        exchange_->answered = true;
        exchange_->response = std::move(response);
        exchange_->ResumeLocked();
    }

    void Stream(int status, std::string contentType, HttpHeaders headers,
                std::unique_ptr<HttpStream> stream) override {
        {
            std::lock_guard lock(exchange_->core->mutex);
            if (exchange_->answered)
                return;
            if (!exchange_->connection) {
                // The client or the server is gone: the stream is not started, and goes now.
                exchange_->answered = true;
                return;
            }
        }
        // The waker holds the request weakly: a stream kept by whoever wakes it must not keep the
        // request alive, and a wake after the request ended does nothing.
        std::weak_ptr<Exchange> weak = exchange_;
        stream->Start([weak] {
            const std::shared_ptr<Exchange> e = weak.lock();
            if (!e)
                return;
            std::lock_guard lock(e->core->mutex);
            if (e->suspended)
                e->ResumeLocked();
            else
                e->wakePending = true;
        });
        std::lock_guard lock(exchange_->core->mutex);
        if (exchange_->answered)
            return;
        exchange_->answered = true;
        exchange_->streamStatus = status;
        exchange_->streamType = std::move(contentType);
        exchange_->streamHeaders = std::move(headers);
        exchange_->stream = std::move(stream);
        exchange_->ResumeLocked();
    }

private:
    std::shared_ptr<Exchange> exchange_;
};

// A connection as the slow-client watch sees it: since when it has been sending a request.
struct ConnectionWatch {
    int fd = -1;
    int64_t receivingSinceMs = -1; // -1: not sending one (being answered, or closed by the watch)
};

class MhdServer final : public HttpServer {
public:
    MhdServer(const HttpOptions& options, HttpHandler handler)
        : options_(options), handler_(std::move(handler)), core_(std::make_shared<Core>()) {}

    ~MhdServer() override {
        if (daemon_) {
            // MHD must not be stopped with a connection suspended: resume them all, and from now on
            // nothing suspends (a resumed request without an answer is closed).
            {
                std::lock_guard lock(core_->mutex);
                core_->stopping = true;
                for (Exchange* e : std::set<Exchange*>(core_->suspended))
                    e->ResumeLocked();
            }
            MHD_stop_daemon(daemon_);
        }
        {
            std::lock_guard lock(watchMutex_);
            watchStop_ = true;
        }
        watchWake_.notify_all();
        if (watchThread_.joinable())
            watchThread_.join();
    }

    int Port() const override { return port_; }
    bool Tls() const override { return core_->tls; }
    unsigned Connections() const override { return connections_.load(); }

    Status Listen();

private:
    static MHD_Result OnAccept(void* cls, const sockaddr* address, socklen_t length);
    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* upload, size_t* uploadSize, void** context);
    static void OnCompleted(void* cls, MHD_Connection* connection, void** context,
                            MHD_RequestTerminationCode code);
    static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code);
    static ssize_t OnStreamRead(void* cls, uint64_t position, char* buffer, size_t max);
    static void OnStreamFree(void* cls);
    static void OnLog(void* cls, const char* format, va_list args);

    MHD_Result Request(MHD_Connection* connection, const char* url, const char* method, const char* version,
                       const char* upload, size_t* uploadSize, void** context);
    MHD_Result Queue(MHD_Connection* connection, Exchange& exchange, const HttpResponse& response,
                     bool close = false);
    MHD_Result QueueStream(MHD_Connection* connection, const std::shared_ptr<Exchange>& exchange);
    void AddCommonHeaders(MHD_Response* response) const;
    void Receiving(MHD_Connection* connection, bool receiving);
    void Watch();

    HttpOptions options_;
    HttpHandler handler_;
    std::shared_ptr<Core> core_;
    MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
    std::string certPem_, keyPem_; // MHD reads them while it starts
    std::atomic<unsigned> connections_{0};

    // Admission, under watchMutex_: the connections let in, counted from the moment OnAccept says yes
    // (the pool's threads accept at the same time, so counting only those started would let one in
    // per thread beyond the limit). `admittedSinceMs_`: those let in and not yet started; one that
    // MHD drops before it starts (out of memory) is given back after a while.
    unsigned admitted_ = 0;
    std::deque<int64_t> admittedSinceMs_;
    void ReclaimAdmissions(int64_t nowMs);

    // The slow-client watch: MHD's own timeout counts from the last byte, so a client that sends one
    // byte now and then would hold its connection for ever; the watch closes a connection whose
    // request is not complete within the idle timeout of its start.
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool watchStop_ = false;
    std::set<ConnectionWatch*> watched_;
    std::thread watchThread_;
};

Error ListenError(ErrorCode code, int err, std::string text) {
    return Error{code, err, std::move(text), err ? std::strerror(err) : std::string()};
}

Result<std::string> ReadPem(const std::string& path, const char* what, const char* marker) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        return ListenError(err == EACCES ? ErrorCode::Permission : ErrorCode::NotFound, err,
                           std::string("cannot read the ") + what + " file " + path +
                               (err ? std::string(": ") + std::strerror(err) : ""));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("-----BEGIN") == std::string::npos || text.find(marker) == std::string::npos)
        return ListenError(ErrorCode::BadInput, 0, path + " is not a PEM " + what + " file");
    return text;
}

// Where to listen, or BadInput: only an IPv4 or IPv6 literal is taken, never a name to resolve, so the
// server listens exactly where the operator said.
Result<sockaddr_storage> ListenAddress(const std::string& address, int port) {
    if (port < 0 || port > 65535)
        return ListenError(ErrorCode::BadInput, 0,
                           "port " + std::to_string(port) + " is out of range (0-65535)");
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        return storage;
    }
    std::string bare = address;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        return storage;
    }
    return ListenError(ErrorCode::BadInput, 0,
                       "'" + address +
                           "' is not an IPv4 or IPv6 address (a name is not taken: give the address)");
}

// Binds the address once ourselves, so that a port in use or an address this machine does not have
// is told in those words (MHD only says that it could not start).
Status ProbeListen(const sockaddr_storage& address, const std::string& shown) {
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ListenError(ErrorCode::Io, errno,
                           "cannot make a socket: " + std::string(std::strerror(errno)));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    const socklen_t size = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    Status status;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 || ::listen(fd, 1) != 0) {
        const int err = errno;
        if (err == EADDRINUSE)
            status = ListenError(ErrorCode::Busy, err, "cannot listen on " + shown + ": the port is in use");
        else if (err == EACCES)
            status = ListenError(ErrorCode::Permission, err,
                                 "cannot listen on " + shown +
                                     ": not permitted (ports below 1024 need privileges)");
        else if (err == EADDRNOTAVAIL)
            status = ListenError(ErrorCode::NotFound, err,
                                 "cannot listen on " + shown + ": not an address of this machine");
        else
            status = ListenError(ErrorCode::Io, err, "cannot listen on " + shown + ": " + std::strerror(err));
    }
    ::close(fd);
    return status;
}

std::string PeerText(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* a = info->client_addr;
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    return text;
}

struct Gathered {
    HttpRequest* request;
    size_t bytes = 0;
};

MHD_Result GatherHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                        size_t valueSize) {
    auto* g = static_cast<Gathered*>(cls);
    std::string name(key, keySize);
    std::transform(name.begin(), name.end(), name.begin(), Lower);
    const std::string text = value ? std::string(value, valueSize) : std::string();
    g->bytes += keySize + valueSize + 4;
    auto [it, fresh] = g->request->headers.emplace(name, text);
    // A header sent twice is one list; cookies are joined the way one Cookie header lists them.
    if (!fresh)
        it->second += (name == "cookie" ? "; " : ", ") + text;
    return MHD_YES;
}

MHD_Result GatherArgument(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                          size_t valueSize) {
    auto* g = static_cast<Gathered*>(cls);
    g->bytes += keySize + valueSize + 2;
    g->request->query.emplace(std::string(key, keySize),
                              value ? std::string(value, valueSize) : std::string());
    return MHD_YES;
}

} // namespace

Status MhdServer::Listen() {
    const Result<sockaddr_storage> address = ListenAddress(options_.address, options_.port);
    if (!address)
        return address.error();
    const bool v6 = address.value().ss_family == AF_INET6;
    const bool bracketed = !options_.address.empty() && options_.address.front() == '[';
    const std::string shown = (v6 && !bracketed ? "[" + options_.address + "]" : options_.address) + ":" +
                              std::to_string(options_.port);
    if (options_.certFile.empty() != options_.keyFile.empty())
        return ListenError(ErrorCode::BadInput, 0,
                           options_.certFile.empty() ? "a private key without its certificate file"
                                                     : "a certificate without its private key file");
    core_->tls = !options_.certFile.empty();
    if (core_->tls) {
        auto cert = ReadPem(options_.certFile, "certificate", "CERTIFICATE-----");
        if (!cert)
            return cert.error();
        auto key = ReadPem(options_.keyFile, "private key", "PRIVATE KEY-----");
        if (!key)
            return key.error();
        certPem_ = std::move(cert.value());
        keyPem_ = std::move(key.value());
    }
    if (Status probe = ProbeListen(address.value(), shown); !probe)
        return probe;

    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                     MHD_USE_ITC | MHD_USE_ERROR_LOG;
    if (v6)
        flags |= MHD_USE_IPv6;
    if (core_->tls)
        flags |= MHD_USE_TLS;
    std::vector<MHD_OptionItem> items = {
        // The logger first, so that nothing MHD says while it starts goes to standard error on its own.
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&MhdServer::OnLog), this},
        {MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr_storage*>(&address.value())},
        // MHD at its own limit stops accepting, and a flood then waits in the kernel's queue holding
        // its sockets; OnAccept refuses at the limit instead, so MHD's, above it, is never reached.
        {MHD_OPTION_CONNECTION_LIMIT,
         static_cast<intptr_t>(std::max(1u, options_.maxConnections) + std::max(1u, options_.threads)),
         nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(options_.maxPerAddress), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT,
         static_cast<intptr_t>(options_.maxHeaderBytes + kConnectionMemorySlack), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(std::max(1u, options_.idleTimeoutSeconds)),
         nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&MhdServer::OnCompleted), this},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&MhdServer::OnConnection), this},
    };
    if (options_.threads > 1)
        items.push_back({MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(options_.threads), nullptr});
    if (core_->tls) {
        items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, keyPem_.data()});
        items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, certPem_.data()});
        // TLS 1.2 and 1.3 only: every browser that runs the dashboard has them.
        items.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                         const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
    }
    items.push_back({MHD_OPTION_END, 0, nullptr});

    daemon_ = MHD_start_daemon(flags, 0, &MhdServer::OnAccept, this, &MhdServer::OnRequest, this,
                               MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END);
    // The key stays in memory no longer than needed.
    std::fill(keyPem_.begin(), keyPem_.end(), '\0');
    keyPem_.clear();
    if (!daemon_) {
        if (core_->tls)
            return ListenError(ErrorCode::Config, 0,
                               "cannot serve HTTPS on " + shown + " with the certificate " +
                                   options_.certFile + " and the private key " + options_.keyFile +
                                   " (are they a pair, and is the key unencrypted?)");
        return ListenError(ErrorCode::Io, 0, "cannot listen on " + shown);
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : options_.port;
    watchThread_ = std::thread([this] { Watch(); });
    return {};
}

void MhdServer::OnLog(void*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    Log(logcat::kService, LogLevel::Debug, "http: " + line);
}

void MhdServer::OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<MhdServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* watch = new ConnectionWatch;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        watch->fd = info ? info->connect_fd : -1;
        watch->receivingSinceMs = SteadyMs();
        *socketContext = watch;
        {
            std::lock_guard lock(self->watchMutex_);
            self->watched_.insert(watch);
            if (!self->admittedSinceMs_.empty())
                self->admittedSinceMs_.pop_front();
            else
                ++self->admitted_; // its admission was given back as stale: it counts again
            ++self->connections_;
        }
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        // MHD tells this before it closes the socket, so the watch never shuts down a number that
        // another connection has been given meanwhile.
        auto* watch = static_cast<ConnectionWatch*>(*socketContext);
        std::lock_guard lock(self->watchMutex_);
        if (watch) {
            self->watched_.erase(watch);
            delete watch;
            *socketContext = nullptr;
        }
        if (self->admitted_ > 0)
            --self->admitted_;
        --self->connections_;
    }
}

void MhdServer::Receiving(MHD_Connection* connection, bool receiving) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (!info || !info->socket_context)
        return;
    std::lock_guard lock(watchMutex_);
    auto* watch = static_cast<ConnectionWatch*>(info->socket_context);
    if (watched_.count(watch))
        watch->receivingSinceMs = receiving ? SteadyMs() : -1;
}

void MhdServer::Watch() {
    const int64_t limitMs = static_cast<int64_t>(std::max(1u, options_.idleTimeoutSeconds)) * 1000;
    const auto period = std::chrono::milliseconds(std::clamp<int64_t>(limitMs / 4, 50, 1000));
    std::unique_lock lock(watchMutex_);
    while (!watchStop_) {
        watchWake_.wait_for(lock, period);
        const int64_t now = SteadyMs();
        ReclaimAdmissions(now);
        for (ConnectionWatch* w : watched_)
            if (w->receivingSinceMs >= 0 && now - w->receivingSinceMs > limitMs && w->fd >= 0) {
                // Shutting the socket down makes MHD see the end of the stream and close the
                // connection on its own thread, as it does for a client that went away.
                ::shutdown(w->fd, SHUT_RDWR);
                w->receivingSinceMs = -1;
            }
    }
}

MHD_Result MhdServer::OnAccept(void* cls, const sockaddr*, socklen_t) {
    auto* self = static_cast<MhdServer*>(cls);
    const int64_t now = SteadyMs();
    std::lock_guard lock(self->watchMutex_);
    self->ReclaimAdmissions(now);
    if (self->admitted_ >= std::max(1u, self->options_.maxConnections))
        return MHD_NO;
    ++self->admitted_;
    self->admittedSinceMs_.push_back(now);
    return MHD_YES;
}

void MhdServer::ReclaimAdmissions(int64_t nowMs) {
    // MHD starts an accepted connection within microseconds; one not started after seconds never
    // will be.
    constexpr int64_t kStaleMs = 5000;
    while (!admittedSinceMs_.empty() && nowMs - admittedSinceMs_.front() > kStaleMs) {
        admittedSinceMs_.pop_front();
        if (admitted_ > 0)
            --admitted_;
    }
}

MHD_Result MhdServer::OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* upload, size_t* uploadSize, void** context) {
    return static_cast<MhdServer*>(cls)->Request(connection, url, method, version, upload, uploadSize,
                                                 context);
}

void MhdServer::AddCommonHeaders(MHD_Response* response) const {
    MHD_add_response_header(response, "Content-Security-Policy", kContentSecurityPolicy);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    if (core_->tls)
        MHD_add_response_header(response, "Strict-Transport-Security", kStrictTransportSecurity);
}

MHD_Result MhdServer::Queue(MHD_Connection* connection, Exchange& exchange, const HttpResponse& r,
                            bool close) {
    exchange.phase = Exchange::Phase::Queued;
    MHD_Response* response = MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    AddCommonHeaders(response);
    if (!r.contentType.empty())
        MHD_add_response_header(response, "Content-Type", r.contentType.c_str());
    for (const auto& [name, value] : r.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    if (close)
        MHD_add_response_header(response, "Connection", "close");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(r.status), response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result MhdServer::QueueStream(MHD_Connection* connection, const std::shared_ptr<Exchange>& exchange) {
    exchange->phase = Exchange::Phase::Queued;
    auto* holder = new std::shared_ptr<Exchange>(exchange);
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, kStreamBlockBytes, &MhdServer::OnStreamRead, holder, &MhdServer::OnStreamFree);
    if (!response) {
        delete holder;
        return MHD_NO;
    }
    AddCommonHeaders(response);
    if (!exchange->streamType.empty())
        MHD_add_response_header(response, "Content-Type", exchange->streamType.c_str());
    for (const auto& [name, value] : exchange->streamHeaders)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(exchange->streamStatus), response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result MhdServer::Request(MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* upload, size_t* uploadSize, void** context) {
    auto* holder = static_cast<std::shared_ptr<Exchange>*>(*context);
    if (!holder) {
        // The request line and the headers are in: take them, and refuse at once what is too large
        // before any of the body is read.
        auto exchange = std::make_shared<Exchange>();
        exchange->core = core_;
        exchange->connection = connection;
        HttpRequest& r = exchange->request;
        r.method = method ? method : "";
        r.path = url ? url : "";
        r.peer = PeerText(connection);
        r.tls = core_->tls;
        Gathered g{&r, r.method.size() + r.path.size() + (version ? std::strlen(version) : 0) + 4};
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &GatherHeader, &g);
        MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &GatherArgument, &g);
        *context = new std::shared_ptr<Exchange>(exchange);
        if (g.bytes > options_.maxHeaderBytes)
            return Queue(connection, *exchange,
                         HttpResponse{431, "application/json", {}, ErrorBody("request header too large")},
                         true);
        const std::string length = r.Header("content-length");
        if (!length.empty()) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(length.c_str(), &end, 10);
            if (errno == ERANGE || n > options_.maxBodyBytes)
                return Queue(connection, *exchange,
                             HttpResponse{413, "application/json", {}, ErrorBody("request body too large")},
                             true);
        }
        exchange->phase = Exchange::Phase::Body;
        return MHD_YES;
    }
    const std::shared_ptr<Exchange> exchange = *holder;
    Exchange& e = *exchange;

    if (*uploadSize > 0) {
        if (e.phase == Exchange::Phase::Body && e.request.body.size() + *uploadSize > options_.maxBodyBytes) {
            // A body without a length that grows past the limit. MHD takes an answer only once the
            // body is in, so the rest is read and thrown away (the request's time still bounds it),
            // and a body that goes on far beyond the limit closes the connection instead.
            e.phase = Exchange::Phase::Discarding;
            e.request.body.clear();
            e.request.body.shrink_to_fit();
        }
        if (e.phase == Exchange::Phase::Discarding) {
            e.discarded += *uploadSize;
            *uploadSize = 0;
            return e.discarded > kMaxDiscardedBytes ? MHD_NO : MHD_YES;
        }
        if (e.phase != Exchange::Phase::Body) {
            *uploadSize = 0; // the answer is given: what else comes is not kept
            return MHD_YES;
        }
        e.request.body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }

    if (e.phase == Exchange::Phase::Discarding)
        return Queue(connection, e,
                     HttpResponse{413, "application/json", {}, ErrorBody("request body too large")}, true);
    if (e.phase == Exchange::Phase::Queued)
        return MHD_YES;
    if (e.phase == Exchange::Phase::Body) {
        e.phase = Exchange::Phase::Handled;
        Receiving(connection, false);
        auto reply = std::make_shared<Reply>(exchange);
        try {
            handler_(e.request, reply);
        } catch (...) {
            reply->Send(HttpResponse{500, "application/json", {}, ErrorBody("internal error")});
        }
        // Dropped here unless the handler kept it: then it answers 500 if the handler did not.
        reply.reset();
    }

    std::unique_lock lock(core_->mutex);
    if (e.response) {
        HttpResponse response = std::move(*e.response);
        e.response.reset();
        lock.unlock();
        return Queue(connection, e, response);
    }
    if (e.stream) {
        lock.unlock();
        return QueueStream(connection, exchange);
    }
    // No answer yet: park the connection until the reply resumes it (or the server stops, which
    // resumes it without an answer, and it is closed).
    return e.SuspendLocked() ? MHD_YES : MHD_NO;
}

ssize_t MhdServer::OnStreamRead(void* cls, uint64_t, char* buffer, size_t max) {
    Exchange& e = **static_cast<std::shared_ptr<Exchange>*>(cls);
    if (!e.leftover.empty()) {
        const size_t n = std::min(max, e.leftover.size());
        std::memcpy(buffer, e.leftover.data(), n);
        e.leftover.erase(0, n);
        return static_cast<ssize_t>(n);
    }
    if (e.streamEnded)
        return MHD_CONTENT_READER_END_OF_STREAM;
    {
        std::lock_guard lock(e.core->mutex);
        if (e.core->stopping || !e.stream)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        e.wakePending = false;
    }
    // Read runs without the lock: the stream may wake itself (or be woken) from within.
    std::string out;
    const HttpStream::Step step = e.stream->Read(out, max);
    if (step == HttpStream::Step::Error)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    if (step == HttpStream::Step::End)
        e.streamEnded = true;
    if (!out.empty()) {
        const size_t n = std::min(max, out.size());
        std::memcpy(buffer, out.data(), n);
        e.leftover.assign(out, n, std::string::npos);
        return static_cast<ssize_t>(n);
    }
    if (e.streamEnded)
        return MHD_CONTENT_READER_END_OF_STREAM;
    // Nothing to send: park the connection until woken. Returning 0 without parking makes MHD ask
    // again at once, which is what a wake that came during Read wants, and only that.
    std::lock_guard lock(e.core->mutex);
    if (e.core->stopping)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    if (e.wakePending)
        return 0;
    return e.SuspendLocked() ? 0 : MHD_CONTENT_READER_END_WITH_ERROR;
}

void MhdServer::OnStreamFree(void* cls) {
    delete static_cast<std::shared_ptr<Exchange>*>(cls);
}

void MhdServer::OnCompleted(void* cls, MHD_Connection* connection, void** context,
                            MHD_RequestTerminationCode) {
    auto* self = static_cast<MhdServer*>(cls);
    auto* holder = static_cast<std::shared_ptr<Exchange>*>(*context);
    *context = nullptr;
    if (!holder)
        return;
    std::unique_ptr<HttpStream> stream;
    {
        std::lock_guard lock(self->core_->mutex);
        Exchange& e = **holder;
        if (e.suspended) {
            e.suspended = false;
            self->core_->suspended.erase(&e);
        }
        e.connection = nullptr;
        stream = std::move(e.stream);
    }
    // The stream goes outside the lock: its destructor may take locks of its own (a hub that wakes
    // streams while it holds its lock).
    stream.reset();
    delete holder;
    // The next request on a kept-alive connection has its own time to come in.
    self->Receiving(connection, true);
}

Result<std::unique_ptr<HttpServer>> HttpServer::Start(const HttpOptions& options, HttpHandler handler) {
    if (!handler)
        return Error{ErrorCode::Internal, 0, "no request handler", {}};
    auto server = std::make_unique<MhdServer>(options, std::move(handler));
    if (Status listening = server->Listen(); !listening)
        return listening.error();
    return std::unique_ptr<HttpServer>(std::move(server));
}

} // namespace ambrevo::web
