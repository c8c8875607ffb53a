#pragma once
// The deliveries of alerts and recoveries the logger makes: MQTT (a notice topic and a retained state
// per rule, for Home Assistant's problem sensors), a webhook (a JSON POST) and mail over SMTP. Each is an
// AlertSink called on the logger's loop thread; none ever waits there for the network or the file: MQTT
// hands over to the publisher's thread, the webhook and the mail to an AlertOutbox of their own.
#include "core/alerts/AlertEvent.h"
#include "core/common/Result.h"
#include "headless/fleet/AlertOutbox.h"
#include "headless/fleet/AlertPayloads.h"
#include "headless/fleet/MqttPayloads.h"

#include <memory>
#include <string>
#include <vector>

namespace ambrevo::fleet {

class MqttPublisher;

// The alert options as the command line gives them.
struct AlertCommandLine {
    std::string webhookUrl;       // --alert-webhook URL
    std::string webhookTokenFile; // --alert-webhook-token-file FILE
    std::string mailUrl;          // --alert-mail-url smtp://host[:port] | smtps://host[:port]
    std::string mailFrom;         // --alert-mail-from ADDRESS
    std::string mailTo;           // --alert-mail-to ADDRESS[,ADDRESS...]
    std::string mailUser;         // --alert-mail-user NAME
    std::string mailPasswordFile; // --alert-mail-password-file FILE
    std::string mailCaFile;       // --alert-mail-ca FILE: the CA that signed the mail server's certificate
    double retryFirstSeconds = 5; // --alert-retry-first SECONDS: the first wait after a failed send
    double retryMaxSeconds = 300; // --alert-retry-max SECONDS: the longest, the wait doubling up to it
    size_t queueLimit = 1000;     // notices kept per destination (not an option)
    bool Enabled() const { return !webhookUrl.empty() || !mailUrl.empty(); }
};

// Takes args[i] (and its value) when it is one of the alert options: true and i moved past the value,
// false for another option, BadInput with the message for the user for a bad or missing value.
Result<bool> TakeAlertOption(const std::vector<std::string>& args, size_t& i, AlertCommandLine& o);

// The options checked, with the secrets read from their files.
struct AlertSettings {
    std::string webhookUrl;
    std::string
        webhookShown; // the address for log lines: scheme and host, no path or query (they may hold a key)
    std::string webhookToken; // sent as "Authorization: Bearer <token>"; empty: none
    std::string mailUrl;
    std::string mailUser;
    std::string mailPassword;
    std::string mailCaFile;
    MailAddresses mail;
    int firstBackoffMs = 5000;
    int maxBackoffMs = 300000;
    size_t queueLimit = 1000;
    bool Webhook() const { return !webhookUrl.empty(); }
    bool Mail() const { return !mailUrl.empty(); }
};

// Checks every alert option and reads the token (--alert-webhook-token-file, else
// $AMBREVO_ALERT_WEBHOOK_TOKEN) and the mail password (--alert-mail-password-file, else
// $AMBREVO_ALERT_MAIL_PASSWORD). A user name or password in an address is refused, and no message
// repeats what stood before its '@'. A token or password file named without its destination is no error
// (the service always names them).
Result<AlertSettings> CheckAlertOptions(const AlertCommandLine& o);

// The webhook: POST of the notice as JSON, with its key as Idempotency-Key. 2xx is taken; 400, 405, 413,
// 415 and 422 are refused for good (the notice can never be taken as it is); anything else is tried again.
DeliverySender WebhookSender(std::string url, std::string token);
// The mail: SMTP through libcurl, STARTTLS required on smtp:// (implicit TLS on smtps://), the server's
// certificate checked (against `caFile` when given, else the system's CAs); login when `user` is given.
// An answer 550 to 553 (a recipient or sender the server refuses) is refused for good; anything else is
// tried again.
DeliverySender MailSender(std::string url, std::string user, std::string password, std::string caFile,
                          MailAddresses addresses);

// Publishes each notice on ambrevo/<id>/alert (QoS 1, not retained) and the rule's state on
// ambrevo/<id>/alert/<rule> (retained "ON" / "OFF").
class MqttAlertSink final : public AlertSink {
public:
    MqttAlertSink(MqttPublisher& publisher, MqttTopics topics, std::string deviceId);
    void OnAlert(const AlertNotice& notice) override;
    // Every rule's retained state: "ON" for the rules in `open`, "OFF" for the rest.
    void PublishStates(const std::vector<AlertRule>& open);

private:
    MqttPublisher& publisher_;
    MqttTopics topics_;
    std::string deviceId_;
};

// Hands each notice, made into an item by `render`, to an outbox.
class OutboxSink final : public AlertSink {
public:
    using Render = std::function<OutboxItem(const AlertNotice&)>;
    OutboxSink(AlertOutbox& outbox, Render render) : outbox_(outbox), render_(std::move(render)) {}
    void OnAlert(const AlertNotice& notice) override { outbox_.Add(render_(notice)); }

private:
    AlertOutbox& outbox_;
    Render render_;
};

// Every delivery the options ask for, started: hand Sinks() to the alert monitor. Outlives the monitor
// and is gone before the MQTT publisher it publishes through.
class AlertDeliveries {
public:
    // `mqtt` null: no MQTT delivery. The webhook and mail queues are kept in `dbPath`.
    AlertDeliveries(const AlertSettings& settings, const std::string& dbPath, const std::string& deviceId,
                    MqttPublisher* mqtt);
    ~AlertDeliveries(); // stops the outboxes; what they had not sent goes at the next start
    AlertDeliveries(const AlertDeliveries&) = delete;
    AlertDeliveries& operator=(const AlertDeliveries&) = delete;

    std::vector<AlertSink*> Sinks() const;
    // The alerts open when the logger starts (from data.db): Home Assistant's problem sensors are set
    // to them (ON for these rules, OFF for the rest). No MQTT: nothing to do.
    void PublishStates(const std::vector<AlertRule>& open);
    // One line per destination, for the logger's start message: "webhook https://host/path".
    std::vector<std::string> Destinations() const;
    const AlertOutbox* Webhook() const { return webhook_.get(); }
    const AlertOutbox* Mail() const { return mail_.get(); }

private:
    std::unique_ptr<MqttAlertSink> mqtt_;
    std::unique_ptr<AlertOutbox> webhook_, mail_;
    std::unique_ptr<OutboxSink> webhookSink_, mailSink_;
    std::vector<std::string> destinations_;
};

} // namespace ambrevo::fleet
