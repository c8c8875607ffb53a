/*
 * Builds the text each delivery sends about an AlertNotice: the one-line JSON notice, the delivery
 * key a receiver tells a repeat by, and a whole SMTP message whose Message-ID and signature reuse
 * that key. Every function here only combines strings; none reaches a file or the network.
 */
#include "headless/fleet/AlertPayloads.h"

#include "core/common/IsoTime.h"
#include "core/common/JsonString.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace ambrevo::fleet {

namespace {

// AlertRuleTitle indexes this by the rule's numeric value, so its order follows AlertRule's and
// its size is kAlertRuleCount.
constexpr std::array<std::string_view, kAlertRuleCount> kTitles = {
    "Lamp not lit", "Lamp on in daylight", "Lamp cut off early", "Lamp cycling",
    "Battery low",  "Controller offline",  "Logger storage",     "Autonomy low",
};

// Non-finite values read "unknown". %.10g keeps ten significant digits: 12.5 gives "12.5" and 1e12
// gives "1e+12".
std::string Number(double v) {
    if (!std::isfinite(v))
        return "unknown";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// The Date header's form (RFC 5322), in UTC so it needs no zone name.
std::string MailDate(int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

// A header value never breaks the header: no line ends in it, whatever a user put in an option.
std::string HeaderText(std::string_view text) {
    // CR and LF become spaces, e.g. "a\r\nb" gives "a  b", so a value can never start a header
    // line of its own.
    std::string out;
    for (const char c : text)
        out += (c == '\r' || c == '\n') ? ' ' : c;
    return out;
}

} // namespace

std::string_view AlertKindWord(AlertNotice::Kind kind) {
    return kind == AlertNotice::Kind::Raised ? "alert" : "recovery";
}

std::string_view AlertRuleTitle(AlertRule rule) {
    return kTitles[size_t(rule)];
}

std::string AlertNoticeJson(const AlertNotice& n, std::string_view deviceId) {
    const std::string event = AlertEventJson(n.event);
    // substr(1) drops the opening brace of the event's JSON, so its fields follow kind, id and
    // device inside the same object.
    return "{\"kind\": " + JsonString(AlertKindWord(n.kind)) + ", \"id\": " + std::to_string(n.event.id) +
           ", \"device\": " + JsonString(deviceId) + ", " + event.substr(1);
}

std::string AlertDeliveryKey(const AlertNotice& n, std::string_view deviceId) {
    // Example: device pole7, id 0, rule key lamp_not_lit and start 5000 give
    // "pole7-lamp_not_lit-5000-alert".
    const std::string event =
        n.event.id != 0 ? std::to_string(n.event.id)
                        : std::string(AlertRuleKey(n.event.rule)) + "-" + std::to_string(n.event.start);
    return std::string(deviceId) + "-" + event + "-" + std::string(AlertKindWord(n.kind));
}

std::string AlertMailMessage(const AlertNotice& n, std::string_view deviceId, const MailAddresses& a) {
    const AlertEvent& e = n.event;
    const bool raised = n.kind == AlertNotice::Kind::Raised;
    const std::string rule(AlertRuleKey(e.rule));
    std::string to;
    for (const std::string& address : a.to)
        to += (to.empty() ? "" : ", ") + HeaderText(address);
    // The Date is the start for a raise and for a recovery whose event has no end; otherwise it is
    // the end.
    const int64_t when = raised || !e.end ? e.start : *e.end;
    std::string m = "Date: " + MailDate(when) + "\r\n";
    m += "From: " + HeaderText(a.from) + "\r\n";
    m += "To: " + to + "\r\n";
    m += "Subject: [ambrevo " + std::string(deviceId) + "] " + rule + (raised ? " raised" : " recovered") +
         "\r\n";
    m += "Message-ID: <" + AlertDeliveryKey(n, deviceId) + "@ambrevo>\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
         "8bit\r\n\r\n";
    m += std::string(AlertRuleTitle(e.rule)) +
         (raised ? " (" + rule + ") on " : " (" + rule + ") is over on ") + std::string(deviceId) +
         ".\r\n\r\n";
    m += "Started:   " + IsoLocalTime(e.start) + "\r\n";
    m += "Ended:     " + (e.end ? IsoLocalTime(*e.end) : std::string("still open")) + "\r\n";
    if (!e.night.empty())
        m += "Night of:  " + e.night + "\r\n";
    if (!e.values.empty()) {
        m += "\r\nValues at the time:\r\n";
        for (const AlertValue& v : e.values)
            m += "  " + HeaderText(v.key) + " = " + Number(v.value) + "\r\n";
    }
    // The key appears again in the signature so a reader can match the mail to its delivery.
    m += "\r\n-- \r\nambrevo-cli log, alert " + AlertDeliveryKey(n, deviceId) + "\r\n";
    return m;
}

} // namespace ambrevo::fleet
