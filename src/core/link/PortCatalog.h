#pragma once
#include "core/link/MapPortResolver.h"
#include "core/link/PortResolver.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambrevo {

// Tells a real on-board UART from one of the phantom /dev/ttyS<k> nodes the
// kernel creates for every possible legacy port.
class UartProbe {
public:
    virtual ~UartProbe() = default;
    // devPath: the /dev node; sysDir: its /sys/class/tty/ttyS<k> folder.
    virtual bool IsRealUart(const std::string& devPath, const std::string& sysDir) const = 0;
};

// The port type of the serial core (PORT_UNKNOWN means no hardware): read from
// the "type" attribute in sysfs, or where that is missing asked of the driver
// with TIOCGSERIAL.
class SystemUartProbe : public UartProbe {
public:
    bool IsRealUart(const std::string& devPath, const std::string& sysDir) const override;
};

enum class PortSource { Map, Uart, Usb };

struct PortEntry {
    int number = 0;   // the n of COM<n>, 1..255
    std::string path; // device path to open
    PortSource source = PortSource::Map;
    std::string detail; // where the entry came from (map source or adapter identity)
};

// What a scan found.
struct PortScan {
    std::vector<PortEntry> ports; // ordered by number
    // The adapters seen for the first time: their [ComDb] key and the number the scan gave them.
    std::vector<std::pair<std::string, int>> newAdapters;
};

struct PortCatalogOptions {
    std::string root;                       // prefix of /sys and /dev; empty on a real machine
    std::string userSettings;               // user settings file: [Ports] and the [ComDb] assignment
    std::string systemSettings;             // machine-wide settings file: [Ports]
    std::string portMap;                    // value of AMBREVO_PORTMAP: "COM7=/path;COM8=/path"
    std::shared_ptr<const UartProbe> probe; // null: SystemUartProbe
};

// Options for this machine and user, taken from the environment.
PortCatalogOptions DefaultPortCatalogOptions();

// The machine's serial ports under their COM<n> names, from three sources in
// this order of precedence: the explicit map (AMBREVO_PORTMAP, the user
// file's [Ports], the machine-wide file's [Ports]), on-board UARTs
// (/dev/ttyS<k> = COM<k+1>) and USB/ACM adapters with a persistent number.
class PortCatalog : public PortResolver {
public:
    explicit PortCatalog(PortCatalogOptions options);

    // The ports that can be opened now. A USB adapter seen for the first time
    // gets the lowest free number; nothing is written.
    PortScan Scan() const;
    // Scan(), storing the numbers given to new adapters in [ComDb], so that
    // they keep them when they come back.
    std::vector<PortEntry> ListPorts();
    // Empties `list`, then fills it with the "COM<n>" names of ListPorts().
    void EnumSerialPorts(std::vector<std::string>& list);
    // Resolves at every open, without writing anything: an explicit map entry
    // wins (even when its path is gone, so the open fails instead of reaching
    // another device); then the scanned UARTs and adapters.
    std::optional<std::string> DevicePath(int portNumber) const override;

private:
    struct MapEntry {
        int number;
        std::string path;
        std::string source;
    };
    std::vector<MapEntry> MapEntries() const;

    PortCatalogOptions options_;
};

} // namespace ambrevo
