// History forwarding: the line text for a stored row, the device id, and a real VictoriaMetrics
// that goes away in the middle of a run and must still end up with exactly the stored rows.
#include "headless/fleet/Forwarder.h"
#include "headless/fleet/LineProtocol.h"
#include "fleet/VictoriaMetricsProcess.h"
#include "headless/fleet/VmAddress.h"
#include "core/store/SampleStore.h"

#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace ambrevo::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::WaitFor;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "ambrevo-vm-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The address takes no user name or password (they would show in the process list and be kept in
// data.db as the cursor's name); no refusal repeats what stood before an '@'.
TEST(VmLogin, TakesTheAddressWithoutUserInfoAndThePasswordFromAFileOrTheEnvironment) {
    struct Case {
        const char* url;
        const char* user;
        bool ok;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8428", "", true},
        {"https://vm.example/insert/0/influx", "pole", true},
        {"http://[::1]:8428/", "", true},
        {"http://pole:Secret@vm:8428", "", false},
        {"http://pole:Secret@vm:8428", "pole", false},
        {"https://Secret@vm", "pole", false},
        {"http://@vm:8428", "", false},
        {"vm:8428", "", false},
        {"pole:Secret@vm:8428", "", false},
        {"http//pole:Secret@vm:8428", "", false},
        {"mqtt://pole:Secret@vm", "", false},
        {"http://", "", false},
        {"http://:8428", "", false},
        {"http:///Secret@vm", "", false},
    };
    unsetenv("AMBREVO_VM_PASSWORD");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto login = fleet::VmLoginFrom({c.url, c.user, ""});
        ASSERT_EQ(bool(login), c.ok);
        if (!c.ok) {
            EXPECT_EQ(login.error().code, ErrorCode::BadInput);
            EXPECT_EQ(login.error().userText.find("Secret"), std::string::npos) << login.error().userText;
            continue;
        }
        EXPECT_EQ(login.value().url, c.url);
        EXPECT_EQ(login.value().user, c.user);
        EXPECT_EQ(login.value().password, "");
    }

    TempDir dir;
    const std::string file = (dir.path / "vm-password").string();
    FILE* f = std::fopen(file.c_str(), "w");
    std::fputs("s3cret word\nsecond line\n", f);
    std::fclose(f);
    auto login = fleet::VmLoginFrom({"http://vm:8428", "pole", file});
    ASSERT_TRUE(login);
    EXPECT_EQ(login.value().password, "s3cret word");
    setenv("AMBREVO_VM_PASSWORD", "from-env", 1);
    EXPECT_EQ(fleet::VmLoginFrom({"http://vm:8428", "pole", file}).value().password, "s3cret word");
    EXPECT_EQ(fleet::VmLoginFrom({"http://vm:8428", "pole", ""}).value().password, "from-env");
    // A password with no one to log in as is a mistake, not something to send or drop silently.
    EXPECT_FALSE(fleet::VmLoginFrom({"http://vm:8428", "", ""}));
    unsetenv("AMBREVO_VM_PASSWORD");
    EXPECT_FALSE(fleet::VmLoginFrom({"http://vm:8428", "pole", (dir.path / "missing").string()}));
    // The service always names its credential; with no password file installed it holds an empty line,
    // which is no password, with or without a user.
    f = std::fopen(file.c_str(), "w");
    std::fputs("\n", f);
    std::fclose(f);
    EXPECT_EQ(fleet::VmLoginFrom({"http://vm:8428", "", file}).value().password, "");
    EXPECT_EQ(fleet::VmLoginFrom({"http://vm:8428", "pole", file}).value().password, "");

    EXPECT_EQ(fleet::WithoutUserInfo("http://pole:Secret@vm:8428 pole-7"), "http://vm:8428 pole-7");
    EXPECT_EQ(fleet::WithoutUserInfo("https://a@b:c@vm/x@y"), "https://vm/x@y");
    EXPECT_EQ(fleet::WithoutUserInfo("http://vm:8428/x@y pole-7"), "http://vm:8428/x@y pole-7");
}

TEST(LineProtocol, OneLinePerRowWithTheStatusKeysUnitsAndTheRowsSecond) {
    struct Case {
        LiveSample row;
        const char* line;
    };
    const Case cases[] = {
        {{1700000000, 125, 180, 23, 0, 0, 0, 7},
         "ambrevo,device=pole-7 battery_voltage_v=12.5,solar_voltage_v=18.0,solar_current_a=2.3,"
         "solar_power_w=28.75,wind_voltage_v=0.0,wind_current_a=0.0,wind_power_w=0.00,load_current_a=0.7,"
         "load_power_w=8.75,rotor_speed_rpm=0,charge_current_a=2.3,charge_power_w=28.75,battery_current_a=1.6,"
         "battery_power_w=20.00 1700000000000000000\n"},
        // Device words above 32767 are stored as they came, unsigned, as the dashboard shows them.
        {{86400, 65535, 9, 1, 305, 12, 450, 0},
         "ambrevo,device=pole-7 battery_voltage_v=6553.5,solar_voltage_v=0.9,solar_current_a=0.1,"
         "solar_power_w=655.35,wind_voltage_v=30.5,wind_current_a=1.2,wind_power_w=7864.20,"
         "load_current_a=0.0,load_power_w=0.00,rotor_speed_rpm=450,charge_current_a=1.3,charge_power_w=8519.55,"
         "battery_current_a=1.3,battery_power_w=8519.55 86400000000000\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fleet::LineProtocolLine(c.row, "pole-7"), c.line);
}

// Rows whose values change from second to second, so a row sent twice or shifted shows.
std::vector<LiveSample> Rows(int64_t firstSecond, int count) {
    std::vector<LiveSample> rows;
    for (int i = 0; i < count; ++i) {
        const int k = int(firstSecond % 100000) + i;
        rows.push_back({firstSecond + i, 120 + k % 50, 150 + k % 61, k % 37, k % 29, k % 13, k % 400, k % 23});
    }
    return rows;
}

using test::Exported;

// Checks that the server holds each stored row once, at its second, for every series.
void ExpectExactly(const Exported& got, const std::vector<LiveSample>& rows) {
    const std::map<std::string, double (*)(const LiveSample&)> series = {
        {"ambrevo_battery_voltage_v", [](const LiveSample& r) { return r.vbat / 10.0; }},
        {"ambrevo_solar_voltage_v", [](const LiveSample& r) { return r.vsolar / 10.0; }},
        {"ambrevo_solar_current_a", [](const LiveSample& r) { return r.isolar / 10.0; }},
        {"ambrevo_solar_power_w", [](const LiveSample& r) { return r.vbat * r.isolar / 100.0; }},
        {"ambrevo_wind_voltage_v", [](const LiveSample& r) { return r.vwind / 10.0; }},
        {"ambrevo_wind_current_a", [](const LiveSample& r) { return r.iwind / 10.0; }},
        {"ambrevo_wind_power_w", [](const LiveSample& r) { return r.vbat * r.iwind / 100.0; }},
        {"ambrevo_load_current_a", [](const LiveSample& r) { return r.iout / 10.0; }},
        {"ambrevo_load_power_w", [](const LiveSample& r) { return r.vbat * r.iout / 100.0; }},
        {"ambrevo_rotor_speed_rpm", [](const LiveSample& r) { return double(r.nrotate); }},
        {"ambrevo_charge_current_a", [](const LiveSample& r) { return (r.isolar + r.iwind) / 10.0; }},
        {"ambrevo_charge_power_w", [](const LiveSample& r) { return r.vbat * (r.isolar + r.iwind) / 100.0; }},
        {"ambrevo_battery_current_a", [](const LiveSample& r) { return (r.isolar + r.iwind - r.iout) / 10.0; }},
        {"ambrevo_battery_power_w",
         [](const LiveSample& r) { return r.vbat * (r.isolar + r.iwind - r.iout) / 100.0; }},
    };
    ASSERT_EQ(got.size(), series.size());
    for (const auto& [name, value] : series) {
        ASSERT_TRUE(got.contains(name)) << name;
        const auto& samples = got.at(name);
        EXPECT_EQ(samples.size(), rows.size()) << name;
        for (const LiveSample& r : rows) {
            const auto [from, to] = samples.equal_range(r.realTime * 1000);
            ASSERT_EQ(std::distance(from, to), 1) << name << " at " << r.realTime;
            EXPECT_NEAR(from->second, value(r), 1e-9) << name << " at " << r.realTime;
        }
    }
}

class ForwarderToVictoriaMetrics : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v victoria-metrics >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "victoria-metrics is not installed";
        ASSERT_TRUE(store.OpenSampleDb());
        ASSERT_TRUE(server.Start());
    }

    fleet::ForwarderOptions Options(const std::string& device) {
        return {.dbPath = db.string(),
                .device = device,
                .target = server.Url() + " " + device,
                .batchRows = 500,
                .idleMs = 50,
                .firstBackoffMs = 100,
                .maxBackoffMs = 400};
    }

    int64_t NewestRowid() {
        return int64_t(sqlite3_last_insert_rowid(store.Connection()));
    }

    TempDir dir;
    fs::path db = dir.path / "data.db";
    SampleStore store{db.string()};
    test::VictoriaMetricsProcess server{dir.path / "vm"};
};

// Rows stored before forwarding starts, rows stored throughout a 30 s outage of the server in the
// middle of the run, and the server coming back on the same storage and port: every row arrives once
// with its own second. The options cap the back-off at 0.4 s, so the outage holds many failed tries
// and the catch-up after it does not wait out a long back-off.
TEST_F(ForwarderToVictoriaMetrics, HoldsExactlyTheStoredRowsAfterAnOutageInTheMiddle) {
    std::vector<LiveSample> rows = Rows(1700000000, 1234); // older than the forwarder: 3 batches
    ASSERT_TRUE(store.InsertSamples(rows));

    fleet::Forwarder forwarder(Options("pole-1"), fleet::VictoriaMetricsSender(server.Url() + "/"));
    forwarder.Start();
    ASSERT_TRUE(WaitFor([&] { return forwarder.Stats().cursor == NewestRowid(); }, 20s));

    // Logging goes on, a row at a time, before, during and after the outage.
    auto logOne = [&] {
        const LiveSample r = Rows(rows.back().realTime + 1, 1).front();
        ASSERT_TRUE(store.InsertSample(r));
        rows.push_back(r);
    };
    auto logSome = [&](int count) {
        for (int i = 0; i < count; ++i) {
            logOne();
            std::this_thread::sleep_for(5ms);
        }
    };
    logSome(50);
    server.Stop();
    // The logger stores on while the server is away: a row every 100 ms until the 30 s are over.
    const auto outageEnds = std::chrono::steady_clock::now() + 30s;
    for (int i = 0; i < 300 && std::chrono::steady_clock::now() < outageEnds; ++i) {
        logOne();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(forwarder.Stats().failing);
    const int64_t cursorWhileDown = forwarder.Stats().cursor;
    EXPECT_LT(cursorWhileDown, NewestRowid());
    ASSERT_TRUE(server.Start());
    logSome(100);
    ASSERT_TRUE(WaitFor([&] { return forwarder.Stats().cursor == NewestRowid() && !forwarder.Stats().failing; }, 20s));
    forwarder.Stop();

    ASSERT_TRUE(server.Flush());
    ExpectExactly(server.Export("pole-1"), rows);
}

// The cursor lives in data.db: a new forwarder (a restarted logger) sends only what is new, and
// a forwarder for another device starts from the first row.
TEST_F(ForwarderToVictoriaMetrics, ARestartGoesOnFromTheCursorKeptInTheDatabase) {
    std::vector<LiveSample> rows = Rows(1710000000, 700);
    ASSERT_TRUE(store.InsertSamples(rows));
    {
        fleet::Forwarder first(Options("pole-2"), fleet::VictoriaMetricsSender(server.Url()));
        first.Start();
        ASSERT_TRUE(WaitFor([&] { return first.Stats().cursor == NewestRowid(); }, 20s));
    }
    const std::vector<LiveSample> more = Rows(1710000700, 40);
    ASSERT_TRUE(store.InsertSamples(more));
    rows.insert(rows.end(), more.begin(), more.end());

    fleet::Forwarder again(Options("pole-2"), fleet::VictoriaMetricsSender(server.Url()));
    fleet::Forwarder other(Options("pole-3"), fleet::VictoriaMetricsSender(server.Url()));
    again.Start();
    other.Start();
    ASSERT_TRUE(WaitFor([&] { return again.Stats().cursor == NewestRowid(); }, 20s));
    ASSERT_TRUE(WaitFor([&] { return other.Stats().cursor == NewestRowid(); }, 20s));
    EXPECT_EQ(again.Stats().rowsSent, 40);
    EXPECT_EQ(other.Stats().rowsSent, int64_t(rows.size()));
}

// The write path is added to the address: a query or fragment would swallow it, and a blank or a missing
// host would only fail at every upload. A password would show in the process list.
TEST(VictoriaMetricsAddress, TakesAServerAddressAndRefusesWhatWouldNotReachItsWritePath) {
    const std::pair<const char*, const char*> good[] = {
        {"http://vm:8428", "http://vm:8428"},
        {"https://vm.example/", "https://vm.example"},
        {"http://10.0.0.5:8428/insert/0/influx//", "http://10.0.0.5:8428/insert/0/influx"},
        {"http://[::1]:8428", "http://[::1]:8428"},
        {"http://pole@vm", "http://pole@vm"},
    };
    for (const auto& [url, base] : good) {
        const auto r = fleet::ParseVictoriaMetricsUrl(url);
        ASSERT_TRUE(r) << url << ": " << r.error().userText;
        EXPECT_EQ(r.value(), base);
    }
    for (const char* bad : {"vm:8428", "ftp://vm", "http://", "http:///write", "http://vm:0", "http://vm:65536",
                            "http://vm:84x8", "http://vm:", "http://vm:8428?db=x", "http://vm#x", "http://v m",
                            "http://vm\n", "http://[::1", "http://[::1]x", "http://[vm]", "http://v[m]",
                            "http://user:secret99@vm", "ftp://user:secret99@vm", "http://vm/a@b"}) {
        const auto r = fleet::ParseVictoriaMetricsUrl(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().userText.find("secret99"), std::string::npos) << r.error().userText;
        EXPECT_EQ(r.error().userText.rfind("--vm-url: ", 0), 0u) << r.error().userText;
    }
}

} // namespace
} // namespace ambrevo::testing
