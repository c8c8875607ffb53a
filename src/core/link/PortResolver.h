#pragma once
#include <optional>
#include <string>

namespace ambrevo {

// Turns a port number (the n of "COM<n>") into the device path to open. The
// lookup happens at every open, so a re-plugged adapter that came back under
// another device name still opens under its old number.
class PortResolver {
public:
    virtual ~PortResolver() = default;
    virtual std::optional<std::string> DevicePath(int portNumber) const = 0;
    // The port as the user knows it, in messages: "COM<n>", or the device path a command line named.
    virtual std::string PortName(int portNumber) const { return "COM" + std::to_string(portNumber); }
};

} // namespace ambrevo
