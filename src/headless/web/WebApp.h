#pragma once
// The logger's web dashboard: the HTTP server, the live push, the sign-in and the routes of the pages'
// API, tied to a running logger. Readings come as a subscriber of the logger; the controller is asked
// through the logger's own link (LoopController); data.db is read on connections of its own. Nothing
// here runs on the logger's loop but appending a reading and checking the link: the server has its own
// threads, and queries and controller requests wait on two worker threads, never on the loop.
#include "core/reading/ReadingSubscribers.h"
#include "core/report/HistorySummary.h"
#include "headless/service/EventLoop.h"
#include "headless/service/JobThread.h"
#include "headless/web/HttpServer.h"
#include "headless/web/LiveHub.h"
#include "headless/web/WebAuth.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ambrevo::service {
class Logger;
class LoopController;
} // namespace ambrevo::service

namespace ambrevo::web {

struct WebAppOptions {
    std::string dbPath;
    std::string usersFile;       // empty: nobody can sign in, so nobody can change settings
    bool readNeedsLogin = false; // reading too needs a signed-in user
};

class WebApp final : private ReadingSubscriber {
public:
    // Built and destroyed on the loop's thread, after the logger and before it.
    WebApp(service::EventLoop& loop, service::Logger& logger, WebAppOptions options);
    ~WebApp();
    WebApp(const WebApp&) = delete;
    WebApp& operator=(const WebApp&) = delete;

    // Reads the users file and starts listening. A users file that is missing is no error (nobody can
    // sign in until it is made; Warning() says so); a malformed one is.
    Status Start(const HttpOptions& http);
    int Port() const;
    bool Tls() const;
    // A line for the log about the sign-in, or empty.
    const std::string& Warning() const { return warning_; }

    // The server's handler, exposed for tests that drive it without sockets.
    void Handle(const HttpRequest& request, std::shared_ptr<HttpReply> reply);

private:
    void OnReading(const Reading& reading) override;
    bool WantsPromptAnswers() const override { return hub_.Streams() > 0; }
    service::LoopController Controller();

    void Static(const HttpRequest& request, HttpReply& reply);
    void Login(const HttpRequest& request, std::shared_ptr<HttpReply> reply);
    void Api(const HttpRequest& request, std::shared_ptr<HttpReply> reply, const std::optional<Session>& session,
             const std::string& token);

    service::Logger& logger_;
    WebAppOptions options_;
    std::string warning_;
    std::optional<UserFile> users_;
    Sessions sessions_;
    LoginLimiter limiter_;
    LiveHub hub_;
    std::atomic<bool> stopping_{false};
    service::LoopTimers timers_;
    service::LoopTasks loopTasks_; // the controller's requests, started on the loop
    int ticks_ = 0;
    // The minute and hour summaries a long history view reads: built once in the background (and kept
    // current by their triggers after), tried again a minute after a failure (a file locked at start).
    std::unique_ptr<report::SummaryBuilder> summaries_;
    long long summariesStartedMs_ = 0;
    void EnsureSummaries();
    // Declared last: gone first, so that no request runs on the members above once they go.
    std::unique_ptr<service::JobThread> controllerJobs_, dbJobs_;
    std::unique_ptr<HttpServer> server_;
};

// A JSON object whose values are all strings, as the sign-in form sends it. Strict: anything else is
// nullopt, so a password with quotes, backslashes or any Unicode comes through exactly as typed.
std::optional<std::map<std::string, std::string>> ParseStringObject(std::string_view json);

// Milliseconds since 1970: the live events' sent_ms. Sessions and sign-in limits count on the
// loop's steady clock instead, so that a step of the wall clock neither ends nor prolongs them.
int64_t WallMs();

} // namespace ambrevo::web
