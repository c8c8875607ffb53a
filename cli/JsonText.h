#pragma once
// Just enough JSON writing for the tool's one-line objects.
#include <cstdio>
#include <string>

namespace ambrevo::cli {

inline std::string JsonString(const std::string& text) {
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

// Members in the order they are added; values are JSON text already.
class JsonObject {
public:
    void Add(const std::string& key, const std::string& jsonValue) {
        text_ += (text_.size() > 1 ? ", " : "") + JsonString(key) + ": " + jsonValue;
    }
    std::string Text() const { return text_ + "}"; }

private:
    std::string text_ = "{";
};

} // namespace ambrevo::cli
