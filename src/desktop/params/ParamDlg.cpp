/*
 * Hosts the parameter editor in a modeless dialog built from template 2130. The editor decides
 * values, enabling and messages, and this window mirrors them. The editor calls back through the
 * host interface (ControlsChanged, StateChanged, OpenMessage, FocusControl, ShowRestored) and
 * sends frames through SendFrame. Link replies arrive as WM_LINK_REPLY messages and timer ticks
 * through the timer service, and both are forwarded to the editor. Widget values flow back into
 * the editor only when a button is clicked, through TakeValuesFromControls.
 */
#include "desktop/params/ParamDlg.h"

#include "core/common/Log.h"
#include "core/common/MessageSink.h"
#include "core/common/WindowMessages.h"
#include "core/params/ParamBlocks.h"
#include "desktop/common/QtTimerService.h"
#include "desktop/common/QtWindowMessage.h"
#include "desktop/monitor/BatteryGauge.h"
#include "desktop/resources/Template2130.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>

namespace ambrevo {

// Members are built in declaration order, so timers_ exists before editor_ receives it. The timer
// callback forwards each timer id to editor_.OnTimer.
CParamDlg::CParamDlg(MessageSink& messages, QWidget* view)
    : QDialog(view), messages_(messages),
      timers_(new QtTimerService(this, [this](int id) { editor_.OnTimer(id); })),
      editor_(*this, *timers_, *this, res::kParamEditorControls) {
    // The controls are built after the editor exists. The factory makes the battery gauge for the
    // custom control that names its class and returns nullptr for every other control, so gauge_
    // stays null when the template has no such control.
    ui_ = res::DialogBuilder::Build(
        res::kParamDialog2130, this, [this](const res::ControlTemplate& c, QWidget* host) -> QWidget* {
            if (c.kind == res::ControlKind::Custom && std::strcmp(c.text, res::kBatteryGaugeClass) == 0)
                return gauge_ = new CBatteryGauge(host);
            return nullptr;
        });
    // A pop-up with title bar, system menu, minimise and maximise boxes.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    // Modeless: the dashboard stays usable while the dialog is open.
    setModal(false);

    // The four delay lists hold "0" to "24" in this order.
    for (const ListInfo& l : kLists) {
        if (l.kind != ListKind::Delay)
            continue;
        auto* list = ui_.As<QComboBox>(editor_.ControlOf(l.list));
        // The template's own items are dropped, so a list index equals the entry index the editor
        // uses.
        list->clear();
        for (int h = 0; h < EntryCount(ListKind::Delay); ++h)
            res::AddListItem(list, QString::fromStdString(EntryText(ListKind::Delay, h)));
    }

    for (int id : kButtonSet) {
        // CLOSE is the cancel button: it only hides the window, like the close box.
        if (id == res::kIdClose)
            connect(ui_.As<QPushButton>(id), &QPushButton::clicked, this, &QDialog::reject);
        else
            connect(ui_.As<QPushButton>(id), &QPushButton::clicked, this, [this, id] { OnButton(id); });
    }

    // The widgets start from the editor's values and enabling, and the window takes its place
    // before it is first shown.
    ControlsChanged();
    StateChanged();
    Position();
}

// Copies every edit box's text and every list's selection into the editor. A refusal is logged and
// the remaining controls are still copied; a list with no selection passes -1.
void CParamDlg::TakeValuesFromControls() {
    // The boxes and lists are the editor's own controls, so neither call fails
    // unless the template and the editor's tables disagree.
    for (const FieldRange& f : kFieldRanges)
        if (Status s =
                editor_.SetEditText(editor_.ControlOf(f.field),
                                    ui_.As<QLineEdit>(editor_.ControlOf(f.field))->text().toStdString());
            !s)
            Log(logcat::kParams, LogLevel::Warning, s.error().detail);
    for (const ListInfo& l : kLists)
        if (Status s = editor_.SetListSelection(editor_.ControlOf(l.list),
                                                ui_.As<QComboBox>(editor_.ControlOf(l.list))->currentIndex());
            !s)
            Log(logcat::kParams, LogLevel::Warning, s.error().detail);
}

void CParamDlg::OnButton(int id) {
    // Saves validate and encode what the boxes hold now; the commands need no values.
    if (id != res::kIdClearTotalPower && id != res::kIdOneKeyRecover)
        TakeValuesFromControls();
    // A button the editor refuses is only logged here.
    if (Status s = editor_.OnButton(id); !s)
        Log(logcat::kParams, LogLevel::Warning, s.error().detail);
}

void CParamDlg::OpenMessage(int boxId, const std::string& text) {
    // Modal, but blocks, answers and timers go on being handled while it is open.
    messages_.ShowMessage(text);
    // The editor learns which box closed only after ShowMessage returns.
    editor_.OnMessageClosed(boxId);
}

void CParamDlg::FocusControl(int controlId) {
    // An unknown control id yields no widget, and nothing happens.
    if (QWidget* w = ui_.Control(controlId)) {
        w->setFocus(Qt::OtherFocusReason);
        // Selecting the whole text lets the user type over the value at once.
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->selectAll();
    }
}

void CParamDlg::ControlsChanged() {
    for (const FieldRange& f : kFieldRanges)
        ui_.As<QLineEdit>(editor_.ControlOf(f.field))
            ->setText(QString::fromStdString(editor_.EditText(editor_.ControlOf(f.field))));
    for (const ListInfo& l : kLists) {
        auto* list = ui_.As<QComboBox>(editor_.ControlOf(l.list));
        const int sel = editor_.ListSelection(editor_.ControlOf(l.list));
        // An index outside the list clears the selection: with 25 items, both 25 and -1 give -1.
        list->setCurrentIndex(sel >= 0 && sel < list->count() ? sel : -1);
    }
}

void CParamDlg::StateChanged() {
    // The button set and the two conditional boxes below take their enabled state from the editor
    // on every state change.
    for (int id : kButtonSet)
        ui_.Control(id)->setEnabled(editor_.ControlEnabled(id));
    for (int id : {res::kIdBoostStartVoltage, res::kIdAutoDumpTime})
        ui_.Control(id)->setEnabled(editor_.ControlEnabled(id));
    // The gauge is touched only when its level differs from the editor's, and never when the
    // template had no gauge.
    if (gauge_ && gauge_->Level() != editor_.GaugeLevel())
        gauge_->SetLevel(editor_.GaugeLevel());
    ui_.As<QLabel>(res::kIdLevelLabel)->setText(QString::fromStdString(editor_.LevelLabel()));
}

void CParamDlg::ShowRestored() {
    // showNormal also restores a minimised or maximised dialog; raise puts it above the other
    // windows.
    showNormal();
    raise();
}

void CParamDlg::SendFrame(const std::vector<uint8_t>& frame) {
    // wParam carries the byte count and lParam the address of the bytes, which stays valid only
    // during this call.
    SendWindowMessage(parentWidget(), WM_LINK_SEND, frame.size(), reinterpret_cast<intptr_t>(frame.data()));
}

bool CParamDlg::event(QEvent* e) {
    if (IsWindowMessage(e, WM_LINK_REPLY)) {
        auto* m = static_cast<QtWindowMessage*>(e);
        // wParam and lParam are narrowed to int before they reach the editor.
        editor_.OnReply(static_cast<int>(m->wParam), static_cast<int>(m->lParam));
        return true;
    }
    return QDialog::event(e);
}

void CParamDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Placement runs after the base handler, on both show and hide.
    Position();
}

void CParamDlg::hideEvent(QHideEvent* e) {
    QDialog::hideEvent(e);
    Position();
}

void CParamDlg::Position() {
    // The top edge 10 pixels above the owning main window's, keeping the left edge.
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    // With no owner, or with the dialog as its own top-level window, the position is left alone.
    if (!owner || owner == this)
        return;
    // frameGeometry includes the title bar, so the outer top lands 10 pixels above the owner's
    // outer top. Example: an owner at 60 puts the dialog at 50.
    move(frameGeometry().left(), owner->frameGeometry().top() - 10);
}

} // namespace ambrevo
