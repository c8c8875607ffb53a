// ambrevo-cli as a program against the simulator on a pseudo-terminal, and its export against the
// export the history dialog runs.
#include "CliCommands.h"
#include "CliProcess.h"
#include "SimHistory.h"
#include "SimPlant.h"
#include "core/link/FrameCodec.h"
#include "core/report/NightReport.h"
#include "report/ReportTestSupport.h"
#include "support/SimProcess.h"
#include "core/store/HistoryExport.h"
#include "core/store/HistoryQuery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <poll.h>

namespace ambrevo::testing {
namespace {

using namespace std::chrono_literals;
using test::SimProcess;

// The number after "key": in a one-line JSON object; NaN when the key is missing.
double JsonNumber(const std::string& json, const std::string& key) {
    // Builds the pattern from the key in quotes, a colon and one space, then parses from just past
    // it. For "vbat" the pattern is 8 characters, key.size() + 4. Only the first occurrence
    // counts, and strtod reads a value that is not a number, such as true or a quoted string, as
    // 0.
    const size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? std::nan("") : std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

// Returns the raw token after the key, up to the next comma or closing brace. A string therefore
// keeps its quotes, which is why the status test adds quotes to the state, and a boolean reads as
// true or false. When neither character follows, find_first_of gives npos and substr takes the
// rest of the text.
std::string JsonWord(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size() + 4;
    return json.substr(from, json.find_first_of(",}", from) - from);
}

// A simulator whose plant stands still (a second of plant time takes hours), behind COM7.
class CliOnSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::SimExecutable().empty()) << "AMBREVO_SIM is not set";
        ASSERT_TRUE(sim.Start({"--link", link, "--seed", "3", "--speed", "0.0001"}));
        // The simulator's first line is taken as the sign it has started, so a simulator that
        // never starts fails here rather than as a missing link.
        ASSERT_TRUE(sim.ReadLine(5s).has_value());
        // poll with no descriptors is a 10 ms sleep, so 500 rounds give the pseudo-terminal up to
        // five seconds to appear.
        for (int i = 0; i < 500 && !std::filesystem::exists(link); ++i)
            ::poll(nullptr, 0, 10);
        ASSERT_TRUE(std::filesystem::exists(link));
        // COM7 resolves through AMBREVO_PORTMAP to the link, and XDG_CONFIG_HOME keeps the tools'
        // configuration inside the temporary directory. Tests that pass the device path directly
        // run without this environment.
        env = {{"AMBREVO_PORTMAP", "COM7=" + link}, {"XDG_CONFIG_HOME", dir.File("config")}};
    }
    void TearDown() override {
        // Writing to a simulator that has already quit would end the test with SIGPIPE.
        if (!sim.Wait(0ms)) {
            // Wait(0ms) checks without blocking; quit goes only to a running simulator, which then
            // gets five seconds to exit.
            sim.Send("quit");
            (void)sim.Wait(5s);
        }
    }
    // The simulator's answer to one of its commands.
    std::string Sim(const std::string& command) {
        // The simulator answers each command with one line. An empty string means no answer came
        // within five seconds, so a later parse fails instead of hanging.
        sim.Send(command);
        return sim.ReadLine(5s).value_or("");
    }
    // Reads the number after "requests " (nine characters) in the simulator's status line, or
    // returns -1 when the word is missing. Tests compare it before and after a tool run to show
    // the tool sent nothing to the port.
    long Requests() {
        const std::string s = Sim("status");
        const size_t at = s.find("requests ");
        return at == std::string::npos ? -1 : std::atol(s.c_str() + at + 9);
    }

    // Declared before link, whose initializer calls dir.File, so the directory exists first.
    // Members are destroyed in reverse order, so sim goes before dir.
    TempDir dir;
    std::string link = dir.File("com7");
    SimProcess sim;
    std::map<std::string, std::string> env;
};

TEST_F(CliOnSim, StatusJsonHasTheSimulatorsReading) {
    // Sets the simulator's state of charge and drops its one-line reply, so the next line read is
    // the status.
    sim.Send("soc 0.9");
    (void)sim.ReadLine(5s);
    const std::string plant = Sim("status");
    double vbat, vsolar, isolar, wind, vwind, iwind, iout;
    int level, rpm, out1, out2;
    char state[16];
    // All twelve fields must parse. %15s keeps the state word inside its 16-byte buffer, and %*d
    // skips the clock.
    ASSERT_EQ(
        std::sscanf(plant.c_str(),
                    "time %*d:%*d state %15s battery %lf V %d%% solar %lf V %lf A wind %lf m/s %lf V %lf A "
                    "%d rpm load %lf A out %d/%d",
                    state, &vbat, &level, &vsolar, &isolar, &wind, &vwind, &iwind, &rpm, &iout, &out1, &out2),
        12)
        << plant;

    // Through the COM name, resolved by the map as the desktop program resolves it.
    const ToolRun r = Tool({"status", "--port", "COM7", "--json"}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string& j = r.out;
    EXPECT_DOUBLE_EQ(JsonNumber(j, "battery_voltage_v"), vbat);
    EXPECT_DOUBLE_EQ(JsonNumber(j, "solar_voltage_v"), vsolar);
    EXPECT_DOUBLE_EQ(JsonNumber(j, "solar_current_a"), isolar);
    EXPECT_DOUBLE_EQ(JsonNumber(j, "wind_voltage_v"), vwind);
    EXPECT_DOUBLE_EQ(JsonNumber(j, "wind_current_a"), iwind);
    EXPECT_DOUBLE_EQ(JsonNumber(j, "load_current_a"), iout);
    EXPECT_EQ(JsonNumber(j, "rotor_speed_rpm"), rpm);
    // The tool's percentage is expected capped at 100 even when the simulator's level is higher.
    EXPECT_EQ(JsonNumber(j, "battery_level_pct"), std::min(level, 100));
    EXPECT_EQ(JsonWord(j, "state"), "\"" + std::string(state) + "\"");
    // In the simulator's out field, 2 means on; any other value is expected as false.
    EXPECT_EQ(JsonWord(j, "output1_on"), out1 == 2 ? "true" : "false");
    EXPECT_EQ(JsonWord(j, "output2_on"), out2 == 2 ? "true" : "false");
    // vbat is the battery voltage in tenths, rounded: 13.46 V gives 134.6, which lround makes 135.
    EXPECT_EQ(JsonNumber(j, "vbat"), std::lround(vbat * 10));
    // Solar power is checked as battery voltage times solar current, within half a hundredth of a
    // watt.
    EXPECT_NEAR(JsonNumber(j, "solar_power_w"), vbat * isolar, 0.005);

    // The same through the device path, as text.
    const ToolRun text = Tool({"status", "--port", link});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("State   " + std::string(state)), std::string::npos) << text.out;
}

TEST_F(CliOnSim, ParamsSetWritesTheChangedBlocksReadsBackAndRecoverUndoesIt) {
    const std::vector<std::string> change = {"max_limit_voltage=48", "light_control_off_voltage=6.5",
                                             "load2_delay_off=7", "battery_rated_capacity=150"};
    // The expected settings are the factory values with the four changes in stored units. 6.5 V is
    // kept as 65, tenths of a volt, while the other three are stored as given.
    SettingsBlocks expected = sim::FactorySettings();
    expected.Set(SettingField::MaxLimitVoltage, 48);
    expected.Set(SettingField::LightControlOff, 65);
    expected.Set(SettingField::Load2DelayOff, 7);
    expected.Set(SettingField::BatteryCapacity, 150);
    std::string frames;
    // One "wrote block" line for each block from the first settings block through the last, each
    // the hex of the frame BuildFrame makes from the expected settings, so every frame byte is
    // compared.
    for (int block = kFirstSettingsBlock; block <= kLastBlock; ++block)
        frames += "wrote block " + std::to_string(block) + ": " +
                  FrameHex(BuildFrame(kTypeWrite, uint8_t(block), expected.Block(block),
                                      size_t(BlockSize(block)))) +
                  "\n";

    // Each change in the user's terms; the frames only with --verbose.
    std::vector<std::string> args{"params", "set", "--port", "COM7", "--verbose"};
    args.insert(args.end(), change.begin(), change.end());
    const ToolRun set = Tool(args, env);
    ASSERT_EQ(set.code, 0) << set.err;
    // The change lines show old and new values with units, followed by the frames that --verbose
    // adds and then the read-back verdict.
    EXPECT_EQ(set.out, "max_limit_voltage: 30 V -> 48 V\n"
                       "light_control_off_voltage: 6 V -> 6.5 V\n"
                       "load2_delay_off: 6 h -> 7 h\n"
                       "battery_rated_capacity: 200 Ah -> 150 Ah\n" +
                           frames + "read back: as written\n");

    const ToolRun get = Tool({"params", "get", "--port", "COM7", "--json"}, env);
    ASSERT_EQ(get.code, 0) << get.err;
    EXPECT_EQ(JsonNumber(get.out, "max_limit_voltage"), 48);
    EXPECT_EQ(JsonNumber(get.out, "light_control_off_voltage"), 6.5);
    EXPECT_EQ(JsonNumber(get.out, "load2_delay_off"), 7);
    EXPECT_EQ(JsonNumber(get.out, "battery_rated_capacity"), 150);

    // The same values again change nothing and write nothing.
    const ToolRun again = Tool(args, env);
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out.find("wrote"), std::string::npos) << again.out;

    // recover without --yes is a usage error (exit 2) whose message names the flag. With the flag,
    // the factory value of max_limit_voltage comes back.
    const ToolRun refused = Tool({"recover", "--port", "COM7"}, env);
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find("--yes"), std::string::npos);
    ASSERT_EQ(Tool({"recover", "--port", "COM7", "--yes"}, env).code, 0);
    const ToolRun factory = Tool({"params", "get", "--port", "COM7", "--json"}, env);
    EXPECT_EQ(JsonNumber(factory.out, "max_limit_voltage"),
              sim::FactorySettings().Get(SettingField::MaxLimitVoltage));
    EXPECT_EQ(Tool({"clear-energy", "--port", "COM7"}, env).code, 0);
}

// Each scope is one failure and its exit code: 2 for values the tool refuses, 4 for a refusal by
// the controller, 3 for silence, 6 for a missing or busy port.
TEST_F(CliOnSim, FailuresAndTheirExitCodes) {
    // The settings before any attempt, compared after the dry run to show nothing was written.
    const std::string before = Tool({"params", "get", "--port", link, "--json"}).out;
    ASSERT_FALSE(before.empty());
    {
        SCOPED_TRACE("out of range: refused before the port is opened");
        // An unchanged request count shows the range check ran before the port was used, so the
        // valid mppt=off in the same command was not sent either.
        const long requests = Requests();
        const ToolRun r = Tool({"params", "set", "--port", link, "mppt=off", "low_voltage_point=500.5"});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("Low.V Point(V): please enter a number from 0 to 500."), std::string::npos)
            << r.err;
        EXPECT_EQ(Requests(), requests);
    }
    {
        SCOPED_TRACE("a setting this controller does not offer (the simulator sends boost code 1)");
        const ToolRun r = Tool({"params", "set", "--port", link, "boost_start_voltage=10"});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("boost code 1"), std::string::npos) << r.err;
    }
    {
        SCOPED_TRACE("dry run: the change, no write; the frame with --verbose");
        const ToolRun r = Tool({"params", "set", "--port", link, "mppt=off", "--dry-run"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "mppt: on -> off\ndry run: nothing written\n");
        const ToolRun v = Tool({"params", "set", "--port", link, "mppt=off", "--dry-run", "--verbose"});
        EXPECT_EQ(v.code, 0) << v.err;
        // rfind at position 0 is a prefix test: only the start of the block 11 frame that the
        // verbose dry run would write is fixed.
        EXPECT_EQ(v.out.rfind("mppt: on -> off\nwould write block 11: A5 06 0B 0D ", 0), 0u) << v.out;
        EXPECT_EQ(Tool({"params", "get", "--port", link, "--json"}).out, before);
    }
    {
        SCOPED_TRACE("refused by the controller");
        // Each simulator mode is switched off at the end of its scope, so the next case talks to a
        // normal controller. A failing EXPECT in between does not return, so the reset still runs.
        Sim("refuse on");
        const ToolRun r = Tool({"params", "set", "--port", link, "mppt=off"});
        EXPECT_EQ(r.code, 4);
        EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
        Sim("refuse off");
    }
    {
        SCOPED_TRACE("silence");
        Sim("silent on");
        const ToolRun r = Tool({"status", "--port", link});
        EXPECT_EQ(r.code, 3);
        EXPECT_NE(r.err.find("no answer"), std::string::npos) << r.err;
        Sim("silent off");
    }
    {
        SCOPED_TRACE("port missing, and busy while another command holds it");
        const ToolRun missing = Tool({"status", "--port", dir.File("nothing")});
        EXPECT_EQ(missing.code, 6);
        EXPECT_NE(missing.err.find("port missing"), std::string::npos) << missing.err;
        // An unmapped COM name counts as a missing port, exit 6, like a path that does not exist.
        EXPECT_EQ(Tool({"status", "--port", "COM9"}, env).code, 6);

        // watch holds the port while it runs. Its first line shows it has started before status
        // tries the same port.
        SimProcess watch;
        ASSERT_TRUE(watch.Start({"watch", "--port", link}, {}, AMBREVO_CLI_PATH));
        ASSERT_TRUE(watch.ReadLine(5s).has_value());
        const ToolRun busy = Tool({"status", "--port", link});
        EXPECT_EQ(busy.code, 6);
        EXPECT_NE(busy.err.find("port busy"), std::string::npos) << busy.err;
        // SIGTERM is expected to end watch with exit 0.
        watch.Signal(SIGTERM);
        EXPECT_EQ(watch.Wait(5s), std::optional<int>(0));
    }
}

// Settings inside their ranges that contradict each other or the battery are refused by name, a
// rule is checked on the settings as they will be, --force writes anyway and says what it overrode.
TEST_F(CliOnSim, ParamsSetRefusesContradictingSettingsUnlessForced) {
    const std::string factory = Tool({"params", "get", "--port", link, "--json"}).out;
    ASSERT_FALSE(factory.empty());
    const struct {
        std::vector<std::string> values;
        const char* says;
        bool beforeThePort; // refused before anything is sent
    } refused[] = {
        {{"load2_delay_off=5", "load2_delay_off=6"}, "load2_delay_off is given twice", true},
        {{"low_voltage_point=-9999999999999.0000001", "peak_limit_current=-9999999999999.0000001"},
         "Low.V Point(V): please enter a number from 0 to 500.", true},
        {{"max_limit_voltage=9999999999999"}, "Max Limit Voltage (V): please enter", true},
        {{"peak_limit_current=+1e2"}, "Peak Limit Current (A): please enter", true},
        {{"light_control_on_voltage=8", "light_control_off_voltage=6"},
         "light_control_on_voltage < light_control_off_voltage: light_control_on_voltage 8 V is not below "
         "light_control_off_voltage 6 V",
         false},
        {{"low_voltage_point=99"}, "low_voltage_point inside the band of a 12 V or 24 V battery", false},
        {{"full_voltage_point=9"}, "full_voltage_recover_point < full_voltage_point", false},
        {{"max_limit_voltage=0"}, "full_voltage_point < max_limit_voltage", false},
        {{"battery_rated_capacity=0"}, "battery_rated_capacity > 0", false},
        {{"low_voltage_point=12.3"}, "low_voltage_point < low_voltage_recover_point", false},
        {{"overload_protect_voltage=12"}, "overload_protect_voltage < overload_protect_recover_voltage", false},
    };
    // Each case must exit 2 with the broken rule named and print no change line (no "->"). Only
    // cases marked beforeThePort are held to an unchanged request count.
    for (const auto& c : refused) {
        std::vector<std::string> args{"params", "set", "--port", link};
        args.insert(args.end(), c.values.begin(), c.values.end());
        SCOPED_TRACE(c.values[0]);
        const long requests = Requests();
        const ToolRun r = Tool(args);
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("->"), std::string::npos) << r.out;
        if (c.beforeThePort)
            EXPECT_EQ(Requests(), requests);
    }
    // After all eleven refusals, the settings read back identical to the factory ones.
    EXPECT_EQ(Tool({"params", "get", "--port", link, "--json"}).out, factory) << "nothing was written";

    // One point of a pair moves alone while the pair holds.
    const ToolRun alone = Tool({"params", "set", "--port", link, "low_voltage_point=12.0"});
    EXPECT_EQ(alone.code, 0) << alone.err;
    EXPECT_EQ(alone.out, "low_voltage_point: 10.8 V -> 12 V\nread back: as written\n");

    // A value the controller keeps rounded says so, also when nothing then changes.
    const ToolRun rounded = Tool({"params", "set", "--port", link, "peak_limit_rotation_speed=605"});
    EXPECT_EQ(rounded.code, 0) << rounded.err;
    EXPECT_EQ(rounded.out, "peak_limit_rotation_speed: 605 -> stored as 600\n"
                           "nothing to change: the controller already has these settings\n");

    // A dry run prints the change in hours and writes nothing.
    const ToolRun dry = Tool({"params", "set", "--port", link, "load2_delay_off=5", "--dry-run"});
    EXPECT_EQ(dry.out, "load2_delay_off: 6 h -> 5 h\ndry run: nothing written\n");

    // --force writes a value that breaks battery_rated_capacity > 0 and names the overridden rule
    // after the change line. The read-back then shows 0 stored.
    const ToolRun forced = Tool({"params", "set", "--port", link, "battery_rated_capacity=0", "--force"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(forced.out.rfind("battery_rated_capacity: 200 Ah -> 0 Ah\n--force overrode battery_rated_capacity > 0: ",
                               0),
              0u)
        << forced.out;
    EXPECT_EQ(JsonNumber(Tool({"params", "get", "--port", link, "--json"}).out, "battery_rated_capacity"), 0);
    // What is already broken, and not touched by a change, does not stop it.
    const ToolRun unrelated = Tool({"params", "set", "--port", link, "load2_delay_off=5"});
    EXPECT_EQ(unrelated.code, 0) << unrelated.err;
}

TEST_F(CliOnSim, PortsListTheMappedSimulator) {
    const ToolRun r = Tool({"ports", "--json"}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("{\"name\": \"COM7\", \"path\": \"" + link +
                         "\", \"source\": \"map\", \"identity\": null}"),
              std::string::npos)
        << r.out;
}

// Checks both forms of PortsText on fixed entries. JSON escapes the quotes in a path, gives a null
// identity for the uart and map entries and the identity string for the USB one. An empty list is
// "[]", and the text form lines up name, path, source and identity in columns.
TEST(CliPorts, UsbAdaptersShowTheIdentityTheirNumberIsKeptUnder) {
    const std::vector<PortEntry> ports = {
        {1, "/dev/ttyS0", PortSource::Uart, "ttyS0"},
        {3, "/dev/ttyUSB0", PortSource::Usb, "usb-0403_6001-A50285BI-if00"},
        {7, "/tmp/a \"b\"", PortSource::Map, "AMBREVO_PORTMAP"},
    };
    EXPECT_EQ(
        cli::PortsText(ports, true),
        "[{\"name\": \"COM1\", \"path\": \"/dev/ttyS0\", \"source\": \"uart\", \"identity\": null}, "
        "{\"name\": \"COM3\", \"path\": \"/dev/ttyUSB0\", \"source\": \"usb\", \"identity\": "
        "\"usb-0403_6001-A50285BI-if00\"}, "
        "{\"name\": \"COM7\", \"path\": \"/tmp/a \\\"b\\\"\", \"source\": \"map\", \"identity\": null}]\n");
    EXPECT_EQ(cli::PortsText({}, true), "[]\n");
    EXPECT_NE(cli::PortsText(ports, false)
                  .find("COM3    /dev/ttyUSB0           usb  usb-0403_6001-A50285BI-if00\n"),
              std::string::npos)
        << cli::PortsText(ports, false);
}

// Takes two lines from watch, each within five seconds, and their first 19 characters must differ.
// SIGINT then ends it with exit 0 and nothing on standard error.
TEST_F(CliOnSim, WatchPrintsALineASecondUntilInterrupted) {
    SimProcess watch;
    ASSERT_TRUE(watch.Start({"watch", "--port", "COM7"}, env, AMBREVO_CLI_PATH));
    const auto first = watch.ReadLine(5s);
    const auto second = watch.ReadLine(5s);
    ASSERT_TRUE(first && second);
    EXPECT_NE(second->find(" battery "), std::string::npos) << *second;
    EXPECT_NE(first->substr(0, 19), second->substr(0, 19)); // a different second
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Wait(5s), std::optional<int>(0));
    EXPECT_EQ(watch.ErrorText(), "");
}

// Five simulated days; the export's bounds cut a range of more than 60000 samples, so it is thinned.
TEST(CliExport, SameBytesAsTheDialogsExport) {
    // CET-1 is a POSIX time zone one hour ahead of UTC, so local midnights and range bounds differ
    // from UTC ones.
    ScopedTimeZone zone{"CET-1"};
    TempDir dir;
    const std::string db = dir.File("data.db");
    sim::HistoryOptions o;
    o.startMidnight = report::LocalMidnight({2026, 6, 1});
    o.days = 5;
    const auto written = sim::WriteHistory(db, o);
    ASSERT_TRUE(written) << written.error().userText;

    const struct {
        const char* from;
        const char* to;
        std::optional<LocalTimeOfDay> fromTime, toTime;
    } cases[] = {
        {"2026-06-02", "2026-06-03", std::nullopt, std::nullopt},
        {"2026-06-02 18:30", "2026-06-03 06:15:09", LocalTimeOfDay{18, 30, 0}, LocalTimeOfDay{6, 15, 9}},
    };
    int n = 0;
    // Each case runs the CLI export and WriteHistoryCsv over the same bounds, first day-only and
    // then with times of day, and compares the files byte for byte. More than 1000 bytes rules out
    // two empty files agreeing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        const std::string cli = dir.File("cli" + std::to_string(n) + ".csv");
        const std::string dialog = dir.File("dialog" + std::to_string(n++) + ".csv");
        const ToolRun r = Tool({"export", "--db", db, "--from", c.from, "--to", c.to, "--out", cli});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, cli + "\n");
        const ExportResult mine = WriteHistoryCsv(db, LocalRangeBound({2026, 6, 2}, c.fromTime),
                                                  LocalRangeBound({2026, 6, 3}, c.toTime), dialog);
        ASSERT_TRUE(mine.Exported());
        std::ifstream a(cli, std::ios::binary), b(dialog, std::ios::binary);
        const std::string cliBytes{std::istreambuf_iterator<char>(a), {}};
        EXPECT_EQ(cliBytes, std::string(std::istreambuf_iterator<char>(b), {}));
        EXPECT_GT(cliBytes.size(), 1000u);
    }
    // A step above 1 shows the whole-day range was thinned.
    EXPECT_GT(WriteHistoryCsv(db, LocalRangeBound({2026, 6, 2}, std::nullopt),
                              LocalRangeBound({2026, 6, 3}, std::nullopt), dir.File("step.csv"))
                  .step,
              1);

    // A missing database exits 7. 24:00 is not a valid time, so it is a usage error (exit 2) whose
    // message names the accepted form.
    const ToolRun missing =
        Tool({"export", "--db", dir.File("none.db"), "--from", "2026-06-02", "--to", "2026-06-03"});
    EXPECT_EQ(missing.code, 7);
    const ToolRun badTime = Tool({"export", "--db", db, "--from", "2026-06-02 24:00", "--to", "2026-06-03"});
    EXPECT_EQ(badTime.code, 2);
    EXPECT_NE(badTime.err.find("YYYY-MM-DD[ HH:MM[:SS]]"), std::string::npos);
}

// A date that is not written as documented is a mistake on the command line (exit 2), found before the
// database is opened; a lenient reading turned these into database errors (exit 7).
TEST(CliExport, DatesNotWrittenAsDocumentedAreUsageErrors) {
    TempDir dir;
    const std::string db = dir.File("none.db");
    // Each form pads with spaces or signs or has too short a year. export and report must both
    // exit 2 with their own format message.
    for (const char* date : {"2026- 3- 1", "2026-+3-+1", "1-1-1 00:00"}) {
        SCOPED_TRACE(date);
        const ToolRun exported = Tool({"export", "--db", db, "--from", date, "--to", "2026-03-02"});
        EXPECT_EQ(exported.code, 2) << exported.err;
        EXPECT_NE(exported.err.find("YYYY-MM-DD[ HH:MM[:SS]]"), std::string::npos) << exported.err;
        const ToolRun report = Tool({"report", "--db", db, "--from", "2026-03-01", "--to", date});
        EXPECT_EQ(report.code, 2) << report.err;
        EXPECT_NE(report.err.find("is not a date YYYY-MM-DD"), std::string::npos) << report.err;
    }
    // No command created the database file, so every date was rejected before it was opened.
    EXPECT_FALSE(std::filesystem::exists(db));
}

// The workbook helper found through AMBREVO_XLS, played by a script that keeps the plan it is given
// and ends with the exit code it is told.
TEST(CliExport, XlsRunsTheWorkbookHelperWithThePlan) {
    TempDir dir;
    const std::string db = dir.File("data.db");
    {
        Db d(db);
        // One hour of default rows, from 01:00 to 02:00 local time on 2 June.
        CreateNoname(d);
        InsertRows(d, report::LocalMidnight({2026, 6, 2}) + 3600, report::LocalMidnight({2026, 6, 2}) + 7200,
                   [](long long) { return Row{}; });
    }
    const std::string helper = dir.File("fake-xls"), plan = dir.File("plan.txt");
    {
        // The fake helper copies the plan from its standard input to $FAKE_PLAN, writes a line
        // prefixed ambrevo-xls: to standard error, and exits with $FAKE_EXIT.
        std::ofstream f(helper);
        f << "#!/bin/sh\ncat > \"$FAKE_PLAN\"\necho \"ambrevo-xls: $FAKE_SAYS\" >&2\nexit $FAKE_EXIT\n";
    }
    // owner_all makes the script executable for its owner.
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    const struct {
        const char* exit;
        int code;
        const char* says; // on standard error
    } cases[] = {
        {"0", 0, ""},
        {"3", 0, "Couldn't start LibreOffice Calc, so no workbook was made."},
        {"4", 1, "the sheet would not save"},
    };
    int n = 0;
    // Helper exit 0 gives export exit 0. Exit 3 still gives 0, with a message that no workbook was
    // made. Exit 4 gives exit 1 and passes the helper's own line on. The empty expectation in the
    // first case always matches.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        const std::string csv = dir.File("out" + std::to_string(n++) + ".csv");
        const ToolRun r =
            Tool({"export", "--db", db, "--from", "2026-06-02", "--to", "2026-06-03", "--out", csv, "--xls"},
                 {{"AMBREVO_XLS", helper},
                  {"FAKE_PLAN", plan},
                  {"FAKE_EXIT", c.exit},
                  {"FAKE_SAYS", "the sheet would not save"}});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        std::ifstream p(plan);
        const std::string text{std::istreambuf_iterator<char>(p), {}};
        // Whatever the exit code, the plan starts with its header line and the tab-separated CSV
        // path, and contains an end line.
        EXPECT_EQ(text.rfind("ambrevo-workbook-plan 1\ncsv\t" + csv + "\n", 0), 0u) << text;
        EXPECT_NE(text.find("\nend\n"), std::string::npos);
    }
}

} // namespace
} // namespace ambrevo::testing
