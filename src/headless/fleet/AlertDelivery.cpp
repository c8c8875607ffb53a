/*
 * Turns the alert command-line options into checked settings and builds the deliveries that carry
 * alert notices away from the logger. CheckAlertOptions validates the webhook and mail addresses,
 * reads the secrets and splits the recipients. AlertDeliveries then makes an MqttAlertSink when a
 * publisher is given, and for webhook and mail an AlertOutbox whose DeliverySender runs one
 * libcurl transfer per item, each fed by an OutboxSink. A sender sorts each answer into Accepted,
 * Refused or Failed. Every transfer shares the same timeouts and a progress callback that aborts
 * it once the outbox's stop flag is set.
 */
#include "headless/fleet/AlertDelivery.h"

#include "core/common/AddressText.h"
#include "core/common/Log.h"
#include "core/common/PasswordSource.h"
#include "headless/fleet/MqttPublisher.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace ambrevo::fleet {

namespace {

// libcurl gives up on the connection after 10 s and on the whole transfer after 60 s, so one
// unreachable receiver holds a sender for at most a minute.
constexpr long kConnectTimeoutS = 10;
constexpr long kSendTimeoutS = 60;

// Every option error here is BadInput, carrying the message meant for the user.
Error Bad(const std::string& text) {
    return Error{ErrorCode::BadInput, 0, text, {}};
}

// curl_global_init must run before the first curl_easy_init; doing it in a constructor lets the
// function-local static below run it exactly once.
struct CurlInit {
    CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void InitCurl() {
    static CurlInit init; // once, before the first handle, on whichever thread comes first
}

// libcurl's progress callback: a nonzero return aborts the transfer with an error, so a set stop
// flag ends a send without waiting for its timeout.
int AbortWhenStopping(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// Must return the full size * n, since a shorter count makes libcurl fail the transfer; only up to
// 200 characters are kept. Example: 150 kept and a 100-byte chunk arrive, so 50 are appended and
// 100 returned.
size_t KeepStart(char* data, size_t size, size_t n, void* out) {
    auto& text = *static_cast<std::string*>(out);
    // Only the start of an answer is worth a log line.
    if (text.size() < 200)
        text.append(data, std::min(size * n, 200 - text.size()));
    return size * n;
}

// NOSIGNAL keeps libcurl from using signals on this worker thread. NOPROGRESS 0 is what makes
// libcurl call the progress callback at all. The const_cast only fits libcurl's void*, and the
// callback just loads the flag.
void Common(CURL* c, const std::atomic<bool>& stop) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kSendTimeoutS);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, AbortWhenStopping);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
}

// An address as "scheme://authority/rest", its parts; false when it has no "://".
struct UrlParts {
    std::string_view scheme, authority, rest;
};
bool SplitUrl(std::string_view url, UrlParts& p) {
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos)
        return false;
    p.scheme = url.substr(0, sep);
    const size_t from = sep + 3;
    const size_t end = std::min(url.find_first_of("/?#", from), url.size());
    p.authority = url.substr(from, end - from);
    p.rest = url.substr(end);
    return true;
}

// host, host:port, [v6] or [v6]:port, the port 1..65535.
bool ValidAuthority(std::string_view a) {
    // Example: "[::1]:80" gives close 4, host "[::1]", port "80". An unbracketed "::1" splits at
    // its first colon, leaves the host empty and is refused.
    std::string_view host = a, port;
    if (a.starts_with('[')) {
        const size_t close = a.find(']');
        // close < 2 refuses "[]", an empty bracketed host.
        if (close == std::string_view::npos || close < 2)
            return false;
        host = a.substr(0, close + 1);
        if (close + 1 < a.size()) {
            if (a[close + 1] != ':')
                return false;
            port = a.substr(close + 2);
            if (port.empty())
                return false;
        }
    } else if (const size_t colon = a.find(':'); colon != std::string_view::npos) {
        host = a.substr(0, colon);
        port = a.substr(colon + 1);
        if (port.empty())
            return false;
    }
    if (host.empty())
        return false;
    // Digits are summed one by one and the check stops as soon as the value passes 65535, so a
    // long port cannot overflow. A port of "0" fails the value > 0 test.
    int value = 0;
    for (const char c : port)
        if (c < '0' || c > '9' || (value = value * 10 + (c - '0')) > 65535)
            return false;
    return port.empty() || value > 0;
}

// The checks both addresses share; the address for log lines: its scheme and host only, since a path
// or query often holds the secret itself (a webhook id, a key).
Result<std::string> CheckAddress(const std::string& option, const std::string& url,
                                 std::initializer_list<std::string_view> schemes,
                                 const std::string& secretHint) {
    // An address that fails SplitUrl still reaches the scheme check below, which refuses it.
    UrlParts p;
    const bool split = SplitUrl(url, p);
    // Checked before anything else, and this message names no part of the address, so a password
    // written before '@' never reaches an error text.
    if (split && p.authority.find('@') != std::string_view::npos)
        return Bad(option + ": no user name or password in the address: " + secretHint);
    if (!split || std::find(schemes.begin(), schemes.end(), p.scheme) == schemes.end()) {
        std::string names;
        for (std::string_view s : schemes)
            names += (names.empty() ? "" : " or ") + std::string(s) + "://";
        return Bad(option + ": '" + ShownAddress(url) + "' is not a " + names + " address");
    }
    // Runs over the whole address, path and query included.
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return Bad(option + ": '" + ShownAddress(url) + "' has a blank or a control character");
    if (!ValidAuthority(p.authority))
        return Bad(option + ": '" + ShownAddress(url) + "' names no host, or a port that is not 1 to 65535");
    const std::string origin = std::string(p.scheme) + "://" + std::string(p.authority);
    return p.rest.empty() || p.rest == "/" ? origin : origin + "/...";
}

// A mail address as the envelope and the headers take it: local@domain, nothing that would break a
// header or an SMTP command.
bool PlainMailAddress(std::string_view a) {
    // Needs exactly one '@', neither first nor last: "a@b" passes; "@b", "a@" and "a@b@c" fail.
    // Blanks, control characters, angle brackets, commas and quotes are refused so the address can
    // sit inside "<...>" and in a comma-joined list.
    const size_t at = a.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= a.size() ||
        a.find('@', at + 1) != std::string_view::npos)
        return false;
    return std::none_of(a.begin(), a.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' ||
               c == '"';
    });
}

// Any text after the number leaves *end nonzero and is refused, as are "nan" and "inf". An empty
// value parses as 0 and fails the 0.05 floor.
Result<double> Seconds(const std::string& option, const std::string& value) {
    char* end = nullptr;
    const double s = std::strtod(value.c_str(), &end);
    if (*end || !std::isfinite(s) || s < 0.05 || s > 86400)
        return Bad(option + ": '" + value + "' is not a number of seconds 0.05 to 86400");
    return s;
}

// The read position in a body that must outlive the transfer.
struct Upload {
    const std::string* text;
    size_t at = 0;
};

// Copies as much as the buffer holds. Once the body is used up it returns 0, which tells libcurl
// the upload is complete.
size_t ReadUpload(char* buffer, size_t size, size_t n, void* p) {
    auto& u = *static_cast<Upload*>(p);
    const size_t len = std::min(size * n, u.text->size() - u.at);
    std::memcpy(buffer, u.text->data() + u.at, len);
    u.at += len;
    return len;
}

} // namespace

// Example: args {"--alert-retry-max", "600"} with i 0 sets retryMaxSeconds to 600, leaves i at 1
// and returns true. An option not listed here returns false and leaves i untouched.
Result<bool> TakeAlertOption(const std::vector<std::string>& args, size_t& i, AlertCommandLine& o) {
    const std::string& a = args[i];
    std::string* text = a == "--alert-webhook"              ? &o.webhookUrl
                        : a == "--alert-webhook-token-file" ? &o.webhookTokenFile
                        : a == "--alert-mail-url"           ? &o.mailUrl
                        : a == "--alert-mail-from"          ? &o.mailFrom
                        : a == "--alert-mail-to"            ? &o.mailTo
                        : a == "--alert-mail-user"          ? &o.mailUser
                        : a == "--alert-mail-password-file" ? &o.mailPasswordFile
                        : a == "--alert-mail-ca"            ? &o.mailCaFile
                                                            : nullptr;
    double* seconds = a == "--alert-retry-first" ? &o.retryFirstSeconds
                      : a == "--alert-retry-max" ? &o.retryMaxSeconds
                                                 : nullptr;
    if (!text && !seconds)
        return false;
    // A missing or empty value is refused before i moves.
    if (i + 1 >= args.size() || args[i + 1].empty())
        return Bad(a + " needs a value");
    const std::string& value = args[++i];
    if (text) {
        *text = value;
        return true;
    }
    Result<double> s = Seconds(a, value);
    if (!s)
        return s.error();
    *seconds = s.value();
    return true;
}

// Only the defaults or values that already passed Seconds arrive here, so 86400 s becomes
// 86,400,000 ms and fits in an int. lround rounds halves away from zero: 0.0505 s becomes 51 ms.
Result<AlertSettings> CheckAlertOptions(const AlertCommandLine& o) {
    AlertSettings s;
    if (o.retryFirstSeconds > o.retryMaxSeconds)
        return Bad("--alert-retry-first: longer than --alert-retry-max");
    s.firstBackoffMs = static_cast<int>(std::lround(o.retryFirstSeconds * 1000));
    s.maxBackoffMs = static_cast<int>(std::lround(o.retryMaxSeconds * 1000));
    s.queueLimit = o.queueLimit;

    if (!o.webhookUrl.empty()) {
        Result<std::string> shown = CheckAddress("--alert-webhook", o.webhookUrl, {"http", "https"},
                                                 "a token goes in --alert-webhook-token-file FILE");
        if (!shown)
            return shown.error();
        s.webhookUrl = o.webhookUrl;
        s.webhookShown = shown.value();
        // ReadPassword is given the file option, the environment variable and the option's name
        // for messages.
        Result<std::string> token =
            ReadPassword(o.webhookTokenFile, "AMBREVO_ALERT_WEBHOOK_TOKEN", "--alert-webhook-token-file");
        if (!token)
            return token.error();
        s.webhookToken = std::move(token.value());
        // The token goes into a header line: a line end in it would add headers of its own.
        if (s.webhookToken.find_first_of("\r\n") != std::string::npos)
            return Bad("--alert-webhook-token-file: the token has a line end in it");
    }

    // A mail option given without --alert-mail-url is an error rather than silently ignored.
    const bool mailPart =
        !o.mailFrom.empty() || !o.mailTo.empty() || !o.mailUser.empty() || !o.mailCaFile.empty();
    if (o.mailUrl.empty()) {
        if (mailPart)
            return Bad("--alert-mail-from, --alert-mail-to, --alert-mail-user and --alert-mail-ca need "
                       "--alert-mail-url");
        return s;
    }
    Result<std::string> shown =
        CheckAddress("--alert-mail-url", o.mailUrl, {"smtp", "smtps"},
                     "use --alert-mail-user NAME and --alert-mail-password-file FILE");
    if (!shown)
        return shown.error();
    if (o.mailUrl.find_first_of("?#") != std::string::npos)
        return Bad("--alert-mail-url: '" + shown.value() +
                   "' has a query or fragment: give the server's address only");
    if (o.mailUrl.find('/', o.mailUrl.find("://") + 3) != std::string::npos && !o.mailUrl.ends_with('/'))
        return Bad("--alert-mail-url: '" + shown.value() + "' has a path: give the server's address only");
    s.mailUrl = o.mailUrl;
    if (!PlainMailAddress(o.mailFrom))
        return Bad("--alert-mail-from: '" + o.mailFrom + "' is not an address like name@example.org");
    s.mail.from = o.mailFrom;
    // Runs while from <= size, so an empty list, an empty part between commas or a trailing comma
    // each yields an empty address, which is refused. Example "a@x,b@y": the first pass takes
    // "a@x" and sets from to 4. The second finds no comma, takes "b@y" and sets from to 8, which
    // ends the loop.
    for (size_t from = 0; from <= o.mailTo.size();) {
        const size_t comma = std::min(o.mailTo.find(',', from), o.mailTo.size());
        const std::string to = o.mailTo.substr(from, comma - from);
        if (!PlainMailAddress(to))
            return Bad("--alert-mail-to: '" + to + "' is not an address like name@example.org");
        s.mail.to.push_back(to);
        from = comma + 1;
    }
    // Only checks that the file opens now; its content is left to libcurl.
    if (!o.mailCaFile.empty() && !std::ifstream(o.mailCaFile))
        return Bad("--alert-mail-ca: cannot read '" + o.mailCaFile + "'");
    s.mailCaFile = o.mailCaFile;
    s.mailUser = o.mailUser;
    Result<std::string> password =
        ReadPassword(o.mailPasswordFile, "AMBREVO_ALERT_MAIL_PASSWORD", "--alert-mail-password-file");
    if (!password)
        return password.error();
    s.mailPassword = std::move(password.value());
    // The sender hands over credentials only when a user is set, so a password alone would never
    // be used.
    if (!s.mailPassword.empty() && s.mailUser.empty())
        return Bad("--alert-mail-url: a password needs a user name (--alert-mail-user NAME)");
    return s;
}

DeliverySender WebhookSender(std::string url, std::string token) {
    // Runs on the caller's thread while the sender is built, so libcurl's global setup is done
    // before an outbox thread makes its first handle.
    InitCurl();
    // url and token are copied into the sender, and each call makes a fresh handle for one POST.
    return [url, token](const OutboxItem& item, const std::atomic<bool>& stop) -> DeliveryOutcome {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl)
            return {DeliveryOutcome::Kind::Failed, "libcurl could not start"};
        CURL* c = curl.get();
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        // The item's key goes with every attempt, so a receiver that honours Idempotency-Key can
        // drop a repeat of a send it already took.
        headers = curl_slist_append(headers, ("Idempotency-Key: " + item.key).c_str());
        if (!token.empty())
            headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
        // Frees the header list on every return path, before the handle declared above it is
        // freed.
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> held(headers, curl_slist_free_all);
        std::string answer;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        // libcurl reads the body in place during perform; giving the size explicitly means the
        // body needs no terminating zero.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, item.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(item.body.size()));
        curl_easy_setopt(c, CURLOPT_USERAGENT, "ambrevo-cli log");
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, KeepStart);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
        Common(c, stop);
        // Connection errors, timeouts and an abort by the stop flag all end here as Failed.
        const CURLcode rc = curl_easy_perform(c);
        if (rc != CURLE_OK)
            return {DeliveryOutcome::Kind::Failed, curl_easy_strerror(rc)};
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status < 300)
            return {DeliveryOutcome::Kind::Accepted, {}};
        // Example: status 503 with the answer "busy" gives "HTTP 503: busy", the answer cut to its
        // first 200 characters.
        const std::string why = "HTTP " + std::to_string(status) + (answer.empty() ? "" : ": " + answer);
        // What the receiver can never take as it is; a wrong token (401, 403) or a missing page (404) is
        // mended by its owner, and the notices wait for that.
        const bool never = status == 400 || status == 405 || status == 413 || status == 415 || status == 422;
        return {never ? DeliveryOutcome::Kind::Refused : DeliveryOutcome::Kind::Failed, why};
    };
}

DeliverySender MailSender(std::string url, std::string user, std::string password, std::string caFile,
                          MailAddresses addresses) {
    InitCurl();
    // [=] copies url, credentials, CA file and addresses into the sender.
    return [=](const OutboxItem& item, const std::atomic<bool>& stop) -> DeliveryOutcome {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl)
            return {DeliveryOutcome::Kind::Failed, "libcurl could not start"};
        CURL* c = curl.get();
        curl_slist* rcpt = nullptr;
        for (const std::string& to : addresses.to)
            rcpt = curl_slist_append(rcpt, ("<" + to + ">").c_str());
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> held(rcpt, curl_slist_free_all);
        const std::string from = "<" + addresses.from + ">";
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        // STARTTLS or nothing: the password and the alert never cross the network in the clear.
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        // Without a CA file, libcurl checks the certificate against its default store.
        if (!caFile.empty())
            curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
        if (!user.empty()) {
            curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
            curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
        }
        curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
        // Lives on the stack for the whole of curl_easy_perform, which reads the body through it.
        Upload upload{&item.body};
        curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
        curl_easy_setopt(c, CURLOPT_READDATA, &upload);
        // With an smtp(s) address, upload mode sends the body as the mail data through ReadUpload.
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        Common(c, stop);
        const CURLcode rc = curl_easy_perform(c);
        if (rc == CURLE_OK)
            return {DeliveryOutcome::Kind::Accepted, {}};
        long code = 0;
        // code stays 0 when no SMTP answer came, such as a failed connection, and then the message
        // carries no "(SMTP ...)".
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
        const std::string why =
            std::string(curl_easy_strerror(rc)) + (code ? " (SMTP " + std::to_string(code) + ")" : "");
        // 550 to 553: the server will never take this mail (a recipient or sender it refuses); waiting
        // would only hold up every later one. A refused login, missing STARTTLS or a full mailbox (452)
        // is mended by its owner, and the mail waits for that.
        const bool never =
            code >= 550 && code <= 553 && rc != CURLE_LOGIN_DENIED && rc != CURLE_USE_SSL_FAILED;
        return {never ? DeliveryOutcome::Kind::Refused : DeliveryOutcome::Kind::Failed, why};
    };
}

MqttAlertSink::MqttAlertSink(MqttPublisher& publisher, MqttTopics topics, std::string deviceId)
    : publisher_(publisher), topics_(std::move(topics)), deviceId_(std::move(deviceId)) {}

void MqttAlertSink::OnAlert(const AlertNotice& n) {
    // The rule's retained state comes first: "ON" while raised, "OFF" otherwise, so a subscriber
    // that joins later still sees it.
    publisher_.PublishRetained(topics_.alertState(AlertRuleKey(n.event.rule)),
                               n.kind == AlertNotice::Kind::Raised ? "ON" : "OFF");
    publisher_.PublishEvent(topics_.alert(), AlertNoticeJson(n, deviceId_));
}

void MqttAlertSink::PublishStates(const std::vector<AlertRule>& open) {
    // Covers every rule index from 0 to kAlertRuleCount - 1; a rule listed twice in `open` changes
    // nothing.
    for (int i = 0; i < kAlertRuleCount; ++i) {
        const bool on = std::find(open.begin(), open.end(), AlertRule(i)) != open.end();
        publisher_.PublishRetained(topics_.alertState(AlertRuleKey(AlertRule(i))), on ? "ON" : "OFF");
    }
}

AlertDeliveries::AlertDeliveries(const AlertSettings& s, const std::string& dbPath,
                                 const std::string& deviceId, MqttPublisher* mqtt) {
    // The MQTT destination is listed first, then webhook and mail in that order.
    if (mqtt) {
        mqtt_ = std::make_unique<MqttAlertSink>(*mqtt, TopicsFor(deviceId), deviceId);
        destinations_.push_back("MQTT " + TopicsFor(deviceId).alert());
    }
    // Captures the settings and dbPath by reference and is called only inside this constructor.
    // Each outbox is started before its sink is made.
    auto outbox = [&](const char* channel, const std::string& shown, DeliverySender send) {
        auto made = std::make_unique<AlertOutbox>(OutboxOptions{.dbPath = dbPath,
                                                                .channel = channel,
                                                                .shown = shown,
                                                                .limit = s.queueLimit,
                                                                .firstBackoffMs = s.firstBackoffMs,
                                                                .maxBackoffMs = s.maxBackoffMs},
                                                  std::move(send));
        made->Start();
        destinations_.push_back(std::string(channel) + " " + shown);
        return made;
    };
    if (s.Webhook()) {
        // Only a warning: a token over plain http is still used.
        if (!s.webhookToken.empty() && s.webhookUrl.starts_with("http://"))
            Log(logcat::kService, LogLevel::Warning,
                "the webhook's token goes unencrypted over " + s.webhookShown +
                    ": use https:// beyond this host");
        webhook_ = outbox("webhook", s.webhookShown, WebhookSender(s.webhookUrl, s.webhookToken));
        webhookSink_ = std::make_unique<OutboxSink>(*webhook_, [deviceId](const AlertNotice& n) {
            return OutboxItem{AlertDeliveryKey(n, deviceId), AlertNoticeJson(n, deviceId)};
        });
    }
    if (s.Mail()) {
        std::string to;
        for (const std::string& a : s.mail.to)
            to += (to.empty() ? "" : ",") + a;
        mail_ = outbox("mail", s.mailUrl + " to " + to,
                       MailSender(s.mailUrl, s.mailUser, s.mailPassword, s.mailCaFile, s.mail));
        mailSink_ =
            std::make_unique<OutboxSink>(*mail_, [deviceId, addresses = s.mail](const AlertNotice& n) {
                return OutboxItem{AlertDeliveryKey(n, deviceId), AlertMailMessage(n, deviceId, addresses)};
            });
    }
}

// Stops the webhook outbox, then the mail outbox. The members then go in reverse order of
// declaration, so the sinks that hold references to the outboxes are destroyed before them.
AlertDeliveries::~AlertDeliveries() {
    if (webhook_)
        webhook_->Stop();
    if (mail_)
        mail_->Stop();
}

// Pointers owned by this object, in the order MQTT, webhook, mail, leaving out any delivery that
// was not made.
std::vector<AlertSink*> AlertDeliveries::Sinks() const {
    std::vector<AlertSink*> sinks;
    for (AlertSink* s : std::initializer_list<AlertSink*>{mqtt_.get(), webhookSink_.get(), mailSink_.get()})
        if (s)
            sinks.push_back(s);
    return sinks;
}

void AlertDeliveries::PublishStates(const std::vector<AlertRule>& open) {
    if (mqtt_)
        mqtt_->PublishStates(open);
}

std::vector<std::string> AlertDeliveries::Destinations() const {
    return destinations_;
}

} // namespace ambrevo::fleet
