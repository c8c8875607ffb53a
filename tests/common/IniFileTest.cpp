#include "core/common/IniFile.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace ambrevo;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Every section's entries, by section, in file order.
std::vector<std::pair<std::string, Entries>> AllEntries(const IniFile& ini) {
    std::vector<std::pair<std::string, Entries>> all;
    for (const std::string& name : ini.Sections())
        all.emplace_back(name, ini.Entries(name));
    return all;
}

// Parse, write, parse: the second reading must hold what the first did.
void ExpectRoundTrip(const std::string& text) {
    IniFile first;
    first.Parse(text);
    IniFile second;
    second.Parse(first.Text());
    EXPECT_EQ(AllEntries(second), AllEntries(first)) << "file:\n" << text << "\nwritten as:\n" << first.Text();
}

} // namespace

// The settings file is rewritten whenever a new adapter is listed; whatever another program or a person
// put in it must come back from that rewrite as it was read.
TEST(IniFile, RewritingAFileKeepsEveryEntryOfEverySection) {
    struct Case {
        std::string text;
        std::string section, key, value; // one entry the first reading must hold
    };
    const std::vector<Case> cases = {
        // A carriage return inside a value (not at its end, where a CRLF file has one).
        {"[Ports]\nCOM3=/dev/a\rb\nCOM4=/dev/c\n", "Ports", "COM3", "/dev/a\rb"},
        // Blanks inside quotes are part of the value, tabs as much as spaces.
        {"[Ports]\nCOM5=\"\t/dev/tab\t\"\nCOM6=\" /dev/space \"\n", "Ports", "COM5", "\t/dev/tab\t"},
        // A key starting with '[' whose value ends with ']': written bare it would be a section header
        // and take the lines after it out of [Ports].
        {"[Ports]\n[x=\"y]\"\nCOM7=/dev/pts/3\n", "Ports", "[x", "y]"},
        {"[Ports]\n[x=y]z\nCOM7=/dev/pts/3\n", "Ports", "[x", "y]z"},
        {"[ComDb]\nusb-1=\"COM1\"\n", "ComDb", "usb-1", "COM1"},
        {"[A]\nk=\"\\\"quoted\\\"\"\n", "A", "k", "\"quoted\""},
        {"[A]\nk=\"unclosed\n", "A", "k", "\"unclosed"},
        {"[A]\nk=\"\n", "A", "k", "\""},
        {"[A]\nk=\"\"\n", "A", "k", ""},
        {"[A]\nk=a\\b;c#d,e\n", "A", "k", "a\\b;c#d,e"},
        {"[A]\nk=\"ends in a backslash\\\"\n", "A", "k", "ends in a backslash\\"},
        {"[A]\nk=a=b=c\n", "A", "k", "a=b=c"},
        {"[A]\r\nk = spaced \r\n; comment\r\n\r\n", "A", "k", "spaced"},
        {"top=1\n[General]\nmore=2\n", "General", "more", "2"},
        {"[A]\nk=1\n[B]\nk=2\n[A]\nk=3\n", "A", "k", "1"},
        {"[ a b ]\nk=\"\\n\\r\\t\"\n", "a b", "k", "\n\r\t"},
        {std::string("[A]\nk=nul\0inside\n", 17), "A", "k", std::string("nul\0inside", 10)},
    };
    for (const Case& c : cases) {
        IniFile ini;
        ini.Parse(c.text);
        EXPECT_EQ(ini.Get(c.section, c.key).value_or("<missing>"), c.value) << c.text;
        ExpectRoundTrip(c.text);
    }
}

TEST(IniFile, AnyValueTheProgramStoresReadsBackAsStored) {
    std::vector<std::string> values = {"", " ", "\t", "\r", "\n", "\"", "\\", "]", "[x]", "a\r\nb", " \"x\" ",
                                       "\\n", "\\\"", ";", "#c", "x,y", "\x01\x7f\xff", "COM7"};
    std::string everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += static_cast<char>(b);
    values.push_back(everyByte);
    for (const std::string& v : values) {
        IniFile ini;
        ini.Set("[Ports]", "[k", v); // names that look like INI syntax too
        ini.Set("Ports", "COM7", "/dev/pts/3");
        IniFile again;
        again.Parse(ini.Text());
        EXPECT_EQ(again.Get("[Ports]", "[k").value_or("<missing>"), v) << ini.Text();
        EXPECT_EQ(again.Entries("Ports"), (Entries{{"COM7", "/dev/pts/3"}})) << ini.Text();
    }
}

// Files written before quoting covered every character still read as they did: a backslash takes the
// next character literally except in \n, \r and \t, which the earlier writer never produced (it
// doubled every backslash and dropped line breaks).
TEST(IniFile, FilesWrittenBeforeReadTheSame) {
    IniFile ini;
    ini.Parse("[A]\n"
              "plain=/dev/ttyUSB0\n"
              "lead=\" /dev/x\"\n"
              "backslash=\"C:\\\\n\\\\t\"\n"
              "quote=\"say \\\"hi\\\"\"\n"
              "list=\"a,b;c#d\"\n"
              "other=\"\\x\\y\"\n");
    EXPECT_EQ(ini.Entries("A"), (Entries{{"plain", "/dev/ttyUSB0"},
                                         {"lead", " /dev/x"},
                                         {"backslash", "C:\\n\\t"},
                                         {"quote", "say \"hi\""},
                                         {"list", "a,b;c#d"},
                                         {"other", "xy"}}));
    // Values with nothing special are still written bare, so such files do not change on a rewrite.
    IniFile written;
    written.Set("Ports", "COM7", "/dev/pts/3");
    written.Set("ComDb", "usb-0403_6001-A1-if00", "COM2");
    EXPECT_EQ(written.Text(), "[Ports]\nCOM7=/dev/pts/3\n[ComDb]\nusb-0403_6001-A1-if00=COM2\n");
}
