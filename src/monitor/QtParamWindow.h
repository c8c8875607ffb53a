#pragma once
// The parameters dialog's window as the dashboard view drives it: a hidden
// modeless pop-up whose parent is the view. It hosts the parameter editor
// (timers 1 and 2, message boxes), hands the editor's request frames to the
// view with WM_LINK_SEND, and takes the answers the view posts on with
// WM_LINK_REPLY. It has no controls of its own: the dialog with the settings
// controls (template 2130) takes its place in the view.
#include "params/ParamEditor.h"

#include <QDialog>

namespace ambrevo {

class MessageSink;
class QtTimerService;

class QtParamWindow : public QDialog, public ParamEditorHost, public ParamFrameSink {
public:
    QtParamWindow(MessageSink& messages, QWidget* view);

    TimerService& Timers();
    void SetEditor(ParamEditor* editor) { editor_ = editor; }

    // ParamEditorHost
    void OpenMessage(int boxId, const std::string& text) override;
    void FocusControl(int) override {}
    void ControlsChanged() override {}
    void StateChanged() override {}
    void ShowRestored() override {}

    // ParamFrameSink: the frame goes to the view, synchronously.
    void SendFrame(const std::vector<uint8_t>& frame) override;

protected:
    bool event(QEvent* e) override;

private:
    MessageSink& messages_;
    QtTimerService* timers_;
    ParamEditor* editor_ = nullptr;
};

} // namespace ambrevo
