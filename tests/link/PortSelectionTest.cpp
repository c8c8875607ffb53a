/*
 * Tests how the startup port is chosen, how the last used port is stored in and read from the
 * settings file, that concurrent settings updates keep each other's keys, the port dialog's
 * selection and parsing helpers, and IniFile's reading of quoted values. The cases pin down string
 * rather than numeric ordering of port names, a case-sensitive match of the remembered name, and
 * fallbacks of 1 or 0 for names that do not parse.
 */
#include "core/link/PortSelection.h"
#include "core/common/IniFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ambrevo;
namespace fs = std::filesystem;

namespace {

using test::TempDir;

} // namespace

TEST(PortStartup, ChoosesRememberedOrLowestPort) {
    struct Case {
        const char* what;
        std::vector<std::string> ports;
        std::string remembered;
        int expected;
    };
    // The remembered name wins only on an exact match; otherwise the byte-wise smallest name is
    // taken, so in {"COM8","COM5","COM12","COM3"} the name "COM12" sorts first because '1' is
    // below '3', giving 12. "CNCA0" gives 0, while no ports or a name shorter than four characters
    // gives 1.
    const Case cases[] = {
        {.what = "COM10 is lower than COM3 byte-wise",
         .ports = {"COM3", "COM10"},
         .remembered = "",
         .expected = 10},
        {.what = "remembered port listed", .ports = {"COM1", "COM4"}, .remembered = "COM4", .expected = 4},
        {.what = "remembered text compares case-sensitively",
         .ports = {"COM4", "COM1"},
         .remembered = "com4",
         .expected = 1},
        {.what = "lowercase remembered falls back to lowest",
         .ports = {"COM7", "COM4"},
         .remembered = "com7",
         .expected = 4},
        {.what = "remembered port gone", .ports = {"COM5", "COM2"}, .remembered = "COM9", .expected = 2},
        {.what = "name without leading digits", .ports = {"CNCA0"}, .remembered = "", .expected = 0},
        {.what = "no ports at all", .ports = {}, .remembered = "COM3", .expected = 1},
        {.what = "chosen name shorter than four characters",
         .ports = {"COM"},
         .remembered = "",
         .expected = 1},
        {.what = "lowest is found wherever it is",
         .ports = {"COM8", "COM5", "COM12", "COM3"},
         .remembered = "",
         .expected = 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseStartupPort(c.ports, c.remembered), c.expected) << c.what;
}

TEST(PortStartup, RememberedPortRoundTripsAndRejectsLongValues) {
    TempDir dir;
    const std::string file = dir.Path().string() + "/cfg/ambrevo/ambrevo.conf";
    std::string text = "junk";
    // A failed read clears the output rather than leaving the caller's old text.
    EXPECT_FALSE(ReadLastPort(file, text)) << "missing file";
    EXPECT_EQ(text, "");

    ASSERT_TRUE(WriteLastPort(file, "COM12"));
    ASSERT_TRUE(ReadLastPort(file, text));
    EXPECT_EQ(text, "COM12");

    ASSERT_TRUE(WriteLastPort(file, "COM123456")); // 9 characters: still read back
    ASSERT_TRUE(ReadLastPort(file, text));
    EXPECT_EQ(text, "COM123456");

    // A value of ten characters reads back as nothing, so the empty remembered name then falls
    // back to the lowest listed port: "COM2" sorts before "COM3", giving 2.
    ASSERT_TRUE(WriteLastPort(file, "COM1234567")); // 10 characters: nothing remembered
    EXPECT_FALSE(ReadLastPort(file, text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(ChooseStartupPort({"COM3", "COM2"}, text), 2);
}

TEST(PortStartup, RememberedPortLivesWhereQSettingsFindsTopLevelKeysAndKeepsOtherSections) {
    TempDir dir;
    const std::string file = dir.Path().string() + "/ambrevo.conf";
    {
        std::ofstream out(file);
        out << "; hand-written\n[Ports]\nCOM7=/dev/pts/9\n\n[General]\nOther=1\n";
    }
    // The port is stored as LastCOMM_num in the General section of the existing file, and the
    // other sections, values and the comment line are all kept.
    ASSERT_TRUE(WriteLastPort(file, "COM7"));
    IniFile ini;
    ASSERT_TRUE(ini.Load(file));
    EXPECT_EQ(ini.Get("General", "LastCOMM_num").value_or(""), "COM7");
    EXPECT_EQ(ini.Get("General", "Other").value_or(""), "1");
    EXPECT_EQ(ini.Get("Ports", "COM7").value_or(""), "/dev/pts/9");
    EXPECT_NE(ini.Text().find("; hand-written"), std::string::npos);
}

TEST(PortSettingsFile, UpdatesAtOnceKeepEachOthersKeys) {
    TempDir dir;
    const std::string file = dir.Path().string() + "/ambrevo/ambrevo.conf";
    // Twenty writers at once, as a fleet of simulators started together maps its ports.
    constexpr int kWriters = 20;
    std::vector<std::thread> writers;
    // Each thread sets its own key through IniFile::Update on one file that does not yet exist;
    // all twenty keys must be present afterwards, so no update may overwrite another's concurrent
    // change.
    for (int i = 1; i <= kWriters; ++i) {
        writers.emplace_back([&file, i] {
            const std::string com = "COM" + std::to_string(i);
            EXPECT_TRUE(IniFile::Update(file, [&](IniFile& ini) { ini.Set("Ports", com, "/tmp/" + com); }));
        });
    }
    for (std::thread& t : writers)
        t.join();
    IniFile ini;
    ASSERT_TRUE(ini.Load(file));
    for (int i = 1; i <= kWriters; ++i)
        EXPECT_EQ(ini.Get("Ports", "COM" + std::to_string(i)).value_or(""), "/tmp/COM" + std::to_string(i));
}

TEST(PortStartup, WriteFailureIsReportedNotThrown) {
    TempDir dir;
    const std::string blocker = dir.Path().string() + "/file";
    std::ofstream(blocker) << "x";
    // The settings folder cannot be created below a plain file.
    EXPECT_FALSE(WriteLastPort(blocker + "/ambrevo/ambrevo.conf", "COM3"));
}

TEST(PortDialogLogic, InitialSelectionAndOkParsing) {
    const std::vector<std::string> items = PortDlgSortedPorts({"COM10", "COM2", "COM1"});
    // The list is sorted as strings, so "COM10" comes before "COM2".
    EXPECT_EQ(items, (std::vector<std::string>{"COM1", "COM10", "COM2"}));
    // The result is the index of the given port in the list: COM1 is at 0 and COM2 at 2, an
    // unknown port gives 0, and an empty list gives -1.
    EXPECT_EQ(PortDlgPortSelection(items, 1), 0);
    EXPECT_EQ(PortDlgPortSelection(items, 2), 2);
    EXPECT_EQ(PortDlgPortSelection(items, 9), 0) << "unknown port selects the first entry";
    EXPECT_EQ(PortDlgPortSelection({}, 1), -1) << "empty list selects nothing";

    struct Baud {
        int rate, index;
    };
    // Only 9600, 19200 and 57600 have their own entries; any other rate, including 38400 and 0,
    // selects index 1.
    for (Baud b : {Baud{9600, 0}, Baud{19200, 1}, Baud{57600, 2}, Baud{38400, 1}, Baud{0, 1}})
        EXPECT_EQ(PortDlgBaudSelection(b.rate), b.index) << b.rate;

    EXPECT_EQ(PortDlgChosenPort("COM12"), 12);
    // The chosen-port parse follows the same fallbacks as ChooseStartupPort: empty or shorter than
    // four characters gives 1, and no digits gives 0.
    EXPECT_EQ(PortDlgChosenPort(""), 1) << "nothing selected";
    EXPECT_EQ(PortDlgChosenPort("COM"), 1) << "shorter than four characters";
    EXPECT_EQ(PortDlgChosenPort("COMx"), 0) << "atoi without digits";
    EXPECT_EQ(PortDlgChosenPort("CNCA0"), 0);
    EXPECT_EQ(PortDlgChosenBaud("57600"), 57600);
    EXPECT_EQ(PortDlgChosenBaud(""), 0);
}

TEST(PortSettingsFile, ReadsQuotedValuesAndWritesValuesThatNeedQuotes) {
    IniFile ini;
    // A key before any section goes into General, quotes are stripped, spaces around key and value
    // are trimmed, and a comment line is not an entry, so Ports holds two.
    ini.Parse("top=1\n[Ports]\nCOM7=\"/tmp/a,b\"\n  COM8 = /dev/ttyUSB0  \n# note\n[ComDb]\nkey=COM3\n");
    EXPECT_EQ(ini.Get("General", "top").value_or(""), "1") << "keys before any section";
    EXPECT_EQ(ini.Get("Ports", "COM7").value_or(""), "/tmp/a,b");
    EXPECT_EQ(ini.Get("Ports", "COM8").value_or(""), "/dev/ttyUSB0");
    EXPECT_EQ(ini.Entries("Ports").size(), 2u);

    // A value holding a semicolon, a backslash, quotes and a space must be written so that parsing
    // the text again returns it unchanged.
    ini.Set("Ports", "COM9", "/odd;path\\with \"quotes\"");
    ini.Set("ComDb", "key", "COM4");
    EXPECT_TRUE(ini.Remove("Ports", "COM8"));
    IniFile again;
    again.Parse(ini.Text());
    EXPECT_EQ(again.Get("Ports", "COM9").value_or(""), "/odd;path\\with \"quotes\"");
    EXPECT_EQ(again.Get("ComDb", "key").value_or(""), "COM4");
    EXPECT_FALSE(again.Get("Ports", "COM8").has_value());
    EXPECT_NE(again.Text().find("# note"), std::string::npos);
}
