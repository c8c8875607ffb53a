#pragma once
// The web dashboard's transport: an HTTP/1.1 server (libmicrohttpd) on threads of its own, so that no
// request, slow client or flood of connections ever holds up the logger's loop. It answers every request
// through one handler and adds the security headers to every response. Everything is bounded: the
// connections, the request's header and body, the time a connection may stay idle.
#include "core/common/Result.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrevo::web {

struct HttpRequest {
    std::string method;                         // "GET", "POST", ...
    std::string path;                           // decoded, without the query
    std::map<std::string, std::string> query;   // decoded arguments
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;                           // at most HttpOptions::maxBodyBytes
    std::string peer;                           // the client's address, as text ("127.0.0.1")
    bool tls = false;

    // "" when missing.
    std::string Header(std::string_view lowerName) const;
    std::string Arg(std::string_view name) const;
    // The value of one cookie of the Cookie header, "" when missing.
    std::string Cookie(std::string_view name) const;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    HttpHeaders headers; // besides the security headers: Set-Cookie, Cache-Control, Content-Encoding, ...
    std::string body;
};

// A body made while it is sent (a CSV export, a stream of events). Read is called on a server thread,
// one call at a time.
class HttpStream {
public:
    enum class Step {
        Data,  // `out` got bytes (at most `max`)
        Wait,  // nothing now: the connection is parked until the waker given to Start is called
        End,   // the body is complete
        Error, // give up: the connection is closed
    };
    virtual ~HttpStream() = default;
    // Called once before the first Read with a function that any thread may call, at any time and any
    // number of times, to have a waiting stream read again.
    virtual void Start(std::function<void()> wake) { (void)wake; }
    virtual Step Read(std::string& out, size_t max) = 0;
};

// The answer to one request: exactly one of Send and Stream, once, from any thread, now or later. A
// reply dropped without either answers 500.
class HttpReply {
public:
    virtual ~HttpReply() = default;
    virtual void Send(HttpResponse response) = 0;
    virtual void Stream(int status, std::string contentType, HttpHeaders headers,
                        std::unique_ptr<HttpStream> stream) = 0;
};

using HttpHandler = std::function<void(const HttpRequest&, std::shared_ptr<HttpReply>)>;

struct HttpOptions {
    std::string address = "127.0.0.1"; // IPv4 or IPv6 literal
    int port = 8080;                    // 0: a free port, see HttpServer::Port
    std::string certFile, keyFile;      // both: HTTPS (PEM files); neither: plain HTTP
    unsigned maxConnections = 256;      // beyond: refused at once
    unsigned maxPerAddress = 64;        // connections from one client address
    size_t maxHeaderBytes = 16 * 1024;  // request line and headers together; beyond: 431 or closed
    size_t maxBodyBytes = 64 * 1024;    // beyond: 413
    unsigned idleTimeoutSeconds = 20;   // a connection that sends nothing this long is closed, and so is one
                                        // whose request (header and body) is not in this long after it began
    unsigned threads = 2;
};

class HttpServer {
public:
    // Listening, or the reason it cannot (address in use, bad certificate, ...).
    static Result<std::unique_ptr<HttpServer>> Start(const HttpOptions& options, HttpHandler handler);
    virtual ~HttpServer() = default; // stops: no handler call after it returns
    virtual int Port() const = 0;    // the port listened on
    virtual bool Tls() const = 0;
    virtual unsigned Connections() const = 0; // open now
};

} // namespace ambrevo::web
