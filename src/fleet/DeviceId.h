#pragma once
// The name a logger's controller goes by outside this machine: the device label of its series.
#include "link/PortCatalog.h"

#include <string>
#include <string_view>
#include <vector>

namespace ambrevo::fleet {

// Ids are made of [a-zA-Z0-9_-] only, so they need no escaping in labels, topics or URLs.
bool IsDeviceId(std::string_view id);
// Any text made into an id: other characters become '_'.
std::string ToDeviceId(std::string_view text);

// Without --device-id: a USB adapter's kept identity follows the controller from machine to
// machine; anything else is known by this machine's name and the port.
std::string DefaultDeviceId(const std::vector<PortEntry>& ports, int portNumber, std::string_view hostName);

} // namespace ambrevo::fleet
