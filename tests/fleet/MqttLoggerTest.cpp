// ambrevo-cli log --mqtt as a process, against the simulator and a real mosquitto broker on a free
// loopback port: discovery, state values, the last will, discovery on Home Assistant's restart, settings
// over MQTT, and the same over TLS with a CA made for the test.
#include "fleet/HomeAssistantRules.h"
#include "fleet/JsonValue.h"
#include "headless/fleet/MqttPublisher.h"
#include "report/ReportTestSupport.h"
#include "support/LoopbackPort.h"
#include "support/SimProcess.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ambrevo::testing {
namespace {

using namespace std::chrono_literals;
using test::SimProcess;

// Path of the broker binary. SetUp skips every test of the fixture when it is not executable, and
// both StartBroker and the reconnect test's own starter launch it.
const char* const kMosquitto = "/usr/sbin/mosquitto";

using test::WaitFor;
using test::FreeLoopbackPort;

// Runs a command through the shell with its output discarded. It returns true only when
// std::system reports status 0, so a missing tool and a failing command both give false. The TLS
// and password tests build their files with it.
bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// One message as the test's client received it. arrived is stamped with the wall clock inside the
// receive callback, so the state test can compare it with the logger's answer_time in milliseconds
// since 1970.
struct Message {
    std::string topic, payload;
    bool retain = false;
    std::chrono::system_clock::time_point arrived;
};

// "2026-12-17T06:30:00.345+01:00" as milliseconds since 1970; nullopt for any other form.
std::optional<int64_t> IsoMsSince1970(const std::string& text) {
    std::tm tm{};
    int ms = 0, offH = 0, offM = 0, used = 0;
    char sign = 0;
    // %n is not counted in sscanf's result, so 10 means every field from year to offset minutes
    // converted. Requiring used to equal the length, and the length to be exactly 29, refuses
    // anything trailing and any field written with fewer digits. The sign must be + or -.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms, &sign, &offH, &offM, &used) != 10 ||
        used != int(text.size()) || text.size() != 29 || (sign != '+' && sign != '-'))
        return std::nullopt;
    // std::tm counts years from 1900 and months from 0, and timegm reads the fields as UTC.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // The fields are local to the stated offset, so the offset is taken away from timegm's UTC
    // reading. "+01:00" gives 3600 and moves the instant one hour earlier; "-02:30" gives -9000
    // and moves it 9000 s later. The milliseconds are added after scaling to ms.
    const int64_t offset = (sign == '-' ? -1 : 1) * (offH * 3600 + offM * 60);
    return (int64_t(timegm(&tm)) - offset) * 1000 + ms;
}

// A test's own MQTT client: records every message on its subscriptions.
class Subscriber {
public:
    // Creates a clean-session client with a library-chosen id and this object as user data. The
    // callback runs on the network thread that Connect starts, so each append takes mutex_, the
    // same lock Take and Seen hold.
    Subscriber() {
        mosquitto_lib_init();
        m_ = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->messages_.push_back({msg->topic, std::string(static_cast<const char*>(msg->payload),
                                                            static_cast<size_t>(msg->payloadlen)),
                                    msg->retain, std::chrono::system_clock::now()});
        });
    }
    // Disconnects first, then stops the network thread (forced) so no callback writes into a
    // destroyed object, and only then frees the client.
    ~Subscriber() {
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, true);
        mosquitto_destroy(m_);
    }
    // With a CA file, TLS is turned on and checked against that CA before connecting; keep-alive
    // is 30 s. Connect fails at once if the broker is not listening yet, which is why the
    // reconnect test retries it inside WaitFor.
    bool Connect(int port, const std::string& caFile = {}) {
        if (!caFile.empty() && mosquitto_tls_set(m_, caFile.c_str(), nullptr, nullptr, nullptr, nullptr) != 0)
            return false;
        return mosquitto_connect(m_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
               mosquitto_loop_start(m_) == MOSQ_ERR_SUCCESS;
    }
    // Subscribes at QoS 1 and ignores the result, so a filter that did not take shows up only as
    // an Await that times out.
    void Subscribe(const std::string& filter) { mosquitto_subscribe(m_, nullptr, filter.c_str(), 1); }
    // Defaults to QoS 1 and not retained; the flood in the memory test publishes at QoS 0.
    void Publish(const std::string& topic, const std::string& payload, bool retain = false, int qos = 1) {
        mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
    }
    // Empties the record and returns what was in it. Tests call it before a step so that a later
    // Await matches only messages that came after that step.
    std::vector<Message> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }
    // Returns a copy taken under the lock and leaves the record as it is, so repeated polls see
    // everything since the last Take.
    std::vector<Message> Seen() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The latest message on `topic` whose payload passes `pred`, waiting up to `within`.
    template <class Pred = bool (*)(const std::string&)>
    std::optional<Message> Await(const std::string& topic, std::chrono::milliseconds within,
                                 Pred pred = [](const std::string&) { return true; }) {
        // Each poll rescans the whole record and keeps the last match, so with several matching
        // messages the newest one is returned. It gives nullopt when nothing matched before the
        // wait ended.
        std::optional<Message> found;
        WaitFor(
            [&] {
                for (const Message& m : Seen()) {
                    if (m.topic == topic && pred(m.payload))
                        found = m;
                }
                return found.has_value();
            },
            within);
        return found;
    }

private:
    mosquitto* m_ = nullptr;
    std::mutex mutex_;
    std::vector<Message> messages_;
};

// What the broker keeps under `filter`, as a subscriber joining now sees it: the retained messages come
// right after the subscription, and a message of our own published after it comes back behind them.
std::map<std::string, std::string> RetainedOn(int port, const std::string& filter) {
    // Uses a fresh client for each call, so the broker hands it every retained message on
    // subscribing.
    Subscriber s;
    if (!s.Connect(port))
        return {{"(no connection)", ""}};
    // The sentinel topic carries this process's id, so it is not a topic the logger publishes on.
    const std::string sentinel = "test/sentinel/" + std::to_string(getpid());
    s.Subscribe(filter);
    s.Subscribe(sentinel);
    s.Publish(sentinel, "x");
    std::map<std::string, std::string> kept;
    // The sentinel's return means everything the broker sent for the earlier subscription has
    // already arrived. A failure comes back as one marker entry, so an emptiness check fails and
    // an equality check prints what went wrong.
    if (!s.Await(sentinel, 5s))
        return {{"(no sentinel)", ""}};
    // Only retained deliveries count, since a live message arriving meanwhile carries no retain
    // flag. An empty payload is how MQTT clears a retained message, so such a message is not
    // counted as kept.
    for (const Message& m : s.Seen())
        if (m.retain && !m.payload.empty())
            kept[m.topic] = m.payload;
    return kept;
}

// What an ended process wrote to its standard output.
std::string Output(SimProcess& p) {
    // Reads at most 1000 lines, giving each up to a second; the first read that yields nothing
    // ends the loop.
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        const auto line = p.ReadLine(1s);
        if (!line)
            break;
        text += *line + "\n";
    }
    return text;
}

// Resident memory of a process, kB (0 when it cannot be read).
long ResidentKb(pid_t pid) {
    // Reads the VmRSS line of /proc/<pid>/status; atol skips the spaces after the colon and stops
    // at " kB". A process that is gone has no such file, which gives 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:"))
            return std::atol(line.c_str() + 6);
    return 0;
}

// Each test gets its own temporary directory. The string members below are initialised from dir in
// declaration order, so dir must stay declared first. The simulator and every CLI run share
// XDG_CONFIG_HOME=config, and the logger and CLI runs also share XDG_RUNTIME_DIR=run.
class MqttLogger : public ::testing::Test {
protected:
    // GTEST_SKIP here ends SetUp, and the test body is not run.
    void SetUp() override {
        if (access(kMosquitto, X_OK) != 0)
            GTEST_SKIP() << "mosquitto is not installed";
        ASSERT_FALSE(test::SimExecutable().empty());
        std::filesystem::create_directories(dir.Path() / "config" / "ambrevo");
        std::filesystem::create_directories(dir.Path() / "run");
    }

    // A broker on a free loopback port; `extra` goes into its listener's part of the config.
    void StartBroker(const std::string& extra = {}) {
        // The port is chosen before the broker starts and stays in port, where the test's clients
        // and the logger's default URL read it.
        port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        // persistence false keeps retained messages only for the life of this broker process.
        // log_dest stderr puts the broker's log where ErrorText can show it on failure. extra
        // lands after the listener line, so TLS and password options belong to that listener.
        std::ofstream(dir.File("mosquitto.conf"))
            // Started as root, the broker would switch to its own user and not read the test's files.
            << "user " << (getpwuid(getuid()) ? getpwuid(getuid())->pw_name : "root") << "\n"
            << "persistence false\nlog_dest stderr\nlistener " << port << " 127.0.0.1\nallow_anonymous true\n"
            << extra;
        ASSERT_TRUE(broker.Start({"-c", dir.File("mosquitto.conf")}, {}, kMosquitto));
        // Ready once it takes a connection.
        ASSERT_TRUE(WaitFor(
            [&] {
                // Readiness probe: a plain TCP connect to the loopback port on every poll, with
                // the socket closed each time whether the connect worked or not.
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(port));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                ::close(fd);
                return ok;
            },
            5s))
            << broker.ErrorText();
    }
    void StartSim() {
        // Always uses seed 3. The first output line is taken as the sign that the simulator is up,
        // and StartSim returns only after the link file exists.
        ASSERT_TRUE(sim.Start({"--link", link, "--map", "COM7", "--seed", "3"}, {{"XDG_CONFIG_HOME", config}}));
        ASSERT_TRUE(sim.ReadLine(5s).has_value());
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(link); }, 5s));
    }
    void StartLogger(SimProcess& logger, std::vector<std::string> extra, const std::string& url = {}) {
        // Defaults to plain MQTT on the fixture's broker. Device id pole7 gives the
        // ambrevo/pole7/... topics the tests watch, and a 5 s keep-alive sets when the broker
        // publishes the last will: 1.5 × 5 = 7.5 s. Extra arguments go last.
        std::vector<std::string> args{"log",      "--port",      "COM7", "--db", db, "--mqtt",
                                      url.empty() ? "mqtt://127.0.0.1:" + std::to_string(port) : url,
                                      "--device-id", "pole7", "--mqtt-keepalive", "5"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(logger.Start(args, {{"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", run}}, AMBREVO_CLI_PATH));
    }

    TempDir dir;
    std::string config = dir.File("config");
    std::string run = dir.File("run");
    std::string link = dir.File("com7");
    std::string db = dir.File("data.db");
    int port = 0;
    SimProcess broker, sim;
};

TEST_F(MqttLogger, DiscoveryStateAndLastWill) {
    StartBroker();
    StartSim();
    Subscriber sub;
    ASSERT_TRUE(sub.Connect(port));
    sub.Subscribe("#");
    SimProcess logger;
    StartLogger(logger, {"--mqtt-allow-settings"});

    const auto online = sub.Await("ambrevo/pole7/availability", 10s, [](auto& p) { return p == "online"; });
    ASSERT_TRUE(online) << logger.ErrorText();
    ASSERT_TRUE(sub.Await("ambrevo/pole7/link", 10s, [](auto& p) { return p == "online"; }));

    // Three readings, each equal to the row stored for its second (the simulator's values as read).
    ASSERT_TRUE(WaitFor(
        [&] {
            // Counts every state message seen so far; three are needed before the rows are
            // compared.
            int n = 0;
            for (const Message& m : sub.Seen())
                n += m.topic == "ambrevo/pole7/state";
            return n >= 3;
        },
        10s));
    ASSERT_TRUE(sub.Await("ambrevo/pole7/settings", 10s));
    // Queries go straight to the logger's data.db while the logger is still writing it.
    Db rows(db);
    int checked = 0;
    for (const Message& m : sub.Seen()) {
        if (m.topic != "ambrevo/pole7/state")
            continue;
        EXPECT_FALSE(m.retain);
        const auto state = JsonReader::Parse(m.payload);
        ASSERT_TRUE(state) << m.payload;
        const JsonValue& raw = (*state)["raw"];
        const std::string t = (*state)["time"].text;
        // 25 characters is the seconds-precision form with an offset and no milliseconds;
        // answer_time, checked below, carries milliseconds.
        ASSERT_EQ(t.size(), 25u) << t; // 2026-12-17T06:30:00+01:00
        // The row of the same second: the time's seconds since 1970 through SQLite's own reading of it.
        const std::string where = "RealTime = CAST(strftime('%s', '" + t + "') AS INTEGER)";
        // The row may be written a moment after the message, hence the wait.
        ASSERT_TRUE(WaitFor([&] { return rows.Int("SELECT count(*) FROM NONAME WHERE " + where) == 1; }, 3s)) << t;
        for (const char* column : {"vbat", "vsolar", "isolar", "vwind", "iwind", "nrotate", "iout"}) {
            const std::string key = column;
            // Each raw field must equal the column of the same name in the row for that second.
            EXPECT_EQ(rows.Int("SELECT " + key + " FROM NONAME WHERE " + where), raw[key].number) << key << " at " << t;
        }
        // The published voltage is raw vbat over ten: a raw 128 is published as 12.8.
        EXPECT_DOUBLE_EQ((*state)["battery_voltage_v"].number, raw["vbat"].number / 10);
        // When the answer came: within the sample's second (or just before it ticked), before the message
        // reached us, and not older than the once-a-second sample allows with room for a busy machine.
        const auto answered = IsoMsSince1970((*state)["answer_time"].text);
        ASSERT_TRUE(answered) << (*state)["answer_time"].text;
        const int64_t second = rows.Int("SELECT CAST(strftime('%s', '" + t + "') AS INTEGER)");
        // answered / 1000 is integer division, so an answer 345 ms into second S gives S and
        // passes both bounds; an answer late in second S - 1 passes as well.
        EXPECT_GE(*answered / 1000, second - 1) << m.payload;
        EXPECT_LE(*answered / 1000, second) << m.payload;
        const int64_t arrivedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(m.arrived.time_since_epoch()).count();
        // The answer time must not be after arrival, and not more than 3000 ms before it.
        EXPECT_LE(*answered, arrivedMs) << m.payload;
        EXPECT_LT(arrivedMs - *answered, 3000) << m.payload;
        EXPECT_TRUE((*state)["solar_energy_wh"].type == JsonValue::Type::Number);
        ++checked;
    }
    EXPECT_GE(checked, 3);

    // Everything the logger published, checked against what Home Assistant requires: the latest
    // config of each entity, read against a state object and the settings as published.
    std::map<std::string, JsonValue> configs;
    std::optional<JsonValue> state, settings;
    for (const Message& m : sub.Seen()) {
        if (m.topic.starts_with("homeassistant/") && m.topic.ends_with("/config")) {
            const auto p = JsonReader::Parse(m.payload);
            ASSERT_TRUE(p) << m.topic << ": " << m.payload;
            configs[m.topic] = *p;
        } else if (m.topic == "ambrevo/pole7/state") {
            state = JsonReader::Parse(m.payload);
        } else if (m.topic == "ambrevo/pole7/settings") {
            settings = JsonReader::Parse(m.payload);
        }
    }
    ASSERT_TRUE(state && settings);
    // The lamp's counters, counted from data.db off the loop at the logger's start, retained.
    const auto countersMessage = sub.Await("ambrevo/pole7/counters", 10s);
    ASSERT_TRUE(countersMessage) << logger.ErrorText();
    // The retained copy a new subscriber gets must be the same payload the live message carried.
    EXPECT_EQ(RetainedOn(port, "ambrevo/pole7/counters")["ambrevo/pole7/counters"], countersMessage->payload);
    const auto counters = JsonReader::Parse(countersMessage->payload);
    ASSERT_TRUE(counters) << countersMessage->payload;
    EXPECT_EQ((*counters)["counters"]["burning_hours"]["unit"].text, "h");
    EXPECT_TRUE((*counters)["battery"].Has("rated_ah"));
    // 27 values from the controller and its link, 19 controls, 8 alert rules, 6 counters
    EXPECT_EQ(configs.size(), 60u);
    for (const std::string& problem :
         HomeAssistantProblems(configs, *state, &*settings,
                               {"ambrevo/pole7/availability", "ambrevo/pole7/link", "ambrevo/pole7/state",
                                "ambrevo/pole7/settings", "ambrevo/pole7/alert", "ambrevo/pole7/counters"},
                               &*counters))
        ADD_FAILURE() << problem;
    // This config is already in the record, so a short wait is enough.
    ASSERT_TRUE(sub.Await("homeassistant/sensor/pole7/battery_level_pct/config", 1s));

    // Home Assistant restarts: the discovery comes again within two seconds.
    sub.Take();
    // The record was cleared just before, so the Awaits below match only discovery sent after this
    // status message.
    sub.Publish("homeassistant/status", "online");
    EXPECT_TRUE(sub.Await("homeassistant/sensor/pole7/battery_level_pct/config", 2s));
    EXPECT_TRUE(sub.Await("homeassistant/binary_sensor/pole7/controller_link/config", 2s));

    // Killed without a word: the broker says offline for it within 1.5 keep-alive periods.
    sub.Take();
    // SIGKILL gives the logger no chance to say offline itself, so the offline that arrives is the
    // broker's last will.
    logger.Signal(SIGKILL);
    ASSERT_TRUE(logger.Wait(5s));
    // 9 s covers the 7.5 s the broker allows for a 5 s keep-alive, plus a margin.
    EXPECT_TRUE(sub.Await("ambrevo/pole7/availability", 9s, [](auto& p) { return p == "offline"; }));
}

TEST_F(MqttLogger, SettingsOverMqttOnlyWhenAllowed) {
    StartBroker();
    StartSim();
    Subscriber sub;
    ASSERT_TRUE(sub.Connect(port));
    sub.Subscribe("ambrevo/pole7/#");

    double wanted = 0;
    // Returns -1 when the payload is not JSON or lacks the key, so ASSERT_GT(before, 0) also
    // catches a missing field.
    auto settingValue = [](const Message& m, const std::string& key) {
        const auto s = JsonReader::Parse(m.payload);
        return s && s->Has(key) ? (*s)[key].number : -1;
    };
    {
        SimProcess logger;
        StartLogger(logger, {});
        const auto settings = sub.Await("ambrevo/pole7/settings", 15s);
        ASSERT_TRUE(settings) << logger.ErrorText();
        const double before = settingValue(*settings, "max_limit_voltage");
        ASSERT_GT(before, 0) << settings->payload;

        // This logger was started without --mqtt-allow-settings.
        sub.Publish("ambrevo/pole7/settings/set", R"({"max_limit_voltage": 140})");
        const auto result = sub.Await("ambrevo/pole7/settings/result", 10s);
        ASSERT_TRUE(result);
        const auto r = JsonReader::Parse(result->payload);
        ASSERT_TRUE(r) << result->payload;
        EXPECT_FALSE((*r)["ok"].boolean);
        EXPECT_NE((*r)["error"].text.find("--mqtt-allow-settings"), std::string::npos);
        logger.Signal(SIGTERM);
        // A SIGTERM stop must end with exit code 0.
        ASSERT_EQ(logger.Wait(15s), 0) << logger.ErrorText();
        // Kept by the broker for whoever subscribes later, unchanged by the refused request.
        Subscriber later;
        // A client connecting after the logger stopped still receives the settings, so they were
        // published retained.
        ASSERT_TRUE(later.Connect(port));
        later.Subscribe("ambrevo/pole7/settings");
        const auto kept = later.Await("ambrevo/pole7/settings", 5s);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->retain);
        EXPECT_EQ(settingValue(*kept, "max_limit_voltage"), before);
        // Picks a value that differs from the current one so the second run makes a real change:
        // 140, or 141 when 140 is already set.
        wanted = before == 140 ? 141 : 140;
    }
    // Drops the first run's messages, so the Awaits below match only the second run's.
    sub.Take();
    {
        SimProcess logger;
        StartLogger(logger, {"--mqtt-allow-settings"});
        ASSERT_TRUE(sub.Await("ambrevo/pole7/settings", 15s));
        sub.Publish("ambrevo/pole7/settings/set",
                    R"({"max_limit_voltage": )" + std::to_string(int(wanted)) + R"(, "mppt": "off"})");
        const auto result = sub.Await("ambrevo/pole7/settings/result", 15s);
        ASSERT_TRUE(result) << logger.ErrorText();
        const auto r = JsonReader::Parse(result->payload);
        ASSERT_TRUE(r) << result->payload;
        ASSERT_TRUE((*r)["ok"].boolean) << result->payload;
        // Read back from the controller after the write.
        EXPECT_DOUBLE_EQ((*r)["settings"]["max_limit_voltage"].number, wanted);
        EXPECT_EQ((*r)["settings"]["mppt"].text, "off");
        EXPECT_TRUE(sub.Await("ambrevo/pole7/settings", 2s,
                              [&](const std::string& p) {
                                  // Looks for the new value in the settings text, which relies on
                                  // the logger writing a space after the colon.
                                  return p.find("\"max_limit_voltage\": " + std::to_string(int(wanted))) != std::string::npos;
                              }));

        // A read by someone else, through the logger's control socket, refreshes the retained settings.
        sub.Take();
        SimProcess get;
        // Shares XDG_RUNTIME_DIR with the logger; after it exits, the settings must appear again
        // within 2 s.
        ASSERT_TRUE(get.Start({"params", "get", "--port", "COM7"}, {{"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", run}},
                              AMBREVO_CLI_PATH));
        EXPECT_EQ(get.Wait(15s), 0) << get.ErrorText();
        EXPECT_TRUE(sub.Await("ambrevo/pole7/settings", 2s));

        // A bad change is refused with the command line's own message and writes nothing.
        sub.Publish("ambrevo/pole7/settings/set", R"({"max_limit_voltage": 501})");
        // Waits for a result whose payload contains false, so a success result still in the record
        // would not match.
        const auto refused = sub.Await("ambrevo/pole7/settings/result", 15s,
                                       [](const std::string& p) { return p.find("false") != std::string::npos; });
        ASSERT_TRUE(refused);
        // Settings that contradict each other, a number that once overflowed past the range check and
        // a name given twice: refused as params set refuses them, naming the rule.
        const struct {
            const char* payload;
            const char* says;
        } contradicting[] = {
            {R"({"light_control_on_voltage": 8, "light_control_off_voltage": 6})",
             "light_control_on_voltage < light_control_off_voltage"},
            {R"({"low_voltage_point": -9999999999999.0000001, "peak_limit_current": -9999999999999.0000001})",
             "Low.V Point(V): please enter a number from 0 to 500."},
            {R"({"mppt": "on", "mppt": "off"})", "mppt is given twice"},
        };
        // Each case starts from an empty record, so the Await finds this case's result and not the
        // previous one.
        for (const auto& c : contradicting) {
            SCOPED_TRACE(c.payload);
            sub.Take();
            sub.Publish("ambrevo/pole7/settings/set", c.payload);
            const auto no = sub.Await("ambrevo/pole7/settings/result", 15s);
            ASSERT_TRUE(no);
            const auto r = JsonReader::Parse(no->payload);
            ASSERT_TRUE(r) << no->payload;
            EXPECT_FALSE((*r)["ok"].boolean);
            EXPECT_NE((*r)["error"].text.find(c.says), std::string::npos) << no->payload;
        }
        // A value the controller keeps rounded says so.
        sub.Take();
        sub.Publish("ambrevo/pole7/settings/set", R"({"peak_limit_rotation_speed": 605})");
        const auto rounded = sub.Await("ambrevo/pole7/settings/result", 15s);
        ASSERT_TRUE(rounded);
        // Matches the exact text of the result, including key order and spacing.
        EXPECT_NE(rounded->payload.find(R"("ok": true, "changed_blocks": [], "notes": ["peak_limit_rotation_speed: 605 -> stored as 600"])"),
                  std::string::npos)
            << rounded->payload;
        logger.Signal(SIGTERM);
        EXPECT_EQ(logger.Wait(15s), 0) << logger.ErrorText();
    }
}

TEST_F(MqttLogger, BrokerAbsentOrGoneCostsNoRowAndIsReconnected) {
    port = FreeLoopbackPort(); // nothing listens there yet
    ASSERT_NE(port, 0);
    StartSim();
    SimProcess logger;
    StartLogger(logger, {});
    Db rows(db);
    auto count = [&] { return rows.Int("SELECT count(*) FROM NONAME"); };
    // Rows are stored even though no broker has yet been reachable.
    ASSERT_TRUE(WaitFor([&] { return count() >= 3; }, 10s)) << logger.ErrorText();

    const int brokerPort = port;
    StartBroker(); // picks a port of its own: use the one the logger tries instead
    broker.Signal(SIGKILL);
    ASSERT_TRUE(broker.Wait(5s));
    // port again holds the logger's port, for startOnPort and the test's clients.
    port = brokerPort;
    // Writes a config for the logger's port, without log_dest, and starts a broker on it; the
    // second call rewrites the same file.
    auto startOnPort = [&](SimProcess& b) {
        std::ofstream(dir.File("mosquitto.conf"))
            << "user " << (getpwuid(getuid()) ? getpwuid(getuid())->pw_name : "root") << "\n"
            << "persistence false\nlistener " << port << " 127.0.0.1\nallow_anonymous true\n";
        return b.Start({"-c", dir.File("mosquitto.conf")}, {}, kMosquitto);
    };
    SimProcess first;
    ASSERT_TRUE(startOnPort(first));
    Subscriber sub;
    // Connect fails until the new broker listens, so it is retried.
    ASSERT_TRUE(WaitFor([&] { return sub.Connect(port); }, 5s));
    sub.Subscribe("ambrevo/pole7/state");
    // Back-off is at most a few seconds this early in the run.
    ASSERT_TRUE(sub.Await("ambrevo/pole7/state", 15s)) << logger.ErrorText();

    // The broker dies mid-run: the rows go on, one a second, and the readings come back with it.
    first.Signal(SIGKILL);
    ASSERT_TRUE(first.Wait(5s));
    const long long before = count();
    // With no broker up, storage must keep going: three more rows within 10 s.
    ASSERT_TRUE(WaitFor([&] { return count() >= before + 3; }, 10s));
    SimProcess second;
    ASSERT_TRUE(startOnPort(second));
    Subscriber again;
    ASSERT_TRUE(WaitFor([&] { return again.Connect(port); }, 5s));
    again.Subscribe("ambrevo/pole7/state");
    EXPECT_TRUE(again.Await("ambrevo/pole7/state", 20s));

    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(15s), 0);
    // Equal counts mean no second was stored twice. The span check means none was skipped: 40 rows
    // must cover exactly 40 consecutive RealTime values.
    EXPECT_EQ(rows.Int("SELECT count(DISTINCT RealTime) FROM NONAME"), count());
    EXPECT_EQ(rows.Int("SELECT max(RealTime) - min(RealTime) + 1 FROM NONAME"), count());
    const std::string log = logger.ErrorText();
    // Both the loss of the broker and the reconnection are reported on the logger's standard
    // error.
    EXPECT_NE(log.find("lost the MQTT broker"), std::string::npos) << log;
    EXPECT_NE(log.find("connected to the MQTT broker"), std::string::npos) << log;
}

TEST_F(MqttLogger, PublishesOverTlsCheckedWithTheGivenCa) {
    // A CA and a broker certificate for 127.0.0.1, made here.
    const std::string d = dir.Path().string();
    // The CA is valid for two days, and -nodes leaves its key unencrypted so openssl can read it
    // without a passphrase.
    ASSERT_TRUE(Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout " + d +
                    "/ca.key -out " + d + "/ca.pem"));
    ASSERT_TRUE(Shell("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d + "/server.key -out " +
                    d + "/server.csr"));
    std::ofstream(d + "/san.ext") << "subjectAltName=IP:127.0.0.1\n";
    ASSERT_TRUE(Shell("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                    "/ca.key -CAcreateserial -days 2 -extfile " + d + "/san.ext -out " + d + "/server.pem"));
    StartBroker("cafile " + d + "/ca.pem\ncertfile " + d + "/server.pem\nkeyfile " + d + "/server.key\n");
    StartSim();
    Subscriber sub;
    // The listener now takes TLS, so the test's own client also connects with the CA.
    ASSERT_TRUE(sub.Connect(port, d + "/ca.pem"));
    sub.Subscribe("ambrevo/pole7/#");

    SimProcess logger;
    StartLogger(logger, {"--mqtt-ca", d + "/ca.pem"}, "mqtts://127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(sub.Await("ambrevo/pole7/state", 10s)) << logger.ErrorText() << broker.ErrorText();
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(15s), 0);
    // A clean stop says offline itself.
    EXPECT_TRUE(sub.Await("ambrevo/pole7/availability", 5s, [](auto& p) { return p == "offline"; }));
}

TEST_F(MqttLogger, LogsInWithThePasswordFromItsFileAndNeverShowsIt) {
    const std::string secret = "s3cret-Pw";
    // -c creates the file and -b takes the password from the command line, for user pole.
    ASSERT_TRUE(Shell("mosquitto_passwd -b -c " + dir.File("passwd") + " pole " + secret));
    StartBroker("password_file " + dir.File("passwd") + "\n");
    // Anonymous clients (the test's subscriber) are still let in; a client that names a user must
    // give that user's password.
    std::ofstream(dir.File("pw")) << secret << "\n";
    StartSim();
    Subscriber sub;
    ASSERT_TRUE(sub.Connect(port));
    sub.Subscribe("ambrevo/pole7/state");

    SimProcess wrong;
    {
        // A password file whose content is not the password of user pole.
        std::ofstream(dir.File("bad")) << "nope\n";
        StartLogger(wrong, {"--mqtt-password-file", dir.File("bad")}, "mqtt://pole@127.0.0.1:" + std::to_string(port));
        // The logger reports the broker's refusal on standard error and keeps running until it is
        // stopped.
        EXPECT_TRUE(WaitFor([&] { return wrong.ErrorText().find("refused") != std::string::npos; }, 10s))
            << wrong.ErrorText();
        wrong.Signal(SIGTERM);
        EXPECT_EQ(wrong.Wait(15s), 0);
        // Nothing may have reached the state topic while the password was wrong.
        EXPECT_FALSE(sub.Await("ambrevo/pole7/state", 0ms));
    }
    SimProcess logger;
    // The user name is in the URL, and the password comes only from the file.
    StartLogger(logger, {"--mqtt-password-file", dir.File("pw")}, "mqtt://pole@127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(sub.Await("ambrevo/pole7/state", 10s)) << logger.ErrorText();
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(15s), 0);
    // The password must appear nowhere in the logger's standard error.
    EXPECT_EQ(logger.ErrorText().find(secret), std::string::npos);
}

TEST_F(MqttLogger, AnnouncesNothingForAControllerThatNeverAnswersAndLeavesTheLinkOfflineAfterAStop) {
    StartBroker();
    Subscriber sub;
    ASSERT_TRUE(sub.Connect(port));
    sub.Subscribe("#");
    {
        // No simulator: COM7 never opens.
        SimProcess logger;
        StartLogger(logger, {"--mqtt-allow-settings"});
        // Without a simulator, the logger still says it is online itself and reports the link as
        // offline.
        ASSERT_TRUE(sub.Await("ambrevo/pole7/availability", 10s, [](auto& p) { return p == "online"; }))
            << logger.ErrorText();
        ASSERT_TRUE(sub.Await("ambrevo/pole7/link", 10s, [](auto& p) { return p == "offline"; }));
        logger.Signal(SIGTERM);
        ASSERT_EQ(logger.Wait(15s), 0) << logger.ErrorText();
    }
    // Not one discovery message may be sent while the controller never answered.
    for (const Message& m : sub.Seen())
        EXPECT_FALSE(m.topic.starts_with("homeassistant/")) << m.topic;
    // The broker must not keep any discovery message either.
    EXPECT_TRUE(RetainedOn(port, "homeassistant/#").empty());

    // With a controller: announced once it answered; after a clean stop neither the logger nor the
    // link is left looking current for whoever subscribes later.
    StartSim();
    SimProcess logger;
    StartLogger(logger, {});
    // Discovery follows once the simulator answers.
    ASSERT_TRUE(sub.Await("homeassistant/sensor/pole7/battery_voltage_v/config", 10s)) << logger.ErrorText();
    ASSERT_TRUE(sub.Await("ambrevo/pole7/link", 10s, [](auto& p) { return p == "online"; }));
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(15s), 0) << logger.ErrorText();
    const auto kept = RetainedOn(port, "ambrevo/pole7/#");
    // A missing entry becomes "", so the comparison fails with a readable value.
    EXPECT_EQ(kept.count("ambrevo/pole7/link") ? kept.at("ambrevo/pole7/link") : "", "offline");
    EXPECT_EQ(kept.count("ambrevo/pole7/availability") ? kept.at("ambrevo/pole7/availability") : "", "offline");
    // The discovery configs stay retained after a clean stop.
    EXPECT_FALSE(RetainedOn(port, "homeassistant/+/pole7/+/config").empty());
}

TEST_F(MqttLogger, ARetainedSettingsChangeIsNeverAppliedButClearedAndSaidSo) {
    StartBroker();
    StartSim();
    {
        Subscriber pub;
        ASSERT_TRUE(pub.Connect(port));
        // The change is retained and placed on the broker before the logger starts, so the logger
        // receives it as a retained message when it subscribes.
        pub.Publish("ambrevo/pole7/settings/set", R"({"light_control_on_voltage": 4.1})", /*retain=*/true);
        // Waits until the broker actually keeps the message.
        ASSERT_TRUE(WaitFor([&] { return RetainedOn(port, "ambrevo/pole7/settings/set").size() == 1; }, 5s));
    }
    Subscriber sub;
    ASSERT_TRUE(sub.Connect(port));
    sub.Subscribe("ambrevo/pole7/settings/result");
    SimProcess logger;
    StartLogger(logger, {"--mqtt-allow-settings"});
    const auto result = sub.Await("ambrevo/pole7/settings/result", 15s);
    ASSERT_TRUE(result) << logger.ErrorText();
    const auto r = JsonReader::Parse(result->payload);
    ASSERT_TRUE(r) << result->payload;
    EXPECT_FALSE((*r)["ok"].boolean) << result->payload;
    // The refusal must say both that the request was retained and that it was cleared.
    EXPECT_NE((*r)["error"].text.find("retained"), std::string::npos) << result->payload;
    EXPECT_NE((*r)["error"].text.find("cleared"), std::string::npos) << result->payload;
    // The broker must no longer keep the request.
    EXPECT_TRUE(WaitFor([&] { return RetainedOn(port, "ambrevo/pole7/settings/set").empty(); }, 5s));

    // The controller still holds its own value (read through the logger), and a change sent as it should
    // be still works.
    SimProcess get;
    // --json gives a JSON object on standard output, read by Output after the process ends.
    ASSERT_TRUE(get.Start({"params", "get", "--json", "--port", "COM7"},
                          {{"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", run}}, AMBREVO_CLI_PATH));
    ASSERT_EQ(get.Wait(15s), 0) << get.ErrorText();
    const std::string getOut = Output(get);
    const auto held = JsonReader::Parse(getOut);
    ASSERT_TRUE(held) << getOut;
    // The retained 4.1 never reached the controller, which still holds 5.0.
    EXPECT_DOUBLE_EQ((*held)["light_control_on_voltage"].number, 5.0);
    sub.Take();
    sub.Publish("ambrevo/pole7/settings/set", R"({"light_control_on_voltage": 4.5})");
    const auto applied = sub.Await("ambrevo/pole7/settings/result", 15s);
    ASSERT_TRUE(applied);
    EXPECT_NE(applied->payload.find("\"ok\": true"), std::string::npos) << applied->payload;
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(15s), 0) << logger.ErrorText();
}

TEST_F(MqttLogger, AFloodOfHomeAssistantOnlineCostsNeitherMemoryNorReadings) {
    StartBroker();
    StartSim();
    Subscriber sub;
    ASSERT_TRUE(sub.Connect(port));
    sub.Subscribe("ambrevo/pole7/state");
    sub.Subscribe("homeassistant/sensor/pole7/battery_voltage_v/config");
    SimProcess logger;
    StartLogger(logger, {});
    ASSERT_TRUE(sub.Await("homeassistant/sensor/pole7/battery_voltage_v/config", 10s)) << logger.ErrorText();
    ASSERT_TRUE(sub.Await("ambrevo/pole7/state", 10s));
    // Resident size in kB before the flood.
    const long before = ResidentKb(logger.Pid());
    ASSERT_GT(before, 0);

    // 20,000 "online" at once (each used to queue every discovery message again, past the bound).
    const auto start = std::chrono::steady_clock::now();
    // Only messages after the flood starts count toward the resend check.
    sub.Take();
    Subscriber flood;
    ASSERT_TRUE(flood.Connect(port));
    for (int i = 0; i < 20000; ++i)
        flood.Publish("homeassistant/status", "online", false, 0);
    // The readings go on: three more come through behind the flood.
    ASSERT_TRUE(WaitFor(
        [&] {
            int n = 0;
            for (const Message& m : sub.Seen())
                n += m.topic == "ambrevo/pole7/state";
            return n >= 3;
        },
        20s))
        << logger.ErrorText();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long after = ResidentKb(logger.Pid());
    // Growth must stay under 20 MiB (20 × 1024 kB).
    EXPECT_LT(after - before, 20 * 1024) << before << " kB before, " << after << " kB after";
    // Re-sent at most once per gap of five seconds, however many asked.
    int resent = 0;
    for (const Message& m : sub.Seen())
        resent += m.topic == "homeassistant/sensor/pole7/battery_voltage_v/config";
    EXPECT_GE(resent, 1);
    // A run of 12 s, for example, allows 2 + 12 / 5 = 4 copies of the config.
    EXPECT_LE(resent, 2 + int(seconds / 5)) << seconds << " s";
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(15s), 0) << logger.ErrorText();
}

TEST_F(MqttLogger, ForgetClearsEveryRetainedMessageOfTheDeviceAndNothingElse) {
    StartBroker();
    StartSim();
    Subscriber other;
    ASSERT_TRUE(other.Connect(port));
    // A retained message of a different device, which forget must leave in place.
    other.Publish("ambrevo/pole8/link", "online", true); // another device's
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(port);
    auto forget = [&](SimProcess& p) {
        return p.Start({"mqtt", "forget", "--device-id", "pole7", "--mqtt", url},
                       {{"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", run}}, AMBREVO_CLI_PATH);
    };
    SimProcess logger;
    StartLogger(logger, {"--mqtt-allow-settings"});
    Subscriber sub;
    ASSERT_TRUE(sub.Connect(port));
    sub.Subscribe("ambrevo/pole7/settings");
    sub.Subscribe("homeassistant/select/pole7/load1_output_mode/config");
    // The settings may come before the discovery (a settings read at link-up): wait for both.
    ASSERT_TRUE(sub.Await("ambrevo/pole7/settings", 15s)) << logger.ErrorText();
    ASSERT_TRUE(sub.Await("homeassistant/select/pole7/load1_output_mode/config", 15s)) << logger.ErrorText();
    {
        // Refused while the logger runs: it would publish everything again.
        SimProcess early;
        ASSERT_TRUE(forget(early));
        // Exit code 6, with a message telling the user to stop the logger first.
        EXPECT_EQ(early.Wait(15s), 6) << early.ErrorText();
        EXPECT_NE(early.ErrorText().find("stop it first"), std::string::npos) << early.ErrorText();
    }
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(15s), 0) << logger.ErrorText();
    const auto before = RetainedOn(port, "#");
    // More than 40 retained messages must exist before forgetting.
    EXPECT_GT(before.size(), 40u);

    SimProcess p;
    ASSERT_TRUE(forget(p));
    ASSERT_EQ(p.Wait(15s), 0) << p.ErrorText();
    const std::string forgetOut = Output(p);
    // Forget prints the topics it cleared.
    EXPECT_NE(forgetOut.find("homeassistant/select/pole7/load1_output_mode/config"), std::string::npos);
    const auto after = RetainedOn(port, "#");
    // Afterwards the broker keeps only the other device's message.
    EXPECT_EQ(after, (std::map<std::string, std::string>{{"ambrevo/pole8/link", "online"}}));

    SimProcess bad;
    ASSERT_TRUE(bad.Start({"mqtt", "forget", "--mqtt", url}, {}, AMBREVO_CLI_PATH));
    // Without --device-id the command ends with exit code 2, the same code the bad-options test
    // expects.
    EXPECT_EQ(bad.Wait(10s), 2);
    SimProcess nobody; // no broker there: one line, the port class of failure
    ASSERT_TRUE(nobody.Start({"mqtt", "forget", "--device-id", "pole7", "--mqtt",
                              "mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort())},
                             {}, AMBREVO_CLI_PATH));
    // Exit code 6, the same code as the refusal while the logger runs.
    EXPECT_EQ(nobody.Wait(15s), 6);
    EXPECT_NE(nobody.ErrorText().find("cannot reach the MQTT broker"), std::string::npos) << nobody.ErrorText();
}

TEST_F(MqttLogger, PublisherKeepsEveryPublishInsideItsBoundThroughAStatusFlood) {
    StartBroker();
    Subscriber sub;
    ASSERT_TRUE(sub.Connect(port));
    sub.Subscribe("ha/#");
    sub.Subscribe("ambrevo/pole9/state");
    // Runs the publisher inside this process, so its counters are read straight from Stats.
    fleet::MqttOptions options;
    options.address.host = "127.0.0.1";
    options.address.port = port;
    options.clientId = "test-pole9";
    options.keepaliveSeconds = 5;
    options.topics = fleet::TopicsFor("pole9");
    options.discoveryPrefix = "ha";
    options.queueLimit = 16; // well below the 44 discovery messages
    fleet::MqttPublisher publisher(options);
    ASSERT_TRUE(publisher.Start());
    // The publisher must be connected before any discovery is handed to it.
    ASSERT_TRUE(WaitFor([&] { return publisher.Stats().connected; }, 5s));
    const auto discovery = fleet::DiscoveryMessages({"pole9", "Pole 9", "Controller", "1"}, "ha", true);
    publisher.PublishDiscovery(discovery);
    // All of it arrives, a bound's worth at a time.
    auto configsSeen = [&] {
        std::set<std::string> topics;
        for (const Message& m : sub.Seen())
            if (m.topic.ends_with("/config"))
                topics.insert(m.topic);
        return topics.size();
    };
    // Every distinct config topic must arrive even though the queue holds only 16 messages at a
    // time.
    ASSERT_TRUE(WaitFor([&] { return configsSeen() == discovery.size(); }, 10s)) << configsSeen();

    // 20,000 "online" in batches the broker passes on whole; a reading between batches.
    const auto start = std::chrono::steady_clock::now();
    Subscriber flood;
    ASSERT_TRUE(flood.Connect(port));
    sub.Take();
    // 40 batches of 500 make up the 20,000.
    constexpr int kBatch = 500, kBatches = 40;
    for (int b = 1; b <= kBatches; ++b) {
        for (int i = 0; i < kBatch; ++i)
            flood.Publish("ha/status", "online");
        // Waits until the publisher has counted this batch's status messages, so each state
        // publish lands between whole batches.
        ASSERT_TRUE(WaitFor([&] { return publisher.Stats().statusOnline >= uint64_t(b * kBatch); }, 10s))
            << publisher.Stats().statusOnline;
        publisher.Publish("ambrevo/pole9/state", "{}");
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const fleet::MqttStats stats = publisher.Stats();
    // The queue never held more than its limit, and nothing was dropped.
    EXPECT_LE(stats.peakQueued, options.queueLimit);
    EXPECT_EQ(stats.dropped, 0u);
    EXPECT_GE(stats.rediscoveries, 1u);
    // At least one rediscovery answers the flood, and at most two plus one per
    // kRediscoveryGapSeconds of the run.
    EXPECT_LE(stats.rediscoveries, uint64_t(2 + seconds / fleet::MqttPublisher::kRediscoveryGapSeconds)) << seconds;
    EXPECT_TRUE(WaitFor(
        [&] {
            int n = 0;
            for (const Message& m : sub.Seen())
                n += m.topic == "ambrevo/pole9/state";
            // Exactly one state message per batch must arrive, none lost or doubled.
            return n == kBatches;
        },
        5s));
    publisher.Stop();
}

TEST_F(MqttLogger, HomeAssistantControlsChangeTheControllerThroughTheSettingsPath) {
    StartBroker();
    StartSim();
    Subscriber sub;
    ASSERT_TRUE(sub.Connect(port));
    sub.Subscribe("ambrevo/pole7/#");
    SimProcess logger;
    StartLogger(logger, {"--mqtt-allow-settings"});
    ASSERT_TRUE(sub.Await("ambrevo/pole7/settings", 15s)) << logger.ErrorText();
    // Each call clears the record first, so the Await picks up this request's result. It returns
    // nullopt when no result came or the result did not parse.
    auto result = [&](const std::string& topic, const std::string& payload) {
        sub.Take();
        sub.Publish(topic, payload);
        const auto r = sub.Await("ambrevo/pole7/settings/result", 15s);
        return r ? JsonReader::Parse(r->payload) : std::nullopt;
    };
    // What the select sends: the dialog's text of the mode.
    const auto mode = result("ambrevo/pole7/settings/set", R"j({"load1_output_mode": "3(T-On and T-Off)"})j");
    ASSERT_TRUE(mode) << logger.ErrorText();
    ASSERT_TRUE((*mode)["ok"].boolean) << (*mode)["error"].text;
    EXPECT_EQ((*mode)["settings"]["load1_output_mode"].number, 3);
    // What the button sends.
    const auto cleared = result("ambrevo/pole7/command", "clear_energy");
    ASSERT_TRUE(cleared);
    EXPECT_TRUE((*cleared)["ok"].boolean);
    EXPECT_EQ((*cleared)["command"].text, "clear_energy");
    // Nothing else is a command; the factory reset least of all.
    const auto recover = result("ambrevo/pole7/command", "recover");
    ASSERT_TRUE(recover);
    // recover must be refused.
    EXPECT_FALSE((*recover)["ok"].boolean);
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(15s), 0) << logger.ErrorText();
}

TEST_F(MqttLogger, RefusesBadMqttOptionsBeforeTouchingThePort) {
    // Cases: a password in the URL, an unknown scheme, a slash in the device id, a missing CA
    // file, keep-alive 0, and a missing password file.
    const std::vector<std::vector<std::string>> cases = {
        {"--mqtt", "mqtt://u:pw@127.0.0.1"},
        {"--mqtt", "tcp://127.0.0.1"},
        {"--mqtt", "mqtt://127.0.0.1", "--device-id", "a/b"},
        {"--mqtt", "mqtt://127.0.0.1", "--mqtt-ca", "/nonexistent"},
        {"--mqtt", "mqtt://127.0.0.1", "--mqtt-keepalive", "0"},
        {"--mqtt", "mqtt://u@127.0.0.1", "--mqtt-password-file", "/nonexistent"},
    };
    for (const auto& extra : cases) {
        // The last argument names the case when it fails.
        SCOPED_TRACE(extra.back());
        std::vector<std::string> args{"log", "--port", "COM7", "--db", db};
        args.insert(args.end(), extra.begin(), extra.end());
        SimProcess p;
        ASSERT_TRUE(p.Start(args, {{"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", run}}, AMBREVO_CLI_PATH));
        // Each case ends with exit code 2; no simulator or broker is started for them.
        EXPECT_EQ(p.Wait(10s), 2) << p.ErrorText();
        // The password "pw" from the first case's URL must not appear in the error text.
        EXPECT_EQ(p.ErrorText().find("pw"), std::string::npos);
    }
}

} // namespace
} // namespace ambrevo::testing
