#include "CliCommands.h"
#include "AmbrevoVersion.h"
#include "core/common/StderrLogSink.h"

#include "core/common/AddressText.h"
#include "core/common/Log.h"
#include "headless/fleet/AlertDelivery.h"
#include "headless/fleet/Forwarder.h"
#include "headless/fleet/MqttOptions.h"
#include "headless/fleet/MqttPayloads.h"
#include "headless/fleet/VmAddress.h"
#include "core/link/MapPortResolver.h"
#include "core/link/PortCatalog.h"
#include "headless/service/AlertMonitor.h"
#include "headless/service/ControlSocket.h"
#include "headless/service/LampLifeWorker.h"
#include "headless/service/EventLoop.h"
#include "headless/service/Logger.h"
#include "headless/service/SdNotify.h"
#include "headless/service/SettingsHistoryRecorder.h"
#include "headless/web/WebApp.h"
#include "headless/web/WebOptions.h"
#include "core/store/SampleStore.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace ambrevo::cli {

using service::EventLoop;
using service::Logger;
using service::LoggerStats;
using service::LoopTimers;
using service::NotifyServiceManager;

const char* const kLogUsage =
    "Usage: ambrevo-cli log --port PORT [--db PATH]\n\n"
    "Polls the controller on PORT (COM1..COM255, or a device path) as the desktop program does and\n"
    "stores one row a second into PATH (default data.db in the current folder), each committed within\n"
    "a second. The folder of PATH must exist and be writable, and PATH must be a database file or\n"
    "none yet (else exit 7 at once). A port that is not there yet is waited for (one line says so),\n"
    "and reopened by itself when the adapter goes away and comes back;\n"
    "samples are kept in memory while the database is locked or full. SIGTERM or SIGINT writes what\n"
    "is held and ends. Every settings read (one at each link-up and every 6 hours) is kept in PATH\n"
    "(table SETTINGS_READS, a row per change) for the night report and the alert replay.\n"
    "A status line goes to standard error once a minute.\n\n"
    "While it runs, status, watch, params and the maintenance commands for PORT work through it:\n"
    "it listens on $XDG_RUNTIME_DIR/ambrevo/PORT.sock (this user only; for a device path the path\n"
    "with '/' as '-', e.g. dev-ttyUSB0.sock).\n"
    "Started by systemd with Type=notify, it reports when it is ready.\n\n"
    "--mqtt mqtt://[user@]host[:port] (or mqtts:// with --mqtt-ca FILE) publishes the readings, the\n"
    "settings, the lamp's counters (ambrevo/ID/counters, as 'counters --json' at the start and then\n"
    "hourly) and Home Assistant discovery; the password comes from --mqtt-password-file FILE or\n"
    "$AMBREVO_MQTT_PASSWORD. --device-id ID, --mqtt-keepalive SECONDS (60), --mqtt-discovery-prefix P\n"
    "(homeassistant). Discovery is published once the controller has answered. --mqtt-allow-settings\n"
    "lets ambrevo/ID/settings/set change the settings and ambrevo/ID/command clear the energy totals,\n"
    "and offers them as Home Assistant controls; a retained command is never acted on, but cleared.\n"
    "'ambrevo-cli mqtt forget' takes a device's retained messages off the broker.\n\n"
    "--vm-url http://HOST:8428 sends every row of PATH, older ones first, to VictoriaMetrics as\n"
    "series ambrevo_<status --json key>{device=\"ID\"}, and after an outage goes on where it stopped.\n"
    "--vm-user NAME logs in with HTTP basic authentication, the password from --vm-password-file FILE\n"
    "or $AMBREVO_VM_PASSWORD (never in the address).\n\n"
    "Alerts are on unless --no-alerts is given: the rules of 'ambrevo-cli alerts' judge every\n"
    "reading, and each alert and recovery is stored in PATH (table ALERT_EVENTS) and logged;\n"
    "an alert left open by an earlier run is closed when it recovers. The controller counts as\n"
    "offline after 3 polls in a row (600 ms) without an answer. The rule options of 'ambrevo-cli\n"
    "alerts --help' (--light-on V, --grace-min N, ...) set the rules here too.\n"
    "Alerts and their recoveries go out by MQTT (with --mqtt: ambrevo/ID/alert, and a Home Assistant\n"
    "problem sensor per rule on ambrevo/ID/alert/RULE), and by these, each kept in PATH until sent:\n"
    "--alert-webhook URL POSTs each as JSON (\"kind\": \"alert\" or \"recovery\", \"id\", and an\n"
    "Idempotency-Key header); --alert-webhook-token-file FILE sends its first line as\n"
    "\"Authorization: Bearer TOKEN\" (or $AMBREVO_ALERT_WEBHOOK_TOKEN; no user or password in the URL).\n"
    "--alert-mail-url smtp://HOST[:587] (STARTTLS required) or smtps://HOST sends a mail from\n"
    "--alert-mail-from ADDRESS to --alert-mail-to ADDRESS[,ADDRESS...]; --alert-mail-user NAME logs in\n"
    "with the password from --alert-mail-password-file FILE (or $AMBREVO_ALERT_MAIL_PASSWORD);\n"
    "--alert-mail-ca FILE checks the server's certificate against another CA. A failed send is tried\n"
    "again after --alert-retry-first SECONDS (5), doubling up to --alert-retry-max SECONDS (300); at\n"
    "most 1000 wait per destination (beyond that the oldest are dropped, with a log line).\n\n"
    "--http [ADDRESS:]PORT serves the web dashboard (live values, history, night report, export,\n"
    "settings) on ADDRESS, 127.0.0.1 unless given: only this machine. Another address (0.0.0.0, the\n"
    "box's LAN address) lets other machines in: then use --http-cert FILE --http-key FILE (PEM) for\n"
    "HTTPS, or a reverse proxy with TLS in front of 127.0.0.1. Changing settings needs a user of\n"
    "--http-users FILE (made by 'ambrevo-cli web passwd USER --users FILE'); --http-read-login asks\n"
    "for a sign-in to read too.\n";

namespace {

constexpr int kStatusPeriodMs = 60 * 1000;
// How long the way out waits for a locked database to take the held samples. Well below systemd's
// stop timeout, so the service is never killed while it waits.
constexpr int kExitWaitMs = 10 * 1000;
// A settings read of the logger's own (four blocks, each asked again after 1.5 s when lost).
constexpr int kSettingsReadTimeoutMs = 10 * 1000;

EventLoop* g_loop = nullptr;

extern "C" void OnLogStopSignal(int) {
    // Quit only stores a flag and writes to an eventfd: safe in a signal handler.
    if (g_loop)
        g_loop->Quit();
}

struct Options {
    std::string port;
    std::string db = "data.db";
    fleet::MqttCommandLine mqtt;
    fleet::VmCommandLine vm;
    fleet::VmLogin vmLogin;
    bool alerts = true;
    AlertRuleOptions rules;
    fleet::AlertCommandLine deliveries;
    fleet::AlertSettings deliverySettings;
    web::WebCommandLine web;
    web::HttpOptions http;
};

Status Parse(const Args& args, Options& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--port" || a == "--db") && i + 1 < args.size()) {
            (a == "--port" ? o.port : o.db) = args[++i];
            continue;
        }
        if (a == "--no-alerts") {
            o.alerts = false;
            continue;
        }
        const Result<bool> rule = ParseAlertRuleOption(args, i, o.rules);
        if (!rule)
            return rule.error();
        if (rule.value())
            continue;
        const Result<bool> mqtt = fleet::TakeMqttOption(args, i, o.mqtt);
        if (!mqtt)
            return mqtt.error();
        if (mqtt.value())
            continue;
        const Result<bool> vm = fleet::TakeVmOption(args, i, o.vm);
        if (!vm)
            return vm.error();
        if (vm.value())
            continue;
        const Result<bool> web = web::TakeWebOption(args, i, o.web);
        if (!web)
            return web.error();
        if (web.value())
            continue;
        const Result<bool> alert = fleet::TakeAlertOption(args, i, o.deliveries);
        if (!alert)
            return alert.error();
        if (alert.value())
            continue;
        if (a == "--port" || a == "--db")
            return UsageError(a + " needs a value");
        // A stray address (the option before it forgotten) may hold a password: not repeated.
        return UsageError("unknown option '" + ShownAddress(a) + "'");
    }
    if (o.port.empty())
        return UsageError("--port is needed");
    if (o.port.find('/') == std::string::npos && ParseComName(o.port) == 0)
        return UsageError("--port: '" + o.port + "' is neither COM<n> (1..255) nor a device path");
    if (o.vm.Enabled()) {
        auto login = fleet::VmLoginFrom(o.vm);
        if (!login)
            return login.error();
        o.vmLogin = std::move(login.value());
    }
    auto deliveries = fleet::CheckAlertOptions(o.deliveries);
    if (!deliveries)
        return deliveries.error();
    o.deliverySettings = std::move(deliveries.value());
    if (!o.mqtt.deviceId.empty() && !fleet::IsValidDeviceId(o.mqtt.deviceId))
        return UsageError("--device-id: only letters, digits, '_' and '-'");
    if (o.db.empty())
        return UsageError("--db: empty path");
    if (o.web.enabled) {
        auto http = web::CheckWebOptions(o.web);
        if (!http)
            return UsageError(http.error().userText);
        o.http = http.value();
    }
    return {};
}

// What keeps the logger from storing into PATH from its very start, when the user can still act:
// PATH a folder, its folder missing or not writable (SQLite makes its journal files beside the file, so
// such a folder fails only at the first commit, or at the stop), or a file that is not a database. A
// file that is locked or full is no such reason: its samples are held until it takes them.
std::optional<Error> DatabaseProblem(const std::string& path) {
    if (std::optional<Error> folder = FolderAsDatabase(path))
        return folder;
    namespace fs = std::filesystem;
    const fs::path parent = fs::path(path).parent_path();
    const std::string shown = parent.empty() ? std::string(".") : parent.string();
    std::error_code ec;
    if (!fs::is_directory(parent.empty() ? fs::path(".") : parent, ec))
        return DatabaseError("cannot store into " + path + ": " +
                             (fs::exists(parent, ec) ? shown + " is not a folder"
                                                     : "the folder " + shown + " does not exist"));
    if (::access(shown.c_str(), W_OK | X_OK) != 0)
        return DatabaseError("cannot store into " + path + ": the folder " + shown +
                             " cannot be written: " + std::strerror(errno));
    if (!fs::exists(path, ec))
        return std::nullopt;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    std::optional<Error> problem;
    if ((rc & 0xFF) == SQLITE_NOTADB)
        problem = DatabaseError("cannot store into " + path + ": " + sqlite3_errmsg(db));
    sqlite3_close(db);
    return problem;
}

// The device id a device path gives when none is named: host name and the device's file name.
std::string PathDeviceId(const std::string& path) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    std::string id = std::string(host) + "-" + std::filesystem::path(path).filename().string();
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            c = '_';
    return id;
}

// Installs the stop signals' handler for the loop's lifetime and restores the old ones after.
class StopSignals {
public:
    explicit StopSignals(EventLoop& loop) {
        g_loop = &loop;
        struct sigaction sa {};
        sa.sa_handler = OnLogStopSignal;
        // Once only: a second signal while the held samples wait for a locked file ends the
        // program at once, as the user asked twice.
        sa.sa_flags = SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, &oldTerm_);
        sigaction(SIGINT, &sa, &oldInt_);
        // A control client that hangs up must not end the logger; sends say MSG_NOSIGNAL anyway.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &oldPipe_);
    }
    ~StopSignals() {
        sigaction(SIGTERM, &oldTerm_, nullptr);
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGPIPE, &oldPipe_, nullptr);
        g_loop = nullptr;
    }

private:
    struct sigaction oldTerm_ {
    }, oldInt_{}, oldPipe_{};
};

} // namespace

int RunLog(const Args& args, std::ostream& /*out*/, std::ostream& err) {
    Options o;
    if (Status parsed = Parse(args, o); !parsed) {
        err << "ambrevo-cli log: " << parsed.error().userText << "\nTry 'ambrevo-cli log --help'.\n";
        return kExitUsage;
    }
    if (std::optional<Error> problem = DatabaseProblem(o.db))
        return ReportError("log", *problem, err);
    // A device path is opened as it is and named as it was given; it stands under number 1, which
    // nothing shows.
    const bool isPath = o.port.find('/') != std::string::npos;
    const int portNumber = isPath ? 1 : ParseComName(o.port);
    const std::string portName = isPath ? o.port : "COM" + std::to_string(portNumber);
    if (isPath && o.mqtt.deviceId.empty() && (o.mqtt.Enabled() || o.vm.Enabled() || o.deliveries.Enabled()))
        o.mqtt.deviceId = PathDeviceId(o.port);
    auto say = [&](const std::string& line) {
        err << "ambrevo-cli log: " << portName << ": " << line << std::endl;
    };

    // A service's journal wants to see the link come and go: info lines too, unless the usual
    // QT_LOGGING_RULES say otherwise (later rules win).
    const char* rules = std::getenv("QT_LOGGING_RULES");
    StderrLogSink sink(LogRules::Parse(std::string("ambrevo.*.info=true;") + (rules ? rules : "")));
    SetLogSink(&sink);
    struct SinkReset {
        ~SinkReset() { SetLogSink(nullptr); }
    } sinkReset;

    auto madeLoop = EventLoop::Create();
    if (!madeLoop)
        return ReportError("log", madeLoop.error(), err);
    EventLoop& loop = *madeLoop.value();
    StopSignals signals(loop);
    PortCatalog ports(DefaultPortCatalogOptions());
    DevicePathResolver pathResolver(o.port);
    const PortResolver& resolver = isPath ? static_cast<const PortResolver&>(pathResolver) : ports;
    SampleStore store(o.db);
    Logger logger(loop, resolver, store, [] { return static_cast<int64_t>(std::time(nullptr)); });

    if (Status opened = logger.OpenStore(); !opened)
        say(opened.error().userText + "; trying again once a minute, samples are kept meanwhile");

    // Every settings read goes into the file with its time, so that a night is judged later by the
    // load schedule that held then; the logger reads them at each link-up and every few hours.
    service::SettingsHistoryRecorder settingsHistory(
        o.db, [] { return static_cast<int64_t>(std::time(nullptr)); },
        [&logger] { logger.Requests().ReadSettings(kSettingsReadTimeoutMs, [](Result<SettingsBlocks>) {}); });
    logger.Subscribe(settingsHistory);
    struct Unsubscribe {
        Logger& logger;
        service::SettingsHistoryRecorder& recorder;
        ~Unsubscribe() { logger.Unsubscribe(recorder); }
    } unsubscribe{logger, settingsHistory};

    // The lamp's counters, counted off the loop at start and hourly, for `status` and for MQTT.
    service::LampLifeWorker lampLife(o.db);
    lampLife.Start();
    service::ControlSocket control(loop, logger.Requests(), [&] {
        const LoggerStats s = logger.Stats();
        return "rows=" + std::to_string(s.rowsStored) + " held=" + std::to_string(s.held) +
               " dropped=" + std::to_string(s.dropped) + " link=" + (s.linkUp ? "up" : "down") +
               " reconnects=" + std::to_string(s.reconnects);
    });
    control.SetCounters([&lampLife] {
        const auto figures = lampLife.Latest();
        return figures ? std::optional(std::pair(figures->json, figures->text)) : std::nullopt;
    });
    if (const auto path = service::ControlSocketPath(portName)) {
        if (Status listening = control.Listen(*path); !listening) {
            // Two loggers on one port would fight over it: the second one gives up.
            if (listening.error().code == ErrorCode::Busy) {
                say(listening.error().userText);
                return kExitFailed;
            }
            say("no control socket: " + listening.error().userText);
        }
    } else {
        say("no control socket: XDG_RUNTIME_DIR is not set");
    }

    // The alert rules on every reading, their events in the same file. Built after the logger and
    // gone before it. The deliveries (MQTT, webhook, mail) are its sinks.
    std::unique_ptr<service::AlertMonitor> alerts;
    if (o.alerts) {
        alerts = std::make_unique<service::AlertMonitor>(
            loop, logger, o.db, o.rules.overrides, o.rules.settings, AlertEngine::ScheduleAt{},
            [] { return static_cast<int64_t>(std::time(nullptr)); });
        // autonomy_low at each dawn from the counters' latest figure (computed hourly off the loop):
        // reading it takes a lock the worker holds only to swap its result, never while it counts.
        alerts->SetAutonomySource([&lampLife](const std::string&, int64_t) -> std::optional<double> {
            const auto figures = lampLife.Latest();
            return figures ? figures->autonomyNights : std::nullopt;
        });
        if (Status started = alerts->Start(); !started)
            say("alerts: " + started.error().userText + "; the rules run, their events are stored when it opens");
    }

    // Built after the logger and gone before it: readings stop being forwarded before it finishes.
    std::unique_ptr<fleet::MqttForLogger> mqtt;
    if (o.mqtt.Enabled()) {
        auto made = fleet::StartMqtt(o.mqtt, loop, logger, ports, portNumber, AMBREVO_VERSION, &lampLife);
        if (!made) {
            say(made.error().userText);
            return kExitUsage;
        }
        mqtt = std::move(made.value());
    }

    // Alert deliveries: built after the MQTT publisher and gone before it. AlertDeliveries::Sinks() is
    // what the alert monitor tells of each alert and recovery.
    std::unique_ptr<fleet::AlertDeliveries> alertDeliveries;
    if (mqtt || o.deliveries.Enabled()) {
        const std::string device =
            o.mqtt.deviceId.empty() ? fleet::DefaultDeviceId(ports, portNumber) : o.mqtt.deviceId;
        alertDeliveries = std::make_unique<fleet::AlertDeliveries>(o.deliverySettings, o.db, device,
                                                                   mqtt ? mqtt->publisher.get() : nullptr);
        for (const std::string& destination : alertDeliveries->Destinations())
            say("alerts go to " + destination);
        if (alerts) {
            for (AlertSink* sink : alertDeliveries->Sinks())
                alerts->AddSink(*sink);
            // Home Assistant's problem sensors start from what is open, not unknown until the next notice.
            alertDeliveries->PublishStates(alerts->OpenRules());
        }
    }

    if (Status started = logger.Start(portNumber); !started)
        say(PortFailureLine(portName, resolver.DevicePath(portNumber), started.error(), false) +
            "; waiting for it, trying once a second");

    // History forwarding reads data.db on its own thread and connection: the serial link and the
    // store never wait for the network.
    std::unique_ptr<fleet::Forwarder> forwarder;
    if (o.vm.Enabled()) {
        const fleet::VmLogin& vm = o.vmLogin;
        const std::string device =
            o.mqtt.deviceId.empty() ? fleet::DefaultDeviceId(ports, portNumber) : o.mqtt.deviceId;
        forwarder = std::make_unique<fleet::Forwarder>(
            fleet::ForwarderOptions{.dbPath = o.db, .device = device, .target = vm.url + " " + device},
            fleet::VictoriaMetricsSender(vm.url, vm.user, vm.password));
        forwarder->Start();
        say("forwarding history to " + vm.url + (vm.user.empty() ? "" : " (user " + vm.user + ")") +
            " as device " + device);
    }

    // The web dashboard: built after the logger and gone before it, like the other outputs.
    std::unique_ptr<web::WebApp> webApp;
    if (o.web.enabled) {
        webApp = std::make_unique<web::WebApp>(
            loop, logger, web::WebAppOptions{.dbPath = o.db, .usersFile = o.web.usersFile, .readNeedsLogin = o.web.readNeedsLogin});
        if (Status started = webApp->Start(o.http); !started) {
            say("web dashboard: " + started.error().userText);
            return kExitFailed;
        }
        const bool v6 = o.http.address.find(':') != std::string::npos;
        say(std::string("web dashboard at ") + (webApp->Tls() ? "https://" : "http://") + (v6 ? "[" : "") +
            o.http.address + (v6 ? "]" : "") + ":" + std::to_string(webApp->Port()) + "/");
        if (web::IsOpenAddress(o.http.address))
            say("the web dashboard listens on " + o.http.address + ": other machines can reach it" +
                (webApp->Tls() ? "" : ", and without --http-cert its sign-in and pages travel unencrypted"));
        if (!webApp->Warning().empty())
            say("web dashboard: " + webApp->Warning());
    }

    LoopTimers status(loop, [&](int) {
        const std::string line = logger.StatusLine();
        say(line);
        NotifyServiceManager("STATUS=" + line);
    });
    status.SetTimer(1, kStatusPeriodMs);

    NotifyServiceManager("READY=1\nSTATUS=logging " + portName + " into " + o.db);
    loop.Run();

    NotifyServiceManager("STOPPING=1");
    webApp.reset(); // no browser waits on a controller that is no longer polled
    alerts.reset(); // no notice after this: the deliveries it tells go next
    alertDeliveries.reset(); // what the webhook and the mail had not sent stays in data.db
    mqtt.reset();
    const size_t waiting = logger.Stats().held;
    if (waiting)
        say("stopping: writing " + std::to_string(waiting) + " held samples (waiting up to " +
            std::to_string(kExitWaitMs / 1000) + " s for the database)");
    const size_t lost = logger.Finish(kExitWaitMs);
    if (forwarder)
        forwarder->Stop(); // what it had not sent yet goes at the next start
    say("stopped: " + logger.StatusLine());
    if (lost) {
        say(std::to_string(lost) + " samples could not be written");
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace ambrevo::cli
