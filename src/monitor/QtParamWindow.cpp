/*
 * A hidden modeless dialog that hosts the parameter editor. Its timers, message boxes and
 * WM_LINK_REPLY answers go to the editor, and the editor's frames go to the parent view as
 * WM_LINK_SEND.
 */
#include "monitor/QtParamWindow.h"

#include "common/MessageSink.h"
#include "common/QtTimerService.h"
#include "common/QtWindowMessage.h"
#include "common/WindowMessages.h"

namespace ambrevo {

QtParamWindow::QtParamWindow(MessageSink& messages, QWidget* view)
    : QDialog(view), messages_(messages), timers_(new QtTimerService(this, [this](int id) {
          // Ticks that arrive before SetEditor are dropped.
          if (editor_)
              editor_->OnTimer(id);
      })) {
    setModal(false);
    setVisible(false);
}

TimerService& QtParamWindow::Timers() { return *timers_; }

void QtParamWindow::OpenMessage(int boxId, const std::string& text) {
    messages_.ShowMessage(text);
    // The editor learns that the box closed once ShowMessage has returned.
    if (editor_)
        editor_->OnMessageClosed(boxId);
}

void QtParamWindow::SendFrame(const std::vector<uint8_t>& frame) {
    // Only a pointer to the caller's bytes travels, so the view has to use them during this send.
    SendWindowMessage(parentWidget(), WM_LINK_SEND, frame.size(), reinterpret_cast<intptr_t>(frame.data()));
}

bool QtParamWindow::event(QEvent* e) {
    // The reply is consumed even when no editor is set.
    if (IsWindowMessage(e, WM_LINK_REPLY)) {
        auto* m = static_cast<QtWindowMessage*>(e);
        if (editor_)
            editor_->OnReply(static_cast<int>(m->wParam), static_cast<int>(m->lParam));
        return true;
    }
    return QDialog::event(e);
}

} // namespace ambrevo
