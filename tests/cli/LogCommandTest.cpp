// ambrevo-cli log as a process, against the simulator on a pseudo-terminal: rows, the device going
// away and coming back, a locked database at SIGTERM, the control socket and the readiness message.
#include "fleet/VictoriaMetricsProcess.h"
#include "link/FrameCodec.h"
#include "report/ReportTestSupport.h"
#include "service/ControlSocket.h"
#include "support/SimProcess.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace ambrevo::testing {
namespace {

using namespace std::chrono_literals;
using test::SimProcess;

std::string CliExecutable() {
    if (const char* path = std::getenv("AMBREVO_CLI"); path && *path)
        return path;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (self.parent_path().parent_path() / "cli" / "ambrevo-cli").string();
}

using test::WaitFor;

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

class LogCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::SimExecutable().empty());
        ASSERT_TRUE(std::filesystem::exists(CliExecutable())) << CliExecutable();
        std::filesystem::create_directories(dir.Path() / "config" / "ambrevo");
        std::filesystem::create_directories(dir.Path() / "run");
        // The socket path the test's own SocketController and ConnectToLogger look up.
        oldRuntime_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    }
    void TearDown() override {
        if (oldRuntime_.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    }

    // A simulator serving a new pseudo-terminal behind the link that the settings file maps to COM7.
    bool StartSim(SimProcess& sim) {
        if (!sim.Start({"--link", link, "--map", "COM7", "--seed", "3"}, {{"XDG_CONFIG_HOME", config}}))
            return false;
        return sim.ReadLine(5s).has_value() && WaitFor([&] { return std::filesystem::exists(link); }, 5s);
    }
    bool StartLogger(SimProcess& logger, std::map<std::string, std::string> env = {},
                     const std::vector<std::string>& more = {}) {
        env["XDG_CONFIG_HOME"] = config;
        env["XDG_RUNTIME_DIR"] = run;
        std::vector<std::string> args = {"log", "--port", "COM7", "--db", db};
        args.insert(args.end(), more.begin(), more.end());
        return logger.Start(args, env, CliExecutable());
    }
    std::string SocketPath() const { return run + "/ambrevo/COM7.sock"; }

    // The logger's own figures through its socket (a fresh connection each time).
    std::string Stats() {
        auto c = service::SocketController::Connect(SocketPath());
        if (!c)
            return {};
        auto s = c.value()->Stats(2000);
        return s ? s.value() : std::string();
    }
    long long Rows(const std::string& where = "1") {
        Db check(db);
        return check.Int("SELECT count(*) FROM NONAME WHERE " + where);
    }
    // Every second from the first row to the last has exactly one row.
    void ExpectOneRowPerSecond() {
        Db check(db);
        const long long n = check.Int("SELECT count(*) FROM NONAME");
        EXPECT_EQ(check.Int("SELECT count(DISTINCT RealTime) FROM NONAME"), n);
        EXPECT_EQ(check.Int("SELECT max(RealTime) - min(RealTime) + 1 FROM NONAME"), n);
    }

    TempDir dir;
    std::string config = dir.File("config");
    std::string run = dir.File("run");
    std::string link = dir.File("com7");
    std::string db = dir.File("data.db");

private:
    std::string oldRuntime_;
};

// A datagram socket standing in for the service manager's notification socket.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    }
    ~NotifySocket() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool Bound() const { return bound_; }
    // Waits for a message holding `text`; all messages read are kept.
    bool WaitFor(const std::string& text, std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (received_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buf[512];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0)
                received_.append(buf, static_cast<size_t>(n)).append("\n");
        }
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::string received_;
};

TEST_F(LogCommand, StoresOneRowASecondAnswersThroughItsSocketAndEndsCleanly) {
    SimProcess sim, logger;
    ASSERT_TRUE(StartSim(sim));
    NotifySocket notify(dir.File("notify"));
    ASSERT_TRUE(notify.Bound());
    ASSERT_TRUE(StartLogger(logger, {{"NOTIFY_SOCKET", dir.File("notify")}}));
    ASSERT_TRUE(notify.WaitFor("READY=1", 5s)) << logger.ErrorText();

    // Each row is committed within about a second of its sample: the count follows the clock.
    ASSERT_TRUE(WaitFor([&] { return Rows() >= 2; }, 8s)) << logger.ErrorText();
    const int64_t from = Now();
    ASSERT_TRUE(WaitFor([&] { return Now() >= from + 3; }, 5s));
    EXPECT_GE(Rows("RealTime >= " + std::to_string(from) + " AND RealTime < " + std::to_string(from + 3)), 3);
    ExpectOneRowPerSecond();

    // The socket is this user's only.
    struct stat st {};
    ASSERT_EQ(::stat(SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((run + "/ambrevo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A settings read and a write with read-back through the logger while it keeps polling.
    auto access = service::ConnectToLogger("com7");
    ASSERT_NE(access, nullptr);
    auto settings = access->ReadSettings(3000);
    ASSERT_TRUE(settings) << settings.error().userText;
    EXPECT_NE(settings.value(), SettingsBlocks()) << "the controller's settings, not the initial ones";
    SettingsBlocks changed = settings.value();
    changed.Set(SettingField::LightControlOn, changed.Get(SettingField::LightControlOn) == 50 ? 51 : 50);
    ASSERT_TRUE(access->WriteBlock(kBlockSolar, {changed.Block(kBlockSolar), 3}, 3000));
    auto again = access->ReadSettings(3000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value(), changed);
    auto live = access->ReadLive(2000);
    ASSERT_TRUE(live);
    EXPECT_GT(live.value().vbat, 0);
    EXPECT_EQ(access->SendCommand(kCommandClearTotalPower, 3000).ok(), true);
    // The command line goes through the logger too, instead of finding the port busy.
    for (const char* command : {"params", "status"}) {
        SimProcess cli;
        std::vector<std::string> args = {command, "--port", "COM7", "--json"};
        if (std::string(command) == "params")
            args.insert(args.begin() + 1, "get");
        ASSERT_TRUE(cli.Start(args, {{"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", run}}, CliExecutable()));
        std::string out;
        while (auto line = cli.ReadLine(5s))
            out += *line;
        EXPECT_EQ(cli.Wait(5s), 0) << command << ": " << cli.ErrorText();
        EXPECT_NE(out.find(std::string(command) == "params" ? "\"light_control_on_voltage\"" : "\"battery_voltage_v\""),
                  std::string::npos)
            << out;
    }
    // The controller's refusal reaches the client as such.
    sim.Send("refuse on");
    ASSERT_TRUE(WaitFor([&] { return sim.ReadLine(100ms).value_or("") == "ok refuse on"; }, 5s));
    const Status refused = access->WriteBlock(kBlockSolar, {changed.Block(kBlockSolar), 3}, 3000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Refused);

    const long long before = Rows();
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(5s), 0) << logger.ErrorText();
    EXPECT_GE(Rows(), before);
    EXPECT_FALSE(std::filesystem::exists(SocketPath())) << "the socket goes with the logger";
    EXPECT_EQ(service::ConnectToLogger("COM7"), nullptr);
}

TEST_F(LogCommand, DeviceRemovedAndRecreatedRowsResumeWithNothingStoredWhileAway) {
    SimProcess logger;
    auto sim = std::make_unique<SimProcess>();
    ASSERT_TRUE(StartSim(*sim));
    ASSERT_TRUE(StartLogger(logger));
    ASSERT_TRUE(WaitFor([&] { return Rows() >= 2; }, 8s)) << logger.ErrorText();

    // Unplugged: the simulator ends and its device node goes.
    sim->Send("quit");
    ASSERT_TRUE(sim->Wait(5s).has_value());
    sim.reset();
    ASSERT_TRUE(WaitFor([&] { return Stats().find("link=down") != std::string::npos; }, 8s)) << Stats();
    const long long lastBefore = Db(db).Int("SELECT max(RealTime) FROM NONAME");
    // Away for a few seconds: the logger keeps trying the port once a second meanwhile.
    const int64_t away = Now();
    ASSERT_TRUE(WaitFor([&] { return Now() >= away + 3; }, 5s));

    sim = std::make_unique<SimProcess>();
    const int64_t back = Now();
    ASSERT_TRUE(StartSim(*sim));
    ASSERT_TRUE(WaitFor([&] { return Stats().find("reconnects=1") != std::string::npos; }, 8s)) << Stats();
    ASSERT_TRUE(WaitFor([&] { return Rows("RealTime > " + std::to_string(back)) >= 2; }, 8s));
    EXPECT_EQ(Rows("RealTime > " + std::to_string(lastBefore) + " AND RealTime < " + std::to_string(back)), 0)
        << "no row for the time the device was away";
    EXPECT_NE(Stats().find("link=up"), std::string::npos);

    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(5s), 0) << logger.ErrorText();
}

// SIGTERM comes while another connection holds the database locked: the logger waits (a bounded
// time) for the lock to go rather than lose what it holds. The lock is let go only once the logger
// has said it is waiting, so the samples are held at the signal for certain.
TEST_F(LogCommand, SigtermWhileTheDatabaseIsLockedLosesNoHeldSample) {
    SimProcess sim, logger;
    ASSERT_TRUE(StartSim(sim));
    ASSERT_TRUE(StartLogger(logger));
    ASSERT_TRUE(WaitFor([&] { return Rows() >= 2; }, 8s)) << logger.ErrorText();

    Db lock(db);
    lock.Exec("BEGIN EXCLUSIVE");
    ASSERT_TRUE(WaitFor([&] { return Stats().find("held=3") != std::string::npos; }, 8s)) << Stats();
    logger.Signal(SIGTERM);
    ASSERT_TRUE(
        WaitFor([&] { return logger.ErrorText().find("stopping: writing") != std::string::npos; }, 5s))
        << logger.ErrorText();
    const int64_t signalled = Now();
    // Held on past the logger's first tries (each waits 20 ms for the lock), so that what is tested is
    // its waiting, not a race with its first try.
    std::this_thread::sleep_for(500ms);
    lock.Exec("COMMIT");

    EXPECT_EQ(logger.Wait(15s), 0) << logger.ErrorText();
    ExpectOneRowPerSecond();
    EXPECT_GE(Db(db).Int("SELECT max(RealTime) FROM NONAME"), signalled - 2);
}

// The rows the logger stores reach VictoriaMetrics under the given device id, each second once.
TEST_F(LogCommand, ForwardsTheStoredRowsToVictoriaMetrics) {
    if (std::system("command -v victoria-metrics >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "victoria-metrics is not installed";
    test::VictoriaMetricsProcess server(dir.Path() / "vm");
    ASSERT_TRUE(server.Start());
    SimProcess sim, logger;
    ASSERT_TRUE(StartSim(sim));
    ASSERT_TRUE(StartLogger(logger, {}, {"--vm-url", server.Url(), "--device-id", "pole-7"}));
    ASSERT_TRUE(WaitFor([&] { return Rows() >= 3; }, 10s)) << logger.ErrorText();
    // Without the controller no more rows come, so the two sides can be compared.
    sim.Signal(SIGTERM);
    ASSERT_TRUE(sim.Wait(5s).has_value());
    const auto sent = [&] {
        if (!server.Flush())
            return false;
        const auto got = server.Export("pole-7");
        return got.contains("ambrevo_battery_voltage_v") &&
               (long long)got.at("ambrevo_battery_voltage_v").size() == Rows();
    };
    ASSERT_TRUE(WaitFor(sent, 15s)) << logger.ErrorText();

    const test::Exported got = server.Export("pole-7");
    EXPECT_EQ(got.size(), 10u);
    Db check(db);
    const auto voltage = got.at("ambrevo_battery_voltage_v");
    for (const auto& [ms, volts] : voltage) {
        const std::string at = std::to_string(ms / 1000);
        EXPECT_EQ(check.Int("SELECT count(*) FROM NONAME WHERE RealTime = " + at), 1) << at;
        EXPECT_EQ(std::lround(volts * 10), check.Int("SELECT vbat FROM NONAME WHERE RealTime = " + at)) << at;
    }
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(10s), 0) << logger.ErrorText();
}

TEST_F(LogCommand, RefusesABadCommandLine) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"log"},
                                               {"log", "--port", "COM0"},
                                               {"log", "--port"},
                                               {"log", "--port", "COM7", "--speed", "5"},
                                               {"log", "--port", "COM7", "--vm-url", "vm:8428"},
                                               {"log", "--port", "COM7", "--vm-url", "http://vm:8428?db=x"},
                                               {"log", "--port", "COM7", "--vm-url", "http://u:pw@vm:8428"},
                                               {"log", "--port", "COM7", "--device-id", "pole 7"},
                                               {"log", "--port", "COM7", "--vm-url"}}) {
        SimProcess p;
        ASSERT_TRUE(p.Start(args, {}, CliExecutable()));
        EXPECT_EQ(p.Wait(5s), 2) << args.back();
    }
}

} // namespace
} // namespace ambrevo::testing
