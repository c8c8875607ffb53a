/*
 * Checks a --vm-url address piece by piece on views of the input and returns it with trailing
 * slashes cut, or a BadInput error. The user part is found first and taken out of `shown`, the
 * copy that every later message quotes. So no message repeats what came before the '@'.
 */
#include "headless/fleet/VmAddress.h"

#include <algorithm>
#include <optional>

namespace ambrevo::fleet {

Result<std::string> ParseVictoriaMetricsUrl(std::string_view url) {
    const auto bad = [](std::string text) { return Error{ErrorCode::BadInput, 0, "--vm-url: " + text, {}}; };
    constexpr auto npos = std::string_view::npos;
    const size_t separator = url.find("://");
    const size_t start = separator == npos ? 0 : separator + 3;
    // A user name ends at the last '@'; anything before it stays out of every message.
    const size_t at = url.rfind('@');
    // Only an '@' after the "://" counts as ending a user name.
    const bool hasUser = at != npos && at >= start;
    const std::string_view user = hasUser ? url.substr(start, at - start) : std::string_view();
    // A ':' in the user part means a password was given; the message quotes nothing of the
    // address.
    if (user.find(':') != npos)
        return bad("no password in the address");
    if (user.find('/') != npos)
        return bad("an '@' belongs only after a user name, before the host");
    std::string shown(url);
    if (hasUser)
        shown.erase(start, at + 1 - start);
    // With no "://", start is 0, the scheme is empty and the address is refused; the match is
    // case-sensitive.
    const std::string_view scheme = url.substr(0, start);
    if (scheme != "http://" && scheme != "https://")
        return bad("'" + shown + "' is not an http:// or https:// address");
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return bad("'" + shown + "' has a blank or a control character");
    if (url.find_first_of("?#") != npos)
        return bad("'" + shown + "' has a query or fragment: give the server's address only");

    const size_t hostStart = hasUser ? at + 1 : start;
    const size_t authorityEnd = std::min(url.find('/', hostStart), url.size());
    std::string_view host = url.substr(hostStart, authorityEnd - hostStart);
    std::optional<std::string_view> port;
    if (host.starts_with('[')) {
        const size_t close = host.find(']');
        // For "[::1]:8428", close is 4, "::1" passes the character check, host[5] is ':', the port
        // is "8428" and the host is "[::1]". "[]" and "[::1]x" are refused.
        if (close == npos || close == 1 ||
            host.substr(1, close - 1).find_first_not_of("0123456789abcdefABCDEF:.") != npos ||
            (close + 1 < host.size() && host[close + 1] != ':'))
            return bad("'" + shown + "' has no valid [IPv6] address");
        if (close + 1 < host.size())
            port = host.substr(close + 2);
        host = host.substr(0, close + 1);
    } else if (const size_t colon = host.find(':'); colon != npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty() || (!host.starts_with('[') && host.find_first_of("[]") != npos))
        return bad("'" + shown + "' names no host");
    if (port) {
        int value = 0;
        // Each digit is checked before the next, so the value never overflows: "8428" gives 8428,
        // and "70000" fails at its fifth digit.
        for (const char c : *port)
            if (c < '0' || c > '9' || (value = value * 10 + (c - '0')) > 65535)
                return bad("port '" + std::string(*port) + "' is not a number 1 to 65535");
        // An empty port, as in "host:", and a port of 0 are refused.
        if (port->empty() || value == 0)
            return bad("port '" + std::string(*port) + "' is not a number 1 to 65535");
    }
    std::string base(url);
    while (base.size() > authorityEnd && base.back() == '/')
        base.pop_back();
    return base;
}

} // namespace ambrevo::fleet
