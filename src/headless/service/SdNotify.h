#pragma once
#include <string>

namespace ambrevo::service {

// Tells the service manager about the program's state ("READY=1", "STOPPING=1", "STATUS=...") with
// its notification protocol: one datagram to the unix socket named by NOTIFY_SOCKET (a path, or an
// abstract name written with a leading '@'). False when there is no such socket (not started as a
// notify service) or the datagram could not be sent; the program works the same either way.
bool NotifyServiceManager(const std::string& state);

} // namespace ambrevo::service
