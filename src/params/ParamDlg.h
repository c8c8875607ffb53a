#pragma once
// "Parameters Setting" (dialog 2130): a hidden modeless window owned by the
// dashboard view. All behaviour lives in the ParamEditor; this class moves
// values between the widgets and the editor, shows the editor's messages as
// modal boxes, keeps the button set and the two conditional edit boxes in the
// editor's state, and hands request frames to the view with WM_LINK_SEND.
#include "params/ParamEditor.h"
#include "resources/DialogBuilder.h"

#include <QDialog>

namespace ambrevo {

class CBatteryGauge;
class MessageSink;
class QtTimerService;

class CParamDlg : public QDialog, public ParamEditorHost, public ParamFrameSink {
public:
    // view: the window that receives WM_LINK_SEND (the dialog's parent); the
    // dialog positions itself against the view's top-level window.
    CParamDlg(MessageSink& messages, QWidget* view);

    // Timers 1 and 2 of the editor run on this window.
    TimerService& Timers();
    // The editor this window shows; its values are pulled at once.
    void SetEditor(ParamEditor* editor);

    const res::BuiltDialog& Ui() const { return ui; }
    CBatteryGauge* Gauge() const { return gauge; }
    // The eight buttons that are enabled and disabled together.
    static constexpr int kButtonSet[] = {1203, 1204, 1205, 1206, 1207, 1208, 1058, 2};

    // ParamEditorHost
    void OpenMessage(int boxId, const std::string& text) override;
    void FocusControl(int controlId) override;
    void ControlsChanged() override;
    void StateChanged() override;
    void ShowRestored() override;

    // ParamFrameSink: the frame goes to the view, which copies it before it returns.
    void SendFrame(const std::vector<uint8_t>& frame) override;

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void OnButton(int id);
    void TakeValuesFromControls();
    void Position();

    MessageSink& messages;
    QtTimerService* timers;
    ParamEditor* editor = nullptr;
    res::BuiltDialog ui;
    CBatteryGauge* gauge = nullptr;
};

} // namespace ambrevo
