// ambrevo-cli mqtt forget: a device's retained messages taken off a broker.
#include "CliCommands.h"

#include "headless/fleet/MqttForget.h"
#include "headless/fleet/MqttOptions.h"

namespace ambrevo::cli {

const char* const kMqttUsage =
    "Usage: ambrevo-cli mqtt forget --device-id ID --mqtt mqtt://[user@]host[:port]\n\n"
    "Clears every retained message a logger left on the broker for device ID: the Home Assistant\n"
    "discovery configs under PREFIX/<component>/ID/ (so Home Assistant removes the device), and\n"
    "ambrevo/ID/availability, link, state, settings, settings/set and command. Prints each topic\n"
    "that held a message. Refused (exit 6) while the device's availability says online: stop its\n"
    "logger first (it would publish everything again).\n\n"
    "--mqtt-ca FILE, --mqtt-password-file FILE or $AMBREVO_MQTT_PASSWORD and\n"
    "--mqtt-discovery-prefix P (homeassistant) as for 'ambrevo-cli log'.\n";

namespace {

// The whole forget run gets 10000 ms, passed to ForgetDevice as its timeout.
constexpr int kForgetTimeoutMs = 10 * 1000;

// Every argument problem goes to err with a pointer to --help and returns kExitUsage, so callers
// can return its result directly.
int Usage(const std::string& error, std::ostream& err) {
    err << "ambrevo-cli mqtt: " << error << "\nTry 'ambrevo-cli mqtt --help'.\n";
    return kExitUsage;
}

} // namespace

int RunMqtt(const Args& args, std::ostream& out, std::ostream& err) {
    // The action must come first; with no arguments, or any word but forget, nothing else is
    // parsed.
    if (args.empty() || args[0] != "forget")
        return Usage(args.empty() ? "which action? (forget)" : "unknown action '" + args[0] + "'", err);
    fleet::MqttCommandLine o;
    // Each argument after the action is offered to TakeMqttOption, which fills o. An error result
    // means a known option with a bad value; false means the argument is not one of its options.
    for (size_t i = 1; i < args.size(); ++i) {
        // The logger's options that mean nothing for a short visit to the broker.
        const std::string& a = args[i];
        // These two are refused here, before TakeMqttOption could accept them.
        if (a == "--mqtt-allow-settings" || a == "--mqtt-keepalive")
            return Usage("unknown option '" + a + "'", err);
        const Result<bool> taken = fleet::TakeMqttOption(args, i, o);
        if (!taken)
            return Usage(taken.error().userText, err);
        if (!taken.value())
            return Usage("unknown option '" + a + "'", err);
    }
    // The required options are checked after the loop, because they may come in any order.
    if (o.url.empty())
        return Usage("--mqtt is needed", err);
    if (o.deviceId.empty())
        return Usage("--device-id is needed", err);
    // ClientOptions can still refuse the parsed command line, and its message is shown as a usage
    // error.
    auto options = fleet::ClientOptions(o);
    if (!options)
        return Usage(options.error().userText, err);
    // The topics are set to those TopicsFor gives for this device id, replacing whatever
    // ClientOptions put there.
    options.value().topics = fleet::TopicsFor(o.deviceId);
    auto cleared = fleet::ForgetDevice(options.value(), o.deviceId, kForgetTimeoutMs);
    // Broker-side failures go through ReportError, not Usage, which picks their exit code.
    if (!cleared)
        return ReportError("mqtt forget", cleared.error(), err);
    // The summary line is printed and kExitOk returned even when no topic held a message (a count
    // of 0).
    for (const std::string& topic : cleared.value())
        out << topic << "\n";
    out << "cleared " << cleared.value().size() << " retained messages of device " << o.deviceId << "\n";
    return kExitOk;
}

} // namespace ambrevo::cli
