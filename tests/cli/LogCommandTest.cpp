// ambrevo-cli log as a process, against the simulator on a pseudo-terminal: rows, the device going
// away and coming back, a locked database at SIGTERM, the control socket and the readiness message.
#include "CliCommands.h"
#include "SimHistory.h"
#include "fleet/VictoriaMetricsProcess.h"
#include "core/params/SettingsHistory.h"
#include "core/link/FrameCodec.h"
#include "core/report/NightReport.h"
#include "fleet/JsonValue.h"
#include "fleet/VictoriaMetricsProcess.h"
#include "headless/service/ControlSocket.h"
#include "report/ReportTestSupport.h"
#include "support/SimProcess.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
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

// The logger counts the lamp's life off its loop at start: `status` through it prints the counters of
// its file after the reading; without a logger, status counts from --db when given and else shows none.
TEST_F(LogCommand, StatusShowsTheCountersOfTheLoggersFileAfterTheReading) {
    ScopedTimeZone zone{"CET-1"};
    sim::HistoryOptions h;
    h.startMidnight = report::LocalMidnight({2026, 6, 1});
    h.days = 3;
    h.seed = 3;
    ASSERT_TRUE(sim::WriteHistory(db, h));
    // What `counters` finds in the file before the logger adds anything.
    std::ostringstream before, ignored;
    ASSERT_EQ(cli::RunCli({"counters", "--db", db, "--json"}, before, ignored), 0) << ignored.str();
    const auto expected = JsonReader::Parse(before.str());
    ASSERT_TRUE(expected);
    const double burning = (*expected)["counters"]["burning_hours"]["value"].number;
    ASSERT_GT(burning, 10);

    SimProcess sim, logger;
    ASSERT_TRUE(StartSim(sim));
    ASSERT_TRUE(StartLogger(logger, {{"TZ", "CET-1"}})) << logger.ErrorText();
    // Answered once the logger has counted (it does so at start, on a thread of its own).
    std::string counted;
    ASSERT_TRUE(WaitFor(
        [&] {
            auto c = service::SocketController::Connect(SocketPath());
            if (!c)
                return false;
            auto answer = c.value()->Counters(false, 2000);
            counted = answer ? answer.value() : std::string();
            return !counted.empty();
        },
        10s))
        << logger.ErrorText();

    const std::map<std::string, std::string> env = {
        {"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", run}, {"TZ", "CET-1"}};
    auto cliRun = [&](const std::vector<std::string>& args, std::string& out) {
        SimProcess cli;
        if (!cli.Start(args, env, CliExecutable()))
            return -1;
        while (auto line = cli.ReadLine(5s))
            out += *line + "\n";
        return cli.Wait(5s).value_or(-1);
    };
    std::string json, text;
    ASSERT_EQ(cliRun({"status", "--port", "COM7", "--json"}, json), 0) << json;
    const auto status = JsonReader::Parse(json);
    ASSERT_TRUE(status) << json;
    EXPECT_GT((*status)["battery_voltage_v"].number, 0) << json;
    ASSERT_TRUE(status->Has("counters")) << json;
    const JsonValue& burningHours = (*status)["counters"]["counters"]["burning_hours"];
    EXPECT_EQ(burningHours["since"].text, "2026-06-01T00:00:00+01:00") << json;
    // At most the second or two the logger stored before it counted.
    EXPECT_NEAR(burningHours["value"].number, burning, 0.01) << json;
    EXPECT_TRUE((*status)["counters"]["battery"].Has("autonomy_nights")) << json;

    ASSERT_EQ(cliRun({"status", "--port", "COM7"}, text), 0) << text;
    const size_t reading = text.find("Battery level"), counters = text.find("burning_hours");
    ASSERT_NE(counters, std::string::npos) << text;
    EXPECT_LT(reading, counters) << text;
    EXPECT_NE(text.find("since 2026-06-01T00:00:00+01:00 (first sample)"), std::string::npos) << text;
    EXPECT_NE(text.find("autonomy"), std::string::npos) << text;

    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(5s), 0) << logger.ErrorText();
    // The port is the command's own now: counters only from a file named.
    std::string direct, fromFile;
    ASSERT_EQ(cliRun({"status", "--port", "COM7", "--json"}, direct), 0) << direct;
    EXPECT_EQ(direct.find("\"counters\""), std::string::npos) << direct;
    ASSERT_EQ(cliRun({"status", "--port", "COM7", "--json", "--db", db}, fromFile), 0) << fromFile;
    const auto withFile = JsonReader::Parse(fromFile);
    ASSERT_TRUE(withFile) << fromFile;
    EXPECT_EQ((*withFile)["counters"]["counters"]["burning_hours"]["since"].text,
              "2026-06-01T00:00:00+01:00");
    std::string missing;
    EXPECT_EQ(cliRun({"status", "--port", "COM7", "--db", dir.File("none.db")}, missing), cli::kExitDatabase);
}

// The logger reads the settings at link-up by itself and keeps each read that changed something in
// data.db with its time: the schedule in force at a moment is there for the report and the replay.
TEST_F(LogCommand, KeepsTheSettingsItReadsInTheFileOncePerChange) {
    SimProcess sim, logger;
    ASSERT_TRUE(StartSim(sim));
    const int64_t started = Now();
    ASSERT_TRUE(StartLogger(logger));
    auto reads = [&] {
        Db check(db);
        return check.Int("SELECT count(*) FROM SETTINGS_READS");
    };
    ASSERT_TRUE(WaitFor([&] { return reads() == 1; }, 10s)) << logger.ErrorText();
    {
        Db check(db);
        auto first = ScheduleAt(check.get(), Now());
        ASSERT_TRUE(first) << first.error().userText;
        EXPECT_TRUE(first.value().known);
        EXPECT_EQ(first.value().out1.mode, 1) << "the simulator's factory settings";
        EXPECT_GE(check.Int("SELECT t FROM SETTINGS_READS"), started);
    }
    // Reads are kept by the second (a later one in the same second stands for it): change in the next.
    const int64_t firstRead = Db(db).Int("SELECT t FROM SETTINGS_READS");
    ASSERT_TRUE(WaitFor([&] { return Now() > firstRead; }, 3s));

    // Load 1 set to come on 2 h after dusk for 6 h; the read after the change is a row, the same
    // settings read again are not.
    auto access = service::ConnectToLogger("COM7");
    ASSERT_NE(access, nullptr);
    auto settings = access->ReadSettings(3000);
    ASSERT_TRUE(settings) << settings.error().userText;
    SettingsBlocks changed = settings.value();
    changed.Set(SettingField::Load1Mode, 3);
    changed.Set(SettingField::Load1DelayOn, 2);
    changed.Set(SettingField::Load1DelayOff, 6);
    ASSERT_TRUE(access->WriteBlock(kBlockLoad, {changed.Block(kBlockLoad), 4}, 3000));
    ASSERT_TRUE(access->ReadSettings(3000));
    ASSERT_TRUE(access->ReadSettings(3000));
    ASSERT_TRUE(WaitFor([&] { return reads() == 2; }, 5s));
    Db check(db);
    auto now = ScheduleAt(check.get(), Now() + 1);
    ASSERT_TRUE(now);
    EXPECT_EQ(now.value().out1.mode, 3);
    EXPECT_EQ(now.value().out1.delayOnHours, 2);
    EXPECT_EQ(now.value().out1.delayOffHours, 6);
    auto before = ScheduleAt(check.get(), check.Int("SELECT min(t) FROM SETTINGS_READS"));
    ASSERT_TRUE(before);
    EXPECT_EQ(before.value().out1.mode, 1) << "the earlier read stays the schedule of its time";
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(5s), 0) << logger.ErrorText();
    EXPECT_EQ(reads(), 2);
}

// One request line on a fresh connection to the logger's socket, as any local program could send it;
// the answer line, or empty when none comes within the time.
std::string AskSocket(const std::string& path, const std::string& line, std::chrono::milliseconds within) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, (line + "\n").data(), line.size() + 1, MSG_NOSIGNAL) == static_cast<ssize_t>(line.size() + 1)) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (answer.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[256];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer.substr(0, answer.find('\n'));
}

// The socket's WRITE takes a raw block; it is checked as `params set` checks a change before the
// controller sees it, and the reserved bits go back as the controller reported them.
TEST_F(LogCommand, TheSocketsWriteIsCheckedAsParamsSetIsAndKeepsReservedBits) {
    SimProcess sim, logger;
    ASSERT_TRUE(StartSim(sim));
    ASSERT_TRUE(StartLogger(logger));
    ASSERT_TRUE(WaitFor([&] { return Stats().find("link=up") != std::string::npos; }, 8s)) << logger.ErrorText();
    auto connected = service::SocketController::Connect(SocketPath());
    ASSERT_TRUE(connected) << connected.error().userText;
    service::SocketController& access = *connected.value();
    const auto held = access.ReadSettings(3000);
    ASSERT_TRUE(held) << held.error().userText;
    const SettingsBlocks factory = held.value();

    // All ones: a 6553.5 V low-voltage point and 65535 Ah, once sent as they came.
    const std::string ones = AskSocket(SocketPath(), "WRITE 14 " + std::string(32, 'f') + " 3000", 10s);
    EXPECT_EQ(ones.rfind("ERR BadInput battery_rated_capacity: Battery Rated Capacity(Ah): please enter", 0), 0u)
        << ones;

    // Inside every range, but dusk and dawn swapped: refused by the rule, unless the client overrides it.
    SettingsBlocks swapped = factory;
    swapped.Set(SettingField::LightControlOn, 80);
    const Status rule = access.WriteBlock(kBlockSolar, {swapped.Block(kBlockSolar), 3}, 3000);
    ASSERT_FALSE(rule);
    EXPECT_EQ(rule.error().code, ErrorCode::BadInput);
    EXPECT_NE(rule.error().userText.find("light_control_on_voltage < light_control_off_voltage"), std::string::npos)
        << rule.error().userText;
    auto after = access.ReadSettings(3000);
    ASSERT_TRUE(after);
    EXPECT_EQ(after.value(), factory) << "nothing refused reached the controller";

    // A good change with the reserved bits of the solar block's switch byte set: written with them as read.
    SettingsBlocks change = factory;
    change.Set(SettingField::LightControlOn, 45);
    std::vector<uint8_t> bytes(change.Block(kBlockSolar), change.Block(kBlockSolar) + 3);
    bytes[2] |= 0xFE;
    ASSERT_TRUE(access.WriteBlock(kBlockSolar, bytes, 3000));
    after = access.ReadSettings(3000);
    ASSERT_TRUE(after);
    EXPECT_EQ(after.value(), change);

    access.OverrideRules(true);
    ASSERT_TRUE(access.WriteBlock(kBlockSolar, {swapped.Block(kBlockSolar), 3}, 3000));
    after = access.ReadSettings(3000);
    ASSERT_TRUE(after);
    EXPECT_EQ(after.value().Get(SettingField::LightControlOn), 80u);

    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(5s), 0) << logger.ErrorText();
}

// The file, not the clock, decides which seconds the logger stores. In a file with rows up to 5 s ago,
// rows for the seconds the logger is about to be in and rows again from 60 s ahead (a clock set back
// a minute, or a history written ahead of the clock), the seconds in between are stored as they come
// and the seconds already there are not stored a second time.
TEST_F(LogCommand, StoresEachSecondMissingFromTheFileOnceWithRowsAheadOfTheClock) {
    const int64_t t = Now();
    const auto at = [t](int64_t s) { return std::to_string(t + s); };
    {
        Db d(db);
        d.Exec("CREATE TABLE NONAME(RealTime INTEGER, vbat INTEGER, vsolar INTEGER, isolar INTEGER,"
               " vwind INTEGER, iwind INTEGER, nrotate INTEGER, iout INTEGER);"
               "CREATE INDEX NONAME_RealTime ON NONAME(RealTime);");
        for (const auto& [from, to] : {std::pair{-300, -5}, {4, 7}, {60, 600}})
            d.Exec("INSERT INTO NONAME WITH RECURSIVE s(t) AS (SELECT " + at(from) +
                   " UNION ALL SELECT t+1 FROM s WHERE t < " + at(to) + ") SELECT t,130,9999,0,0,0,0,0 FROM s");
    }
    SimProcess sim, logger;
    ASSERT_TRUE(StartSim(sim));
    ASSERT_TRUE(StartLogger(logger));
    ASSERT_TRUE(WaitFor([&] { return Rows("RealTime > " + at(8) + " AND RealTime < " + at(60)) >= 2; }, 20s))
        << logger.ErrorText();
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(5s), 0) << logger.ErrorText();

    Db check(db);
    EXPECT_EQ(check.Int("SELECT count(DISTINCT RealTime) FROM NONAME"), check.Int("SELECT count(*) FROM NONAME"))
        << "no second stored twice";
    EXPECT_EQ(Rows("RealTime BETWEEN " + at(4) + " AND " + at(7)), 4);
    EXPECT_EQ(Rows("RealTime BETWEEN " + at(60) + " AND " + at(600)), 541);
    // Every second from the logger's first row up to its last is in the file.
    const long long first = check.Int("SELECT min(RealTime) FROM NONAME WHERE vsolar <> 9999");
    const long long last = check.Int("SELECT max(RealTime) FROM NONAME WHERE RealTime < " + at(60));
    EXPECT_EQ(Rows("RealTime BETWEEN " + std::to_string(first) + " AND " + std::to_string(last)), last - first + 1);
    EXPECT_EQ(logger.ErrorText().find("clock step"), std::string::npos) << "a steady clock makes no step";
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
    EXPECT_EQ(got.size(), 14u); // every field of the table the stored columns give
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

// A regular file where the socket belongs (a mistake, or another program's) is no reason to stop
// logging: the logger says so, goes on without a socket and leaves the file as it is.
TEST_F(LogCommand, AFileAtTheSocketPathIsLeftAloneAndLoggingGoesOn) {
    std::filesystem::create_directories(run + "/ambrevo");
    std::filesystem::permissions(run + "/ambrevo", std::filesystem::perms::owner_all);
    {
        std::ofstream file(SocketPath());
        file << "not a socket\n";
    }
    SimProcess sim, logger;
    ASSERT_TRUE(StartSim(sim));
    ASSERT_TRUE(StartLogger(logger));
    ASSERT_TRUE(WaitFor([&] { return Rows() >= 2; }, 8s)) << logger.ErrorText();
    EXPECT_NE(logger.ErrorText().find("no control socket: " + SocketPath() + " exists and is not a socket"),
              std::string::npos)
        << logger.ErrorText();
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(5s), 0) << logger.ErrorText();
    EXPECT_TRUE(std::filesystem::is_regular_file(SocketPath()));
    std::ifstream file(SocketPath());
    std::string content;
    std::getline(file, content);
    EXPECT_EQ(content, "not a socket");
}

// The socket left by a logger that was killed is replaced; the socket of a logger that runs is never
// taken from it (the second logger gives up); and connections that sit there idle, as many as there
// are slots, do not lock the commands out.
TEST_F(LogCommand, AStaleSocketIsReplacedALiveOneIsKeptAndIdleConnectionsLockNothingOut) {
    std::filesystem::create_directories(run + "/ambrevo");
    std::filesystem::permissions(run + "/ambrevo", std::filesystem::perms::owner_all);
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", SocketPath().c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    SimProcess sim, logger;
    ASSERT_TRUE(StartSim(sim));
    ASSERT_TRUE(StartLogger(logger));
    ASSERT_TRUE(WaitFor([&] { return Stats().find("link=up") != std::string::npos; }, 8s)) << logger.ErrorText();

    SimProcess second;
    ASSERT_TRUE(StartLogger(second));
    EXPECT_EQ(second.Wait(5s), 1);
    EXPECT_NE(second.ErrorText().find("another logger listens on"), std::string::npos) << second.ErrorText();

    std::vector<int> idle;
    for (size_t i = 0; i < service::ControlSocket::kMaxClients; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", SocketPath().c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        idle.push_back(fd);
    }
    SimProcess status;
    ASSERT_TRUE(status.Start({"status", "--port", "COM7", "--json"}, {{"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", run}},
                             CliExecutable()));
    EXPECT_EQ(status.Wait(10s), 0) << status.ErrorText();
    EXPECT_NE(Stats().find("link=up"), std::string::npos);
    for (const int fd : idle)
        ::close(fd);

    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(5s), 0) << logger.ErrorText();
}

// Started before its adapter: one plain line says the port is not there and that it is waited for;
// the tries once a second add no line of their own, and once the device is there the rows come.
TEST_F(LogCommand, APortNotThereAtTheStartIsWaitedForAndSaidInOnePlainLine) {
    SimProcess logger, sim;
    // The tries are logged at debug level: they show here, and must not show at warning level.
    ASSERT_TRUE(StartLogger(logger, {{"QT_LOGGING_RULES", "ambrevo.link.debug=true"}}));
    const auto tries = [&] {
        const std::string text = logger.ErrorText();
        size_t n = 0;
        for (size_t at = text.find("debug: open COM7"); at != std::string::npos;
             at = text.find("debug: open COM7", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return tries() >= 3; }, 8s)) << logger.ErrorText();
    ASSERT_TRUE(StartSim(sim));
    ASSERT_TRUE(WaitFor([&] { return Rows() >= 2; }, 8s)) << logger.ErrorText();
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(5s), 0);

    std::vector<std::string> said; // every line but the debug ones and the link's info lines
    std::istringstream lines(logger.ErrorText());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ambrevo-cli log: COM7: port", 0) == 0 || line.find("warning") != std::string::npos ||
            line.find("Failure") != std::string::npos)
            said.push_back(line);
    EXPECT_EQ(said, std::vector<std::string>{"ambrevo-cli log: COM7: port missing: not a port on this machine "
                                             "(see 'ambrevo-cli ports'); waiting for it, trying once a second"})
        << logger.ErrorText();
}

// A device path as --port: polled and stored like a COM name, named as given in every line, and the
// other commands for the same path go through the logger instead of finding the port busy.
TEST_F(LogCommand, TakesADevicePathAndTheCommandsForThatPathGoThroughIt) {
    SimProcess sim, logger;
    ASSERT_TRUE(StartSim(sim));
    ASSERT_TRUE(logger.Start({"log", "--port", link, "--db", db},
                             {{"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", run}}, CliExecutable()));
    ASSERT_TRUE(WaitFor([&] { return Rows() >= 2; }, 8s)) << logger.ErrorText();
    // The socket is named after the path, '/' as '-' and a '-' of the path as %2D.
    std::string socket;
    for (char c : link.substr(1))
        socket += c == '/' ? std::string("-") : c == '-' ? std::string("%2D") : std::string(1, c);
    EXPECT_TRUE(std::filesystem::exists(run + "/ambrevo/" + socket + ".sock")) << socket;

    SimProcess status;
    ASSERT_TRUE(status.Start({"status", "--port", link, "--json"}, {{"XDG_RUNTIME_DIR", run}}, CliExecutable()));
    const std::string reading = status.ReadLine(5s).value_or("");
    EXPECT_EQ(status.Wait(5s), 0) << status.ErrorText();
    EXPECT_NE(reading.find("\"battery_voltage_v\""), std::string::npos) << reading;

    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(5s), 0) << logger.ErrorText();
    const std::string said = logger.ErrorText();
    EXPECT_NE(said.find(link + " open at 19200 baud"), std::string::npos) << said;
    EXPECT_NE(said.find("ambrevo-cli log: " + link + ": stopped: "), std::string::npos) << said;
    EXPECT_EQ(said.find("COM1"), std::string::npos) << said;
    ExpectOneRowPerSecond();
}

// Every byte of a file, to look for text that must not be in it.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A data.db whose forwarding cursor an older version kept under the address with the password in it
// (http://user:password@host): the logger, now given the user and a password file, goes on from that
// cursor, and the password is gone from data.db. The password never reaches the command line.
TEST_F(LogCommand, ForwardingGoesOnFromACursorKeptUnderAnAddressWithAPasswordAndForgetsThePassword) {
    if (std::system("command -v victoria-metrics >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "victoria-metrics is not installed";
    const std::string secret = "Pw-7c1d9e-secret";
    test::VictoriaMetricsProcess server(dir.Path() / "vm");
    server.RequireLogin("pole", secret);
    ASSERT_TRUE(server.Start());
    const std::string address = server.Url(); // http://127.0.0.1:PORT
    const std::string withPassword = "http://pole:" + secret + "@" + address.substr(7);

    // Refused in the address, without repeating it; also an address given without its option.
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{"--vm-url", withPassword}, std::vector<std::string>{withPassword}}) {
        SimProcess p;
        std::vector<std::string> args = {"log", "--port", "COM7", "--db", db};
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(p.Start(args, {}, CliExecutable()));
        EXPECT_EQ(p.Wait(5s), 2);
        const std::string text = p.ErrorText();
        if (more.size() == 2)
            EXPECT_NE(text.find("--vm-password-file"), std::string::npos) << text;
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        EXPECT_FALSE(std::filesystem::exists(db));
    }

    SimProcess sim;
    ASSERT_TRUE(StartSim(sim));
    {
        SimProcess logger;
        ASSERT_TRUE(StartLogger(logger));
        ASSERT_TRUE(WaitFor([&] { return Rows() >= 4; }, 10s)) << logger.ErrorText();
        logger.Signal(SIGTERM);
        ASSERT_EQ(logger.Wait(10s), 0) << logger.ErrorText();
    }
    // The cursor as the older version kept it: the first two rows were sent.
    long long cursorTime = 0;
    {
        Db edit(db);
        edit.Exec("CREATE TABLE forward_cursor(target TEXT PRIMARY KEY, last_rowid INTEGER NOT NULL,"
                  " last_time INTEGER NOT NULL);");
        const long long rowid = edit.Int("SELECT rowid FROM NONAME ORDER BY rowid LIMIT 1 OFFSET 1");
        cursorTime = edit.Int("SELECT RealTime FROM NONAME WHERE rowid = " + std::to_string(rowid));
        edit.Exec("INSERT INTO forward_cursor VALUES('" + withPassword + " pole-7', " +
                  std::to_string(rowid) + ", " + std::to_string(cursorTime) + ");");
    }
    ASSERT_NE(FileBytes(db).find(secret), std::string::npos); // the fixture holds what an old file held

    std::ofstream(dir.File("vm-password")) << secret << "\n";
    SimProcess logger;
    ASSERT_TRUE(StartLogger(logger, {},
                            {"--vm-url", address, "--vm-user", "pole", "--vm-password-file",
                             dir.File("vm-password"), "--device-id", "pole-7"}));
    EXPECT_EQ(FileBytes("/proc/" + std::to_string(logger.Pid()) + "/cmdline").find(secret),
              std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return Rows() >= 8; }, 15s)) << logger.ErrorText();
    sim.Signal(SIGTERM);
    ASSERT_TRUE(sim.Wait(5s).has_value());
    const auto sent = [&] {
        if (!server.Flush())
            return false;
        const auto got = server.Export("pole-7");
        return got.contains("ambrevo_battery_voltage_v") &&
               (long long)got.at("ambrevo_battery_voltage_v").size() ==
                   Rows("RealTime > " + std::to_string(cursorTime));
    };
    ASSERT_TRUE(WaitFor(sent, 15s)) << logger.ErrorText();
    const auto voltage = server.Export("pole-7").at("ambrevo_battery_voltage_v");
    // Nothing at or before the old cursor went again.
    EXPECT_GT(voltage.begin()->first, cursorTime * 1000);
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(10s), 0) << logger.ErrorText();
    EXPECT_EQ(logger.ErrorText().find(secret), std::string::npos);

    Db check(db);
    EXPECT_EQ(check.Int("SELECT count(*) FROM forward_cursor"), 1);
    EXPECT_EQ(check.Int("SELECT count(*) FROM forward_cursor WHERE target = '" + address + " pole-7'"), 1);
    EXPECT_EQ(check.Int("SELECT last_rowid FROM forward_cursor"), check.Int("SELECT max(rowid) FROM NONAME"));
    EXPECT_EQ(FileBytes(db).find(secret), std::string::npos);
    EXPECT_EQ(FileBytes(db + "-wal").find(secret), std::string::npos);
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
