/*
 * Reads and checks the web dashboard's command-line options. TakeWebOption is called on each
 * argument in turn and fills a WebCommandLine, moving the index past any value it consumes.
 * CheckWebOptions then turns the collected texts into HttpOptions, using ParseListen for the
 * address and port. Addresses must be literals checked with inet_pton, IPv6 in brackets, and
 * IsOpenAddress tells loopback from other addresses.
 */
#include "headless/web/WebOptions.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>

namespace ambrevo::web {

namespace {

Error Usage(const std::string& text) {
    return Error{ErrorCode::BadInput, 0, text, {}};
}

bool IsIpv4(const std::string& a) {
    in_addr v4{};
    return inet_pton(AF_INET, a.c_str(), &v4) == 1;
}

bool IsIpv6(const std::string& a) {
    in6_addr v6{};
    return inet_pton(AF_INET6, a.c_str(), &v6) == 1;
}

} // namespace

// --http-read-login is a bare flag; the other four take the next argument, and given twice the
// last value wins. Only --http sets enabled. On a missing or empty value, i is left on the option.
Result<bool> TakeWebOption(const std::vector<std::string>& args, size_t& i, WebCommandLine& o) {
    const std::string& a = args[i];
    if (a == "--http-read-login") {
        o.readNeedsLogin = true;
        return true;
    }
    std::string* target = a == "--http"         ? &o.listen
                          : a == "--http-cert"  ? &o.certFile
                          : a == "--http-key"   ? &o.keyFile
                          : a == "--http-users" ? &o.usersFile
                                                : nullptr;
    if (!target)
        return false;
    if (i + 1 >= args.size() || args[i + 1].empty())
        return Usage(a + " needs a value");
    *target = args[++i];
    if (a == "--http")
        o.enabled = true;
    return true;
}

Status ParseListen(const std::string& text, std::string& address, int& port) {
    std::string host = "127.0.0.1", portText = text;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return Usage("--http: '" + text + "': write an IPv6 address as [ADDRESS]:PORT");
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
        if (!IsIpv6(host))
            return Usage("--http: '" + host + "' is not an IPv6 address");
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.find(':') != std::string::npos)
            return Usage("--http: '" + text + "': write an IPv6 address as [ADDRESS]:PORT");
        if (!IsIpv4(host))
            return Usage("--http: '" + host + "' is not an IPv4 address (a name is not looked up: give the address)");
    }
    char* end = nullptr;
    errno = 0;
    // The port text must be used up entirely (*end == 0), errno catches overflow, and the range is
    // 1..65535, so "0" and "80x" are refused. address and port are written only on success.
    const long p = portText.empty() ? -1 : std::strtol(portText.c_str(), &end, 10);
    if (portText.empty() || *end != 0 || errno != 0 || p < 1 || p > 65535)
        return Usage("--http: '" + portText + "' is not a port (1..65535)");
    address = host;
    port = int(p);
    return {};
}

Result<HttpOptions> CheckWebOptions(const WebCommandLine& o) {
    HttpOptions h;
    // An empty listen text fails here as not a port.
    if (Status listen = ParseListen(o.listen, h.address, h.port); !listen)
        return listen.error();
    // Cert and key must both be present or both absent.
    if (o.certFile.empty() != o.keyFile.empty())
        return Usage("--http-cert and --http-key go together: give both for HTTPS, or neither");
    h.certFile = o.certFile;
    h.keyFile = o.keyFile;
    if (o.readNeedsLogin && o.usersFile.empty())
        return Usage("--http-read-login needs --http-users FILE: nobody could sign in to read");
    return h;
}

bool IsOpenAddress(const std::string& address) {
    if (IsIpv4(address))
        return address.rfind("127.", 0) != 0;
    return address != "::1";
}

} // namespace ambrevo::web
