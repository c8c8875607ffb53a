// The alert deliveries against real servers started here on free loopback ports: a mosquitto broker, a
// webhook receiver (tests/fleet/scripts/webhook_receiver.py) and an SMTP server with STARTTLS and login
// (aiosmtpd, tests/fleet/scripts/smtp_receiver.py, with a CA and certificate made for the test). The
// back-off bounds are options, set here to 0.1 s to 0.5 s so an outage costs the test seconds.
#include "fleet/JsonValue.h"
#include "fleet/MqttRecorder.h"
#include "headless/fleet/AlertDelivery.h"
#include "headless/fleet/MqttPublisher.h"
#include "support/DbQuery.h"
#include "support/LoopbackPort.h"
#include "support/RecordingLogSink.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <mosquitto.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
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
const std::string kScripts = AMBREVO_FLEET_SCRIPTS;

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

AlertNotice Notice(int64_t id, AlertRule rule, AlertNotice::Kind kind) {
    AlertNotice n;
    n.kind = kind;
    n.event.id = id;
    n.event.rule = rule;
    n.event.start = 1797532800 + id * 60; // 2026-12-17
    if (kind == AlertNotice::Kind::Recovered)
        n.event.end = n.event.start + 900;
    n.event.values = {{"battery_voltage_v", 11.4}, {"minutes_below", 15}};
    return n;
}

// An empty data.db, as the logger has made it before the deliveries start.
void MakeDb(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS NONAME(RealTime INTEGER);", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
}

fleet::AlertSettings Settings(std::vector<std::string> args) {
    fleet::AlertCommandLine o;
    args.insert(args.end(), {"--alert-retry-first", "0.1", "--alert-retry-max", "0.5"});
    for (size_t i = 0; i < args.size(); ++i) {
        const Result<bool> took = fleet::TakeAlertOption(args, i, o);
        EXPECT_TRUE(took && took.value()) << args[i];
    }
    auto checked = fleet::CheckAlertOptions(o);
    EXPECT_TRUE(checked) << (checked ? "" : checked.error().userText);
    return checked ? checked.value() : fleet::AlertSettings{};
}

// ---------------------------------------------------------------------------------------------------------
// What is sent

TEST(AlertPayloadsTest, NoticeCarriesKindIdDeviceAndTheEventAndItsKeyTellsRaiseFromRecovery) {
    for (const auto kind : {AlertNotice::Kind::Raised, AlertNotice::Kind::Recovered}) {
        const AlertNotice n = Notice(12, AlertRule::BatteryLow, kind);
        const auto j = JsonReader::Parse(fleet::AlertNoticeJson(n, "pole7"));
        ASSERT_TRUE(j) << fleet::AlertNoticeJson(n, "pole7");
        const bool raised = kind == AlertNotice::Kind::Raised;
        EXPECT_EQ((*j)["kind"].text, raised ? "alert" : "recovery");
        EXPECT_EQ((*j)["id"].number, 12);
        EXPECT_EQ((*j)["device"].text, "pole7");
        EXPECT_EQ((*j)["rule"].text, "battery_low");
        EXPECT_EQ((*j)["end"].type, raised ? JsonValue::Type::Null : JsonValue::Type::String);
        EXPECT_DOUBLE_EQ((*j)["values"]["battery_voltage_v"].number, 11.4);
        EXPECT_EQ(fleet::AlertDeliveryKey(n, "pole7"), raised ? "pole7-12-alert" : "pole7-12-recovery");
    }
    // An event not stored yet is keyed by its rule and start, still apart from its recovery.
    EXPECT_EQ(fleet::AlertDeliveryKey(Notice(0, AlertRule::LampNotLit, AlertNotice::Kind::Raised), "p"),
              "p-lamp_not_lit-1797532800-alert");
}

TEST(AlertPayloadsTest, MailHasTheSubjectTheValuesAndNoHeaderAUserValueCouldBreak) {
    AlertNotice n = Notice(7, AlertRule::LampNotLit, AlertNotice::Kind::Recovered);
    n.event.night = "2026-12-17";
    const std::string m =
        fleet::AlertMailMessage(n, "pole7", {"ambrevo@example.org", {"a@example.org", "b@example.org"}});
    EXPECT_NE(m.find("\r\nSubject: [ambrevo pole7] lamp_not_lit recovered\r\n"), std::string::npos) << m;
    EXPECT_NE(m.find("\r\nTo: a@example.org, b@example.org\r\n"), std::string::npos) << m;
    EXPECT_NE(m.find("\r\nMessage-ID: <pole7-7-recovery@ambrevo>\r\n"), std::string::npos) << m;
    EXPECT_NE(m.find("Night of:  2026-12-17\r\n"), std::string::npos) << m;
    EXPECT_NE(m.find("  battery_voltage_v = 11.4\r\n"), std::string::npos) << m;
    EXPECT_NE(m.find("\r\n\r\n"), std::string::npos);
    EXPECT_EQ(m.find("\n", 0), m.find("\r\n") + 1); // CRLF line ends
    const std::string raised =
        fleet::AlertMailMessage(Notice(7, AlertRule::LampNotLit, AlertNotice::Kind::Raised), "pole7",
                                {"x\r\nBcc: evil@example.org", {"a@example.org"}});
    EXPECT_NE(raised.find("Subject: [ambrevo pole7] lamp_not_lit raised\r\n"), std::string::npos);
    EXPECT_EQ(raised.find("\r\nBcc:"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------------
// The options

TEST(AlertOptionsTest, BadValuesAreRefusedWithoutRepeatingASecret) {
    TempDir dir;
    const std::string token = dir.File("token");
    std::ofstream(token) << "s3cret-token\n";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--alert-webhook", "https://user:hunter2@hooks.example.org/x"}, "no user name or password"},
        {{"--alert-webhook", "ftp://hooks.example.org/x"}, "is not a http:// or https:// address"},
        {{"--alert-webhook", "https://:8080/x"}, "names no host"},
        {{"--alert-webhook", "https://hooks.example.org:99999/x"}, "port"},
        {{"--alert-webhook-token-file", dir.File("missing"), "--alert-webhook", "http://h/x"}, "cannot read"},
        {{"--alert-mail-url", "smtp://me:hunter2@mail.example.org", "--alert-mail-from", "a@b.org",
          "--alert-mail-to", "c@d.org"},
         "no user name or password"},
        {{"--alert-mail-url", "http://mail.example.org"}, "is not a smtp:// or smtps:// address"},
        {{"--alert-mail-url", "smtp://mail.example.org:587", "--alert-mail-to", "c@d.org"},
         "--alert-mail-from"},
        {{"--alert-mail-url", "smtp://mail.example.org", "--alert-mail-from", "a@b.org", "--alert-mail-to",
          "c@d.org,nobody"},
         "'nobody' is not an address"},
        {{"--alert-mail-from", "a@b.org"}, "need --alert-mail-url"},
        {{"--alert-retry-first", "0"}, "0.05 to 86400"},
        {{"--alert-retry-max", "soon"}, "0.05 to 86400"},
        {{"--alert-retry-first", "10", "--alert-retry-max", "5"}, "longer than --alert-retry-max"},
        {{"--alert-webhook"}, "needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
        fleet::AlertCommandLine o;
        std::string error;
        for (size_t i = 0; i < c.args.size() && error.empty(); ++i) {
            const Result<bool> took = fleet::TakeAlertOption(c.args, i, o);
            if (!took)
                error = took.error().userText;
            else
                EXPECT_TRUE(took.value()) << c.args[i];
        }
        if (error.empty()) {
            auto checked = fleet::CheckAlertOptions(o);
            ASSERT_FALSE(checked);
            error = checked.error().userText;
        }
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }

    // Good ones: the token from its file, the recipients split, the path and query kept out of log lines; a
    // token file named without a webhook (as the service always names it) is no error.
    const fleet::AlertSettings s =
        Settings({"--alert-webhook", "https://hooks.example.org/a?key=k1", "--alert-webhook-token-file",
                  token, "--alert-mail-url", "smtp://mail.example.org:587", "--alert-mail-from", "a@b.org",
                  "--alert-mail-to", "c@d.org,e@f.org"});
    EXPECT_EQ(s.webhookToken, "s3cret-token");
    EXPECT_EQ(s.webhookShown, "https://hooks.example.org/...");
    EXPECT_EQ(s.mail.to, (std::vector<std::string>{"c@d.org", "e@f.org"}));
    EXPECT_EQ(s.firstBackoffMs, 100);
    EXPECT_EQ(s.maxBackoffMs, 500);
    const fleet::AlertSettings none = Settings({"--alert-webhook-token-file", token});
    EXPECT_FALSE(none.Webhook() || none.Mail());
}

TEST(AlertOptionsTest, TheLoggerRefusesAnAddressWithAPasswordBeforeItStartsAndListsTheOptions) {
    const std::string cli = AMBREVO_CLI_PATH;
    std::FILE* p =
        ::popen((cli + " log --port COM7 --alert-webhook http://u:hunter2@127.0.0.1:9/x 2>&1").c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    const int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("--alert-webhook: no user name or password"), std::string::npos) << out;
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;

    p = ::popen((cli + " log --help 2>&1").c_str(), "r");
    ASSERT_TRUE(p);
    out.clear();
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    ::pclose(p);
    for (const char* option :
         {"--alert-webhook URL", "--alert-webhook-token-file", "--alert-mail-url", "--alert-mail-from",
          "--alert-mail-to", "--alert-mail-user", "--alert-mail-password-file", "--alert-mail-ca",
          "--alert-retry-first", "--alert-retry-max"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
}

TEST(AlertOptionsTest, TheLoggerStartsItsDeliveriesWithTheirQueueInItsDataDbAndStopsCleanly) {
    ASSERT_FALSE(test::SimExecutable().empty());
    TempDir dir;
    const std::string config = dir.File("config"), run = dir.File("run"), link = dir.File("com7"),
                      db = dir.File("data.db");
    std::filesystem::create_directories(dir.Path() / "config" / "ambrevo");
    std::filesystem::create_directories(dir.Path() / "run");
    std::ofstream(dir.File("token")) << "tok-5a5a\n";
    std::ofstream(dir.File("password")) << "pw-6b6b\n";
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--link", link, "--map", "COM7", "--seed", "3"}, {{"XDG_CONFIG_HOME", config}}));
    ASSERT_TRUE(sim.ReadLine(5s).has_value());
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(link); }, 5s));

    const int port = FreeLoopbackPort(); // nothing listens: the deliveries wait, the logger does not
    SimProcess logger;
    ASSERT_TRUE(logger.Start({"log",
                              "--port",
                              "COM7",
                              "--db",
                              db,
                              "--device-id",
                              "pole7",
                              "--alert-webhook",
                              "http://127.0.0.1:" + std::to_string(port) + "/hook/secret-id",
                              "--alert-webhook-token-file",
                              dir.File("token"),
                              "--alert-mail-url",
                              "smtp://127.0.0.1:" + std::to_string(port),
                              "--alert-mail-from",
                              "a@example.org",
                              "--alert-mail-to",
                              "b@example.org",
                              "--alert-mail-user",
                              "pole",
                              "--alert-mail-password-file",
                              dir.File("password")},
                             {{"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", run}}, AMBREVO_CLI_PATH));
    EXPECT_TRUE(WaitFor([&] { return test::QueryInt(db, "SELECT count(*) FROM alert_outbox") == 0; }, 10s)) << logger.ErrorText();
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(15s), 0);
    const std::string log = logger.ErrorText();
    EXPECT_NE(log.find("alerts go to webhook http://127.0.0.1:" + std::to_string(port) + "/..."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("alerts go to mail smtp://127.0.0.1:" + std::to_string(port) + " to b@example.org"),
              std::string::npos)
        << log;
    for (const char* secret : {"tok-5a5a", "pw-6b6b", "secret-id"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// ---------------------------------------------------------------------------------------------------------
// The webhook

class WebhookReceiver {
public:
    WebhookReceiver(int port, std::string out, std::string refuse = {})
        : port_(port), out_(std::move(out)), refuse_(std::move(refuse)) {}
    bool Start() {
        std::vector<std::string> args = {kScripts + "/webhook_receiver.py", "--port", std::to_string(port_),
                                         "--out", out_};
        if (!refuse_.empty())
            args.insert(args.end(), {"--refuse", refuse_});
        return process_.Start(args, {}, kPython) && process_.WaitForLine("ready", 10s);
    }
    void Stop() { process_.Stop(); }
    // The requests received so far, in order.
    std::vector<JsonValue> Received() const {
        std::vector<JsonValue> out;
        for (const std::string& line : Lines(out_))
            if (auto j = JsonReader::Parse(line))
                out.push_back(*j);
        return out;
    }
    bool AwaitCount(size_t n, std::chrono::milliseconds within = 15s) const {
        return WaitFor([&] { return Received().size() >= n; }, within);
    }
    std::string ErrorText() { return process_.ErrorText(); }

private:
    int port_;
    std::string out_, refuse_;
    SimProcess process_;
};

class AlertWebhook : public ::testing::Test {
protected:
    void SetUp() override {
        port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        MakeDb(db);
        std::ofstream(tokenFile) << "tok-9f8e7d\n";
    }
    std::unique_ptr<fleet::AlertDeliveries> Deliveries(size_t limit = 1000) {
        fleet::AlertSettings s =
            Settings({"--alert-webhook", "http://127.0.0.1:" + std::to_string(port) + "/hook?key=q1",
                      "--alert-webhook-token-file", tokenFile});
        s.queueLimit = limit;
        return std::make_unique<fleet::AlertDeliveries>(s, db, "pole7", nullptr);
    }
    static void Send(fleet::AlertDeliveries& d, const AlertNotice& n) {
        for (AlertSink* sink : d.Sinks())
            sink->OnAlert(n);
    }
    // The notice with id i: raises for odd ids, recoveries for even ones, over two rules.
    static AlertNotice Nth(int i) {
        return Notice((i + 1) / 2, i % 4 < 2 ? AlertRule::LampNotLit : AlertRule::ControllerOffline,
                      i % 2 ? AlertNotice::Kind::Raised : AlertNotice::Kind::Recovered);
    }
    static std::string KeyOf(int i) { return fleet::AlertDeliveryKey(Nth(i), "pole7"); }
    bool AwaitFailing(const fleet::AlertDeliveries& d) {
        return WaitFor([&] { return d.Webhook()->Stats().failing; }, 10s);
    }

    TempDir dir;
    int port = 0;
    std::string db = dir.File("data.db");
    std::string tokenFile = dir.File("token");
    test::RecordingLogSink log;
};

TEST_F(AlertWebhook, EveryNoticeArrivesInOrderOnceAfterTheReceiverWasDownAndAfterTheSenderRestarted) {
    WebhookReceiver receiver(port, dir.File("received.jsonl"));
    ASSERT_TRUE(receiver.Start());
    auto deliveries = Deliveries();
    ASSERT_EQ(deliveries->Sinks().size(), 1u);
    for (int i = 1; i <= 3; ++i)
        Send(*deliveries, Nth(i));
    ASSERT_TRUE(receiver.AwaitCount(3)) << receiver.ErrorText();

    // The receiver goes away; the notices meanwhile wait in data.db and go once it is back.
    receiver.Stop();
    for (int i = 4; i <= 6; ++i)
        Send(*deliveries, Nth(i));
    ASSERT_TRUE(AwaitFailing(*deliveries));
    EXPECT_TRUE(WaitFor([&] { return test::QueryInt(db, "SELECT count(*) FROM alert_outbox") == 3; }, 5s)) << test::QueryInt(db, "SELECT count(*) FROM alert_outbox");
    ASSERT_TRUE(receiver.Start());
    ASSERT_TRUE(receiver.AwaitCount(6));

    // Down again, and the sender stops with notices still waiting: the next one sends them.
    receiver.Stop();
    for (int i = 7; i <= 9; ++i)
        Send(*deliveries, Nth(i));
    ASSERT_TRUE(AwaitFailing(*deliveries));
    Send(*deliveries, Nth(10)); // told just before the stop: kept too
    deliveries.reset();
    EXPECT_EQ(test::QueryInt(db, "SELECT count(*) FROM alert_outbox"), 4);
    ASSERT_TRUE(receiver.Start());
    deliveries = Deliveries();
    ASSERT_TRUE(receiver.AwaitCount(10));
    EXPECT_TRUE(WaitFor([&] { return test::QueryInt(db, "SELECT count(*) FROM alert_outbox") == 0; }, 5s));
    std::this_thread::sleep_for(300ms); // nothing more may come: a repeat would show here
    const std::vector<JsonValue> got = receiver.Received();
    ASSERT_EQ(got.size(), 10u);
    for (int i = 1; i <= 10; ++i) {
        const JsonValue& r = got[size_t(i - 1)];
        SCOPED_TRACE(r["body"].text);
        EXPECT_EQ(r["key"].text, KeyOf(i));
        EXPECT_EQ(r["auth"].text, "Bearer tok-9f8e7d");
        EXPECT_EQ(r["type"].text, "application/json");
        EXPECT_EQ(r["path"].text, "/hook?key=q1");
        const auto body = JsonReader::Parse(r["body"].text);
        ASSERT_TRUE(body);
        EXPECT_EQ((*body)["kind"].text, i % 2 ? "alert" : "recovery");
        EXPECT_EQ((*body)["id"].number, (i + 1) / 2);
        EXPECT_EQ((*body)["device"].text, "pole7");
    }
    // The token and the address's query never reach the log.
    bool saidFailure = false;
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.message.find("tok-9f8e7d"), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find("q1"), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find("/hook"), std::string::npos) << line.message;
        saidFailure = saidFailure || line.message.find("alert webhook http://127.0.0.1") != std::string::npos;
    }
    EXPECT_TRUE(saidFailure);
}

TEST_F(AlertWebhook, AFullQueueKeepsTheNewestAndANoticeRefusedForGoodDoesNotHoldUpTheRest) {
    auto deliveries = Deliveries(3);
    for (int i = 1; i <= 5; ++i)
        Send(*deliveries, Nth(i));
    ASSERT_TRUE(WaitFor([&] { return deliveries->Webhook()->Stats().dropped == 2; }, 10s));
    EXPECT_EQ(deliveries->Webhook()->Stats().queued, 3u);
    bool saidDropped = false;
    for (const auto& line : log.Lines())
        saidDropped = saidDropped || line.message.find("dropped the 2 oldest notices") != std::string::npos;
    EXPECT_TRUE(saidDropped);

    // The receiver refuses every controller_offline notice (HTTP 422): each is tried once and dropped.
    WebhookReceiver receiver(port, dir.File("received.jsonl"), "controller_offline");
    ASSERT_TRUE(receiver.Start());
    ASSERT_TRUE(receiver.AwaitCount(3)) << receiver.ErrorText();
    Send(*deliveries, Nth(6)); // controller_offline: refused
    Send(*deliveries, Nth(9)); // lamp_not_lit
    ASSERT_TRUE(receiver.AwaitCount(5));
    std::this_thread::sleep_for(300ms);
    std::vector<std::string> keys;
    for (const JsonValue& r : receiver.Received())
        keys.push_back(r["key"].text + " " + std::to_string(int(r["status"].number)));
    EXPECT_EQ(keys, (std::vector<std::string>{KeyOf(3) + " 422", KeyOf(4) + " 200", KeyOf(5) + " 200",
                                              KeyOf(6) + " 422", KeyOf(9) + " 200"}));
    EXPECT_TRUE(WaitFor([&] { return deliveries->Webhook()->Stats().refused == 2; }, 5s));
}

TEST(AlertOutboxTest, ASendTheServerAnsweredJustAsTheOutboxStopsIsNotSentAgainAtTheNextStart) {
    TempDir dir;
    const std::string db = dir.File("data.db");
    MakeDb(db);
    const fleet::OutboxOptions options{.dbPath = db, .channel = "mail", .shown = "test"};
    std::atomic<int> sends{0};
    std::atomic<bool> inSend{false};
    {
        // The server's answer comes while the outbox is being stopped: the sender sees the stop, then
        // returns what the server said.
        fleet::AlertOutbox outbox(options, [&](const fleet::OutboxItem&, const std::atomic<bool>& stop) {
            ++sends;
            inSend = true;
            WaitFor([&] { return stop.load(); }, 10s);
            return fleet::DeliveryOutcome{fleet::DeliveryOutcome::Kind::Accepted, ""};
        });
        outbox.Start();
        outbox.Add({"pole7-1-alert", "body"});
        ASSERT_TRUE(WaitFor([&] { return inSend.load(); }, 5s));
        outbox.Stop();
    }
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(test::QueryInt(db, "SELECT count(*) FROM alert_outbox"), 0) << "taken by the server: nothing left to send";
    // A send the stop abandoned before any answer is kept for the next start.
    inSend = false;
    {
        fleet::AlertOutbox outbox(options, [&](const fleet::OutboxItem&, const std::atomic<bool>& stop) {
            inSend = true;
            WaitFor([&] { return stop.load(); }, 10s);
            return fleet::DeliveryOutcome{fleet::DeliveryOutcome::Kind::Failed, "aborted"};
        });
        outbox.Start();
        outbox.Add({"pole7-2-alert", "body"});
        ASSERT_TRUE(WaitFor([&] { return inSend.load(); }, 5s));
        outbox.Stop();
    }
    EXPECT_EQ(test::QueryInt(db, "SELECT count(*) FROM alert_outbox"), 1);
}

// ---------------------------------------------------------------------------------------------------------
// The mail

class SmtpReceiver {
public:
    bool Start(int port, const std::string& folder, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {kScripts + "/smtp_receiver.py", "--port", std::to_string(port),
                                         "--out", folder};
        args.insert(args.end(), extra.begin(), extra.end());
        return process_.Start(args, {}, kPython) && process_.WaitForLine("ready", 15s);
    }
    std::string ErrorText() { return process_.ErrorText(); }

private:
    SimProcess process_;
};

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

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(AlertMailTest, MailGoesOverStartTlsWithLoginNeverWithoutItAndARefusedRecipientHoldsUpNothing) {
    TempDir dir;
    const std::string d = dir.Path().string();
    ASSERT_TRUE(Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout " + d +
                      "/ca.key -out " + d + "/ca.pem"));
    ASSERT_TRUE(Shell("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d +
                      "/server.key -out " + d + "/server.csr"));
    std::ofstream(d + "/san.ext") << "subjectAltName=IP:127.0.0.1\n";
    ASSERT_TRUE(Shell("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                      "/ca.key -CAcreateserial -days 2 -extfile " + d + "/san.ext -out " + d +
                      "/server.pem"));
    std::filesystem::create_directories(d + "/tls");
    std::filesystem::create_directories(d + "/plain");
    const std::string db = dir.File("data.db");
    MakeDb(db);
    std::ofstream(d + "/password") << "pw-4711\n";
    test::RecordingLogSink log;

    const int port = FreeLoopbackPort();
    SmtpReceiver server;
    ASSERT_TRUE(server.Start(port, d + "/tls",
                             {"--cert", d + "/server.pem", "--key", d + "/server.key", "--user", "ambrevo",
                              "--password", "pw-4711"}));
    const fleet::AlertSettings s = Settings(
        {"--alert-mail-url", "smtp://127.0.0.1:" + std::to_string(port), "--alert-mail-from",
         "ambrevo@example.org", "--alert-mail-to", "ops@example.org,night@example.org", "--alert-mail-user",
         "ambrevo", "--alert-mail-password-file", d + "/password", "--alert-mail-ca", d + "/ca.pem"});
    {
        fleet::AlertDeliveries deliveries(s, db, "pole7", nullptr);
        for (AlertSink* sink : deliveries.Sinks()) {
            sink->OnAlert(Notice(3, AlertRule::LampNotLit, AlertNotice::Kind::Raised));
            sink->OnAlert(Notice(3, AlertRule::LampNotLit, AlertNotice::Kind::Recovered));
        }
        ASSERT_TRUE(WaitFor([&] { return Mails(d + "/tls").size() == 2; }, 20s)) << server.ErrorText();
        // The server writes the mail before it answers: stopped before the answer came, the sender would
        // rightly keep the mail for the next start.
        ASSERT_TRUE(WaitFor([&] { return deliveries.Mail()->Stats().sent == 2; }, 10s));
    }
    const std::vector<std::string> mails = Mails(d + "/tls");
    for (size_t i = 0; i < mails.size(); ++i) {
        const std::string& m = mails[i];
        SCOPED_TRACE(m);
        EXPECT_NE(m.find("MAIL FROM: ambrevo@example.org\n"), std::string::npos);
        EXPECT_NE(m.find("RCPT TO: ops@example.org,night@example.org\n"), std::string::npos);
        EXPECT_NE(m.find("TLS: yes\n"), std::string::npos);
        EXPECT_NE(m.find("LOGIN: ambrevo\n"), std::string::npos);
        EXPECT_NE(m.find(i == 0 ? "Subject: [ambrevo pole7] lamp_not_lit raised"
                                : "Subject: [ambrevo pole7] lamp_not_lit recovered"),
                  std::string::npos);
        EXPECT_NE(m.find("battery_voltage_v = 11.4"), std::string::npos);
    }

    // A recipient the server refuses (550) for good: each mail is dropped with a log line, none holds up
    // the next.
    {
        fleet::AlertSettings refused = s;
        refused.mail.to = {"nobody@example.org"};
        fleet::AlertDeliveries deliveries(refused, db, "pole7", nullptr);
        deliveries.Sinks().front()->OnAlert(Notice(8, AlertRule::BatteryLow, AlertNotice::Kind::Raised));
        deliveries.Sinks().front()->OnAlert(Notice(8, AlertRule::BatteryLow, AlertNotice::Kind::Recovered));
        ASSERT_TRUE(WaitFor([&] { return deliveries.Mail()->Stats().refused == 2; }, 15s))
            << server.ErrorText();
        EXPECT_EQ(deliveries.Mail()->Stats().queued, 0u);
        EXPECT_EQ(Mails(d + "/tls").size(), 2u);
        bool said = false;
        for (const auto& line : log.Lines())
            said = said || line.message.find("refused pole7-8-alert for good") != std::string::npos;
        EXPECT_TRUE(said);
    }

    // A server that offers no STARTTLS gets nothing: the notice waits, tried again with back-off.
    const int plainPort = FreeLoopbackPort();
    SmtpReceiver plain;
    ASSERT_TRUE(plain.Start(plainPort, d + "/plain", {}));
    fleet::AlertSettings clear = s;
    clear.mailUrl = "smtp://127.0.0.1:" + std::to_string(plainPort);
    fleet::AlertDeliveries deliveries(clear, db, "pole7", nullptr);
    deliveries.Sinks().front()->OnAlert(Notice(4, AlertRule::BatteryLow, AlertNotice::Kind::Raised));
    ASSERT_TRUE(WaitFor([&] { return deliveries.Mail()->Stats().failing; }, 10s));
    EXPECT_TRUE(Mails(d + "/plain").empty());
    EXPECT_EQ(deliveries.Mail()->Stats().queued, 1u);
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.message.find("pw-4711"), std::string::npos) << line.message;
}

// ---------------------------------------------------------------------------------------------------------
// MQTT

class Broker {
public:
    explicit Broker(const TempDir& dir) : conf_(dir.File("mosquitto.conf")) {
        port = FreeLoopbackPort();
        std::ofstream(conf_) << "user " << (getpwuid(getuid()) ? getpwuid(getuid())->pw_name : "root") << "\n"
                             << "persistence false\nlog_dest stderr\nlistener " << port
                             << " 127.0.0.1\nallow_anonymous true\n";
    }
    bool Start() {
        return process_.Start({"-c", conf_}, {}, "/usr/sbin/mosquitto") &&
               WaitFor([&] { return Listening(port); }, 5s);
    }
    void Stop() {
        process_.Signal(SIGTERM);
        process_.Wait(5s);
    }
    int port = 0;

private:
    std::string conf_;
    SimProcess process_;
};

TEST(AlertMqttTest, NoticesGoOnTheAlertTopicAndTheRuleStateIsRetainedAlsoAcrossABrokerOutage) {
    TempDir dir;
    Broker broker(dir);
    ASSERT_TRUE(broker.Start());
    fleet::MqttOptions options;
    options.address.host = "127.0.0.1";
    options.address.port = broker.port;
    options.clientId = "ambrevo-pole7";
    options.topics = fleet::TopicsFor("pole7");
    fleet::MqttPublisher publisher(options);
    ASSERT_TRUE(publisher.Start());
    ASSERT_TRUE(WaitFor([&] { return publisher.Stats().connected; }, 10s));
    fleet::AlertDeliveries deliveries(fleet::AlertSettings{}, dir.File("data.db"), "pole7", &publisher);
    ASSERT_EQ(deliveries.Sinks().size(), 1u);
    AlertSink& sink = *deliveries.Sinks().front();

    Subscriber sub;
    ASSERT_TRUE(sub.Connect(broker.port, "ambrevo/pole7/alert/#"));
    Subscriber notices;
    ASSERT_TRUE(notices.Connect(broker.port, "ambrevo/pole7/alert"));
    // At the start every rule's state is set: ON for the alerts still open.
    deliveries.PublishStates({AlertRule::BatteryLow});
    ASSERT_TRUE(WaitFor([&] { return sub.Seen().size() >= size_t(kAlertRuleCount); }, 5s));
    EXPECT_EQ(sub.On("ambrevo/pole7/alert/battery_low").back().payload, "ON");
    EXPECT_EQ(sub.On("ambrevo/pole7/alert/lamp_not_lit").back().payload, "OFF");

    sink.OnAlert(Notice(5, AlertRule::LampNotLit, AlertNotice::Kind::Raised));
    ASSERT_TRUE(WaitFor([&] { return notices.Seen().size() == 1; }, 5s));
    ASSERT_TRUE(
        WaitFor([&] { return sub.On("ambrevo/pole7/alert/lamp_not_lit").back().payload == "ON"; }, 5s));
    const auto first = JsonReader::Parse(notices.Seen().front().payload);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["kind"].text, "alert");
    EXPECT_EQ((*first)["rule"].text, "lamp_not_lit");
    EXPECT_FALSE(notices.Seen().front().retain);

    // The broker restarts (without persistence) while the recovery comes: the notice is sent once the
    // publisher is back, and the state again, retained.
    broker.Stop();
    ASSERT_TRUE(WaitFor([&] { return !publisher.Stats().connected; }, 5s));
    sink.OnAlert(Notice(5, AlertRule::LampNotLit, AlertNotice::Kind::Recovered));
    ASSERT_TRUE(broker.Start());
    Subscriber after;
    ASSERT_TRUE(after.Connect(broker.port, "ambrevo/pole7/alert/#"));
    Subscriber afterNotices;
    ASSERT_TRUE(afterNotices.Connect(broker.port, "ambrevo/pole7/alert"));
    ASSERT_TRUE(WaitFor([&] { return afterNotices.Seen().size() == 1; }, 15s));
    const auto second = JsonReader::Parse(afterNotices.Seen().front().payload);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["kind"].text, "recovery");
    EXPECT_EQ((*second)["id"].number, 5);
    ASSERT_TRUE(WaitFor([&] { return !after.On("ambrevo/pole7/alert/lamp_not_lit").empty(); }, 5s));
    EXPECT_EQ(after.On("ambrevo/pole7/alert/lamp_not_lit").back().payload, "OFF");
    // A subscriber joining later sees every rule's state, retained.
    Subscriber late;
    ASSERT_TRUE(late.Connect(broker.port, "ambrevo/pole7/alert/+"));
    ASSERT_TRUE(WaitFor([&] { return late.Seen().size() >= size_t(kAlertRuleCount); }, 5s));
    for (const auto& m : late.Seen())
        EXPECT_TRUE(m.retain) << m.topic;
    EXPECT_EQ(late.On("ambrevo/pole7/alert/battery_low").back().payload, "ON");
    publisher.Stop();
}

} // namespace
} // namespace ambrevo::testing
