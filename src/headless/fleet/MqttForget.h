#pragma once
// Taking a device off a broker: every retained message the logger left for it (Home Assistant's
// discovery configs, availability, link, settings, a retained command) cleared with an empty retained
// message, so that Home Assistant forgets the device and a later subscriber sees nothing of it.
#include "core/common/Result.h"
#include "headless/fleet/MqttPublisher.h"

#include <string>
#include <vector>

namespace ambrevo::fleet {

// Connects with `options` (its topics name the device), finds what the broker keeps for the device under
// ambrevo/<id>/ and <prefix>/<component>/<id>/, clears it, and returns the topics it cleared. Refuses
// (Busy) while the device's availability says "online": a running logger would publish it all again.
// Gives up after timeoutMs.
Result<std::vector<std::string>> ForgetDevice(const MqttOptions& options, std::string_view deviceId,
                                              int timeoutMs);

} // namespace ambrevo::fleet
