#pragma once
#include <string>
#include <vector>

namespace ambrevo {

// The remembered port: the text "COM<n>" under LastCOMM_num in the user
// settings file. It is kept in the file's [General] section, where Qt's
// QSettings (INI format) finds its top-level keys, so either side can read it.
constexpr const char* kLastPortSection = "General";
constexpr const char* kLastPortKey = "LastCOMM_num";

// Reads the remembered port text; false (and `text` empty) when the file or
// the value is absent, or the value has 10 characters or more.
bool ReadLastPort(const std::string& settingsFile, std::string& text);
// Stores the remembered port text; false if the file cannot be written.
bool WriteLastPort(const std::string& settingsFile, const std::string& text);

// True if an entry equals `text` byte for byte (case-sensitive).
bool ListContains(const std::vector<std::string>& list, const std::string& text);

// "COM%d".
std::string PortName(int portNumber);
// The C library's atoi: leading blanks, optional sign, decimal digits; 0 when
// no digits follow. Saturates instead of overflowing.
int Atoi(const std::string& text);

// Start-up choice: the lowest name (byte-wise, so COM10 < COM2) unless the
// remembered name is listed; its number is atoi from the 4th character when
// the name has at least 4 characters, else 1. An empty list gives 1.
int ChooseStartupPort(std::vector<std::string> list, const std::string& remembered);

// The port dialog's logic.
// The port list as the dialog's sorted drop-down list shows it: ordered
// without regard to letter case, equal texts kept in their order.
std::vector<std::string> PortDlgSortedPorts(std::vector<std::string> ports);
// Index in `items` of "COM<portNumber>", else 0 (the first entry); -1 when
// the list is empty (nothing selected).
int PortDlgPortSelection(const std::vector<std::string>& items, int portNumber);
// 9600 -> 0, 57600 -> 2, anything else -> 1 ("19200").
int PortDlgBaudSelection(int baudRate);
// On OK: the port list's text (at most 8 characters are read); shorter than 4
// characters (nothing selected) -> 1, else atoi from the 4th character.
int PortDlgChosenPort(const std::string& text);
// On OK: atoi of the baud list's text (at most 8 characters).
int PortDlgChosenBaud(const std::string& text);

} // namespace ambrevo
