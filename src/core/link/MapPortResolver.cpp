/*
 * Reads port names typed by a person into port numbers, and parses "COM<n>=<path>" pairs separated
 * by semicolons into a table from number to path that DevicePath looks up. FromEnvironment feeds
 * the constructor the environment variable's value, and an unset variable gives an empty table.
 */
#include "core/link/MapPortResolver.h"

#include <cctype>
#include <cstdlib>

namespace ambrevo {

namespace {

std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

int ParseComName(const std::string& text) {
    const std::string name = Trim(text);
    // With 1 to 3 digits after "COM", n stays at 999 or below, so the sum cannot overflow before
    // the 255 check; for example " com12 " trims to "com12" and gives 12.
    if (name.size() < 4 || name.size() > 6)
        return 0;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return 0;
    // A leading '0' rejects both "COM0" and zero-padded names such as "COM07".
    if (name[3] == '0')
        return 0;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n <= kMaxPortNumber ? n : 0;
}

MapPortResolver::MapPortResolver(const std::string& map) {
    size_t start = 0;
    // The loop runs while start <= size so the piece after the last ';' is read too. Empty pieces
    // and those without '=' are skipped. In "COM7=/a;;COM7=/b", COM7 maps to /a.
    while (start <= map.size()) {
        size_t end = map.find(';', start);
        if (end == std::string::npos)
            end = map.size();
        const std::string entry = map.substr(start, end - start);
        const size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            const int n = ParseComName(entry.substr(0, equals));
            const std::string path = Trim(entry.substr(equals + 1));
            if (n != 0 && !path.empty())
                entries_.emplace(n, path); // keeps the first entry for n
        }
        start = end + 1;
    }
}

MapPortResolver MapPortResolver::FromEnvironment() {
    const char* value = std::getenv(kEnvironmentVariable);
    return MapPortResolver(value ? value : "");
}

std::optional<std::string> MapPortResolver::DevicePath(int portNumber) const {
    const auto it = entries_.find(portNumber);
    if (it == entries_.end())
        return std::nullopt;
    return it->second;
}

} // namespace ambrevo
