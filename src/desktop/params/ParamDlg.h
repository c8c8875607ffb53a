#pragma once
// "Parameters Setting" (dialog 2130): a hidden modeless window owned by the
// dashboard view. All behaviour lives in the ParamEditor this window owns; the
// window moves values between the widgets and the editor, shows the editor's
// messages as modal boxes, keeps the button set and the two conditional edit
// boxes in the editor's state, and hands request frames to the view with
// WM_LINK_SEND.
#include "core/params/ParamEditor.h"
#include "desktop/resources/DialogBuilder.h"
#include "desktop/resources/ParamDialogIds.h"

#include <QDialog>

namespace ambrevo {

class CBatteryGauge;
class MessageSink;
class QtTimerService;

class CParamDlg : public QDialog, public ParamEditorHost, public ParamFrameSink {
public:
    // view: the window that receives WM_LINK_SEND (the dialog's parent); the
    // dialog positions itself against the view's top-level window. The editor's
    // timers run on this window and its frames go to the view.
    CParamDlg(MessageSink& messages, QWidget* view);

    ParamEditor& Editor() { return editor_; }
    const ParamEditor& Editor() const { return editor_; }

    const res::BuiltDialog& Ui() const { return ui_; }
    CBatteryGauge* Gauge() const { return gauge_; }
    // The eight buttons that are enabled and disabled together.
    static constexpr int kButtonSet[] = {res::kIdSaveWind,  res::kIdSaveLoad,      res::kIdSaveBattery,
                                         res::kIdSaveSolar, res::kIdOneKeyRecover, res::kIdClearTotalPower,
                                         res::kIdAllSave,   res::kIdClose};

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

    MessageSink& messages_;
    QtTimerService* timers_; // a child object: its timers die with the window
    ParamEditor editor_;
    res::BuiltDialog ui_;
    CBatteryGauge* gauge_ = nullptr;
};

} // namespace ambrevo
