#include "core/link/PortCatalog.h"
#include "core/common/IniFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

using namespace ambrevo;
namespace fs = std::filesystem;

namespace {

// Phantom ttyS nodes are told apart by name here instead of by ioctl.
class FakeProbe : public UartProbe {
public:
    explicit FakeProbe(std::set<std::string> real) : real_(std::move(real)) {}
    bool IsRealUart(const std::string& devPath, const std::string&) const override {
        return real_.count(fs::path(devPath).filename().string()) > 0;
    }

private:
    std::set<std::string> real_;
};

// A fake /sys and /dev tree laid out as the kernel does it.
class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.Path().string();
        fs::create_directories(root_ + "/sys/class/tty");
        fs::create_directories(root_ + "/dev");
        settings_ = root_ + "/home/.config/ambrevo/ambrevo.conf";
    }

    void Touch(const std::string& path, const std::string& content = "") {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << content;
    }
    void AddUart(int k) {
        const std::string name = "ttyS" + std::to_string(k);
        const std::string devDir = root_ + "/sys/devices/platform/serial8250/tty/" + name;
        fs::create_directories(devDir);
        fs::create_directories(root_ + "/sys/class/tty/" + name);
        Touch(root_ + "/dev/" + name);
    }
    // usbPath like "1-1.2"; serial may be empty.
    void AddUsb(const std::string& name, const std::string& usbPath, const std::string& serial,
                int iface = 0) {
        const std::string usbDev = root_ + "/sys/devices/pci0000:00/usb1/" + usbPath;
        const std::string ifDir = usbDev + "/" + usbPath + ":1." + std::to_string(iface);
        Touch(usbDev + "/idVendor", "0403\n");
        Touch(usbDev + "/idProduct", "6001\n");
        if (!serial.empty())
            Touch(usbDev + "/serial", serial + "\n");
        Touch(ifDir + "/bInterfaceNumber", "0" + std::to_string(iface) + "\n");
        fs::create_directories(ifDir + "/" + name);
        const std::string cls = root_ + "/sys/class/tty/" + name;
        fs::create_directories(cls);
        fs::create_directory_symlink(ifDir + "/" + name, cls + "/device");
        Touch(root_ + "/dev/" + name);
    }
    void Unplug(const std::string& name) {
        fs::remove_all(root_ + "/sys/class/tty/" + name);
        fs::remove(root_ + "/dev/" + name);
    }
    PortCatalog Catalog(std::set<std::string> realUarts = {}, std::string portMap = "") {
        PortCatalogOptions o;
        o.root = root_;
        o.userSettings = settings_;
        o.systemSettings = root_ + "/etc/xdg/ambrevo/ambrevo.conf";
        o.portMap = std::move(portMap);
        o.probe = std::make_shared<FakeProbe>(std::move(realUarts));
        return PortCatalog(o);
    }
    std::vector<std::string> Names(PortCatalog& c) {
        std::vector<std::string> list{"stale"};
        c.EnumSerialPorts(list);
        return list;
    }

    test::TempDir tmp_{"ambrevo-ports"};
    std::string root_;
    std::string settings_;
};

} // namespace

// One rule for every port name a person writes, wherever it is read.
TEST(PortNames, ComNamesAreCaseInsensitiveWithoutLeadingZerosUpTo255) {
    struct Case {
        const char* name;
        int n;
    };
    for (Case c : {Case{"COM7", 7}, Case{"com7", 7}, Case{"Com12", 12}, Case{"COM1", 1}, Case{"COM255", 255},
                   Case{" COM7\t", 7}, Case{"Com07", 0}, Case{"COM0", 0}, Case{"COM256", 0},
                   Case{"COM1000", 0}, Case{"COM", 0}, Case{"COMx", 0}, Case{"COM7x", 0}, Case{"COM 7", 0},
                   Case{"COM+7", 0}, Case{"COM-7", 0}, Case{"CNCA0", 0}, Case{"", 0}, Case{"  ", 0}}) {
        EXPECT_EQ(ParseComName(c.name), c.n) << '"' << c.name << '"';
        // The explicit map reads its names by the same rule.
        const MapPortResolver map(std::string(c.name) + "=/dev/null");
        EXPECT_EQ(map.Entries().empty() ? 0 : map.Entries().begin()->first, c.n) << '"' << c.name << '"';
    }
}

TEST_F(FakeMachine, PhantomUartsAreLeftOutAndRealOnesNamedAfterTheirIndex) {
    AddUart(0);
    AddUart(1);
    AddUart(3);
    PortCatalog catalog = Catalog({"ttyS0", "ttyS3"});
    EXPECT_EQ(Names(catalog), (std::vector<std::string>{"COM1", "COM4"}));
    EXPECT_EQ(catalog.DevicePath(4).value_or(""), root_ + "/dev/ttyS3");
    EXPECT_FALSE(catalog.DevicePath(2).has_value()) << "phantom ttyS1";
}

TEST_F(FakeMachine, ExplicitMapListsOnlyExistingPathsAndOverridesOtherSources) {
    AddUart(0);
    const std::string pty = root_ + "/pty-link";
    Touch(pty);
    // Names as people write them: the letter case does not matter, here as in the environment's map.
    Touch(settings_, "[Ports]\ncom9=" + pty + "\nCom8=" + root_ + "/gone\nCOM5=" + root_ + "/user-five\n");
    Touch(root_ + "/user-five");
    Touch(root_ + "/etc/xdg/ambrevo/ambrevo.conf", "[Ports]\nCOM5=/nowhere\nCOM6=" + pty + "\n");
    // The environment comes first: its COM1 hides the on-board UART.
    PortCatalog catalog = Catalog({"ttyS0"}, "COM1=" + pty + ";bogus;COM300=/x");
    EXPECT_EQ(Names(catalog), (std::vector<std::string>{"COM1", "COM5", "COM6", "COM9"}));
    EXPECT_EQ(catalog.DevicePath(1).value_or(""), pty);
    EXPECT_EQ(catalog.DevicePath(5).value_or(""), root_ + "/user-five") << "user file before machine file";
    // A map entry whose path is gone is not listed, and opening it fails rather
    // than reaching some other device.
    EXPECT_EQ(catalog.DevicePath(8).value_or(""), root_ + "/gone");
}

TEST_F(FakeMachine, UsbAdaptersKeepTheirNumbersAcrossReplugAndNumbersAreNotReused) {
    AddUart(0);
    AddUsb("ttyUSB0", "1-1", "A123");
    AddUsb("ttyUSB1", "1-2", ""); // no serial number: keyed by its socket
    {
        PortCatalog catalog = Catalog({"ttyS0"});
        EXPECT_EQ(Names(catalog), (std::vector<std::string>{"COM1", "COM2", "COM3"}));
        EXPECT_EQ(catalog.DevicePath(2).value_or(""), root_ + "/dev/ttyUSB0");
        EXPECT_EQ(catalog.DevicePath(3).value_or(""), root_ + "/dev/ttyUSB1");
    }
    // Both unplugged; the adapter with the serial number comes back in another
    // socket under another tty name, and a new adapter arrives.
    Unplug("ttyUSB0");
    Unplug("ttyUSB1");
    fs::remove_all(root_ + "/sys/devices/pci0000:00/usb1/1-1");
    AddUsb("ttyUSB3", "1-4", "A123");
    AddUsb("ttyACM0", "1-5", "ZZ9", 2);
    PortCatalog catalog = Catalog({"ttyS0"});
    EXPECT_EQ(Names(catalog), (std::vector<std::string>{"COM1", "COM2", "COM4"}));
    EXPECT_EQ(catalog.DevicePath(2).value_or(""), root_ + "/dev/ttyUSB3");
    EXPECT_EQ(catalog.DevicePath(4).value_or(""), root_ + "/dev/ttyACM0") << "COM3 stays reserved";
    EXPECT_FALSE(catalog.DevicePath(3).has_value());

    IniFile ini;
    ASSERT_TRUE(ini.Load(settings_));
    EXPECT_EQ(ini.Entries("ComDb").size(), 3u);
    EXPECT_EQ(ini.Get("ComDb", "usb-0403_6001-A123-if00").value_or(""), "COM2");
    EXPECT_EQ(ini.Get("ComDb", "path-1-2-if00").value_or(""), "COM3");
}

// Resolving runs at every open and only reads: a new adapter resolves under the number a listing would
// give it, but only a listing stores that number.
TEST_F(FakeMachine, OpeningWritesNothingAndListingRemembersNewAdapters) {
    AddUsb("ttyUSB0", "1-1", "A123");
    PortCatalog catalog = Catalog();
    EXPECT_EQ(catalog.DevicePath(1).value_or(""), root_ + "/dev/ttyUSB0");
    const PortScan scan = catalog.Scan();
    ASSERT_EQ(scan.ports.size(), 1u);
    EXPECT_EQ(scan.newAdapters, (std::vector<std::pair<std::string, int>>{{"usb-0403_6001-A123-if00", 1}}));
    EXPECT_FALSE(fs::exists(settings_)) << "neither resolving nor scanning writes";

    EXPECT_EQ(Names(catalog), (std::vector<std::string>{"COM1"}));
    IniFile ini;
    ASSERT_TRUE(ini.Load(settings_));
    EXPECT_EQ(ini.Get("ComDb", "usb-0403_6001-A123-if00").value_or(""), "COM1");
    EXPECT_TRUE(catalog.Scan().newAdapters.empty()) << "known from now on";
}

// Listing a new adapter rewrites the user's settings file; what it held before must survive that.
TEST_F(FakeMachine, ListingANewAdapterKeepsEveryEntryOfTheSettingsFile) {
    const std::string pty = root_ + "/pty-link";
    Touch(pty);
    Touch(settings_, "[Ports]\n"
                     "[x=\"y]\"\n"
                     "COM7=" + pty + "\n"
                     "COM8=\"\t" + pty + "\"\n"
                     "COM9=" + pty + "\rb\n"
                     "[Other]\n"
                     "; a comment\n"
                     "kept=yes\n");
    IniFile before;
    ASSERT_TRUE(before.Load(settings_));
    AddUsb("ttyUSB0", "1-1", "A123");
    PortCatalog catalog = Catalog();
    EXPECT_EQ(Names(catalog), (std::vector<std::string>{"COM1", "COM7"}));

    IniFile after;
    ASSERT_TRUE(after.Load(settings_));
    EXPECT_EQ(after.Get("ComDb", "usb-0403_6001-A123-if00").value_or(""), "COM1") << "the file was rewritten";
    EXPECT_EQ(after.Entries("Ports"), before.Entries("Ports"));
    EXPECT_EQ(after.Entries("Other"), before.Entries("Other"));
    EXPECT_EQ(after.Get("Ports", "COM8").value_or(""), "\t" + pty);
    EXPECT_EQ(Catalog().DevicePath(7).value_or(""), pty) << "COM7 is still in [Ports]";
}

TEST_F(FakeMachine, NoPortsGivesAnEmptyList) {
    PortCatalog catalog = Catalog();
    EXPECT_TRUE(Names(catalog).empty());
    EXPECT_FALSE(fs::exists(settings_)) << "a scan without adapters writes nothing";
}

TEST_F(FakeMachine, SystemProbeReadsThePortTypeAndRejectsWhatIsNoSerialPort) {
    AddUart(0);
    AddUart(1);
    AddUart(2);
    Touch(root_ + "/sys/class/tty/ttyS0/type", "4\n"); // a 16550A
    Touch(root_ + "/sys/class/tty/ttyS1/type", "0\n"); // PORT_UNKNOWN: phantom
    // ttyS2 has no type attribute and its node is a plain file: the driver query fails.
    PortCatalogOptions o;
    o.root = root_;
    o.userSettings = settings_;
    PortCatalog catalog(o);
    EXPECT_EQ(Names(catalog), (std::vector<std::string>{"COM1"}));
}
