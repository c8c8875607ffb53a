#include "CliCommands.h"
#include "AmbrevoVersion.h"
#include "common/StderrLogSink.h"

#include "common/Log.h"
#include "fleet/Forwarder.h"
#include "fleet/MqttOptions.h"
#include "fleet/MqttPayloads.h"
#include "fleet/VmAddress.h"
#include "link/MapPortResolver.h"
#include "link/PortCatalog.h"
#include "service/ControlSocket.h"
#include "service/EventLoop.h"
#include "service/Logger.h"
#include "service/SdNotify.h"
#include "store/SampleStore.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

namespace ambrevo::cli {

using service::EventLoop;
using service::Logger;
using service::LoggerStats;
using service::LoopTimers;
using service::NotifyServiceManager;

const char* const kLogUsage =
    "Usage: ambrevo-cli log --port PORT [--db PATH]\n\n"
    "Polls the controller on PORT (COM1..COM255) as the desktop program does and stores one row a\n"
    "second into PATH (default data.db in the current folder), each committed within a second.\n"
    "The port is reopened by itself when the adapter goes away and comes back; samples are kept in\n"
    "memory while the database is locked or full. SIGTERM or SIGINT writes what is held and ends.\n"
    "A status line goes to standard error once a minute.\n\n"
    "While it runs, status, watch, params and the maintenance commands for PORT work through it:\n"
    "it listens on $XDG_RUNTIME_DIR/ambrevo/PORT.sock (this user only).\n"
    "Started by systemd with Type=notify, it reports when it is ready.\n\n"
    "--mqtt mqtt://[user@]host[:port] (or mqtts:// with --mqtt-ca FILE) publishes the readings, the\n"
    "settings and Home Assistant discovery; the password comes from --mqtt-password-file FILE or\n"
    "$AMBREVO_MQTT_PASSWORD. --device-id ID, --mqtt-keepalive SECONDS (60), --mqtt-discovery-prefix P\n"
    "(homeassistant), --mqtt-allow-settings lets ambrevo/ID/settings/set change the settings.\n\n"
    "--vm-url http://HOST:8428 sends every row of PATH, older ones first, to VictoriaMetrics as\n"
    "series ambrevo_<status --json key>{device=\"ID\"}, and after an outage goes on where it stopped.\n";

namespace {

constexpr int kStatusPeriodMs = 60 * 1000;
// How long the way out waits for a locked database to take the held samples. Well below systemd's
// stop timeout, so the service is never killed while it waits.
constexpr int kExitWaitMs = 10 * 1000;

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
    std::string vmUrl;
};

bool Parse(const Args& args, Options& o, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--port" || a == "--db") && i + 1 < args.size()) {
            (a == "--port" ? o.port : o.db) = args[++i];
        } else if (const int taken = fleet::TakeMqttOption(args, i, o.mqtt, error); taken != 0) {
            if (taken < 0)
                return false;
        } else if (a == "--vm-url" && i + 1 < args.size()) {
            o.vmUrl = args[++i];
        } else if (a == "--port" || a == "--db" || a == "--vm-url") {
            error = a + " needs a value";
            return false;
        } else {
            error = "unknown option '" + a + "'";
            return false;
        }
    }
    if (o.port.empty()) {
        error = "--port is needed";
        return false;
    }
    if (ParseComName(o.port) == 0) {
        error = "--port: '" + o.port + "' is not a port name COM1 to COM255";
        return false;
    }
    // Checked only: the address as given names the forwarding cursor, as it always has.
    if (!o.vmUrl.empty()) {
        const Result<std::string> vm = fleet::ParseVictoriaMetricsUrl(o.vmUrl);
        if (!vm) {
            error = vm.error().userText;
            return false;
        }
    }
    if (!o.mqtt.deviceId.empty() && !fleet::IsValidDeviceId(o.mqtt.deviceId)) {
        error = "--device-id: only letters, digits, '_' and '-'";
        return false;
    }
    return o.db.empty() ? (error = "--db: empty path", false) : true;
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
    std::string error;
    if (!Parse(args, o, error)) {
        err << "ambrevo-cli log: " << error << "\nTry 'ambrevo-cli log --help'.\n";
        return kExitUsage;
    }
    const int portNumber = ParseComName(o.port);
    const std::string portName = "COM" + std::to_string(portNumber);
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

    EventLoop loop;
    StopSignals signals(loop);
    PortCatalog ports(DefaultPortCatalogOptions());
    SampleStore store(o.db);
    Logger logger(loop, ports, store, [] { return static_cast<int64_t>(std::time(nullptr)); });

    if (Status opened = logger.OpenStore(); !opened)
        say(opened.error().userText + "; trying again once a minute, samples are kept meanwhile");

    service::ControlSocket control(loop, logger.Requests(), [&] {
        const LoggerStats s = logger.Stats();
        return "rows=" + std::to_string(s.rowsStored) + " held=" + std::to_string(s.held) +
               " dropped=" + std::to_string(s.dropped) + " link=" + (s.linkUp ? "up" : "down") +
               " reconnects=" + std::to_string(s.reconnects);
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

    // Built after the logger and gone before it: readings stop being forwarded before it finishes.
    std::unique_ptr<fleet::MqttForLogger> mqtt;
    if (o.mqtt.Enabled()) {
        auto made = fleet::StartMqtt(o.mqtt, loop, logger, ports, portNumber, AMBREVO_VERSION);
        if (!made) {
            say(made.error().userText);
            return kExitUsage;
        }
        mqtt = std::move(made.value());
    }

    if (Status started = logger.Start(portNumber); !started)
        say(started.error().userText + "; trying again once a second");

    // History forwarding reads data.db on its own thread and connection: the serial link and the
    // store never wait for the network.
    std::unique_ptr<fleet::Forwarder> forwarder;
    if (!o.vmUrl.empty()) {
        const std::string device =
            o.mqtt.deviceId.empty() ? fleet::DefaultDeviceId(ports, portNumber) : o.mqtt.deviceId;
        forwarder = std::make_unique<fleet::Forwarder>(
            fleet::ForwarderOptions{.dbPath = o.db, .device = device, .target = o.vmUrl + " " + device},
            fleet::VictoriaMetricsSender(o.vmUrl));
        forwarder->Start();
        // A password in the address (http://user:password@host) stays out of the log.
        const size_t hostAt = o.vmUrl.find("://") + 3, userEnd = o.vmUrl.find('@', hostAt);
        const std::string shown = userEnd == std::string::npos || o.vmUrl.find('/', hostAt) < userEnd
                                      ? o.vmUrl
                                      : o.vmUrl.substr(0, hostAt) + o.vmUrl.substr(userEnd + 1);
        say("forwarding history to " + shown + " as device " + device);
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
