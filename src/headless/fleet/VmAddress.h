#pragma once
// The VictoriaMetrics server's address as the logger's --vm-url gives it.
#include "core/common/Result.h"

#include <string>
#include <string_view>

namespace ambrevo::fleet {

// The --vm-url address: http:// or https://, a host (a name, an IPv4 address or an [IPv6] one), an
// optional :port 1 to 65535 and an optional path. No blanks or control characters, no query or
// fragment (the write path is added at the end), and no password (it would show in the process list and
// the service's command line). The address without its trailing '/', or BadInput with a message for
// the user that repeats no password.
Result<std::string> ParseVictoriaMetricsUrl(std::string_view url);

} // namespace ambrevo::fleet
