// The control socket's protocol and its server on a loop, with a link that has no device: what is
// refused, what times out, and that one client cannot hold the others (or the loop) up.
#include "headless/service/ControlSocket.h"
#include "link/LinkTestSupport.h"
#include "core/link/MapPortResolver.h"
#include "headless/service/HeadlessLink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

using namespace ambrevo;
using namespace ambrevo::service;
using namespace ambrevo::test;

namespace {

TEST(ControlProtocol, RequestsRoundTripAndAnythingElseIsRefused) {
    Request write;
    write.kind = Request::Kind::Write;
    write.block = kBlockSolar;
    write.bytes = {0x32, 0x3c, 0x01};
    write.timeoutMs = 1500;
    Request command;
    command.kind = Request::Kind::Command;
    command.command = kCommandOneKeyRecover;
    command.timeoutMs = 0;
    Request counters;
    counters.kind = Request::Kind::Counters;
    Request countersText = counters;
    countersText.text = true;
    for (const Request& r : {write, command, counters, countersText}) {
        const auto parsed = ParseRequest(FormatRequest(r));
        ASSERT_TRUE(parsed) << FormatRequest(r);
        EXPECT_EQ(FormatRequest(parsed.value()), FormatRequest(r));
    }
    EXPECT_EQ(FormatRequest(write), "WRITE 12 323c01 1500");
    ASSERT_TRUE(ParseRequest("WRITE 12 323C01 1500"));
    EXPECT_EQ(ParseRequest("WRITE 12 323C01 1500").value().bytes, write.bytes);
    EXPECT_TRUE(ParseRequest("STATS"));
    EXPECT_TRUE(ParseRequest("LIVE 30000"));
    EXPECT_EQ(FormatRequest(countersText), "COUNTERS TEXT");
    EXPECT_FALSE(ParseRequest("COUNTERS").value().text);
    // A write whose client overrides the settings rules says so in a last word of its own.
    Request forced = write;
    forced.force = true;
    EXPECT_EQ(FormatRequest(forced), "WRITE 12 323c01 1500 force");
    ASSERT_TRUE(ParseRequest("WRITE 12 323c01 1500 force"));
    EXPECT_TRUE(ParseRequest("WRITE 12 323c01 1500 force").value().force);
    EXPECT_FALSE(ParseRequest("WRITE 12 323c01 1500").value().force);

    for (const char* bad : {"",
                            "live 100",
                            "LIVE",
                            "LIVE -1",
                            "LIVE 30001",
                            "LIVE 1e3",
                            "LIVE 100 ",
                            " LIVE 100",
                            "LIVE  100",
                            "STATS 1",
                            "SETTINGS",
                            "WRITE 10 0000 100",
                            "WRITE 15 00 100",
                            "WRITE 12 3232 100",
                            "WRITE 12 32323232 100",
                            "WRITE 12 32zz01 100",
                            "WRITE 12 323c0 100",
                            "WRITE 12 323c01 100 FORCE",
                            "WRITE 12 323c01 100 force force",
                            "LIVE 100 force",
                            "COMMAND 2 100",
                            "COMMAND 1",
                            "COMMAND 256 100",
                            "RESET",
                            "COUNTERS 100",
                            "COUNTERS text",
                            "COUNTERS TEXT 100",
                            "LIVE\t100"}) {
        const auto r = ParseRequest(bad);
        ASSERT_FALSE(r) << '"' << bad << '"';
        EXPECT_EQ(r.error().code, ErrorCode::BadInput) << bad;
    }
    EXPECT_FALSE(ParseRequest("LIVE " + std::string(kMaxLine, '0')));
}

TEST(ControlProtocol, AnswersCarryTheErrorCode) {
    EXPECT_EQ(ParseAnswer(OkLine()).value(), "");
    EXPECT_EQ(ParseAnswer(OkLine("00ff")).value(), "00ff");
    const auto refused = ParseAnswer(ErrorLine(RequestError(ErrorCode::Refused, "no\nway")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Refused);
    EXPECT_EQ(refused.error().userText, "no way");
    for (const char* odd : {"", "ok", "OKAY", "ERR", "ERR Nonsense text"}) {
        const auto a = ParseAnswer(odd);
        ASSERT_FALSE(a) << odd;
        EXPECT_EQ(a.error().code, ErrorCode::Internal) << odd;
    }
}

TEST(ControlProtocol, SocketPathNeedsAPortNameOrDevicePathAndAnAbsoluteRuntimeFolder) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(ControlSocketPath(" com7 "), "/run/user/1000/ambrevo/COM7.sock");
    EXPECT_EQ(ControlSocketPath("COM07"), std::nullopt);
    // A device path names its socket by the path: '/' as '-', anything else but letters, digits, '_' and
    // '.' as %XX, so no two paths share one and none leaves the folder.
    EXPECT_EQ(ControlSocketPath("/dev/ttyUSB0"), "/run/user/1000/ambrevo/dev-ttyUSB0.sock");
    EXPECT_EQ(ControlSocketPath("/dev/serial/by-id/usb-FT_x 1"),
              "/run/user/1000/ambrevo/dev-serial-by%2Did-usb%2DFT_x%201.sock");
    EXPECT_EQ(ControlSocketPath("/dev//ttyUSB0"), ControlSocketPath("/dev/ttyUSB0"));
    const std::optional<std::string> relative = ControlSocketPath("../x");
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(relative->rfind("/run/user/1000/ambrevo/", 0), 0u);
    EXPECT_EQ(relative->find('/', 23), std::string::npos) << *relative;
    setenv("XDG_RUNTIME_DIR", "run", 1);
    EXPECT_EQ(ControlSocketPath("COM7"), std::nullopt);
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(ControlSocketPath("COM7"), std::nullopt);
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

struct NullEvents : LinkEvents {
    void OnBlock(int, int) override {}
    void OnReply(int, int) override {}
    void OnLinkUp() override {}
    void OnLinkLost() override {}
    void OnPortFailure(const Error&) override {}
};

// A server on its own thread's loop, over a link that never opens a port: nothing is ever answered
// by the controller.
class ControlServer : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ambrevo-control.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = (dir / "run" / "COM7.sock").string();
        std::promise<Status> listening;
        thread = std::thread([&] {
            const std::unique_ptr<EventLoop> loopOwner = std::move(EventLoop::Create().value());
            EventLoop& loop = *loopOwner;
            MapPortResolver none;
            NullEvents events;
            HeadlessLink link(loop, none, events);
            ControllerRequests requests(loop, link);
            ControlSocket server(loop, requests, [] { return std::string("rows=0"); }, limits);
            listening.set_value(server.Listen(path));
            loop_ = &loop;
            ready = true;
            loop.RunUntil([&] { return stop.load(); }, 60s);
            requests.CancelAll();
        });
        ASSERT_TRUE(listening.get_future().get());
        ASSERT_TRUE(WaitUntil([&] { return ready.load(); }));
    }
    void TearDown() override {
        stop = true;
        if (thread.joinable()) {
            if (loop_)
                loop_->Quit();
            thread.join();
        }
        std::filesystem::remove_all(dir);
    }

    // A raw connection: sends text as given, reads one line.
    struct Raw {
        int fd = -1;
        explicit Raw(const std::string& path) {
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        ~Raw() {
            if (fd >= 0)
                ::close(fd);
        }
        void Send(const std::string& text) const { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
        // One line without its '\n'; "<closed>" at end of file, "<none>" when nothing came in time.
        std::string Line(std::chrono::milliseconds within = 3s) const {
            std::string line;
            const auto deadline = std::chrono::steady_clock::now() + within;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd p{fd, POLLIN, 0};
                if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                    return "<none>";
                char c;
                if (::recv(fd, &c, 1, 0) != 1)
                    return "<closed>";
                if (c == '\n')
                    return line;
                line += c;
            }
        }
    };

    ControlSocket::Limits limits; // as the logger has them, unless a test says otherwise
    std::filesystem::path dir;
    std::string path;
    std::thread thread;
    std::atomic<bool> ready{false}, stop{false};
    EventLoop* loop_ = nullptr;
};

TEST_F(ControlServer, RefusesBadRequestsAndClosesOnAnOverlongLine) {
    Raw c(path);
    ASSERT_GE(c.fd, 0);
    c.Send("HELLO\nSTATS\nWRITE 12 00 100\n");
    EXPECT_EQ(c.Line(), "ERR BadInput unknown request");
    EXPECT_EQ(c.Line(), "OK rows=0");
    EXPECT_EQ(c.Line().rfind("ERR BadInput block 12 takes 3 bytes", 0), 0u);

    Raw flood(path);
    flood.Send(std::string(kMaxLine + 10, 'A'));
    EXPECT_EQ(flood.Line(), "ERR BadInput request too long");
    EXPECT_EQ(flood.Line(), "<closed>");
}

TEST_F(ControlServer, AControllerThatDoesNotAnswerTimesOutAndOthersAreServedMeanwhile) {
    // One client sends half a request and stays silent, another waits for a live block that never
    // comes: a third is still answered at once.
    Raw half(path);
    half.Send("LIVE 10");
    auto waiting = SocketController::Connect(path);
    ASSERT_TRUE(waiting);
    std::thread reader([&] {
        const auto live = waiting.value()->ReadLive(1500);
        ASSERT_FALSE(live);
        EXPECT_EQ(live.error().code, ErrorCode::Timeout);
    });
    auto other = SocketController::Connect(path);
    ASSERT_TRUE(other);
    const auto stats = other.value()->Stats(500);
    ASSERT_TRUE(stats) << stats.error().userText;
    EXPECT_EQ(stats.value(), "rows=0");
    const auto settings = other.value()->ReadSettings(200);
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().code, ErrorCode::Timeout);
    reader.join();
}

// The same server with short limits, so that running out of time takes a moment, not a minute.
class ControlServerShortLimits : public ControlServer {
protected:
    ControlServerShortLimits() { limits = {.lineMs = 300, .idleMs = 1500}; }
};

TEST_F(ControlServerShortLimits, ConnectionsThatSendNoLineOrSitIdleAreClosed) {
    Raw silent(path), half(path), idle(path), busy(path);
    ASSERT_GE(busy.fd, 0);
    half.Send("STA");
    idle.Send("STATS\n");
    EXPECT_EQ(idle.Line(), "OK rows=0");
    busy.Send("STATS\n");
    EXPECT_EQ(busy.Line(), "OK rows=0");
    const auto start = std::chrono::steady_clock::now();
    // Whoever never finishes a line is told so and closed after the line's time.
    EXPECT_EQ(silent.Line(), "ERR Timeout no complete request line in time");
    EXPECT_EQ(silent.Line(), "<closed>");
    EXPECT_EQ(half.Line(), "ERR Timeout no complete request line in time");
    EXPECT_EQ(half.Line(), "<closed>");
    // A line trickling in byte by byte gets no longer than a whole one.
    Raw trickle(path);
    for (int i = 0; i < 20 && trickle.Line(50ms) == "<none>"; ++i)
        trickle.Send("S");
    EXPECT_EQ(trickle.Line(), "<closed>");
    // One that keeps asking stays; one that stopped asking is closed without a word, after its time.
    for (int i = 0; i < 6; ++i) {
        busy.Send("STATS\n");
        EXPECT_EQ(busy.Line(), "OK rows=0");
        std::this_thread::sleep_for(200ms); // a client's pace, not a wait for the server
    }
    EXPECT_EQ(idle.Line(5s), "<closed>");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
    busy.Send("STATS\n");
    EXPECT_EQ(busy.Line(), "OK rows=0");
}

// With every slot held by connections that do nothing, a new connection is still served: the one idle
// longest makes room for it. One waiting for the controller keeps its slot.
TEST_F(ControlServer, SixteenIdleConnectionsDoNotLockTheCommandsOut) {
    Raw waiting(path);
    waiting.Send("LIVE 3000\n"); // with the controller (which never answers here) for 3 s
    std::vector<std::unique_ptr<Raw>> idle;
    for (size_t i = 1; i < ControlSocket::kMaxClients; ++i) {
        idle.push_back(std::make_unique<Raw>(path));
        ASSERT_GE(idle.back()->fd, 0);
    }
    std::vector<std::unique_ptr<Raw>> fresh; // kept open: each one needs a slot of its own
    for (int round = 0; round < 3; ++round) {
        fresh.push_back(std::make_unique<Raw>(path));
        fresh.back()->Send("STATS\n");
        EXPECT_EQ(fresh.back()->Line(), "OK rows=0") << round;
        EXPECT_EQ(idle[size_t(round)]->Line(), "<closed>") << "the oldest idle one went first";
    }
    EXPECT_EQ(waiting.Line(6s), "ERR Timeout the controller did not answer in time");
}

TEST_F(ControlServer, ASecondServerOnTheSamePathIsBusyAndAStaleSocketIsReplaced) {
    const std::unique_ptr<EventLoop> loopOwner = std::move(EventLoop::Create().value());
    EventLoop& loop = *loopOwner;
    MapPortResolver none;
    NullEvents events;
    HeadlessLink link(loop, none, events);
    ControllerRequests requests(loop, link);
    {
        ControlSocket second(loop, requests, {});
        const Status s = second.Listen(path);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().code, ErrorCode::Busy);
    }
    EXPECT_TRUE(std::filesystem::exists(path)) << "the one in use stays";

    // A socket file nobody listens on, as a killed logger leaves it.
    const std::string stalePath = (dir / "run" / "COM8.sock").string();
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", stalePath.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    ControlSocket third(loop, requests, {});
    EXPECT_TRUE(third.Listen(stalePath));

    // A regular file is nobody's socket: it is left as it is, and the server listens nowhere.
    const std::string filePath = (dir / "run" / "COM9.sock").string();
    { std::ofstream(filePath) << "keep"; }
    ControlSocket fourth(loop, requests, {});
    const Status onFile = fourth.Listen(filePath);
    ASSERT_FALSE(onFile);
    EXPECT_NE(onFile.error().code, ErrorCode::Busy) << "no reason to stop the logger";
    EXPECT_TRUE(std::filesystem::is_regular_file(filePath));
    EXPECT_EQ(std::filesystem::file_size(filePath), 4u);
}

} // namespace
