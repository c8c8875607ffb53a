#pragma once
#include "core/link/PortResolver.h"

#include <map>
#include <string>

namespace ambrevo {

// Port numbers run from COM1 to COM255.
constexpr int kMaxPortNumber = 255;

// The n of a port name "COM<n>": "COM" in any letter case, then n in 1..255 written without leading
// zeros; blanks around the name are ignored. 0 when the text is no such name. Every place that reads a
// port name typed by a person (the explicit map, the settings files' [Ports] and [ComDb]) goes by this.
int ParseComName(const std::string& name);

// Port numbers from an explicit map "COM7=/path;COM8=/path" (the AMBREVO_PORTMAP environment
// variable). This is how a pseudo-terminal, the simulator or a test is connected. Entries that do not
// read as COM<n>=<path> with n in 1..255 are skipped; the first entry for a number wins. The path is
// returned whether or not it exists: opening it tells.
class MapPortResolver : public PortResolver {
public:
    static constexpr const char* kEnvironmentVariable = "AMBREVO_PORTMAP";

    explicit MapPortResolver(const std::string& map = {});
    // The map of AMBREVO_PORTMAP, empty when it is not set.
    static MapPortResolver FromEnvironment();

    std::optional<std::string> DevicePath(int portNumber) const override;
    const std::map<int, std::string>& Entries() const { return entries_; }

private:
    std::map<int, std::string> entries_;
};

} // namespace ambrevo
