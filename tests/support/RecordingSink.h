#pragma once
#include "core/common/MessageSink.h"

#include <string>
#include <vector>

namespace ambrevo::test {

// Records every message box the code under test asks for instead of showing it.
struct RecordingSink : MessageSink {
    struct Box {
        std::string text, caption;
        Icon icon;
    };
    std::vector<Box> boxes;
    void ShowMessage(const std::string& text, const std::string& caption, Icon icon) override {
        boxes.push_back({text, caption, icon});
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& b : boxes)
            t.push_back(b.text);
        return t;
    }
};

} // namespace ambrevo::test
