#include "core/link/PortCatalog.h"

#include "core/common/IniFile.h"
#include "core/common/Log.h"
#include "core/link/MapPortResolver.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/serial.h>
#include <map>
#include <set>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ambrevo {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPortsSection = "Ports";
constexpr const char* kComDbSection = "ComDb";

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    return s.substr(b);
}

std::optional<std::string> ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    return Trim(line);
}

// "ttyS12" with prefix "ttyS" -> 12; -1 when the rest is not a plain number.
int SuffixNumber(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return -1;
    int n = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || n > 100000)
            return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// Keeps [ComDb] keys readable and free of INI syntax whatever the adapter reports.
std::string KeyPart(const std::string& s) {
    std::string out;
    for (char c : s)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') ? c : '_';
    return out;
}

struct UsbTty {
    std::string name; // ttyUSB0
    std::string key;  // identity in [ComDb]
    std::string devPath;
};

// Finds the USB device behind a tty by walking up from its sysfs device folder:
// the first folder with bInterfaceNumber is the interface, the first with
// idVendor is the USB device itself.
std::optional<UsbTty> IdentifyUsbTty(const fs::path& sysRoot, const fs::path& ttyDir,
                                     const std::string& name) {
    std::error_code ec;
    fs::path dir = fs::canonical(ttyDir / "device", ec);
    if (ec)
        return std::nullopt;
    std::string iface;
    for (; !dir.empty() && dir != dir.parent_path(); dir = dir.parent_path()) {
        const std::string d = dir.string();
        if (d.size() <= sysRoot.string().size() ||
            d.compare(0, sysRoot.string().size(), sysRoot.string()) != 0)
            return std::nullopt;
        if (iface.empty())
            if (auto v = ReadAttribute(dir / "bInterfaceNumber"))
                iface = *v;
        auto vendor = ReadAttribute(dir / "idVendor");
        if (!vendor)
            continue;
        const std::string product = ReadAttribute(dir / "idProduct").value_or("");
        const std::string serial = ReadAttribute(dir / "serial").value_or("");
        const std::string ifPart = "if" + (iface.empty() ? std::string("00") : KeyPart(iface));
        UsbTty tty;
        tty.name = name;
        // With a serial number the adapter keeps its number in any socket; without
        // one the socket (USB path) is all that tells two identical adapters apart.
        if (!serial.empty())
            tty.key =
                "usb-" + KeyPart(*vendor) + "_" + KeyPart(product) + "-" + KeyPart(serial) + "-" + ifPart;
        else
            tty.key = "path-" + KeyPart(dir.filename().string()) + "-" + ifPart;
        return tty;
    }
    return std::nullopt;
}

// The tty names in /sys/class/tty: on-board UARTs by index, then USB and ACM adapters in the order
// ttyACM0, ttyACM1, ..., ttyUSB0, ...
struct TtyNames {
    std::vector<std::pair<int, std::string>> uarts;
    std::vector<std::string> adapters;
};

TtyNames ListTtys(const fs::path& classTty) {
    TtyNames names;
    std::vector<std::pair<std::pair<int, int>, std::string>> adapters;
    std::error_code ec;
    for (fs::directory_iterator it(classTty, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (int k = SuffixNumber(name, "ttyS"); k >= 0)
            names.uarts.emplace_back(k, name);
        else if (int u = SuffixNumber(name, "ttyUSB"); u >= 0)
            adapters.push_back({{1, u}, name});
        else if (int a = SuffixNumber(name, "ttyACM"); a >= 0)
            adapters.push_back({{0, a}, name});
    }
    std::sort(names.uarts.begin(), names.uarts.end());
    std::sort(adapters.begin(), adapters.end());
    for (auto& entry : adapters)
        names.adapters.push_back(std::move(entry.second));
    return names;
}

// Lists the real UARTs among `uarts` whose number nobody has taken yet, and takes their numbers.
void AddUarts(const std::vector<std::pair<int, std::string>>& uarts, const fs::path& classTty,
              const fs::path& dev, const UartProbe& probe, std::set<int>& taken, PortScan& scan) {
    std::error_code ec;
    for (const auto& [k, name] : uarts) {
        const int n = k + 1;
        if (n > kMaxPortNumber || taken.count(n))
            continue;
        const std::string devPath = (dev / name).string();
        if (!fs::exists(devPath, ec) || !probe.IsRealUart(devPath, (classTty / name).string()))
            continue;
        taken.insert(n);
        scan.ports.push_back({n, devPath, PortSource::Uart, name});
    }
}

std::vector<UsbTty> UsbAdapters(const std::vector<std::string>& names, const fs::path& sysRoot,
                                const fs::path& classTty, const fs::path& dev) {
    std::vector<UsbTty> adapters;
    std::error_code ec;
    for (const std::string& name : names) {
        if (!fs::exists(dev / name, ec))
            continue;
        if (auto tty = IdentifyUsbTty(sysRoot, classTty / name, name)) {
            tty->devPath = (dev / name).string();
            adapters.push_back(*tty);
        }
    }
    return adapters;
}

// Lists the adapters under the numbers [ComDb] gives them. One seen for the first time gets the lowest
// number nobody has: not in [ComDb] (numbers stay reserved for unplugged adapters), not a map entry,
// not an on-board UART; the scan notes it as new.
void AddUsbAdapters(const std::vector<UsbTty>& adapters, const IniFile& settings, const std::set<int>& taken,
                    PortScan& scan) {
    std::map<std::string, int> assigned;
    std::set<int> used = taken;
    for (const auto& [key, value] : settings.Entries(kComDbSection))
        if (const int n = ParseComName(value)) {
            assigned[key] = n;
            used.insert(n);
        }
    std::set<int> listed;
    for (const UsbTty& tty : adapters) {
        int n = 0;
        if (const auto it = assigned.find(tty.key); it != assigned.end()) {
            n = it->second;
        } else {
            for (int c = 1; c <= kMaxPortNumber && !n; ++c)
                if (!used.count(c))
                    n = c;
            if (!n)
                continue;
            used.insert(n);
            assigned[tty.key] = n;
            scan.newAdapters.emplace_back(tty.key, n);
        }
        // A number the map or a UART now uses shadows the adapter.
        if (taken.count(n) || !listed.insert(n).second)
            continue;
        scan.ports.push_back({n, tty.devPath, PortSource::Usb, tty.key});
    }
}
} // namespace

bool SystemUartProbe::IsRealUart(const std::string& devPath, const std::string& sysDir) const {
    // The serial core publishes the port type in sysfs; reading it does not open the
    // line, so listing ports never pulses DTR on a device that is plugged in.
    if (auto type = ReadAttribute(fs::path(sysDir) / "type"); type && !type->empty())
        return std::atoi(type->c_str()) != PORT_UNKNOWN;
    const int fd = ::open(devPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    serial_struct info{};
    const int rc = ::ioctl(fd, TIOCGSERIAL, &info);
    ::close(fd);
    return rc == 0 && info.type != PORT_UNKNOWN;
}

PortCatalogOptions DefaultPortCatalogOptions() {
    PortCatalogOptions o;
    o.userSettings = UserSettingsPath();
    o.systemSettings = SystemSettingsPath();
    if (const char* map = std::getenv("AMBREVO_PORTMAP"))
        o.portMap = map;
    return o;
}

PortCatalog::PortCatalog(PortCatalogOptions options) : options_(std::move(options)) {
    if (!options_.probe)
        options_.probe = std::make_shared<SystemUartProbe>();
}

std::vector<PortCatalog::MapEntry> PortCatalog::MapEntries() const {
    std::vector<MapEntry> out;
    std::set<int> seen;
    // The first source naming a number wins; a bad name or an empty path is skipped.
    auto add = [&](int n, const std::string& path, const std::string& source) {
        if (n == 0 || path.empty() || !seen.insert(n).second)
            return;
        out.push_back({n, path, source});
    };
    const MapPortResolver environmentMap(options_.portMap);
    for (const auto& [n, path] : environmentMap.Entries())
        add(n, path, MapPortResolver::kEnvironmentVariable);
    for (const std::string& file : {options_.userSettings, options_.systemSettings}) {
        IniFile ini;
        if (!file.empty() && ini.Load(file))
            for (const auto& [name, path] : ini.Entries(kPortsSection))
                add(ParseComName(name), path, file);
    }
    return out;
}

PortScan PortCatalog::Scan() const {
    PortScan scan;
    std::set<int> taken;
    std::error_code ec;
    for (const MapEntry& m : MapEntries()) {
        taken.insert(m.number);
        if (fs::exists(m.path, ec))
            scan.ports.push_back({m.number, m.path, PortSource::Map, m.source});
    }

    const fs::path sysRoot = fs::weakly_canonical(fs::path(options_.root + "/sys"), ec);
    const fs::path classTty = fs::path(options_.root + "/sys/class/tty");
    const fs::path dev = fs::path(options_.root + "/dev");
    const TtyNames ttys = ListTtys(classTty);
    AddUarts(ttys.uarts, classTty, dev, *options_.probe, taken, scan);
    const std::vector<UsbTty> adapters = UsbAdapters(ttys.adapters, sysRoot, classTty, dev);
    if (!adapters.empty()) {
        IniFile settings;
        settings.LoadOrEmpty(options_.userSettings);
        AddUsbAdapters(adapters, settings, taken, scan);
    }

    std::stable_sort(scan.ports.begin(), scan.ports.end(),
                     [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
    return scan;
}

std::vector<PortEntry> PortCatalog::ListPorts() {
    PortScan scan = Scan();
    if (!scan.newAdapters.empty() && !options_.userSettings.empty()) {
        const auto remember = [&](IniFile& settings) {
            for (const auto& [key, n] : scan.newAdapters)
                settings.Set(kComDbSection, key, "COM" + std::to_string(n));
        };
        // Failing to save only means the next listing numbers them again.
        if (Status saved = IniFile::Update(options_.userSettings, remember); !saved)
            LogError(logcat::kLink, LogLevel::Warning, saved.error());
    }
    return std::move(scan.ports);
}

void PortCatalog::EnumSerialPorts(std::vector<std::string>& list) {
    list.clear();
    for (const PortEntry& e : ListPorts())
        list.push_back("COM" + std::to_string(e.number));
}

std::optional<std::string> PortCatalog::DevicePath(int portNumber) const {
    for (const MapEntry& m : MapEntries())
        if (m.number == portNumber)
            return m.path;
    for (const PortEntry& e : Scan().ports)
        if (e.number == portNumber)
            return e.path;
    return std::nullopt;
}

} // namespace ambrevo
