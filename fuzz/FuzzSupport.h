#pragma once
// What the fuzz targets share: a check that stops the run with a crash libFuzzer records, and the input
// cut into pieces where a target needs several strings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrevo::fuzz {

inline void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

inline std::string_view Text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The pieces between `separator`s; an input without one is a single piece.
inline std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t at = 0;
    for (;;) {
        const size_t end = text.find(separator, at);
        pieces.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos)
            return pieces;
        at = end + 1;
    }
}

} // namespace ambrevo::fuzz
