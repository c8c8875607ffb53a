// The logger against the simulator on a pseudo-terminal, with a wall clock the test steps: the step is
// logged with its size and counted in the status line, and the seconds the step brings are stored
// where the file lacks them.
#include "core/link/PortCatalog.h"
#include "headless/service/Logger.h"
#include "core/store/SampleStore.h"
#include "support/RecordingLogSink.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

using namespace ambrevo;
using namespace ambrevo::service;
using namespace std::chrono_literals;

namespace {

long long QueryInt(const std::string& db, const std::string& sql) {
    sqlite3* c = nullptr;
    sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    long long v = -1;
    if (sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(c);
    return v;
}

} // namespace

TEST(LoggerClock, AStepOfTheWallClockIsLoggedCountedAndTheHistoryGoesOnFromTheFile) {
    ASSERT_FALSE(test::SimExecutable().empty()) << "AMBREVO_SIM is not set";
    test::TempDir dir;
    const std::string config = dir.File("config");
    std::filesystem::create_directories(config + "/ambrevo");
    std::filesystem::create_directories(dir.File("root"));
    test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--link", dir.File("com7"), "--map", "COM7", "--seed", "3"}, {{"XDG_CONFIG_HOME", config}}));
    ASSERT_TRUE(sim.ReadLine(5s).has_value());
    PortCatalogOptions o;
    o.root = dir.File("root");
    o.userSettings = config + "/ambrevo/ambrevo.conf";
    o.systemSettings = dir.File("none.conf");
    PortCatalog catalog(o);

    test::RecordingLogSink log;
    const std::unique_ptr<EventLoop> loopOwner = std::move(EventLoop::Create().value());
    EventLoop& loop = *loopOwner;
    const std::string db = dir.File("data.db");
    SampleStore store(db);
    // The wall clock runs with the real one from an offset the test steps; the monotonic clock is the real one.
    int64_t offset = 0;
    Logger logger(
        loop, catalog, store, [&] { return static_cast<int64_t>(std::time(nullptr)) + offset; }, MonotonicMs);
    ASSERT_TRUE(logger.OpenStore());
    ASSERT_TRUE(logger.Start(7));
    ASSERT_TRUE(loop.RunUntil([&] { return logger.Stats().rowsStored >= 2; }, 10s)) << logger.StatusLine();
    EXPECT_EQ(logger.Stats().clockSteps, 0);
    EXPECT_EQ(logger.StatusLine().find("clock step"), std::string::npos);

    offset = -60; // set back a minute
    const uint64_t before = logger.Stats().rowsStored;
    ASSERT_TRUE(loop.RunUntil([&] { return logger.Stats().rowsStored >= before + 2; }, 10s)) << logger.StatusLine();
    EXPECT_EQ(logger.Stats().clockSteps, 1);
    EXPECT_NE(logger.StatusLine().find(", 1 clock step"), std::string::npos) << logger.StatusLine();
    const auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const test::RecordingLogSink::Line& l) {
        return l.message.find("the wall clock was set back by ") != std::string::npos;
    }));
    logger.Finish(1000);
    EXPECT_EQ(QueryInt(db, "SELECT count(DISTINCT RealTime) FROM NONAME"), QueryInt(db, "SELECT count(*) FROM NONAME"));
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM NONAME"), static_cast<long long>(logger.Stats().rowsStored));
}
