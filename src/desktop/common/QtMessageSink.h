#pragma once
// Message boxes on Qt: a modal QMessageBox with one OK button over the owner
// window (or without owner), the caption given by the caller ("Ambrevo" unless
// it says otherwise). Build one per window that shows boxes and hand it to the
// core objects as their MessageSink; tests hand them a recording sink instead.
#include "core/common/MessageSink.h"

#include <QPointer>
#include <QWidget>

namespace ambrevo {

class QtMessageSink : public MessageSink {
public:
    explicit QtMessageSink(QWidget* owner = nullptr) : owner_(owner) {}
    void ShowMessage(const std::string& text, const std::string& caption = "Ambrevo",
                     Icon icon = Icon::None) override;

private:
    QPointer<QWidget> owner_;
};

} // namespace ambrevo
