/*
 * Pure helpers that pick the serial port at start-up and in the port dialog. The remembered
 * "COM<n>" text is read from and written to an INI settings file, and list searches compare names
 * byte for byte. Every port number is taken from a name by the local atoi-like parser, starting at
 * the fourth character. The dialog helpers read at most eight characters of a drop-down text and
 * fall back to index 0 or port 1 when nothing matches.
 */
#include "core/link/PortSelection.h"

#include "core/common/IniFile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace ambrevo {
namespace {
// A remembered value must fit a 10-byte buffer with its terminating zero.
constexpr size_t kMaxLastPortChars = 9;
// The dialog reads its drop-down texts into 8-character buffers.
constexpr size_t kDlgTextChars = 8;
} // namespace

bool ReadLastPort(const std::string& settingsFile, std::string& text) {
    text.clear();
    IniFile ini;
    if (!ini.Load(settingsFile))
        return false;
    const auto value = ini.Get(kLastPortSection, kLastPortKey);
    if (!value || value->size() > kMaxLastPortChars)
        return false;
    // The text ends at its first zero byte, as a C string would.
    text = value->substr(0, value->find('\0'));
    return true;
}

bool WriteLastPort(const std::string& settingsFile, const std::string& text) {
    // A missing file is simply created.
    return IniFile::Update(settingsFile, [&](IniFile& ini) { ini.Set(kLastPortSection, kLastPortKey, text); }).ok();
}

bool ListContains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

std::string PortName(int portNumber) {
    return "COM" + std::to_string(portNumber);
}

int Atoi(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is INT_MAX + 1 rather than INT_MAX so that "-2147483648" still reaches INT_MIN
        // after negation, while the final clamp turns "99999999999" into INT_MAX. It also keeps
        // value * 10 from overflowing long long.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

int ChooseStartupPort(std::vector<std::string> list, const std::string& remembered) {
    if (list.empty())
        return 1;
    // One pass that leaves only the byte-wise smallest name in list[0]; the rest stay unsorted.
    // For {"COM3","COM10","COM2"}, "COM10" swaps in and "COM2" does not beat it, so COM10 becomes
    // the default. strcmp stops at an embedded zero byte.
    for (size_t i = 1; i < list.size(); ++i)
        if (std::strcmp(list[i].c_str(), list[0].c_str()) < 0)
            std::swap(list[0], list[i]);
    const std::string& chosen = ListContains(list, remembered) ? remembered : list[0];
    // This skips "COM" by position, not by matching it. "COM10" gives Atoi("10") = 10, while
    // "COMX" gives 0.
    return chosen.size() >= 4 ? Atoi(chosen.substr(3)) : 1;
}

std::vector<std::string> PortDlgSortedPorts(std::vector<std::string> ports) {
    // The stable sort keeps names that are equal without regard to case, such as "com1" and
    // "COM1", in their incoming order.
    std::stable_sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    });
    return ports;
}

int PortDlgPortSelection(const std::vector<std::string>& items, int portNumber) {
    if (items.empty())
        return -1;
    const auto it = std::find(items.begin(), items.end(), PortName(portNumber));
    // A port number that is not in the list still selects index 0 rather than nothing.
    return it == items.end() ? 0 : static_cast<int>(it - items.begin());
}

int PortDlgBaudSelection(int baudRate) {
    if (baudRate == 9600)
        return 0;
    if (baudRate == 57600)
        return 2;
    return 1;
}

int PortDlgChosenPort(const std::string& text) {
    // Truncating to eight characters reads "COM12345678" as "COM12345", which gives 12345; "COM"
    // or "" gives 1.
    const std::string t = text.substr(0, kDlgTextChars);
    return t.size() < 4 ? 1 : Atoi(t.substr(3));
}

int PortDlgChosenBaud(const std::string& text) {
    // A text that starts with no digits, such as "", yields 0.
    return Atoi(text.substr(0, kDlgTextChars));
}

} // namespace ambrevo
