#pragma once
// Just enough JSON writing for the tool's one-line objects.
#include "core/common/JsonString.h"

#include <string>

namespace ambrevo::cli {

using ambrevo::JsonString;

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
