// Any AMBREVO_PORTMAP value and any port name: map entries are COM1..COM255 with a trimmed, non-empty
// path, the map written back from them reads the same, and a port name reads as its own COM<n> or not
// at all.
#include "FuzzSupport.h"

#include "core/link/MapPortResolver.h"

#include <cctype>

using namespace ambrevo;
using fuzz::Check;

namespace {

bool Space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void CheckName(const std::string& name) {
    const int n = ParseComName(name);
    Check(n >= 0 && n <= kMaxPortNumber);
    if (n == 0)
        return;
    Check(ParseComName("COM" + std::to_string(n)) == n);
    // The name is COM<n> itself, in any letter case, with blanks around it at most.
    size_t b = 0, e = name.size();
    while (b < e && Space(name[b]))
        ++b;
    while (e > b && Space(name[e - 1]))
        --e;
    std::string core = name.substr(b, e - b);
    for (char& c : core)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Check(core == "COM" + std::to_string(n));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::Text(data, size));
    const MapPortResolver map(text);
    std::string again;
    for (const auto& [n, path] : map.Entries()) {
        Check(n >= 1 && n <= kMaxPortNumber);
        Check(!path.empty() && !Space(path.front()) && !Space(path.back()) && path.find(';') == std::string::npos);
        Check(map.DevicePath(n) == path);
        again += "COM" + std::to_string(n) + "=" + path + ";";
    }
    Check(MapPortResolver(again).Entries() == map.Entries());
    for (const std::string& entry : fuzz::Split(text, ';'))
        CheckName(entry.substr(0, entry.find('=')));
    return 0;
}
