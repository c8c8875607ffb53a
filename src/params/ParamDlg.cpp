/*
 * A Qt dialog that shows the settings editor's state and passes user actions and link traffic to
 * it. It builds its controls from a resource template, putting a battery gauge in place of the
 * custom control. ControlsChanged copies the editor's edit texts and list selections into the
 * controls, and StateChanged copies enabled states, gauge level and level label. A button click
 * copies the boxes back into the editor before passing it the button id, link replies arriving as
 * window messages go to OnReply, and outgoing frames are sent to the parent window. Until
 * SetEditor supplies an editor, button, reply, timer and message-closed events are not passed on.
 */
#include "params/ParamDlg.h"

#include "common/MessageSink.h"
#include "common/QtTimerService.h"
#include "common/QtWindowMessage.h"
#include "common/WindowMessages.h"
#include "monitor/BatteryGauge.h"
#include "params/ParamBlocks.h"
#include "resources/Template2130.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>

namespace ambrevo {

// Timer callbacks are passed to the editor only once one is set.
CParamDlg::CParamDlg(MessageSink& m, QWidget* view)
    : QDialog(view), messages(m), timers(new QtTimerService(this, [this](int id) {
          if (editor)
              editor->OnTimer(id);
      })) {
    ui = res::DialogBuilder::Build(
        res::kParamDialog2130, this, [this](const res::ControlTemplate& c, QWidget* host) -> QWidget* {
            // The template's custom control whose class text names the battery gauge becomes a
            // CBatteryGauge, and it is kept in gauge.
            if (c.kind == res::ControlKind::Custom && std::strcmp(c.text, res::kBatteryGaugeClass) == 0)
                return gauge = new CBatteryGauge(host);
            return nullptr;
        });
    // A pop-up with title bar, system menu, minimise and maximise boxes.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setModal(false);

    // The four delay lists hold "0" to "24" in this order.
    for (const ListInfo& l : kLists) {
        if (l.kind != ListKind::Delay)
            continue;
        auto* list = ui.As<QComboBox>(l.controlId);
        // The list is cleared first so that only the 25 hour entries remain; each entry's index
        // equals the hour value the block stores.
        list->clear();
        for (int h = 0; h < EntryCount(ListKind::Delay); ++h)
            res::AddListItem(list, QString::fromStdString(EntryText(ListKind::Delay, h)));
    }

    // These are the four group saves, one-key recover, clear total power and all save, matching
    // the header's button constants.
    for (int id : {1203, 1204, 1205, 1206, 1207, 1208, 1058})
        connect(ui.As<QPushButton>(id), &QPushButton::clicked, this, [this, id] { OnButton(id); });
    // CLOSE is the cancel button: it only hides the window, like the close box.
    connect(ui.As<QPushButton>(kButtonClose), &QPushButton::clicked, this, &QDialog::reject);

    Position();
}

TimerService& CParamDlg::Timers() {
    return *timers;
}

void CParamDlg::SetEditor(ParamEditor* e) {
    editor = e;
    // Both refreshes run, so the dialog shows the new editor's values and enabled states at once.
    ControlsChanged();
    StateChanged();
}

void CParamDlg::TakeValuesFromControls() {
    for (const FieldRange& f : kFieldRanges)
        editor->SetEditText(f.controlId, ui.As<QLineEdit>(f.controlId)->text().toStdString());
    for (const ListInfo& l : kLists)
        editor->SetListSelection(l.controlId, ui.As<QComboBox>(l.controlId)->currentIndex());
}

void CParamDlg::OnButton(int id) {
    if (!editor)
        return;
    // Saves validate and encode what the boxes hold now; the commands need no values.
    if (id != kButtonClearTotalPower && id != kButtonOneKeyRecover)
        TakeValuesFromControls();
    editor->OnButton(id);
}

void CParamDlg::OpenMessage(int boxId, const std::string& text) {
    // Modal, but blocks, answers and timers go on being handled while it is open.
    messages.ShowMessage(text);
    if (editor)
        editor->OnMessageClosed(boxId);
}

void CParamDlg::FocusControl(int controlId) {
    if (QWidget* w = ui.Control(controlId)) {
        w->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->selectAll();
    }
}

void CParamDlg::ControlsChanged() {
    if (!editor)
        return;
    for (const FieldRange& f : kFieldRanges)
        ui.As<QLineEdit>(f.controlId)->setText(QString::fromStdString(editor->EditText(f.controlId)));
    for (const ListInfo& l : kLists) {
        auto* list = ui.As<QComboBox>(l.controlId);
        const int sel = editor->ListSelection(l.controlId);
        // A selection outside the list's entries, including kNoSelection, shows as an empty combo
        // box.
        list->setCurrentIndex(sel >= 0 && sel < list->count() ? sel : -1);
    }
}

void CParamDlg::StateChanged() {
    if (!editor)
        return;
    for (int id : kButtonSet)
        ui.Control(id)->setEnabled(editor->ControlEnabled(id));
    // The editor also enables or disables the boost start voltage and auto dump time boxes.
    for (int id : {1089, 1090})
        ui.Control(id)->setEnabled(editor->ControlEnabled(id));
    // The gauge is updated only when the level differs.
    if (gauge && gauge->Level() != editor->GaugeLevel())
        gauge->SetLevel(editor->GaugeLevel());
    ui.As<QLabel>(kControlLevelLabel)->setText(QString::fromStdString(editor->LevelLabel()));
}

void CParamDlg::ShowRestored() {
    showNormal();
    raise();
}

void CParamDlg::SendFrame(const std::vector<uint8_t>& frame) {
    SendWindowMessage(parentWidget(), WM_LINK_SEND, frame.size(), reinterpret_cast<intptr_t>(frame.data()));
}

bool CParamDlg::event(QEvent* e) {
    // A reply carries two integers in wParam and lParam for OnReply; the event is consumed even
    // when no editor is set.
    if (IsWindowMessage(e, WM_LINK_REPLY)) {
        auto* m = static_cast<QtWindowMessage*>(e);
        if (editor)
            editor->OnReply(static_cast<int>(m->wParam), static_cast<int>(m->lParam));
        return true;
    }
    return QDialog::event(e);
}

void CParamDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Repositioning on both show and hide means each appearance starts at the owner's current top
    // edge.
    Position();
}

void CParamDlg::hideEvent(QHideEvent* e) {
    QDialog::hideEvent(e);
    Position();
}

void CParamDlg::Position() {
    // The top edge 10 pixels above the owning main window's, keeping the left edge.
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    // With no owner, or with the dialog as its own window, the position is left unchanged.
    if (!owner || owner == this)
        return;
    move(frameGeometry().left(), owner->frameGeometry().top() - 10);
}

} // namespace ambrevo
