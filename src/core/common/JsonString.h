#pragma once
// A text as a JSON string literal, for the one-line objects the tool prints and the logger publishes.
#include <cstdio>
#include <string>
#include <string_view>

namespace ambrevo {

inline std::string JsonString(std::string_view text) {
    std::string s = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            s += esc;
        } else {
            s += c;
        }
    }
    return s + '"';
}

} // namespace ambrevo
