// The alerts end to end, through the real programs only: `ambrevo-cli log` against `ambrevo-sim` on a
// pseudo-terminal, with a mosquitto broker, a webhook receiver (scripts/webhook_receiver.py) and an SMTP
// server with STARTTLS and login (aiosmtpd, scripts/smtp_receiver.py, with a CA made here), each on a
// free loopback port, started and stopped by the test. The faults are the simulator's: a failed lamp
// (--lamp-failed, mended with "lamp ok" on its standard input) and a silenced controller ("silent on",
// "silent off").
//
// Shortened so the test takes seconds, not a night: the plant runs sixty times faster from a minute
// before dusk; the dusk hold and the lamp's grace are 3 s of the logger's real clock; a failed send is
// tried again after 0.1 s, doubling up to 0.5 s (--alert-retry-first/--alert-retry-max), so a webhook
// receiver down for a few seconds stands for one down for minutes.
#include "fleet/JsonValue.h"
#include "fleet/MqttRecorder.h"
#include "support/DbQuery.h"
#include "support/LoopbackPort.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <mosquitto.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace ambrevo::testing {
namespace {

using namespace std::chrono_literals;
using test::SimProcess;
using test::TempDir;
using test::WaitFor;
using test::FreeLoopbackPort;
using test::Listening;

const char* const kPython = "/usr/bin/python3";
const char* const kMosquitto = "/usr/sbin/mosquitto";
const std::string kScripts = AMBREVO_FLEET_SCRIPTS;

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The rows of the webhook's queue in data.db (-1 while there is none).
int64_t QueuedForWebhook(const std::string& path) {
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM alert_outbox WHERE channel = 'webhook'", -1, &s,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

std::string Joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v)
        out += (out.empty() ? "" : ",") + s;
    return out;
}

// What a subscriber joining now is given for `topic`: the retained message, if any.
std::optional<Subscriber::Message> Retained(int port, const std::string& topic) {
    Subscriber late;
    if (!late.Connect(port, topic))
        return std::nullopt;
    if (!WaitFor([&] { return !late.On(topic).empty(); }, 2s))
        return std::nullopt;
    return late.On(topic).front();
}

std::vector<std::string> Mails(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".eml")
            names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const std::string& n : names) {
        std::ifstream in(n);
        out.push_back(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return out;
}

// The header line `name: value` of a mail, without its line end.
std::string Header(const std::string& mail, const std::string& name) {
    const size_t at = mail.find("\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const size_t from = at + name.size() + 3;
    return mail.substr(from, mail.find_first_of("\r\n", from) - from);
}

class AlertsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kMosquitto, X_OK) != 0)
            GTEST_SKIP() << "mosquitto is not installed";
        if (!Shell(std::string(kPython) + " -c 'import aiosmtpd'"))
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
        ASSERT_FALSE(test::SimExecutable().empty());
        std::filesystem::create_directories(dir.Path() / "config" / "ambrevo");
        std::filesystem::create_directories(dir.Path() / "run");
        std::filesystem::create_directories(mailDir);
    }

    // The broker takes no "quit" on its standard input: asked by signal, so the test does not wait for it.
    void TearDown() override {
        if (broker.Pid() > 0) {
            broker.Signal(SIGTERM);
            broker.Wait(5s);
        }
    }

    bool StartBroker() {
        mqttPort = FreeLoopbackPort();
        std::ofstream(dir.File("mosquitto.conf"))
            // Started as root, the broker would switch to its own user and not read the test's files.
            << "user " << (getpwuid(getuid()) ? getpwuid(getuid())->pw_name : "root") << "\n"
            << "persistence false\nlog_dest stderr\nlistener " << mqttPort
            << " 127.0.0.1\nallow_anonymous true\n";
        return broker.Start({"-c", dir.File("mosquitto.conf")}, {}, kMosquitto) &&
               WaitFor([&] { return Listening(mqttPort); }, 5s);
    }
    bool StartWebhook() {
        return webhook.Start({kScripts + "/webhook_receiver.py", "--port", std::to_string(webhookPort),
                              "--out", dir.File("webhook.jsonl")},
                             {}, kPython) &&
               webhook.WaitForLine("ready", 10s);
    }
    // A CA made for the test, and the server's certificate for 127.0.0.1 signed by it.
    bool StartMail() {
        const std::string d = dir.Path().string();
        std::ofstream(d + "/san.ext") << "subjectAltName=IP:127.0.0.1\n";
        std::ofstream(d + "/password") << "pw-e2e\n";
        if (!Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout " + d +
                   "/ca.key -out " + d + "/ca.pem") ||
            !Shell("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d +
                   "/server.key -out " + d + "/server.csr") ||
            !Shell("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                   "/ca.key -CAcreateserial -days 2 -extfile " + d + "/san.ext -out " + d + "/server.pem"))
            return false;
        mailPort = FreeLoopbackPort();
        return smtp.Start({kScripts + "/smtp_receiver.py", "--port", std::to_string(mailPort), "--out",
                           mailDir, "--cert", d + "/server.pem", "--key", d + "/server.key", "--user", "pole",
                           "--password", "pw-e2e"},
                          {}, kPython) &&
               smtp.WaitForLine("ready", 15s);
    }
    bool StartSim() {
        // A failed lamp a minute of the plant's time before dusk, sixty times faster than real time.
        return sim.Start({"--link", link, "--map", "COM7", "--seed", "3", "--lamp-failed", "--start", "17:59",
                          "--speed", "60"},
                         env) &&
               sim.ReadLine(5s).has_value() && WaitFor([&] { return std::filesystem::exists(link); }, 5s);
    }
    bool StartLogger(SimProcess& p, bool mail = true) {
        std::vector<std::string> args = {"log",
                                         "--port",
                                         "COM7",
                                         "--db",
                                         db,
                                         "--device-id",
                                         "pole7",
                                         "--mqtt",
                                         "mqtt://127.0.0.1:" + std::to_string(mqttPort),
                                         "--dusk-hold-min",
                                         "0.05",
                                         "--grace-min",
                                         "0.05",
                                         "--alert-webhook",
                                         "http://127.0.0.1:" + std::to_string(webhookPort) + "/hook",
                                         "--alert-retry-first",
                                         "0.1",
                                         "--alert-retry-max",
                                         "0.5"};
        if (mail)
            args.insert(args.end(),
                        {"--alert-mail-url", "smtp://127.0.0.1:" + std::to_string(mailPort),
                         "--alert-mail-from", "ambrevo@example.org", "--alert-mail-to", "ops@example.org",
                         "--alert-mail-user", "pole", "--alert-mail-password-file", dir.File("password"),
                         "--alert-mail-ca", dir.File("ca.pem")});
        return p.Start(args, env, AMBREVO_CLI_PATH);
    }
    // The requests the webhook receiver has recorded, in the order they came.
    std::vector<JsonValue> Posts() const {
        std::vector<JsonValue> out;
        std::ifstream in(dir.File("webhook.jsonl"));
        for (std::string line; std::getline(in, line);)
            if (auto j = JsonReader::Parse(line))
                out.push_back(*j);
        return out;
    }
    // The samples stored in data.db: the logger's progress by its own clock.
    int64_t Rows() const { return test::QueryInt(db, "SELECT count(*) FROM NONAME"); }
    bool LoggerSaid(const std::string& text, std::chrono::milliseconds within) {
        return Said(logger, text, within);
    }
    static bool Said(SimProcess& p, const std::string& text, std::chrono::milliseconds within) {
        return WaitFor([&] { return p.ErrorText().find(text) != std::string::npos; }, within);
    }

    TempDir dir;
    std::string link = dir.File("com7"), db = dir.File("data.db"), mailDir = dir.File("mail");
    std::map<std::string, std::string> env = {
        {"XDG_CONFIG_HOME", dir.File("config")}, {"XDG_RUNTIME_DIR", dir.File("run")}, {"TZ", "UTC"}};
    int mqttPort = 0, webhookPort = FreeLoopbackPort(), mailPort = 0;
    // Declared so that the logger ends first, then the simulator and the servers.
    SimProcess broker, webhook, smtp, sim, logger;
};

TEST_F(AlertsEndToEnd,
       AFailedLampAndASilentControllerAreToldByMqttWebhookAndMailWithTheirRecoveriesOnceInOrder) {
    ASSERT_TRUE(StartBroker()) << broker.ErrorText();
    ASSERT_TRUE(StartWebhook()) << webhook.ErrorText();
    ASSERT_TRUE(StartMail()) << smtp.ErrorText();
    Subscriber notices, states;
    ASSERT_TRUE(notices.Connect(mqttPort, "ambrevo/pole7/alert"));
    ASSERT_TRUE(states.Connect(mqttPort, "ambrevo/pole7/alert/+"));
    ASSERT_TRUE(StartSim()) << sim.ErrorText();
    ASSERT_TRUE(StartLogger(logger));
    const std::string lampState = "ambrevo/pole7/alert/lamp_not_lit",
                      offlineState = "ambrevo/pole7/alert/controller_offline";

    // Dusk falls and the lamp stays dark: lamp_not_lit reaches every destination.
    ASSERT_TRUE(LoggerSaid("alert lamp_not_lit", 40s)) << logger.ErrorText();
    ASSERT_TRUE(WaitFor([&] { return Posts().size() == 1 && Mails(mailDir).size() == 1; }, 10s))
        << logger.ErrorText() << webhook.ErrorText() << smtp.ErrorText();
    ASSERT_TRUE(WaitFor([&] { return notices.On("ambrevo/pole7/alert").size() == 1; }, 5s));
    ASSERT_TRUE(WaitFor(
        [&] {
            return states.Changes(lampState) == std::vector<std::string>{"OFF", "ON"};
        },
        5s))
        << "the state published at the start, then the alert: " << Joined(states.Payloads(lampState));
    const auto lampOn = Retained(mqttPort, lampState);
    ASSERT_TRUE(lampOn);
    EXPECT_TRUE(lampOn->retain);
    EXPECT_EQ(lampOn->payload, "ON");

    // The webhook receiver goes away; meanwhile the lamp is mended and the controller goes silent and
    // comes back. The three notices wait in data.db while the mail and MQTT carry them at once.
    webhook.Stop();
    sim.Send("lamp ok");
    ASSERT_TRUE(sim.WaitForLine("ok lamp ok"));
    ASSERT_TRUE(LoggerSaid("recovered lamp_not_lit", 10s)) << logger.ErrorText();
    sim.Send("silent on");
    ASSERT_TRUE(LoggerSaid("alert controller_offline", 10s)) << logger.ErrorText();
    ASSERT_TRUE(WaitFor(
        [&] {
            return states.Changes(offlineState) == std::vector<std::string>{"OFF", "ON"};
        },
        5s))
        << Joined(states.Payloads(offlineState));
    EXPECT_EQ(Retained(mqttPort, offlineState).value_or(Subscriber::Message{}).payload, "ON");
    sim.Send("silent off");
    ASSERT_TRUE(LoggerSaid("recovered controller_offline", 10s)) << logger.ErrorText();
    ASSERT_TRUE(WaitFor([&] { return Mails(mailDir).size() == 4; }, 10s)) << logger.ErrorText();
    ASSERT_TRUE(WaitFor([&] { return QueuedForWebhook(db) == 3; }, 5s)) << QueuedForWebhook(db);
    ASSERT_TRUE(LoggerSaid("alert webhook http://127.0.0.1:" + std::to_string(webhookPort), 5s))
        << "the failed sends are logged: " << logger.ErrorText();
    EXPECT_EQ(Posts().size(), 1u);

    // Back up on the same port: the waiting notices follow, and the queue empties.
    ASSERT_TRUE(StartWebhook()) << webhook.ErrorText();
    ASSERT_TRUE(WaitFor([&] { return Posts().size() >= 4 && QueuedForWebhook(db) == 0; }, 10s))
        << logger.ErrorText();
    ASSERT_TRUE(WaitFor([&] { return notices.On("ambrevo/pole7/alert").size() >= 4; }, 5s));

    // The logger stops cleanly; after that nothing more can come, so what arrived is all there is.
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(15s), 0) << logger.ErrorText();
    const std::string log = logger.ErrorText();
    EXPECT_EQ(log.find("pw-e2e"), std::string::npos);

    // Each notice, in the order it was made: the same four on every destination.
    const std::vector<std::pair<std::string, std::string>> expected = {{"alert", "lamp_not_lit"},
                                                                       {"recovery", "lamp_not_lit"},
                                                                       {"alert", "controller_offline"},
                                                                       {"recovery", "controller_offline"}};

    // The webhook: each once, with its own Idempotency-Key, and the recovery carries its alert's id.
    const std::vector<JsonValue> posts = Posts();
    ASSERT_EQ(posts.size(), expected.size()) << "each notice once";
    std::set<std::string> keys;
    std::map<std::string, double> idOf;
    for (size_t i = 0; i < posts.size(); ++i) {
        SCOPED_TRACE(posts[i]["body"].text);
        EXPECT_EQ(posts[i]["status"].number, 200);
        EXPECT_EQ(posts[i]["path"].text, "/hook");
        EXPECT_TRUE(keys.insert(posts[i]["key"].text).second) << "a key sent twice";
        const auto body = JsonReader::Parse(posts[i]["body"].text);
        ASSERT_TRUE(body);
        EXPECT_EQ((*body)["kind"].text, expected[i].first);
        EXPECT_EQ((*body)["rule"].text, expected[i].second);
        EXPECT_EQ((*body)["device"].text, "pole7");
        EXPECT_EQ(posts[i]["key"].text,
                  "pole7-" + std::to_string(int64_t((*body)["id"].number)) + "-" + expected[i].first);
        EXPECT_EQ((*body)["end"].type,
                  expected[i].first == "alert" ? JsonValue::Type::Null : JsonValue::Type::String);
        if (expected[i].first == "alert")
            idOf[expected[i].second] = (*body)["id"].number;
        else
            EXPECT_EQ((*body)["id"].number, idOf[expected[i].second]) << "the recovery of the same event";
    }
    EXPECT_GT(idOf["lamp_not_lit"], 0) << "stored before it was sent";
    EXPECT_NE(idOf["lamp_not_lit"], idOf["controller_offline"]);

    // The mail: one per notice, over STARTTLS with the login, the subject naming device, rule and kind.
    const std::vector<std::string> mails = Mails(mailDir);
    ASSERT_EQ(mails.size(), expected.size());
    for (size_t i = 0; i < mails.size(); ++i) {
        SCOPED_TRACE(mails[i]);
        EXPECT_EQ(Header(mails[i], "Subject"), "[ambrevo pole7] " + expected[i].second +
                                                   (expected[i].first == "alert" ? " raised" : " recovered"));
        EXPECT_NE(mails[i].find("TLS: yes\n"), std::string::npos);
        EXPECT_NE(mails[i].find("LOGIN: pole\n"), std::string::npos);
        EXPECT_NE(mails[i].find("RCPT TO: ops@example.org\n"), std::string::npos);
    }

    // MQTT: the four notices in order, not retained, and each rule's state OFF, ON, OFF.
    const auto sent = notices.On("ambrevo/pole7/alert");
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto body = JsonReader::Parse(sent[i].payload);
        ASSERT_TRUE(body) << sent[i].payload;
        EXPECT_EQ((*body)["kind"].text, expected[i].first) << sent[i].payload;
        EXPECT_EQ((*body)["rule"].text, expected[i].second) << sent[i].payload;
        EXPECT_FALSE(sent[i].retain);
    }
    EXPECT_EQ(states.Changes(lampState), (std::vector<std::string>{"OFF", "ON", "OFF"}))
        << Joined(states.Payloads(lampState));
    EXPECT_EQ(states.Changes(offlineState), (std::vector<std::string>{"OFF", "ON", "OFF"}))
        << Joined(states.Payloads(offlineState));
    const auto lampOff = Retained(mqttPort, lampState);
    ASSERT_TRUE(lampOff);
    EXPECT_EQ(lampOff->payload, "OFF");
    EXPECT_TRUE(lampOff->retain);

    // Home Assistant's problem sensor for each rule reads the state topic with the words sent there.
    for (const std::string rule : {"lamp_not_lit", "controller_offline"}) {
        SCOPED_TRACE(rule);
        const auto config = Retained(mqttPort, "homeassistant/binary_sensor/pole7/alert_" + rule + "/config");
        ASSERT_TRUE(config);
        const auto c = JsonReader::Parse(config->payload);
        ASSERT_TRUE(c) << config->payload;
        EXPECT_EQ((*c)["device_class"].text, "problem");
        EXPECT_EQ((*c)["state_topic"].text, "ambrevo/pole7/alert/" + rule);
        EXPECT_EQ((*c)["payload_on"].text, "ON");
        EXPECT_EQ((*c)["payload_off"].text, "OFF");
    }
}

TEST_F(AlertsEndToEnd, NoticesWaitingForADownWebhookGoAfterTheLoggerRestartsAndTheOpenAlertIsNotToldAgain) {
    ASSERT_TRUE(StartBroker()) << broker.ErrorText();
    Subscriber notices, states;
    ASSERT_TRUE(notices.Connect(mqttPort, "ambrevo/pole7/alert"));
    ASSERT_TRUE(states.Connect(mqttPort, "ambrevo/pole7/alert/lamp_not_lit"));
    ASSERT_TRUE(StartSim()) << sim.ErrorText();
    const std::string lampState = "ambrevo/pole7/alert/lamp_not_lit";

    // The webhook receiver is not there yet: the alert waits in data.db, and stays there when the
    // logger stops.
    ASSERT_TRUE(StartLogger(logger, false));
    ASSERT_TRUE(LoggerSaid("alert lamp_not_lit", 40s)) << logger.ErrorText();
    ASSERT_TRUE(WaitFor([&] { return QueuedForWebhook(db) == 1; }, 5s)) << QueuedForWebhook(db);
    logger.Signal(SIGTERM);
    ASSERT_EQ(logger.Wait(15s), 0) << logger.ErrorText();
    EXPECT_EQ(QueuedForWebhook(db), 1);

    // The next run takes the open alert up: its sensor is ON again from the start, nothing is raised
    // anew, and the waiting alert goes once the receiver is there.
    const size_t statesBefore = states.Payloads(lampState).size();
    SimProcess restarted;
    ASSERT_TRUE(StartLogger(restarted, false));
    ASSERT_TRUE(WaitFor([&] { return states.Payloads(lampState).size() > statesBefore; }, 10s))
        << restarted.ErrorText();
    EXPECT_EQ(states.Payloads(lampState).back(), "ON") << Joined(states.Payloads(lampState));
    EXPECT_EQ(states.Changes(lampState), (std::vector<std::string>{"OFF", "ON"}))
        << Joined(states.Payloads(lampState));
    EXPECT_EQ(Retained(mqttPort, lampState).value_or(Subscriber::Message{}).payload, "ON");
    ASSERT_TRUE(StartWebhook()) << webhook.ErrorText();
    ASSERT_TRUE(WaitFor([&] { return Posts().size() == 1 && QueuedForWebhook(db) == 0; }, 10s))
        << restarted.ErrorText();
    // Well past the dusk hold and the grace of the new run (3 s each, by its own clock: a row a second),
    // so that a second alert for the same dark night would have been raised by now.
    const int64_t rowsThen = Rows();
    ASSERT_TRUE(WaitFor([&] { return Rows() >= rowsThen + 8; }, 15s)) << restarted.ErrorText();
    EXPECT_EQ(restarted.ErrorText().find("alert lamp_not_lit"), std::string::npos) << restarted.ErrorText();
    sim.Send("lamp ok");
    ASSERT_TRUE(Said(restarted, "recovered lamp_not_lit", 15s)) << restarted.ErrorText();
    ASSERT_TRUE(WaitFor([&] { return Posts().size() >= 2 && QueuedForWebhook(db) == 0; }, 10s))
        << restarted.ErrorText();
    ASSERT_TRUE(WaitFor([&] { return states.Changes(lampState).size() >= 3; }, 5s))
        << Joined(states.Payloads(lampState));
    restarted.Signal(SIGTERM);
    ASSERT_EQ(restarted.Wait(15s), 0) << restarted.ErrorText();
    EXPECT_EQ(restarted.ErrorText().find("alert lamp_not_lit"), std::string::npos) << restarted.ErrorText();

    const std::vector<JsonValue> posts = Posts();
    ASSERT_EQ(posts.size(), 2u);
    const auto alert = JsonReader::Parse(posts[0]["body"].text),
               recovery = JsonReader::Parse(posts[1]["body"].text);
    ASSERT_TRUE(alert && recovery);
    EXPECT_EQ((*alert)["kind"].text, "alert");
    EXPECT_EQ((*recovery)["kind"].text, "recovery");
    EXPECT_EQ((*alert)["rule"].text, "lamp_not_lit");
    EXPECT_EQ((*recovery)["rule"].text, "lamp_not_lit");
    EXPECT_EQ((*recovery)["id"].number, (*alert)["id"].number)
        << "the recovery of the alert the first run raised";
    EXPECT_EQ((*recovery)["start"].text, (*alert)["start"].text);
    EXPECT_NE(posts[0]["key"].text, posts[1]["key"].text);
    std::vector<std::string> kinds;
    for (const auto& m : notices.On("ambrevo/pole7/alert"))
        kinds.push_back(JsonReader::Parse(m.payload).value_or(JsonValue{})["kind"].text);
    EXPECT_EQ(kinds, (std::vector<std::string>{"alert", "recovery"}));
    EXPECT_EQ(states.Changes(lampState), (std::vector<std::string>{"OFF", "ON", "OFF"}))
        << Joined(states.Payloads(lampState));
}

} // namespace
} // namespace ambrevo::testing
