#pragma once
#include <string>

namespace ambrevo {

// Where the core asks for a modal message box. The Qt side shows a QMessageBox
// with one OK button; tests record the texts instead of blocking.
class MessageSink {
public:
    enum class Icon { None, Warning, Error };
    virtual ~MessageSink() = default;
    // Shows text with the given caption and returns when the user has closed it.
    virtual void ShowMessage(const std::string& text, const std::string& caption = "Ambrevo",
                             Icon icon = Icon::None) = 0;
};

} // namespace ambrevo
