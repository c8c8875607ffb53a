/*
 * Checks and builds device ids made only of ASCII letters, digits, '_' and '-'. DefaultDeviceId
 * uses the detail of a USB entry on the given port, or else the host name and port, and passes
 * either one through ToDeviceId.
 */
#include "fleet/DeviceId.h"

#include <algorithm>

namespace ambrevo::fleet {

namespace {

bool IdChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace

bool IsDeviceId(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), IdChar);
}

std::string ToDeviceId(std::string_view text) {
    std::string id(text);
    std::replace_if(id.begin(), id.end(), [](char c) { return !IdChar(c); }, '_');
    return id;
}

std::string DefaultDeviceId(const std::vector<PortEntry>& ports, int portNumber, std::string_view hostName) {
    const auto it = std::find_if(ports.begin(), ports.end(), [&](const PortEntry& e) {
        return e.number == portNumber && e.source == PortSource::Usb && !e.detail.empty();
    });
    if (it != ports.end())
        return ToDeviceId(it->detail);
    std::string id(hostName.empty() ? "localhost" : hostName);
    // For example, host "lab pc" and port 3 give "lab_pc-COM3", and an empty host name gives
    // "localhost-COM3".
    return ToDeviceId(id + "-COM" + std::to_string(portNumber));
}

} // namespace ambrevo::fleet
