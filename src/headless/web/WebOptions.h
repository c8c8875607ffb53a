#pragma once
// The logger's web dashboard options, as `ambrevo-cli log` and the service's options file give them.
#include "core/common/Result.h"
#include "headless/web/HttpServer.h"

#include <string>
#include <vector>

namespace ambrevo::web {

struct WebCommandLine {
    bool enabled = false;       // --http given
    std::string listen;         // as given: "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:8080" or "8080"
    std::string certFile;       // --http-cert
    std::string keyFile;        // --http-key
    std::string usersFile;      // --http-users
    bool readNeedsLogin = false; // --http-read-login
};

// Takes the option at args[i] (and its value) when it is one of the web options: true when taken, false
// when the option is another's, BadInput for a missing or empty value.
Result<bool> TakeWebOption(const std::vector<std::string>& args, size_t& i, WebCommandLine& o);

// "ADDRESS:PORT" or "PORT" (the address then 127.0.0.1, the default: only this machine sees the
// dashboard), an IPv6 address in brackets. The address must be a literal (no name to look up at start).
Status ParseListen(const std::string& text, std::string& address, int& port);

// The checked server options: the listen address, TLS files both or neither, --http-read-login only
// with a users file.
Result<HttpOptions> CheckWebOptions(const WebCommandLine& o);

// True for an address that other machines can reach (anything but loopback): the logger warns.
bool IsOpenAddress(const std::string& address);

} // namespace ambrevo::web
