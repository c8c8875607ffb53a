/*
 * Serves the dashboard: every request of the HTTP server comes through Handle, which sends static
 * pages from the embedded assets and passes /api paths through origin, content type, session and
 * CSRF checks to Api. Database queries and sign-ins run on one bounded job thread and controller
 * work on another, so a slow query or password hash never holds a server thread; work that cannot
 * be queued is answered 503. A timer on the event loop publishes the link's state to the LiveHub,
 * sends its keep-alives and retries the summaries, and OnReading passes each reading to the hub.
 */
#include "headless/web/WebApp.h"

#include "core/common/JsonString.h"
#include "core/reading/Reading.h"
#include "headless/service/Logger.h"
#include "headless/service/LoopController.h"
#include "headless/web/WebAssets.h"
#include "headless/web/WebData.h"

#include <chrono>
#include <cstdint>
#include <map>

namespace ambrevo::web {

namespace {

constexpr const char* kCookie = "ambrevo_session";
constexpr int kTickMs = 500;          // the link's state is checked this often
constexpr int kHeartbeatTicks = 20;   // a keep-alive comment every 10 s
// Queue bound given to each job thread; a Post the thread turns down becomes a 503.
constexpr size_t kQueuedJobs = 8;

// The content type stays HttpResponse's default, application/json.
HttpResponse Json(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Encodes one code point in one to four bytes, e.g. U+00E9 becomes 0xC3 0xA9. The parser passes at
// most 0x10FFFF, the largest value a surrogate pair can make.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

} // namespace

// Parses only a flat JSON object whose values are all strings, such as a sign-in body; a number, a
// nested value, a trailing comma or any text after the closing brace makes the whole result
// nullopt. A key given twice keeps its last value.
std::optional<std::map<std::string, std::string>> ParseStringObject(std::string_view json) {
    size_t i = 0;
    auto skip = [&] {
        while (i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r'))
            ++i;
    };
    // Reads four hex digits of either case into v; false on a short input or any other character.
    auto hex4 = [&](uint32_t& v) {
        if (i + 4 > json.size())
            return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = json[i++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= uint32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    };
    // Unescapes one string into out; a raw control character below 0x20, an unknown escape or a
    // missing closing quote fails.
    auto string = [&](std::string& out) {
        if (i >= json.size() || json[i] != '"')
            return false;
        ++i;
        while (i < json.size()) {
            const char c = json[i++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= json.size())
                return false;
            const char e = json[i++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp = 0;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xD800 && cp < 0xDC00) {
                    uint32_t low = 0;
                    if (i + 2 > json.size() || json[i] != '\\' || json[i + 1] != 'u')
                        return false;
                    i += 2;
                    if (!hex4(low) || low < 0xDC00 || low >= 0xE000)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    return false;
                }
                AppendUtf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    };
    std::map<std::string, std::string> out;
    skip();
    if (i >= json.size() || json[i++] != '{')
        return std::nullopt;
    skip();
    // An empty object {} is accepted and gives an empty map.
    if (i < json.size() && json[i] == '}') {
        ++i;
    } else {
        for (;;) {
            std::string key, value;
            skip();
            if (!string(key))
                return std::nullopt;
            skip();
            if (i >= json.size() || json[i++] != ':')
                return std::nullopt;
            skip();
            if (!string(value))
                return std::nullopt;
            out[key] = std::move(value);
            skip();
            if (i < json.size() && json[i] == ',') {
                ++i;
                continue;
            }
            if (i < json.size() && json[i] == '}') {
                ++i;
                break;
            }
            return std::nullopt;
        }
    }
    skip();
    if (i != json.size())
        return std::nullopt;
    return out;
}

namespace {

// HttpOnly keeps the cookie from page scripts and SameSite=Strict off requests started by other
// sites; Secure is added only over TLS, since a browser would not send a Secure cookie back over
// plain HTTP.
std::string SessionCookie(const std::string& token, bool tls) {
    return std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict" + (tls ? "; Secure" : "");
}

// A change must come from our own page: a browser names the page's origin in Origin on every POST, and
// a page of another site cannot set it to ours. Requests without Origin (curl, scripts) pass this check
// and still need the session and its CSRF token.
bool SameOrigin(const HttpRequest& request) {
    const std::string origin = request.Header("origin");
    if (origin.empty())
        return true;
    const std::string host = request.Header("host");
    return origin == (request.tls ? "https://" : "http://") + host;
}

// The API's answers are of the moment and may be a user's: no cache (a browser's, a proxy's) keeps them.
class NoStoreReply final : public HttpReply {
public:
    explicit NoStoreReply(std::shared_ptr<HttpReply> inner) : inner_(std::move(inner)) {}
    void Send(HttpResponse response) override {
        Mark(response.headers);
        inner_->Send(std::move(response));
    }
    void Stream(int status, std::string contentType, HttpHeaders headers, std::unique_ptr<HttpStream> stream) override {
        Mark(headers);
        inner_->Stream(status, std::move(contentType), std::move(headers), std::move(stream));
    }

private:
    // A Cache-Control the handler set itself is kept; the match is on the exact spelling
    // Cache-Control.
    static void Mark(HttpHeaders& headers) {
        for (const auto& [name, value] : headers)
            if (name == "Cache-Control")
                return;
        headers.emplace_back("Cache-Control", "no-store");
    }
    std::shared_ptr<HttpReply> inner_;
};

bool IsJson(const HttpRequest& request) {
    // A prefix check, so application/json; charset=utf-8 also counts.
    const std::string type = request.Header("content-type");
    return type.rfind("application/json", 0) == 0;
}

} // namespace

// The clock the LiveHub stamps sent_ms with.
int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The tick runs on the event loop: PublishLink passes only changes on, every kHeartbeatTicks-th
// tick sends a keep-alive, and EnsureSummaries retries a failed summary build.
WebApp::WebApp(service::EventLoop& loop, service::Logger& logger, WebAppOptions options)
    : logger_(logger), options_(std::move(options)), hub_(32, WallMs),
      timers_(loop,
              [this](int) {
                  hub_.PublishLink(logger_.Stats().linkUp);
                  if (++ticks_ % kHeartbeatTicks == 0)
                      hub_.Heartbeat();
                  EnsureSummaries();
              }),
      loopTasks_(loop), controllerJobs_(std::make_unique<service::JobThread>(kQueuedJobs)),
      dbJobs_(std::make_unique<service::JobThread>(kQueuedJobs)) {
    logger_.Subscribe(*this);
    timers_.SetTimer(1, kTickMs);
}

WebApp::~WebApp() {
    // stopping_ is set first so a LoopController made by a job in flight sees the stop. The server
    // goes next: once it is reset no handler runs, so nothing new is posted to the job threads
    // reset after it.
    stopping_ = true;
    server_.reset();
    dbJobs_.reset();
    controllerJobs_.reset();
    logger_.Unsubscribe(*this);
}

Status WebApp::Start(const HttpOptions& http) {
    // A users file that does not exist only leaves a warning; any other load error stops Start.
    // Without a file, or with an empty one, Login answers 403.
    if (!options_.usersFile.empty()) {
        auto users = UserFile::Load(options_.usersFile);
        if (users) {
            users_ = std::move(users.value());
            if (users_->Empty())
                warning_ = "no user in " + options_.usersFile + ": nobody can sign in to change settings ('ambrevo-cli web passwd USER')";
        } else if (users.error().code == ErrorCode::NotFound) {
            warning_ = options_.usersFile + " does not exist: nobody can sign in to change settings ('ambrevo-cli web passwd USER --users " +
                       options_.usersFile + "')";
        } else {
            return users.error();
        }
    } else {
        warning_ = "no --http-users FILE: nobody can sign in to change settings";
    }
    // The link's state and the summaries are set up before the server listens, so the first
    // requests already see them.
    hub_.PublishLink(logger_.Stats().linkUp);
    EnsureSummaries();
    auto server = HttpServer::Start(http, [this](const HttpRequest& rq, std::shared_ptr<HttpReply> rp) {
        Handle(rq, std::move(rp));
    });
    if (!server)
        return server.error();
    server_ = std::move(server.value());
    return {};
}

void WebApp::EnsureSummaries() {
    constexpr long long kRetryMs = 60 * 1000;
    const long long now = service::EventLoop::NowMs();
    // A new builder starts when there is none, or when the last one finished with a false Outcome
    // and began at least kRetryMs ago: one that started at 0 and failed is retried on the first
    // tick at or after 60000 ms, while one still running or done well is kept.
    if (summaries_ && !(summaries_->Finished() && !summaries_->Outcome() && now - summariesStartedMs_ >= kRetryMs))
        return;
    summaries_ = std::make_unique<report::SummaryBuilder>(options_.dbPath);
    summariesStartedMs_ = now;
}

int WebApp::Port() const {
    return server_ ? server_->Port() : 0;
}

bool WebApp::Tls() const {
    return server_ && server_->Tls();
}

void WebApp::OnReading(const Reading& reading) {
    // {"v": 1} with answeredMs 42 becomes {"v": 1, "answer_ms": 42}; an empty or non-object JSON
    // is dropped.
    std::string json = ReadingJson(reading);
    if (json.empty() || json.back() != '}')
        return;
    json.pop_back();
    json += ", \"answer_ms\": " + std::to_string(reading.answeredMs) + "}";
    hub_.PublishReading(json);
}

service::LoopController WebApp::Controller() {
    // Commands go to the logger's request queue, tasks are posted to the event loop through
    // loopTasks_, and the last function lets the controller see that the app is shutting down.
    return service::LoopController(
        logger_.Requests(), [this](std::function<void()> t) { loopTasks_.Post(std::move(t)); },
        [this] { return stopping_.load(); });
}

void WebApp::Handle(const HttpRequest& request, std::shared_ptr<HttpReply> reply) {
    // Anything outside /api/ is a static page that answers only GET and HEAD, with 405 and an
    // Allow header otherwise.
    if (request.path.rfind("/api/", 0) != 0) {
        if (request.method != "GET" && request.method != "HEAD") {
            HttpResponse r = ErrorResponse(405, "only GET here");
            r.headers.emplace_back("Allow", "GET, HEAD");
            return reply->Send(std::move(r));
        }
        return Static(request, *reply);
    }
    // Every API answer, error or not, goes through NoStoreReply from here on.
    reply = std::make_shared<NoStoreReply>(std::move(reply));
    const std::string token = request.Cookie(kCookie);
    std::optional<Session> session;
    // A token that Find does not know leaves session empty, as if no cookie was sent.
    if (!token.empty())
        session = sessions_.Find(token, service::EventLoop::NowMs());
    // A POST passes, in order, the origin check, the JSON content type, and then, except for
    // /api/login, a session and its token in X-CSRF-Token compared with SameSecret. Sign-in comes
    // before the session check since it is how a session is made. GET and HEAD need no CSRF token.
    if (request.method == "POST") {
        if (!SameOrigin(request))
            return reply->Send(ErrorResponse(403, "a change must come from this dashboard's own page"));
        if (!IsJson(request))
            return reply->Send(ErrorResponse(415, "send JSON (Content-Type: application/json)"));
        if (request.path == "/api/login")
            return Login(request, std::move(reply));
        if (!session)
            return reply->Send(ErrorResponse(401, "sign in first"));
        if (!SameSecret(request.Header("x-csrf-token"), session->csrf))
            return reply->Send(ErrorResponse(403, "the request lacks this session's CSRF token (X-CSRF-Token)"));
    } else if (request.method != "GET" && request.method != "HEAD") {
        return reply->Send(ErrorResponse(405, "method not allowed"));
    }
    Api(request, std::move(reply), session, token);
}

// A 304 is sent when If-None-Match equals the ETag exactly, keeping the caching headers but no
// body.
void WebApp::Static(const HttpRequest& request, HttpReply& reply) {
    const WebAsset* asset = FindWebAsset(request.path);
    if (!asset)
        return reply.Send(ErrorResponse(404, "no such page"));
    HttpResponse r;
    r.contentType = std::string(asset->contentType);
    r.headers.emplace_back("ETag", std::string(asset->etag));
    r.headers.emplace_back("Vary", "Accept-Encoding");
    // Bundles are named by their content: kept for good. The page that names them is asked again.
    r.headers.emplace_back("Cache-Control", request.path.rfind("/assets/", 0) == 0 ? "public, max-age=31536000, immutable"
                                                                                  : "no-cache");
    if (request.Header("if-none-match") == asset->etag) {
        r.status = 304;
        return reply.Send(std::move(r));
    }
    // The gzip body is sent when the asset has one and Accept-Encoding mentions gzip anywhere;
    // Vary: Accept-Encoding keeps caches from mixing the two bodies.
    if (!asset->gzip.empty() && request.Header("accept-encoding").find("gzip") != std::string::npos) {
        r.headers.emplace_back("Content-Encoding", "gzip");
        r.body = std::string(asset->gzip);
    } else {
        r.body = std::string(asset->body);
    }
    reply.Send(std::move(r));
}

void WebApp::Login(const HttpRequest& request, std::shared_ptr<HttpReply> reply) {
    // Without users, sign-in is refused with 403 before any limit or parsing.
    if (!users_ || users_->Empty())
        return reply->Send(ErrorResponse(403, "no user is set up on this logger: 'ambrevo-cli web passwd USER'"));
    // A wait of 30 gives 429 with body {"error": "... wait 30 s", "retry_after": 30} and a
    // Retry-After: 30 header.
    auto tooMany = [](int64_t wait) {
        HttpResponse r = Json(429, "{\"error\": \"too many failed sign-ins from this address: wait " + std::to_string(wait) +
                                       " s\", \"retry_after\": " + std::to_string(wait) + "}");
        r.headers.emplace_back("Retry-After", std::to_string(wait));
        return r;
    };
    // The limiter is asked per client address first on the server thread, so a blocked address
    // takes no queued job.
    if (const int64_t wait = limiter_.WaitSeconds(request.peer, service::EventLoop::NowMs()))
        return reply->Send(tooMany(wait));
    const auto fields = ParseStringObject(request.body);
    if (!fields || !fields->count("user") || !fields->count("password"))
        return reply->Send(ErrorResponse(400, "expected {\"user\": \"...\", \"password\": \"...\"}"));
    // The job runs later on the database thread, so it holds copies of the peer, the TLS flag and
    // the two fields rather than the request.
    const std::string peer = request.peer;
    const bool tls = request.tls;
    // The hash takes tens of milliseconds and megabytes on purpose: off the server's threads. Asked
    // again in the job, since attempts queued together must not slip past the limit.
    const bool queued = dbJobs_->Post([this, reply, peer, tls, user = fields->at("user"), password = fields->at("password"),
                                       tooMany] {
        if (const int64_t wait = limiter_.WaitSeconds(peer, service::EventLoop::NowMs()))
            return reply->Send(tooMany(wait));
        // A failed check is counted against the address; a success is reported for it and makes a
        // session, whose CSRF token goes back in the body and whose token goes in the cookie.
        if (!users_->Verify(user, password)) {
            limiter_.Failed(peer, service::EventLoop::NowMs());
            return reply->Send(ErrorResponse(401, "wrong user name or password"));
        }
        limiter_.Succeeded(peer);
        const std::string token = sessions_.Create(user, service::EventLoop::NowMs());
        const auto session = sessions_.Find(token, service::EventLoop::NowMs());
        HttpResponse r = Json(200, "{\"user\": " + JsonString(user) + ", \"csrf\": " + JsonString(session ? session->csrf : "") + "}");
        r.headers.emplace_back("Set-Cookie", SessionCookie(token, tls));
        reply->Send(std::move(r));
    });
    // A full queue is answered 503, and the attempt is not counted against the address.
    if (!queued)
        reply->Send(ErrorResponse(503, "the dashboard is busy: try again"));
}

void WebApp::Api(const HttpRequest& request, std::shared_ptr<HttpReply> reply, const std::optional<Session>& session,
                 const std::string& token) {
    // Routes are tried in order: /api/session and /api/logout answer to anyone, then, when
    // readNeedsLogin is set, the rest need a session. A path served only for the other method
    // answers 405, anything else 404. HEAD takes the same routes as GET.
    const std::string& path = request.path;
    const bool post = request.method == "POST";
    auto wrongMethod = [&] { reply->Send(ErrorResponse(405, "method not allowed")); };

    if (path == "/api/session") {
        if (post)
            return wrongMethod();
        return reply->Send(Json(200, "{\"user\": " + (session ? JsonString(session->user) : std::string("null")) +
                                         ", \"csrf\": " + (session ? JsonString(session->csrf) : std::string("null")) +
                                         ", \"read_open\": " + (options_.readNeedsLogin ? "false" : "true") +
                                         ", \"users\": " + (users_ && !users_->Empty() ? "true" : "false") + "}"));
    }
    if (path == "/api/logout") {
        if (!post)
            return wrongMethod();
        // Handle already required a known session and its CSRF token for this POST. The cookie is
        // cleared with Max-Age=0 and the same attributes it was set with.
        sessions_.Remove(token);
        HttpResponse r = Json(204, "");
        r.headers.emplace_back("Set-Cookie", std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0" +
                                                 (request.tls ? "; Secure" : ""));
        return reply->Send(std::move(r));
    }
    if (options_.readNeedsLogin && !session)
        return reply->Send(ErrorResponse(401, "sign in first"));

    // Copies the request into a job on the database thread, which sends the reply there; a full
    // queue answers 503 at once.
    auto onDb = [&](auto job) {
        if (!dbJobs_->Post([reply, job, request] { job(request, *reply); }))
            reply->Send(ErrorResponse(503, "the dashboard is busy: try again"));
    };
    // Controller work needs a session even to read; each job builds its own LoopController on the
    // controller thread and sends what the job returns.
    auto onController = [&](auto job) {
        if (!session)
            return reply->Send(ErrorResponse(401, "sign in to see and change the settings"));
        if (!controllerJobs_->Post([this, reply, job, request] {
                service::LoopController controller = Controller();
                reply->Send(job(request, controller));
            }))
            reply->Send(ErrorResponse(503, "another change is on its way to the controller: try again"));
    };
    const std::string db = options_.dbPath;

    if (!post) {
        if (path == "/api/live")
            return reply->Send(Json(200, hub_.LiveJson()));
        if (path == "/api/live/stream") {
            auto stream = hub_.OpenStream();
            if (!stream)
                return reply->Send(ErrorResponse(503, "too many live pages are open"));
            // The stream's own Cache-Control keeps NoStoreReply from adding a second, and
            // X-Accel-Buffering: no asks a proxy in front not to hold the events back.
            return reply->Stream(200, "text/event-stream", {{"Cache-Control", "no-store"}, {"X-Accel-Buffering", "no"}},
                                 std::move(stream));
        }
        if (path == "/api/history")
            return onDb([db](const HttpRequest& rq, HttpReply& rp) { rp.Send(HistoryResponse(db, rq)); });
        if (path == "/api/nights" || path == "/api/nights.csv") {
            const bool csv = path == "/api/nights.csv";
            return onDb([db, csv](const HttpRequest& rq, HttpReply& rp) { rp.Send(NightsResponse(db, rq, csv)); });
        }
        if (path == "/api/export.csv")
            return onDb([db](const HttpRequest& rq, HttpReply& rp) {
                // The export is started on the database thread; a failed start sends its error
                // response, a good one streams CSV with the headers it returned.
                ExportStart start = StartExport(db, rq);
                if (!start.stream)
                    return rp.Send(std::move(start.error));
                start.headers.emplace_back("Cache-Control", "no-store");
                rp.Stream(200, "text/csv; charset=us-ascii", std::move(start.headers), std::move(start.stream));
            });
        if (path == "/api/settings")
            return onController([](const HttpRequest&, service::ControllerAccess& c) { return SettingsResponse(c); });
    } else {
        if (path == "/api/settings" || path == "/api/settings/preview") {
            const bool dryRun = path == "/api/settings/preview";
            return onController([dryRun](const HttpRequest& rq, service::ControllerAccess& c) {
                return SettingsChangeResponse(c, rq.body, dryRun);
            });
        }
        if (path == "/api/commands/clear-energy")
            return onController([](const HttpRequest&, service::ControllerAccess& c) { return ClearEnergyResponse(c); });
    }
    // Paths served only to GET, so a POST to one answers 405 rather than 404; /api/settings is
    // left out since it takes both methods.
    static const char* const kGets[] = {"/api/live", "/api/live/stream", "/api/history", "/api/nights",
                                        "/api/nights.csv", "/api/export.csv"};
    for (const char* p : kGets)
        if (path == p)
            return wrongMethod();
    reply->Send(ErrorResponse(404, "no such API"));
}

} // namespace ambrevo::web
