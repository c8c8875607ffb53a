// The web dashboard's HTTP server on real sockets on 127.0.0.1: what it answers, answers given later
// from other threads, streams that wait to be woken, and clients that misbehave or come in floods.
#include "web/RawHttp.h"

#include "headless/web/HttpServer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <curl/curl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace ambrevo::web {
namespace {

using namespace std::chrono_literals;
using test::Get;
using test::RoundTrip;

HttpOptions At(std::string address, int port, std::string cert = {}, std::string key = {}) {
    HttpOptions o;
    o.address = std::move(address);
    o.port = port;
    o.certFile = std::move(cert);
    o.keyFile = std::move(key);
    return o;
}

std::unique_ptr<HttpServer> Serve(HttpOptions options, HttpHandler handler) {
    options.address = "127.0.0.1";
    options.port = 0;
    auto started = HttpServer::Start(options, std::move(handler));
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().userText);
    return started.ok() ? std::move(started.value()) : nullptr;
}

// Answers at once with what it was asked, so a test sees what reached the handler.
void Echo(const HttpRequest& r, std::shared_ptr<HttpReply> reply) {
    int status = 200;
    if (r.path == "/missing")
        status = 404;
    else if (r.path == "/private")
        status = 401;
    std::string text = r.method + "|" + r.path + "|" + r.Arg("q") + "|" + r.Header("x-thing") + "|" +
                       r.Cookie("ambrevo_session") + "|" + r.peer + "|" + r.body;
    reply->Send(HttpResponse{status, "text/plain", {{"Cache-Control", "no-store"}}, text});
}

void ExpectSecurityHeaders(const test::RawResponse& r) {
    EXPECT_EQ(r.headers.count("content-security-policy"), 1u);
    EXPECT_NE(r.headers.at("content-security-policy").find("script-src 'self'"), std::string::npos);
    EXPECT_NE(r.headers.at("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(r.headers.count("x-content-type-options") ? r.headers.at("x-content-type-options") : "",
              "nosniff");
    EXPECT_EQ(r.headers.count("referrer-policy") ? r.headers.at("referrer-policy") : "", "no-referrer");
    EXPECT_EQ(r.headers.count("x-frame-options") ? r.headers.at("x-frame-options") : "", "DENY");
}

TEST(HttpServerTest, TheHandlerGetsTheDecodedRequestAndItsAnswerGoesOutWithTheSecurityHeaders) {
    auto server = Serve({}, Echo);
    ASSERT_TRUE(server);
    EXPECT_GT(server->Port(), 0);
    EXPECT_FALSE(server->Tls());

    struct Case {
        std::string request;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"GET /a%20b?q=x%26y&other=1 HTTP/1.1\r\nHost: x\r\nX-Thing: one\r\nCookie: theme=dark; "
         "ambrevo_session=tok123\r\nConnection: close\r\n\r\n",
         200, "GET|/a b|x&y|one|tok123|127.0.0.1|"},
        {"POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
         "Connection: close\r\n\r\n{\"user\":1}\n",
         200, "POST|/api/login||||127.0.0.1|{\"user\":1}\n"},
        {"POST /chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
         "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         200, "POST|/chunked||||127.0.0.1|abcde"},
        {"GET /missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, "GET|/missing||||127.0.0.1|"},
        {"GET /private HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 401, "GET|/private||||127.0.0.1|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        test::RawResponse r = RoundTrip(server->Port(), c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.headers["content-type"], "text/plain");
        EXPECT_EQ(r.headers["cache-control"], "no-store");
        EXPECT_EQ(r.headers.count("strict-transport-security"), 0u) << "only over TLS";
        ExpectSecurityHeaders(r);
    }
    // A cookie of another name, or one only starting like it, is not taken for the session's.
    HttpRequest r;
    r.headers["cookie"] = "ambrevo_session_old=a; x=\"b\"; ambrevo_session = c ";
    EXPECT_EQ(r.Cookie("ambrevo_session"), "c");
    EXPECT_EQ(r.Cookie("x"), "b");
    EXPECT_EQ(r.Cookie("y"), "");
}

// Replies the test gives from its own thread, as the dashboard's worker does.
class Parked {
public:
    void Take(const HttpRequest& r, std::shared_ptr<HttpReply> reply) {
        std::lock_guard lock(mutex_);
        paths_.push_back(r.path);
        replies_.push_back(std::move(reply));
    }
    HttpHandler Handler() {
        return [this](const HttpRequest& r, std::shared_ptr<HttpReply> reply) { Take(r, std::move(reply)); };
    }
    size_t Count() {
        std::lock_guard lock(mutex_);
        return replies_.size();
    }
    std::shared_ptr<HttpReply> Next() {
        std::lock_guard lock(mutex_);
        auto reply = replies_.front();
        replies_.pop_front();
        return reply;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> paths_;
    std::deque<std::shared_ptr<HttpReply>> replies_;
};

TEST(HttpServerTest, AReplySentLaterFromAnotherThreadReachesTheWaitingClient) {
    Parked parked;
    auto server = Serve({}, [&](const HttpRequest& r, std::shared_ptr<HttpReply> reply) {
        if (r.path == "/now")
            reply->Send(HttpResponse{200, "text/plain", {}, "now"});
        else
            parked.Take(r, std::move(reply));
    });
    ASSERT_TRUE(server);
    const int fd = test::ConnectLoopback(server->Port());
    ASSERT_TRUE(test::SendAll(fd, "GET /later HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(test::WaitFor([&] { return parked.Count() == 1; }, 5s));
    // Meanwhile the server answers others: the parked request holds no thread.
    EXPECT_EQ(Get(server->Port(), "/now").body, "now");

    std::thread worker([reply = parked.Next()] { reply->Send(HttpResponse{200, "text/plain", {}, "done"}); });
    worker.join();
    const test::RawResponse r = test::Parse(test::ReceiveUntil(fd, 5s));
    ::close(fd);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "done");
    ExpectSecurityHeaders(r);
}

TEST(HttpServerTest, AReplyDroppedUnansweredIs500AndASecondAnswerIsIgnored) {
    auto server = Serve({}, [](const HttpRequest& r, std::shared_ptr<HttpReply> reply) {
        if (r.path == "/twice") {
            reply->Send(HttpResponse{200, "text/plain", {}, "first"});
            reply->Send(HttpResponse{201, "text/plain", {}, "second"});
        }
        // else: dropped without an answer
    });
    ASSERT_TRUE(server);
    EXPECT_EQ(Get(server->Port(), "/dropped").status, 500);
    const test::RawResponse twice = Get(server->Port(), "/twice");
    EXPECT_EQ(twice.status, 200);
    EXPECT_EQ(twice.body, "first");
}

TEST(HttpServerTest, AClientThatHangsUpBeforeItsReplyLeavesTheReplyHarmlessAndTheServerServing) {
    Parked parked;
    HttpOptions options;
    auto server = Serve(options, [&](const HttpRequest& r, std::shared_ptr<HttpReply> reply) {
        if (r.path == "/now")
            reply->Send(HttpResponse{200, "text/plain", {}, "now"});
        else
            parked.Take(r, std::move(reply));
    });
    ASSERT_TRUE(server);
    for (int i = 0; i < 5; ++i) {
        const int fd = test::ConnectLoopback(server->Port());
        ASSERT_TRUE(test::SendAll(fd, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
        ::close(fd);
    }
    ASSERT_TRUE(test::WaitFor([&] { return parked.Count() == 5; }, 5s));
    std::vector<std::thread> workers;
    for (int i = 0; i < 5; ++i)
        workers.emplace_back([reply = parked.Next()] {
            reply->Send(HttpResponse{200, "text/plain", {}, "late"});
        });
    for (std::thread& w : workers)
        w.join();
    // Each answer finds its client gone, and the connection is let go.
    EXPECT_TRUE(test::WaitFor([&] { return server->Connections() == 0; }, 5s)) << server->Connections();
    EXPECT_EQ(Get(server->Port(), "/now").body, "now");
}

// A stream of the lines a test hands it; it counts how often the server read it.
class Feed final : public HttpStream {
public:
    struct Shared {
        std::mutex mutex;
        std::mutex gate; // held by a test to keep a read from finishing
        std::deque<std::string> items;
        bool end = false;
        std::function<void()> wake;
        std::atomic<int> reads{0};
        std::atomic<bool> destroyed{false};
        void Push(std::string item) {
            std::lock_guard lock(mutex);
            items.push_back(std::move(item));
        }
        void Wake() {
            std::function<void()> w;
            {
                std::lock_guard lock(mutex);
                w = wake;
            }
            if (w)
                w();
        }
    };
    explicit Feed(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ~Feed() override { shared_->destroyed = true; }
    void Start(std::function<void()> wake) override {
        std::lock_guard lock(shared_->mutex);
        shared_->wake = std::move(wake);
    }
    Step Read(std::string& out, size_t max) override {
        ++shared_->reads;
        std::lock_guard gate(shared_->gate);
        std::lock_guard lock(shared_->mutex);
        if (shared_->items.empty())
            return shared_->end ? Step::End : Step::Wait;
        out = shared_->items.front().substr(0, max);
        shared_->items.pop_front();
        return Step::Data;
    }

private:
    std::shared_ptr<Shared> shared_;
};

TEST(HttpServerTest, AWaitingStreamIsParkedAndManyWakesMergeIntoFewReads) {
    auto feed = std::make_shared<Feed::Shared>();
    feed->Push("event: link\ndata: {\"up\": true}\n\n");
    auto server = Serve({}, [feed](const HttpRequest&, std::shared_ptr<HttpReply> reply) {
        reply->Stream(200, "text/event-stream", {{"Cache-Control", "no-store"}},
                      std::make_unique<Feed>(feed));
    });
    ASSERT_TRUE(server);
    const int fd = test::ConnectLoopback(server->Port());
    ASSERT_TRUE(test::SendAll(fd, "GET /api/live/stream HTTP/1.1\r\nHost: x\r\n\r\n"));
    const test::Received first = test::ReceiveUntil(fd, 5s, "{\"up\": true}");
    ASSERT_NE(first.bytes.find("{\"up\": true}"), std::string::npos) << first.bytes;
    test::RawResponse head = test::Parse(first);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-type"], "text/event-stream");
    ExpectSecurityHeaders(head);

    // Parked, the stream is not read again by itself: a busy loop would count thousands here.
    ASSERT_TRUE(test::WaitFor([&] { return feed->reads >= 2; }, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(feed->reads.load(), 3);

    // A burst of wakes while the read they caused is still going on: they are one more read, not one
    // each.
    const int before = feed->reads;
    {
        std::lock_guard gate(feed->gate);
        feed->Push("event: reading\ndata: {\"n\": 1}\n\n");
        for (int i = 0; i < 1000; ++i)
            feed->Wake();
        ASSERT_TRUE(test::WaitFor([&] { return feed->reads > before; }, 5s));
    }
    EXPECT_NE(test::ReceiveUntil(fd, 5s, "{\"n\": 1}").bytes.find("{\"n\": 1}"), std::string::npos);
    std::this_thread::sleep_for(300ms);
    // The read that gives the event, and one that finds nothing and parks the stream again.
    EXPECT_LE(feed->reads - before, 3) << "1000 wakes, " << feed->reads - before << " reads";

    {
        std::lock_guard lock(feed->mutex);
        feed->end = true;
    }
    feed->Wake();
    // The chunked body's last chunk.
    EXPECT_NE(test::ReceiveUntil(fd, 5s, "0\r\n\r\n").bytes.find("0\r\n\r\n"), std::string::npos);
    ::close(fd);
    EXPECT_TRUE(test::WaitFor([&] { return feed->destroyed.load(); }, 5s));
}

TEST(HttpServerTest, ManyRequestsAnsweredByWorkersInAnyOrderEachGetTheirOwnAnswer) {
    // The dashboard's shape: the handler queues the reply, workers answer it; clients come at once,
    // some hang up before their answer.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<std::string, std::shared_ptr<HttpReply>>> queue;
    bool done = false;
    auto server = Serve({}, [&](const HttpRequest& r, std::shared_ptr<HttpReply> reply) {
        std::lock_guard lock(mutex);
        // Taken from either end, so answers go out in another order than the requests came.
        if (queue.size() % 2)
            queue.emplace_front(r.path, std::move(reply));
        else
            queue.emplace_back(r.path, std::move(reply));
        ready.notify_one();
    });
    ASSERT_TRUE(server);
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            std::unique_lock lock(mutex);
            while (true) {
                ready.wait(lock, [&] { return done || !queue.empty(); });
                if (queue.empty())
                    return;
                auto [path, reply] = std::move(queue.back());
                queue.pop_back();
                lock.unlock();
                reply->Send(HttpResponse{200, "text/plain", {}, "answer to " + path});
                reply.reset();
                lock.lock();
            }
        });
    std::atomic<int> right{0}, wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < 40; ++i) {
                const std::string path = "/c" + std::to_string(c) + "/r" + std::to_string(i);
                const std::string request =
                    "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
                if (i % 5 == 4) { // hangs up at once
                    const int fd = test::ConnectLoopback(server->Port());
                    test::SendAll(fd, request);
                    ::close(fd);
                    continue;
                }
                const test::RawResponse r = RoundTrip(server->Port(), request);
                (r.status == 200 && r.body == "answer to " + path ? right : wrong)++;
            }
        });
    for (std::thread& c : clients)
        c.join();
    // The requests of clients that hung up may reach the handler only now: the workers go on until
    // every connection is done with.
    EXPECT_TRUE(test::WaitFor([&] { return server->Connections() == 0; }, 10s)) << server->Connections();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    ready.notify_all();
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(right, 8 * 32);
    EXPECT_EQ(wrong, 0);
}

TEST(HttpServerTest, StoppingClosesParkedRequestsAndStreamsAndLaterRepliesAndWakesDoNothing) {
    Parked parked;
    auto feed = std::make_shared<Feed::Shared>();
    auto server = Serve({}, [&](const HttpRequest& r, std::shared_ptr<HttpReply> reply) {
        if (r.path == "/stream")
            reply->Stream(200, "text/event-stream", {}, std::make_unique<Feed>(feed));
        else
            parked.Take(r, std::move(reply));
    });
    ASSERT_TRUE(server);
    const int streaming = test::ConnectLoopback(server->Port());
    const int waiting = test::ConnectLoopback(server->Port());
    ASSERT_TRUE(test::SendAll(streaming, "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(test::SendAll(waiting, "GET /parked HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(test::WaitFor([&] { return parked.Count() == 1 && feed->reads >= 1; }, 5s));
    std::shared_ptr<HttpReply> reply = parked.Next();

    server.reset(); // stops with both connections parked
    EXPECT_TRUE(test::ReceiveUntil(streaming, 5s).closed);
    EXPECT_TRUE(test::ReceiveUntil(waiting, 5s).closed);
    ::close(streaming);
    ::close(waiting);
    EXPECT_TRUE(feed->destroyed);

    feed->Wake();
    auto late = std::make_shared<Feed::Shared>();
    reply->Stream(200, "text/event-stream", {}, std::make_unique<Feed>(late));
    EXPECT_TRUE(late->destroyed) << "a stream for a request that is gone is not kept";
    EXPECT_FALSE(late->wake) << "nor started";
    reply->Send(HttpResponse{200, "text/plain", {}, "too late"});
}

TEST(HttpServerTest, AStreamWhoseClientLeftIsDroppedAtItsNextWrite) {
    auto feed = std::make_shared<Feed::Shared>();
    auto server = Serve({}, [feed](const HttpRequest&, std::shared_ptr<HttpReply> reply) {
        reply->Stream(200, "text/event-stream", {}, std::make_unique<Feed>(feed));
    });
    ASSERT_TRUE(server);
    const int fd = test::ConnectLoopback(server->Port());
    ASSERT_TRUE(test::SendAll(fd, "GET /s HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(test::WaitFor([&] { return feed->reads >= 1; }, 5s));
    ::close(fd);
    // The keep-alive a live stream sends now and then finds the client gone.
    for (int i = 0; i < 50 && !feed->destroyed; ++i) {
        feed->Push(": keep-alive\n\n");
        feed->Wake();
        test::WaitFor([&] { return feed->destroyed.load(); }, 100ms);
    }
    EXPECT_TRUE(feed->destroyed);
    EXPECT_TRUE(test::WaitFor([&] { return server->Connections() == 0; }, 5s));
}

// ---------------------------------------------------------------------------------------------------
// Clients that misbehave

class Counting {
public:
    HttpHandler Handler() {
        return [this](const HttpRequest& r, std::shared_ptr<HttpReply> reply) {
            ++calls;
            reply->Send(HttpResponse{200, "text/plain", {}, std::to_string(r.body.size())});
        };
    }
    std::atomic<int> calls{0};
};

TEST(HttpServerTest, MalformedRequestsAreRefusedWithoutReachingTheHandler) {
    Counting counting;
    auto server = Serve({}, counting.Handler());
    ASSERT_TRUE(server);
    const std::string cases[] = {
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET / HTTP/9.9\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nNo colon in this line\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: many\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\nabc\r\n0\r\n\r\n",
        std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(64, '\0') + "\r\n\r\n",
    };
    for (const std::string& request : cases) {
        SCOPED_TRACE(request);
        const test::RawResponse r = RoundTrip(server->Port(), request, "127.0.0.1", 5s);
        EXPECT_TRUE(r.status == 0 || r.status >= 400) << r.status;
        EXPECT_EQ(counting.calls, 0);
    }
    EXPECT_EQ(Get(server->Port(), "/").status, 200);
}

TEST(HttpServerTest, AHeaderOrABodyBeyondTheLimitsIsRefusedAndTheLimitsThemselvesPass) {
    Counting counting;
    HttpOptions options;
    options.maxHeaderBytes = 4096;
    options.maxBodyBytes = 2048;
    auto server = Serve(options, counting.Handler());
    ASSERT_TRUE(server);
    const auto header = [](size_t bytes) {
        return "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(bytes, 'a') +
               "\r\nConnection: close\r\n\r\n";
    };
    const auto body = [](size_t bytes) {
        return "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(bytes) +
               "\r\nConnection: close\r\n\r\n" + std::string(bytes, 'b');
    };
    std::string chunked =
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < 10; ++i)
        chunked += "400\r\n" + std::string(1024, 'c') + "\r\n";
    chunked += "0\r\n\r\n";

    struct Case {
        const char* what;
        std::string request;
        bool served;
        int refusal; // the status when refused, 0: a refusal by closing is as good
    };
    const Case cases[] = {
        {"header within", header(3000), true, 0},
        {"header beyond", header(6000), false, 431},
        {"header far beyond", header(200 * 1024), false, 0},
        {"body at the limit", body(2048), true, 0},
        {"body beyond, by its length", body(2049), false, 413},
        {"body far beyond, by its length", body(10 * 1024 * 1024), false, 413},
        {"body beyond, chunked", chunked, false, 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = counting.calls;
        const test::RawResponse r = RoundTrip(server->Port(), c.request, "127.0.0.1", 5s);
        if (c.served) {
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(counting.calls, before + 1);
            continue;
        }
        EXPECT_EQ(counting.calls, before);
        if (c.refusal) {
            EXPECT_EQ(r.status, c.refusal);
        } else {
            EXPECT_TRUE(r.status == 0 || r.status >= 400) << r.status;
        }
        EXPECT_TRUE(r.closed);
    }
    EXPECT_EQ(Get(server->Port(), "/").status, 200);
}

TEST(HttpServerTest, ASlowClientIsClosedAfterTheIdleTimeWhileOthersAreServed) {
    Counting counting;
    HttpOptions options;
    options.idleTimeoutSeconds = 1;
    auto server = Serve(options, counting.Handler());
    ASSERT_TRUE(server);
    const int slow = test::ConnectLoopback(server->Port());
    ASSERT_GE(slow, 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(200, 's') + "\r\n\r\n";
    bool closed = false;
    int servedMeanwhile = 0;
    // One byte per 100 ms: each byte is activity, yet the request never completes in its time.
    for (size_t i = 0; i < 60 && !closed; ++i) {
        if (!test::SendAll(slow, request.substr(i, 1)))
            closed = true;
        else if (test::ReceiveUntil(slow, 100ms).closed)
            closed = true;
        if (i % 5 == 0 && Get(server->Port(), "/", "127.0.0.2").status == 200)
            ++servedMeanwhile;
    }
    ::close(slow);
    EXPECT_TRUE(closed) << "still open after 6 s with a timeout of 1 s";
    EXPECT_GE(servedMeanwhile, 2);
    EXPECT_EQ(counting.calls, servedMeanwhile);
}

TEST(HttpServerTest, AThousandConnectionsAtOnceAreBoundedAndANormalRequestIsServedDuringAndAfter) {
    Counting counting;
    HttpOptions options;
    options.maxConnections = 64;
    options.maxPerAddress = 16;
    auto server = Serve(options, counting.Handler());
    ASSERT_TRUE(server);
    // The test holds a thousand sockets besides the server's: more than a default limit of 1024.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
        files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < 1200)
        GTEST_SKIP() << "this process may hold only " << files.rlim_cur << " open files";
    std::vector<int> flood;
    for (int i = 0; i < 1000; ++i) {
        const int fd = test::ConnectLoopback(server->Port(), "127.0.0.1", false);
        if (fd >= 0)
            flood.push_back(fd);
    }
    EXPECT_EQ(flood.size(), 1000u);
    // From another address while the flood is held open.
    EXPECT_EQ(Get(server->Port(), "/", "127.0.0.2").status, 200);
    EXPECT_LE(server->Connections(), options.maxConnections);

    // Those beyond the address's limit were closed at once; the rest are held.
    const auto stillOpen = [&] {
        size_t open = 0;
        for (int fd : flood) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0)
                ++open;
        }
        return open;
    };
    EXPECT_TRUE(test::WaitFor([&] { return stillOpen() <= options.maxPerAddress; }, 10s)) << stillOpen();
    EXPECT_GE(stillOpen(), 1u);
    for (int fd : flood)
        ::close(fd);
    EXPECT_TRUE(test::WaitFor([&] { return server->Connections() == 0; }, 10s)) << server->Connections();
    EXPECT_EQ(Get(server->Port(), "/").status, 200);
    EXPECT_EQ(counting.calls, 2);
}

TEST(HttpServerTest, ConnectionsBeyondTheServersLimitAreClosedWhicheverAddressTheyComeFrom) {
    Counting counting;
    HttpOptions options;
    options.maxConnections = 8;
    auto server = Serve(options, counting.Handler());
    ASSERT_TRUE(server);
    std::vector<int> clients;
    for (int i = 0; i < 40; ++i) {
        const std::string from = "127.0.1." + std::to_string(i + 1);
        clients.push_back(test::ConnectLoopback(server->Port(), from.c_str()));
    }
    const auto open = [&] {
        size_t n = 0;
        for (int fd : clients) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0)
                ++n;
        }
        return n;
    };
    EXPECT_TRUE(test::WaitFor([&] { return open() <= 8; }, 10s)) << open();
    EXPECT_LE(server->Connections(), 8u);
    for (int fd : clients)
        ::close(fd);
    EXPECT_TRUE(test::WaitFor([&] { return server->Connections() == 0; }, 10s));
    EXPECT_EQ(Get(server->Port(), "/").status, 200);
}

TEST(HttpServerTest, ListensOnlyOnAnAddressLiteralAndSaysWhyItCannot) {
    const auto handler = [](const HttpRequest&, std::shared_ptr<HttpReply> reply) {
        reply->Send(HttpResponse{});
    };
    auto first = HttpServer::Start(At("127.0.0.1", 0), handler);
    ASSERT_TRUE(first.ok());
    const int taken = first.value()->Port();

    struct Case {
        std::string address;
        int port;
        ErrorCode code;
        std::string says;
    };
    const Case cases[] = {
        {"localhost", 0, ErrorCode::BadInput, "not an IPv4 or IPv6 address"},
        {"127.0.0.1:80", 0, ErrorCode::BadInput, "not an IPv4 or IPv6 address"},
        {"", 0, ErrorCode::BadInput, "not an IPv4 or IPv6 address"},
        {"127.0.0.1", 70000, ErrorCode::BadInput, "out of range"},
        {"127.0.0.1", taken, ErrorCode::Busy, "in use"},
        {"192.0.2.1", 8080, ErrorCode::NotFound, "not an address of this machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " " + std::to_string(c.port));
        auto started = HttpServer::Start(At(c.address, c.port), handler);
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().code, c.code);
        EXPECT_NE(started.error().userText.find(c.says), std::string::npos) << started.error().userText;
    }
    auto v6 = HttpServer::Start(At("::1", 0), handler);
    ASSERT_TRUE(v6.ok()) << v6.error().userText;
    EXPECT_GT(v6.value()->Port(), 0);
    // Bound to ::1 only: the same port on 127.0.0.1 has nothing.
    const int fd = test::ConnectLoopback(v6.value()->Port());
    EXPECT_LT(fd, 0);
    if (fd >= 0)
        ::close(fd);
}

// ---------------------------------------------------------------------------------------------------
// TLS

struct CurlAnswer {
    long status = 0;
    std::string headers, body, error;
};

CurlAnswer HttpsGet(int port, const std::string& caFile) {
    CurlAnswer a;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/secure";
    const auto collect = +[](char* data, size_t size, size_t n, void* into) {
        static_cast<std::string*>(into)->append(data, size * n);
        return size * n;
    };
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &a.headers);
    if (curl_easy_perform(curl.get()) == CURLE_OK)
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &a.status);
    a.error = error;
    return a;
}

// A throwaway self-signed certificate for 127.0.0.1 and its key, and a key that is not its own.
class Certificates {
public:
    Certificates() {
        const std::string made = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                 "-days 2 -subj /CN=127.0.0.1 "
                                 "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                 Key() + "' -out '" + Cert() +
                                 "' 2>/dev/null && "
                                 "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" +
                                 OtherKey() + "' 2>/dev/null";
        ok = std::system(made.c_str()) == 0;
        std::ofstream(dir_.File("garbage.pem")) << "-----BEGIN PRIVATE KEY-----\nnot base64 at all\n"
                                                   "-----END PRIVATE KEY-----\n";
        std::ofstream(dir_.File("text.pem")) << "hello\n";
    }
    std::string Cert() const { return dir_.File("cert.pem"); }
    std::string Key() const { return dir_.File("key.pem"); }
    std::string OtherKey() const { return dir_.File("other.pem"); }
    std::string File(const std::string& name) const { return dir_.File(name); }
    bool ok = false;

private:
    test::TempDir dir_{"ambrevo-https"};
};

TEST(HttpServerTest, ServesHttpsWithTheCertificateAndAddsStrictTransportSecurity) {
    Certificates certs;
    ASSERT_TRUE(certs.ok) << "openssl could not make a certificate";
    const HttpOptions options = At("127.0.0.1", 0, certs.Cert(), certs.Key());
    auto started = HttpServer::Start(options, [](const HttpRequest& r, std::shared_ptr<HttpReply> reply) {
        reply->Send(HttpResponse{200, "text/plain", {}, r.tls ? "tls" : "plain"});
    });
    ASSERT_TRUE(started.ok()) << started.error().userText;
    EXPECT_TRUE(started.value()->Tls());
    const CurlAnswer a = HttpsGet(started.value()->Port(), certs.Cert());
    EXPECT_EQ(a.status, 200) << a.error;
    EXPECT_EQ(a.body, "tls");
    EXPECT_NE(a.headers.find("Strict-Transport-Security: max-age="), std::string::npos) << a.headers;
    EXPECT_NE(a.headers.find("X-Content-Type-Options: nosniff"), std::string::npos) << a.headers;
    // Plain HTTP on the TLS port gets no answer from the handler.
    EXPECT_NE(Get(started.value()->Port(), "/").status, 200);
}

TEST(HttpServerTest, AMissingOrBadCertificateOrKeyIsRefusedAtStartNamingTheFile) {
    Certificates certs;
    ASSERT_TRUE(certs.ok) << "openssl could not make a certificate";
    struct Case {
        std::string cert, key;
        std::string named; // the file the message must name
    };
    const Case cases[] = {
        {certs.File("missing.pem"), certs.Key(), certs.File("missing.pem")},
        {certs.Cert(), certs.File("missing.pem"), certs.File("missing.pem")},
        {certs.Cert(), certs.File("text.pem"), certs.File("text.pem")},
        {certs.File("text.pem"), certs.Key(), certs.File("text.pem")},
        {certs.Cert(), certs.File("garbage.pem"), certs.File("garbage.pem")},
        {certs.Cert(), certs.OtherKey(), certs.OtherKey()},
        {certs.Cert(), "", "private key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert + " " + c.key);
        auto started = HttpServer::Start(At("127.0.0.1", 0, c.cert, c.key),
                                         [](const HttpRequest&, std::shared_ptr<HttpReply>) {});
        ASSERT_FALSE(started.ok());
        EXPECT_NE(started.error().userText.find(c.named), std::string::npos) << started.error().userText;
    }
}

} // namespace
} // namespace ambrevo::web
