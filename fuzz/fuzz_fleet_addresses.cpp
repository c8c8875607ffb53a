// Any MQTT broker address, VictoriaMetrics address, alert webhook and mail address and logger option
// list: an accepted address has a usable host and port and no password, a refusal never repeats a
// password, what the log shows of an accepted alert address has no user, path or query, and the option
// readers stay inside the list and keep their values in range.
#include "FuzzSupport.h"

#include "headless/fleet/AlertDelivery.h"
#include "headless/fleet/MqttOptions.h"
#include "headless/fleet/MqttPayloads.h"
#include "headless/fleet/VmAddress.h"

using namespace ambrevo;
using namespace ambrevo::fleet;
using fuzz::Check;

namespace {

constexpr auto npos = std::string_view::npos;
constexpr const char* kMarker = "Qz7Secret";

bool Control(char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
}

// The address with its password (after "://user:", before the last '@') replaced by a marker that no
// message has words of; empty when it has no password.
std::string WithMarkedPassword(std::string_view url) {
    const size_t start = url.find("://");
    const size_t at = url.rfind('@');
    // An input that has the marker already could show it where no password stood.
    if (start == npos || at == npos || at < start + 3 || url.find(kMarker) != npos)
        return {};
    const size_t colon = url.substr(0, at).find(':', start + 3);
    if (colon == npos)
        return {};
    return std::string(url.substr(0, colon + 1)) + kMarker + std::string(url.substr(at));
}

// A refusal of an address with a password repeats nothing of it.
template <typename Parse>
void CheckPasswordNotShown(std::string_view url, Parse parse) {
    const std::string marked = WithMarkedPassword(url);
    if (marked.empty())
        return;
    const auto r = parse(marked);
    if (!r)
        Check(r.error().userText.find(kMarker) == std::string::npos &&
              r.error().detail.find(kMarker) == std::string::npos);
}

void CheckMqtt(std::string_view url) {
    const Result<MqttAddress> a = ParseMqttAddress(url);
    if (!a) {
        Check(a.error().code == ErrorCode::BadInput);
        CheckPasswordNotShown(url, ParseMqttAddress);
        return;
    }
    Check(a.value().tls == url.starts_with("mqtts://"));
    Check(a.value().port >= 1 && a.value().port <= 65535);
    Check(a.value().user.find(':') == std::string::npos);
    const std::string& host = a.value().host;
    Check(!host.empty());
    for (const char c : host)
        Check(!Control(c) && c != '/' && c != '?' && c != '#' && c != '@' && c != '[' && c != ']');
}

void CheckVm(std::string_view url) {
    const Result<std::string> base = ParseVictoriaMetricsUrl(url);
    if (!base) {
        Check(base.error().code == ErrorCode::BadInput);
        CheckPasswordNotShown(url, ParseVictoriaMetricsUrl);
        return;
    }
    const std::string& b = base.value();
    Check(b.starts_with("http://") || b.starts_with("https://"));
    Check(b.find_first_of("?#") == std::string::npos && b.back() != '/');
    for (const char c : b)
        Check(!Control(c));
    // The address given back is accepted as it is.
    const Result<std::string> again = ParseVictoriaMetricsUrl(b);
    Check(again.ok() && again.value() == b);
}

Result<AlertSettings> AlertWebhook(std::string_view url) {
    AlertCommandLine o;
    o.webhookUrl = std::string(url);
    return CheckAlertOptions(o);
}

Result<AlertSettings> AlertMail(std::string_view url) {
    AlertCommandLine o;
    o.mailUrl = std::string(url);
    o.mailFrom = "a@example.org";
    o.mailTo = "b@example.org";
    return CheckAlertOptions(o);
}

void CheckAlert(std::string_view url) {
    for (const bool mail : {false, true}) {
        const Result<AlertSettings> s = mail ? AlertMail(url) : AlertWebhook(url);
        if (!s) {
            Check(s.error().code == ErrorCode::BadInput);
            CheckPasswordNotShown(url, mail ? AlertMail : AlertWebhook);
            continue;
        }
        const std::string& given = mail ? s.value().mailUrl : s.value().webhookUrl;
        Check(given == url);
        if (given.empty())
            continue; // no address: that delivery is off (the command line refuses an empty value)
        Check(given.starts_with(mail ? "smtp" : "http"));
        const size_t host = given.find("://") + 3;
        Check(given.find('@', host) == npos || given.find('@', host) > given.find_first_of("/?#", host));
        for (const char c : given)
            Check(!Control(c));
        if (!mail) {
            const std::string& shown = s.value().webhookShown;
            Check(shown.find_first_of("?#@") == npos);
            Check(shown.find('/', host) == npos || shown.ends_with("/..."));
        }
    }
}

void CheckOptions(const std::vector<std::string>& args) {
    MqttCommandLine o;
    for (size_t i = 0; i < args.size(); ++i) {
        const size_t before = i;
        const Result<bool> taken = TakeMqttOption(args, i, o);
        Check(i < args.size() && i <= before + 1);
        Check(taken || !taken.error().userText.empty());
        if (!taken)
            break;
    }
    Check(o.keepaliveSeconds >= 5 && o.keepaliveSeconds <= 65535);
    if (IsValidDeviceId(o.deviceId))
        Check(DeviceIdFrom(o.deviceId) == o.deviceId);
    Check(IsValidDeviceId(DeviceIdFrom(o.deviceId)));

    AlertCommandLine a;
    for (size_t i = 0; i < args.size(); ++i) {
        const size_t before = i;
        const Result<bool> taken = TakeAlertOption(args, i, a);
        Check(i < args.size() && i <= before + 1);
        Check(taken || !taken.error().userText.empty());
        if (!taken)
            break;
    }
    Check(a.retryFirstSeconds >= 0.05 && a.retryFirstSeconds <= 86400);
    Check(a.retryMaxSeconds >= 0.05 && a.retryMaxSeconds <= 86400);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::Text(data, size);
    CheckMqtt(text);
    CheckVm(text);
    CheckAlert(text);
    CheckOptions(fuzz::Split(text, '\n'));
    return 0;
}
