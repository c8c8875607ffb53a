#include "support/SimProcess.h"
#include "core/common/IniFile.h"
#include "core/link/FrameCodec.h"
#include "core/link/PortCatalog.h"
#include "support/Pty.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <sqlite3.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace ambrevo;
using namespace ambrevo::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class SimProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (SimExecutable().empty())
            GTEST_SKIP() << "AMBREVO_SIM is not set (run through ctest)";
        dir_ = tmp_.Path().string();
    }
    std::map<std::string, std::string> Env() const { return {{"XDG_CONFIG_HOME", dir_ + "/cfg"}}; }

    test::TempDir tmp_{"ambrevo-simproc"};
    std::string dir_;
};

void WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

} // namespace

TEST_F(SimProcessTest, ServesAPtyBehindItsLinkListsItAndCleansUpOnSignal) {
    const std::string link = dir_ + "/com7";
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--link", link, "--map", "COM7", "--seed", "3"}, Env()));
    const auto first = sim.ReadLine(5s);
    ASSERT_TRUE(first.has_value()) << sim.ErrorText();
    EXPECT_EQ(first->rfind("/dev/pts/", 0), 0u) << *first;
    EXPECT_EQ(fs::read_symlink(link).string(), *first);

    // The map entry lands in the user settings file, and the catalogue lists and resolves it.
    const std::string settings = dir_ + "/cfg/ambrevo/ambrevo.conf";
    IniFile ini;
    ASSERT_TRUE(ini.Load(settings));
    EXPECT_EQ(ini.Get("Ports", "COM7").value_or(""), link);
    PortCatalogOptions options;
    options.root = dir_ + "/no-hardware";
    options.userSettings = settings;
    PortCatalog catalog(options);
    std::vector<std::string> ports;
    catalog.EnumSerialPorts(ports);
    EXPECT_EQ(ports, std::vector<std::string>{"COM7"});
    EXPECT_EQ(catalog.DevicePath(7).value_or(""), link);

    const int fd = OpenRawTerminal(link);
    ASSERT_GE(fd, 0);
    WriteAll(fd, BuildFrame(kTypeRead, kBlockLive));
    const auto answer = ReadBytes(fd, 20, 3s);
    ASSERT_EQ(answer.size(), 20u);
    EXPECT_EQ(answer[1], kTypeData);
    EXPECT_TRUE(FrameCrcValid(answer.data(), 20));

    // A line command on standard input switches the answers off.
    sim.Send("silent on");
    EXPECT_EQ(sim.ReadLine(3s).value_or(""), "ok silent on");
    WriteAll(fd, BuildFrame(kTypeRead, kBlockLive));
    EXPECT_TRUE(ReadBytes(fd, 1, 400ms).empty());
    sim.Send("status");
    EXPECT_NE(sim.ReadLine(3s).value_or("").find("requests 2"), std::string::npos);
    ::close(fd);

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(5s), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "link removed";
    // The catalogue no longer lists a map entry whose path is gone.
    catalog.EnumSerialPorts(ports);
    EXPECT_TRUE(ports.empty());
}

// What the simulator lets go without an answer reaches standard error when
// QT_LOGGING_RULES asks for it, and stays out of it otherwise.
TEST_F(SimProcessTest, DroppedRequestsAreLoggedAsTheRulesAsk) {
    for (const bool debugOn : {true, false}) {
        SCOPED_TRACE(debugOn ? "ambrevo.sim.debug=true" : "no rules");
        const std::string link = dir_ + (debugOn ? "/com7" : "/com8");
        auto env = Env();
        if (debugOn)
            env["QT_LOGGING_RULES"] = "ambrevo.sim.debug=true";
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--link", link}, env));
        ASSERT_TRUE(sim.ReadLine(5s).has_value()) << sim.ErrorText();
        const int fd = OpenRawTerminal(link);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> bad = BuildFrame(kTypeRead, kBlockLive);
        bad.back() ^= 0xFF;
        WriteAll(fd, bad);
        WriteAll(fd, BuildFrame(kTypeRead, kBlockLive)); // answered: the bad one has been seen by then
        ASSERT_EQ(ReadBytes(fd, 20, 3s).size(), 20u);
        ::close(fd);
        sim.Send("quit");
        ASSERT_EQ(sim.Wait(5s), std::optional<int>(0));
        const bool logged =
            sim.ErrorText().find("ambrevo.sim: debug: request with a bad CRC") != std::string::npos;
        EXPECT_EQ(logged, debugOn) << sim.ErrorText();
    }
}

// The frame log gives the wall-clock time of each request, one line each, as
// it arrives: the poll gaps of a running program can be read from it.
TEST_F(SimProcessTest, FrameLogHoldsTheTimeOfEachRequest) {
    const std::string link = dir_ + "/com7";
    const std::string log = dir_ + "/frames.log";
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--link", link, "--frame-log", log}, Env()));
    ASSERT_TRUE(sim.ReadLine(5s).has_value()) << sim.ErrorText();
    const int fd = OpenRawTerminal(link);
    ASSERT_GE(fd, 0);
    const auto wallMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const long long before = wallMs();
    for (int i = 0; i < 2; ++i) {
        WriteAll(fd, BuildFrame(kTypeRead, kBlockLive));
        ASSERT_EQ(ReadBytes(fd, 20, 3s).size(), 20u);
    }
    const long long after = wallMs();
    std::vector<long long> times;
    {
        std::ifstream in(log);
        for (long long t; in >> t;)
            times.push_back(t);
    }
    ASSERT_EQ(times.size(), 2u);
    for (long long t : times) {
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
    }
    EXPECT_LE(times[0], times[1]);
    ::close(fd);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(5s), std::optional<int>(0));
}

// The wire log holds the frames themselves, in order and without times, so
// that the traffic of two runs compares line by line: every request found on
// the line (answered or not), the answer sent for it, and nothing for bytes
// that make no frame.
TEST_F(SimProcessTest, WireLogHoldsEachRequestAndTheAnswerSentForItInHex) {
    const std::string link = dir_ + "/com7";
    const std::string log = dir_ + "/wire.log";
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--link", link, "--wire-log", log, "--seed", "3"}, Env()));
    ASSERT_TRUE(sim.ReadLine(5s).has_value()) << sim.ErrorText();
    const int fd = OpenRawTerminal(link);
    ASSERT_GE(fd, 0);

    const std::vector<uint8_t> live = BuildFrame(kTypeRead, kBlockLive);
    std::vector<uint8_t> badCrc = live;
    badCrc.back() ^= 0xFF;
    const std::vector<uint8_t> unknown = BuildFrame(kTypeWrite, kBlockLive, {1}); // gets no answer
    const std::vector<uint8_t> command = BuildFrame(kTypeWrite, kSubCommand, {kCommandClearTotalPower});
    WriteAll(fd, live);
    const std::vector<uint8_t> liveAnswer = ReadBytes(fd, 20, 3s);
    ASSERT_EQ(liveAnswer.size(), 20u);
    WriteAll(fd, badCrc);
    WriteAll(fd, unknown);
    WriteAll(fd, command);
    // The log line of an answer is written before the answer goes out: once it is read, the log is complete.
    const std::vector<uint8_t> commandAnswer = ReadBytes(fd, 6, 3s);
    ASSERT_EQ(commandAnswer, BuildFrame(kTypeAccepted, kSubCommand));

    std::vector<std::string> lines;
    {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    const std::vector<std::string> expected = {
        "> " + FrameHex(live),    "< " + FrameHex(liveAnswer),    "> " + FrameHex(unknown),
        "> " + FrameHex(command), "< " + FrameHex(commandAnswer),
    };
    EXPECT_EQ(lines, expected);
    ::close(fd);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(5s), std::optional<int>(0));
}

TEST_F(SimProcessTest, ServesARealTerminalDeviceAndStopsOnQuit) {
    // The test holds the other end of a pty pair, as a null-modem cable would.
    test::Pty pty;
    const int master = pty.master;
    const std::string device = pty.slavePath;
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", device, "--refuse-writes"}, Env()));
    ASSERT_EQ(sim.ReadLine(5s).value_or(""), device) << sim.ErrorText();
    WriteAll(master, BuildFrame(kTypeWrite, kBlockSolar, {1, 2, 3}));
    const auto answer = ReadBytes(master, 6, 3s);
    EXPECT_EQ(answer, BuildFrame(kTypeRefused, kBlockSolar));
    sim.Send("quit");
    EXPECT_EQ(sim.Wait(5s), std::optional<int>(0));
}

TEST_F(SimProcessTest, CommandLineMistakesAreExplained) {
    {
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--help"}));
        EXPECT_NE(sim.ReadLine(5s).value_or("").find("--link PATH"), std::string::npos);
        EXPECT_EQ(sim.Wait(5s), std::optional<int>(0));
    }
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {.args = {}, .message = "exactly one of --link"},
        {.args = {"--link", dir_ + "/x", "--map", "COM0"}, .message = "not a port name"},
        {.args = {"--link", dir_ + "/x", "--speed", "fast"}, .message = "--speed"},
        {.args = {"--link", dir_ + "/x", "--short-live", "14"}, .message = "--short-live"},
        {.args = {"--link", dir_ + "/x", "--frobnicate"}, .message = "unknown option"},
        {.args = {"--link", dir_ + "/x", "--write-history", dir_ + "/h.db"}, .message = "leave out --link"},
        {.args = {"--write-history", dir_ + "/h.db", "--gap-nights", "1,x"},
         .message = "list of night numbers"},
        {.args = {"--write-history", dir_ + "/h.db", "--from", "2026-02-30"}, .message = "not a date"},
    };
    for (const Case& c : cases) {
        SimProcess sim;
        ASSERT_TRUE(sim.Start(c.args, Env()));
        EXPECT_EQ(sim.Wait(5s), std::optional<int>(2));
        EXPECT_NE(sim.ErrorText().find(c.message), std::string::npos) << c.message;
    }

    {
        // Two nights of history from the command line: 2.5 days of one-second rows.
        SimProcess writer;
        ASSERT_TRUE(writer.Start({"--write-history", dir_ + "/h.db", "--days", "2", "--from", "2026-01-01",
                                  "--lamp-fail-nights", "1"},
                                 Env()));
        EXPECT_EQ(writer.Wait(30s), std::optional<int>(0)) << writer.ErrorText();
        EXPECT_GT(fs::file_size(dir_ + "/h.db"), 2u * 86400u * 8u);
    }

    // A regular file where the link should go is somebody's data: it is left alone.
    const std::string file = dir_ + "/precious";
    std::ofstream(file) << "keep";
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--link", file}, Env()));
    EXPECT_EQ(sim.Wait(5s), std::optional<int>(1));
    EXPECT_NE(sim.ErrorText().find("not a symbolic link"), std::string::npos);
    std::ifstream in(file);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
}

// A history written today runs up to the moment of the run and never into the future, where a
// logger or the dashboard started on the file would find seconds it has yet to live through.
TEST_F(SimProcessTest, WrittenHistoryEndsAtTheMomentOfTheRun) {
    const std::time_t now = std::time(nullptr);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
    const std::string db = dir_ + "/today.db";
    SimProcess writer;
    ASSERT_TRUE(writer.Start({"--write-history", db, "--days", "1", "--from", today}, Env()));
    ASSERT_EQ(writer.Wait(30s), std::optional<int>(0)) << writer.ErrorText();
    const int64_t after = std::time(nullptr);

    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(c, "SELECT max(RealTime), count(*) FROM NONAME", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const int64_t newest = sqlite3_column_int64(st, 0);
    const int64_t rows = sqlite3_column_int64(st, 1);
    sqlite3_finalize(st);
    sqlite3_close(c);
    EXPECT_LE(newest, after) << "no row in the future";
    EXPECT_GE(newest, int64_t(now) - 1) << "the rows reach the moment of the run";
    EXPECT_GT(rows, 0);
}
