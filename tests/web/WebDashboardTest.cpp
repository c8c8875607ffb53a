// The web dashboard as the logger serves it: `ambrevo-cli log --http` as a process, against the
// simulator on a pseudo-terminal, spoken to over real HTTP on a free loopback port.
#include "../fleet/JsonValue.h"
#include "support/DbQuery.h"
#include "support/LoopbackPort.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "web/HttpFetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <ctime>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <thread>

namespace ambrevo::test {
namespace {

using namespace std::chrono_literals;
using testing::JsonReader;

// The password holds a double quote, a backslash and non-ASCII letters, so a sign-in only succeeds
// if JsonString escapes the quote and the backslash correctly and the UTF-8 bytes reach the server
// unchanged.
constexpr const char* kPassword = "pole \"7\" \\ night-ünïcode";

// Reads in binary mode, so CR LF line ends survive for byte comparisons. A file that cannot be
// opened yields an empty string rather than an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The write requests the simulator has received ("> A5 06 ..." lines of its wire log).
int Writes(const std::string& wireLog) {
    // The rfind(prefix, 0) == 0 test is a prefix match. Tests take this count before and after
    // requests and compare the two to tell whether anything was sent to the controller.
    std::istringstream in(ReadFile(wireLog));
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.rfind("> A5 06 ", 0) == 0;
    return n;
}

// Only '"' and '\\' get a backslash; every other byte, UTF-8 included, passes through as is.
// Example: a"b becomes "a\"b" with the outer quotes added.
std::string JsonString(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + "\"";
}

// VmHWM is the peak resident set in kB. atol starts just past the six characters of "VmHWM:" and
// skips the spaces before the number. If the process is gone or the line is missing, the result is
// 0.
long PeakRssKb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Each test gets a fresh temporary directory, a simulator that serves COM7 on a pseudo-terminal,
// and a web user "admin" with kPassword. A test must call StartLogger before port and base are
// set.
class WebDashboard : public ::testing::Test {
protected:
    // The order matters. The directories exist before any process uses them. The simulator's first
    // output line and the link path are waited for before anything opens the link. The user file
    // is written before the logger reads it.
    void SetUp() override {
        ASSERT_FALSE(SimExecutable().empty());
        std::filesystem::create_directories(dir.Path() / "config" / "ambrevo");
        std::filesystem::create_directories(dir.Path() / "run");
        ASSERT_TRUE(sim.Start({"--link", link, "--map", "COM7", "--seed", "3", "--wire-log", wire},
                              {{"XDG_CONFIG_HOME", config}}));
        ASSERT_TRUE(sim.ReadLine(5s).has_value());
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(link); }, 5s));
        SimProcess passwd;
        // The CLI reads the password on its standard input, so it never appears in an argument
        // list. A non-zero exit fails SetUp and shows the CLI's error text.
        ASSERT_TRUE(passwd.Start({"web", "passwd", "admin", "--users", users}, {}, AMBREVO_CLI_PATH));
        passwd.Send(kPassword);
        ASSERT_EQ(passwd.Wait(30s), 0) << passwd.ErrorText();
    }

    // The logger with its dashboard; the base address once it says where it listens.
    void StartLogger(std::vector<std::string> extra = {}) {
        // The dashboard binds to loopback only, on a port that was free a moment earlier.
        port = FreeLoopbackPort();
        std::vector<std::string> args{"log", "--port", "COM7", "--db", db, "--http", "127.0.0.1:" + std::to_string(port),
                                      "--http-users", users};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(logger.Start(args, {{"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", run}}, AMBREVO_CLI_PATH));
        // The logger announces its address on standard error; nothing is fetched until that line
        // appears.
        ASSERT_TRUE(WaitFor([&] { return logger.ErrorText().find("web dashboard at http://127.0.0.1:") != std::string::npos; }, 10s))
            << logger.ErrorText();
        base = "http://127.0.0.1:" + std::to_string(port);
        // Readings flow once the controller has answered (or, where reading needs a sign-in, the API answers).
        ASSERT_TRUE(WaitFor(
            [&] {
                // A 401 also counts as ready, because with --http-read-login in extra the live
                // reading needs a session.
                const HttpAnswer live = Fetch(base + "/api/live");
                return live.status == 401 || live.body.find("battery_voltage_v") != std::string::npos;
            },
            10s));
    }

    // The JSON content type is appended after the caller's headers on every call. The 30 s timeout
    // covers writes that wait for the controller.
    HttpAnswer Post(const std::string& path, const std::string& body, std::vector<std::string> headers = {},
                    const std::string& cookie = {}) {
        HttpAsk ask;
        ask.method = "POST";
        ask.body = body;
        ask.headers = std::move(headers);
        ask.headers.push_back("Content-Type: application/json");
        ask.cookie = cookie;
        ask.timeoutMs = 30000;
        return Fetch(base + path, ask);
    }

    // cookie is the "name=value" part of Set-Cookie, which is what a client sends back. csrf is
    // the token from the login body, sent back as X-CSRF-Token.
    struct SignedIn {
        std::string cookie, csrf;
    };
    SignedIn SignIn() {
        const HttpAnswer a = Post("/api/login", "{\"user\": \"admin\", \"password\": " + JsonString(kPassword) + "}");
        EXPECT_EQ(a.status, 200) << a.body;
        const std::string set = a.Header("set-cookie");
        SignedIn s;
        // Everything from the first ';' on, such as HttpOnly, is cut off. With no ';', find
        // returns npos and the whole header is kept.
        s.cookie = set.substr(0, set.find(';'));
        auto json = JsonReader::Parse(a.body);
        // If the body is not JSON or has no csrf member, csrf stays empty; callers assert on that.
        if (json && json->Has("csrf"))
            s.csrf = (*json)["csrf"].text;
        return s;
    }

    TempDir dir;
    // All paths live inside dir. config and run are directories created in SetUp, link is the
    // pseudo-terminal path the simulator creates, and wire is its log of requests.
    std::string config = dir.File("config"), run = dir.File("run"), link = dir.File("com7"), db = dir.File("data.db"),
                wire = dir.File("wire.log"), users = dir.File("web-users");
    SimProcess sim, logger;
    int port = 0;
    std::string base;
};

TEST_F(WebDashboard, ReadingIsOpenButAChangeNeedsASignInAndItsCsrfTokenAndEachRefusalWritesNothing) {
    StartLogger();
    const HttpAnswer session = Fetch(base + "/api/session");
    EXPECT_EQ(session.status, 200);
    // Nobody is signed in, reading is open without a sign-in, and a user file is configured.
    EXPECT_EQ(session.body, "{\"user\": null, \"csrf\": null, \"read_open\": true, \"users\": true}");
    EXPECT_EQ(session.Header("x-content-type-options"), "nosniff");
    EXPECT_NE(session.Header("content-security-policy").find("script-src 'self'"), std::string::npos);
    EXPECT_EQ(session.Header("referrer-policy"), "no-referrer");
    EXPECT_EQ(session.Header("cache-control"), "no-store");

    // This one change is used for the refusals, the preview and the real write. writesBefore lets
    // every step up to the preview be checked against the wire log.
    const std::string change = "{\"changes\": {\"load2_delay_off\": 5}}";
    const int writesBefore = Writes(wire);
    EXPECT_EQ(Post("/api/settings", change).status, 401);
    // Reading the settings needs a session even though the live readings are open.
    EXPECT_EQ(Fetch(base + "/api/settings").status, 401);
    EXPECT_EQ(Post("/api/login", "{\"user\": \"admin\", \"password\": \"wrong\"}").status, 401);
    EXPECT_EQ(Post("/api/login", "{\"user\": \"nobody\", \"password\": " + JsonString(kPassword) + "}").status, 401);

    const SignedIn s = SignIn();
    ASSERT_FALSE(s.cookie.empty());
    ASSERT_FALSE(s.csrf.empty());
    // A second sign-in is made only to inspect the attributes of the cookie.
    const HttpAnswer again = Post("/api/login", "{\"user\": \"admin\", \"password\": " + JsonString(kPassword) + "}");
    const std::string flags = again.Header("set-cookie");
    EXPECT_NE(flags.find("HttpOnly"), std::string::npos) << flags;
    EXPECT_NE(flags.find("SameSite=Strict"), std::string::npos) << flags;
    EXPECT_EQ(flags.find(s.csrf), std::string::npos) << "the CSRF token is not the session's cookie";

    struct Refused {
        const char* why;
        std::vector<std::string> headers;
        int status;
    };
    // Each request carries the valid session cookie, so each refusal comes from the token or the
    // origin alone. The 43 'A's are a token that was never issued.
    const Refused refused[] = {
        {"no CSRF token", {}, 403},
        {"another session's token", {"X-CSRF-Token: " + std::string(43, 'A')}, 403},
        {"another site's page", {"X-CSRF-Token: " + s.csrf, "Origin: http://evil.example"}, 403},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(Post("/api/settings", change, r.headers, s.cookie).status, r.status) << r.why;
    // The form post carries a valid token and cookie, yet is refused by its content type alone.
    HttpAsk form;
    form.method = "POST";
    form.body = "changes=load2_delay_off%3D5";
    form.headers = {"Content-Type: application/x-www-form-urlencoded", "X-CSRF-Token: " + s.csrf};
    form.cookie = s.cookie;
    EXPECT_EQ(Fetch(base + "/api/settings", form).status, 415) << "a plain form post is never taken";

    // From here on, every request has the session's token and an Origin equal to the dashboard's
    // own address.
    const std::vector<std::string> csrf{"X-CSRF-Token: " + s.csrf, "Origin: " + base};
    const HttpAnswer bad = Post("/api/settings", "{\"changes\": {\"load2_delay_off\": 25}}", csrf, s.cookie);
    // The value 25 is refused with 400 before anything reaches the controller.
    EXPECT_EQ(bad.status, 400) << bad.body;
    // This single check covers every refused request since writesBefore was taken, because the
    // count has not moved at all.
    EXPECT_EQ(Writes(wire), writesBefore) << "nothing reached the controller";

    const HttpAnswer preview = Post("/api/settings/preview", change, csrf, s.cookie);
    EXPECT_EQ(preview.status, 200) << preview.body;
    // The preview names the current value (6 h from the seeded simulator) and the new one.
    EXPECT_NE(preview.body.find("load2_delay_off: 6 h -> 5 h"), std::string::npos) << preview.body;
    EXPECT_EQ(Writes(wire), writesBefore) << "a preview writes nothing";

    const HttpAnswer written = Post("/api/settings", change, csrf, s.cookie);
    ASSERT_EQ(written.status, 200) << written.body;
    EXPECT_GT(Writes(wire), writesBefore);
    const auto json = JsonReader::Parse(written.body);
    ASSERT_TRUE(json) << written.body;
    // The answer carries values read back from the controller after the write, not the values that
    // were requested.
    EXPECT_EQ((*json)["values"]["load2_delay_off"].number, 5) << "read back from the controller";
    // A GET with only the cookie: reading needs no CSRF token.
    const HttpAnswer read = Fetch(base + "/api/settings", HttpAsk{.cookie = s.cookie});
    EXPECT_NE(read.body.find("\"load2_delay_off\": 5"), std::string::npos) << read.body;

    // Signing out is a change too, so it needs the token; it answers 204 with no body.
    EXPECT_EQ(Post("/api/logout", "{}", csrf, s.cookie).status, 204);
    EXPECT_EQ(Fetch(base + "/api/settings", HttpAsk{.cookie = s.cookie}).status, 401) << "a signed-out session is gone";
    // "wrong" was the failed password sent earlier; standard error must not echo it.
    EXPECT_EQ(logger.ErrorText().find("wrong"), std::string::npos);
    // The part after '=' is the session token itself.
    EXPECT_EQ(logger.ErrorText().find(s.cookie.substr(s.cookie.find('=') + 1)), std::string::npos) << "no token in the log";
}

// With --http-read-login, live and history need a session, while /api/session stays open so the
// page can offer a sign-in.
TEST_F(WebDashboard, FailedSignInsMakeTheAddressWaitAndReadingCanNeedASignInToo) {
    StartLogger({"--http-read-login"});
    EXPECT_EQ(Fetch(base + "/api/live").status, 401);
    EXPECT_EQ(Fetch(base + "/api/history?from=0&to=60&width=100").status, 401);
    EXPECT_EQ(Fetch(base + "/api/session").status, 200);
    const SignedIn s = SignIn();
    EXPECT_EQ(Fetch(base + "/api/live", HttpAsk{.cookie = s.cookie}).status, 200);

    // Five wrong passwords come from the same loopback address.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Post("/api/login", "{\"user\": \"admin\", \"password\": \"guess" + std::to_string(i) + "\"}").status, 401);
    const HttpAnswer waits = Post("/api/login", "{\"user\": \"admin\", \"password\": " + JsonString(kPassword) + "}");
    // After those five failures, the address is refused with 429 before the password is even
    // checked.
    EXPECT_EQ(waits.status, 429) << "even the right password waits";
    EXPECT_FALSE(waits.Header("retry-after").empty());
}

TEST_F(WebDashboard, TheLiveStreamPushesEachReadingAndTellsWhenTheControllerFallsSilent) {
    StartLogger();
    HttpAsk ask;
    int readings = 0;
    ask.timeoutMs = 10000;
    // The body passed in grows as the stream arrives, so the count restarts from zero on every
    // call. Returning true ends the fetch early.
    ask.done = [&](const std::string& body) {
        readings = 0;
        for (size_t at = body.find("event: reading"); at != std::string::npos; at = body.find("event: reading", at + 1))
            ++readings;
        return readings >= 3;
    };
    const HttpAnswer stream = Fetch(base + "/api/live/stream", ask);
    EXPECT_EQ(stream.Header("content-type"), "text/event-stream");
    ASSERT_GE(readings, 3) << stream.body;
    EXPECT_NE(stream.body.find("event: link\ndata: {\"up\": true}"), std::string::npos);
    // Each event is one reading of status --json's keys with the instants it was answered and sent.
    const size_t data = stream.body.rfind("event: reading\ndata: ");
    // The JSON runs from just after "data: " to the end of that line.
    const std::string last = stream.body.substr(data + 21, stream.body.find('\n', data + 21) - data - 21);
    const auto json = JsonReader::Parse(last);
    ASSERT_TRUE(json) << last;
    EXPECT_TRUE(json->Has("battery_voltage_v") && json->Has("answer_ms") && json->Has("sent_ms") && json->Has("time"));
    // A reading is sent no earlier than the controller answered it.
    EXPECT_GE((*json)["sent_ms"].number, (*json)["answer_ms"].number);

    HttpAsk watch;
    watch.timeoutMs = 20000;
    bool sent = false;
    // After the first reading arrives, the simulator is told once to stop answering. The sent flag
    // keeps the command from being sent again on later calls. The fetch ends when a link-down
    // event shows up, or after 20 s.
    watch.done = [&](const std::string& body) {
        if (!sent && body.find("event: reading") != std::string::npos) {
            sim.Send("silent on");
            sent = true;
        }
        return body.find("event: link\ndata: {\"up\": false}") != std::string::npos;
    };
    const HttpAnswer down = Fetch(base + "/api/live/stream", watch);
    EXPECT_NE(down.body.find("{\"up\": false}"), std::string::npos) << down.body;
    // Answers are restored, and the live endpoint must report the link up again within 15 s.
    sim.Send("silent off");
    EXPECT_TRUE(WaitFor([&] { return Fetch(base + "/api/live").body.find("\"up\": true") != std::string::npos; }, 15s));
}

TEST_F(WebDashboard, TheExportIsTheCommandsCsvByteForByte) {
    StartLogger();
    // NONAME is the logger's table of readings; the export needs at least three stored rows.
    auto rows = [&] { return QueryInt(db, "SELECT count(*) FROM NONAME"); };
    ASSERT_TRUE(WaitFor([&] { return rows() >= 3; }, 15s));
    // A range that has ended: rows stored meanwhile fall after it, so both exports see the same rows.
    const std::time_t end = std::time(nullptr) - 1;
    char to[32];
    // Local time in "YYYY-MM-DD HH:MM:SS", the same string given to the CLI and to the URL.
    std::strftime(to, sizeof to, "%Y-%m-%d %H:%M:%S", std::localtime(&end));
    SimProcess command;
    ASSERT_TRUE(command.Start({"export", "--db", db, "--from", "2000-01-01", "--to", to, "--out", dir.File("cmd.csv")}, {},
                              AMBREVO_CLI_PATH));
    ASSERT_EQ(command.Wait(30s), 0) << command.ErrorText();
    std::string query = std::string("/api/export.csv?from=2000-01-01&to=") + to;
    // The only space, between date and time, is percent-encoded for the query string.
    query.replace(query.rfind(' '), 1, "%20");
    const HttpAnswer web = Fetch(base + query);
    EXPECT_EQ(web.status, 200) << web.body;
    EXPECT_NE(web.Header("content-disposition").find("attachment"), std::string::npos);
    const std::string expected = ReadFile(dir.File("cmd.csv"));
    // The CSV has CR LF line ends, so the byte comparison covers the line ends too.
    EXPECT_NE(expected.find("\r\n"), std::string::npos);
    EXPECT_EQ(web.body, expected);
}

// Long-lived connections that never finish their request, garbage, headers far over the limit and a
// thousand connections at once: the logger goes on storing a row every second, its memory stays
// bounded, and once they are gone the dashboard answers again.
TEST_F(WebDashboard, AFloodOfConnectionsAndBadRequestsNeverCostsARowOrUnboundedMemory) {
    StartLogger();
    // This is the baseline peak before any flood connection exists.
    const long before = PeakRssKb(logger.Pid());
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // The soft limit is raised to at least min(hard limit, 4096), since about a thousand sockets
    // stay open at once.
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    setrlimit(RLIMIT_NOFILE, &files);
    ASSERT_GE(files.rlim_cur, 1100u) << "too few file descriptors for the test";

    // Counting starts at the first whole second after the flood begins.
    const std::time_t first = std::time(nullptr) + 1;
    // Returns -1 when the connection is refused, so the loop just skips that slot.
    auto connect = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    // A single 256 KiB header line. Only its first 64 KiB is ever sent, so that request never ends
    // either.
    const std::string huge = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(256 * 1024, 'a') + "\r\n\r\n";
    const std::string bad[] = {"GARBAGE\r\n\r\n", "GET /\x01\x02 HTTP/9.9\r\n\r\n", "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n",
                               "GET / HTTP/1.1\r\nHost: x\r\n", /* never finished */ huge};
    std::vector<int> open;
    for (int i = 0; i < 1000; ++i) {
        const int fd = connect();
        if (fd < 0)
            continue;
        const std::string& say = bad[i % std::size(bad)];
        (void)::send(fd, say.data(), std::min<size_t>(say.size(), 64 * 1024), MSG_NOSIGNAL | MSG_DONTWAIT);
        open.push_back(fd);
    }
    // Held for a few seconds while the logger polls and stores.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);
    // The peak is sampled while every flood connection is still open.
    const long rssKb = PeakRssKb(logger.Pid());
    for (int fd : open)
        ::close(fd);
    // This is the last whole second before the connections were closed.
    const std::time_t last = std::time(nullptr) - 1;

    EXPECT_TRUE(WaitFor([&] { return Fetch(base + "/api/live").status == 200; }, 30s)) << "the dashboard answers again";
    // Distinct RealTime values count stored seconds. Example: first = 100 and last = 105 needs 6
    // distinct seconds.
    const int64_t seconds = QueryInt(db, "SELECT count(DISTINCT RealTime) FROM NONAME WHERE RealTime BETWEEN " +
                                             std::to_string(first) + " AND " + std::to_string(last));
    EXPECT_EQ(seconds, int64_t(last - first + 1)) << "a row for every second of the flood";
    // The peak may grow by less than 16 MiB over the baseline.
    EXPECT_LT(rssKb, before + 16 * 1024) << "peak resident memory during the flood, kB, from " << before << " kB before it";
    // The oversized header must not be copied into the log.
    EXPECT_EQ(logger.ErrorText().find("X-Big"), std::string::npos);
}

TEST_F(WebDashboard, AYearsViewIsAnsweredFromTheSummariesTheLoggerBuildsItself) {
    StartLogger();
    const long long now = std::time(nullptr);
    // The view runs from a year back to a minute ahead, in 800 columns.
    const std::string year =
        base + "/api/history?from=" + std::to_string(now - 365 * 86400) + "&to=" + std::to_string(now + 60) + "&width=800";
    HttpAnswer view;
    // Requests are retried until one is answered with 200, for up to 30 s.
    EXPECT_TRUE(WaitFor(
        [&] {
            view = Fetch(year);
            return view.status == 200;
        },
        30s))
        << view.status << " " << view.body;
    const auto json = JsonReader::Parse(view.body);
    ASSERT_TRUE(json) << view.body;
    // A year is answered from hour summaries, not from raw rows.
    EXPECT_EQ((*json)["source"].text, "hour");
    EXPECT_EQ((*json)["columns"].number, 800);
}

} // namespace
} // namespace ambrevo::test
