#pragma once
// What the deliveries send of an alert or its recovery, as text: the JSON notice (MQTT and the webhook),
// the key a receiver tells a repeated delivery by, and the mail. Pure functions, tested without a server.
#include "core/alerts/AlertEvent.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrevo::fleet {

// "alert" for a raise, "recovery" for a recovery.
std::string_view AlertKindWord(AlertNotice::Kind kind);

// The rule as a person reads it: "Lamp not lit".
std::string_view AlertRuleTitle(AlertRule rule);

// {"kind": "alert", "id": 12, "device": "pole7", "rule": "lamp_not_lit", "start": ..., "end": null,
//  "night": ..., "values": {...}}: the event as AlertEventJson writes it, after the kind, the event's id
// in data.db and the device. One line.
std::string AlertNoticeJson(const AlertNotice& notice, std::string_view deviceId);

// What a receiver tells a repeated delivery by (the same notice sent again after a crash between the
// send and its record): "pole7-12-alert". An event not stored (id 0) is keyed by its rule and start.
std::string AlertDeliveryKey(const AlertNotice& notice, std::string_view deviceId);

struct MailAddresses {
    std::string from;
    std::vector<std::string> to;
};

// The whole message as the SMTP server gets it, CRLF line ends: Date, From, To, Subject
// "[ambrevo <id>] <rule> raised|recovered", Message-ID from the delivery key (a mail client shows a
// repeat once), plain UTF-8 text with the times and values.
std::string AlertMailMessage(const AlertNotice& notice, std::string_view deviceId,
                             const MailAddresses& addresses);

} // namespace ambrevo::fleet
