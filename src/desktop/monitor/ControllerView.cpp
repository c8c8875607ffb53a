/*
 * Builds the dashboard from form 2101, swapping the form's chart, lamp and link placeholders for
 * live widgets, and keeps them fed from the device link. Link traffic arrives as custom window
 * messages in event(): live blocks go through the live update to labels, charts and lamps and then
 * to the reading subscribers, whose first member, Recording, stores each sample; other blocks go
 * to the parameter editor. The store is flushed on each sample and, while the recorder still holds
 * samples, by a one-second timer; each flush also checks for clock steps and reports changed store
 * status to the parent frame. OnInitialUpdate uses link_ unchecked, so the form must contain the
 * link placeholder.
 */
#include "desktop/monitor/ControllerView.h"

#include "core/common/Log.h"
#include "core/common/WindowMessages.h"
#include "core/link/PortAccess.h"
#include "core/link/PortSelection.h"
#include "core/link/ReconnectPolicy.h"
#include "core/params/ParamEditor.h"
#include "core/store/SampleStore.h"
#include "desktop/chart/TrendChart.h"
#include "desktop/common/QtWindowMessage.h"
#include "desktop/link/DeviceLink.h"
#include "desktop/monitor/DesktopAlerts.h"
#include "desktop/monitor/LedIndicator.h"
#include "desktop/params/ParamDlg.h"
#include "desktop/resources/AppResources.h"
#include "desktop/resources/DialogBuilder.h"
#include "desktop/resources/Fonts.h"
#include "desktop/resources/FormStyles.h"
#include "desktop/resources/Templates.h"

#include <QLabel>
#include <QTimer>

namespace ambrevo {

namespace {
QColor ToQColor(Rgb c) {
    return QColor(c.r, c.g, c.b);
}
} // namespace

// services_ is declared before recorder_, so it is built first and recorder_ can take the store
// from it; the header's member order is what makes this initializer valid.
CControllerView::CControllerView(ViewServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), recorder_(services_.store) {
    // Subscribing first makes the recorder take each sample before later subscribers, such as the
    // alert rules added in OnInitialUpdate.
    subscribers_.Subscribe(recording_);
    OpenStore();
    BuildForm();
}

CControllerView::~CControllerView() {
    recorder_.Flush(services_.clock());
    // Written by name so that OnInitialUpdate can match it against the listed port names through
    // ChooseStartupPort.
    WriteLastPort(services_.settingsFile, PortName(portNumber_));
    // The link and the parameters window, child windows, go with this widget;
    // the link ends the port's monitor thread.
}

void CControllerView::OpenStore() {
    // Parented to the view, so Qt deletes it with the view; it is created stopped, and only
    // FlushStore starts it.
    storeTimer_ = new QTimer(this);
    storeTimer_->setInterval(1000);
    connect(storeTimer_, &QTimer::timeout, this, [this] { FlushStore(); });
    // The failure text is copied into the lambda by value because the lambda runs after this
    // function has returned.
    if (const Status opened = recorder_.Open(services_.clock()); !opened) {
        const std::string reason = opened.error().userText;
        // Modal boxes shown now would come before the main window and hold
        // the link's polling back while they are open.
        QTimer::singleShot(0, this, [this, reason] { ReportStoreOpenFailure(services_.messages, reason); });
    }
}

bool CControllerView::StoreOpen() const {
    return services_.store.IsOpen();
}

void CControllerView::WatchClock() {
    // Both clocks are read together so the watch can tell a wall-clock jump from elapsed time; an
    // empty result returns at once.
    const auto step = clockWatch_.Look(services_.clock(), services_.monotonic());
    if (!step)
        return;
    const std::string text = "The clock was " + ClockStepText(*step);
    Log(logcat::kStore, LogLevel::Warning, text + "; seconds already in the history are not stored again");
    // text is a local, so this relies on the send being handled before the function returns, which
    // a posted message would not be.
    if (QWidget* frame = parentWidget())
        SendWindowMessage(frame, WM_CLOCK_STEP, 0, reinterpret_cast<intptr_t>(text.c_str()));
}

void CControllerView::FlushStore() {
    // The clock is checked before flushing, so a step is logged before the samples around it are
    // written.
    WatchClock();
    recorder_.Flush(services_.clock());
    const std::string text = StoreStatusText(recorder_.Status());
    // Only a changed status text is sent, so a steady state costs no message per flush.
    if (QWidget* frame = parentWidget(); frame && text != storePaneText_) {
        storePaneText_ = text;
        SendWindowMessage(frame, WM_STORE_STATUS, 0, reinterpret_cast<intptr_t>(text.c_str()));
    }
    // The timer runs only while the recorder needs another flush: it stops once everything is
    // written, and a flush whose write was refused restarts it.
    if (!recorder_.NeedsFlush())
        storeTimer_->stop();
    else if (!storeTimer_->isActive())
        storeTimer_->start();
}

void CControllerView::BuildForm() {
    // Auto-fill is needed for the Window palette colour to paint the form background.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, res::FormBackground());
    setPalette(pal);

    // The form's placeholders for the charts, the lamps and the link become
    // those windows.
    res::BuiltDialog ui = res::DialogBuilder::Build(
        res::kDashboardForm2101, this, [this](const res::ControlTemplate& c, QWidget* host) -> QWidget* {
            // Each replacement is also stored by id so Chart, Lamp and Link can find it later; the
            // assignment's value is the widget handed back to the builder.
            switch (c.id) {
            case res::kIdSolarPowerChart:
            case res::kIdSolarVoltageChart:
            case res::kIdWindPowerChart:
            case res::kIdWindVoltageChart:
                return charts_[c.id] = new chart::CTrendChart(host);
            case res::kIdStateLamp:
            case res::kIdOutput1Lamp:
            case res::kIdOutput2Lamp:
                return lamps_[c.id] = new CLedIndicator(host);
            case res::kIdLinkWindow:
                return link_ = new CDeviceLink(services_.resolver, services_.messages, host);
            default:
                return nullptr;
            }
        });
    // Keeps every id-to-widget pair the builder made, for Control and LabelText lookups.
    controls_ = ui.controls;
    ApplyLabelLook();
}

void CControllerView::ApplyLabelLook() {
    for (auto& [id, w] : controls_) {
        auto* label = qobject_cast<QLabel*>(w);
        const res::LabelStyle* style = res::DashboardLabelStyle(id);
        // Controls that are not labels, and labels with no dashboard style, keep their template
        // look.
        if (!label || !style)
            continue;
        label->setFont(res::CellHeightFont(style->face, style->cellHeight, style->weight, style->italic));
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, style->text);
        pal.setColor(QPalette::Window, style->background);
        label->setPalette(pal);
        // Without auto-fill the label would show the form's background rather than its own colour.
        label->setAutoFillBackground(true);
    }
}

void CControllerView::OnInitialUpdate() {
    for (auto& [id, chart] : charts_)
        chart->Setup();

    std::vector<std::string> ports;
    // A missing lister leaves the list empty, so ChooseStartupPort has no listed name to pick
    // from.
    if (services_.listPorts)
        services_.listPorts(ports);
    std::string remembered;
    ReadLastPort(services_.settingsFile, remembered);
    portNumber_ = ChooseStartupPort(ports, remembered);
    // Each start uses the fixed starting rate; only the Serial Port dialog changes it afterwards.
    baudRate_ = kStartBaudRate;
    // Set before Start so that the first line failure already follows the setting.
    link_->SetAutoReconnect(ReadAutoReconnect(services_.settingsFile));
    link_->Start(portNumber_, baudRate_);

    // Parented to this view, so Qt deletes it with the view.
    paramWindow_ = new CParamDlg(services_.messages, this);

    // The alert rules the logger runs, on this view's readings, their events in the same data.db.
    alerts_ =
        std::make_unique<CDesktopAlerts>(*this, services_.store.Path(), services_.alerts, services_.clock);
    // A failed start is only logged: Start subscribes the alerts to the view whatever the result,
    // so the rules still see readings.
    if (const Status started = alerts_->Start(); !started)
        Log(logcat::kStore, LogLevel::Warning,
            "alerts: " + started.error().userText + "; the rules run, their events are stored when it opens");

    // The frame learns the store's state (an index build, a store that could
    // not be opened) without waiting for the first sample.
    FlushStore();
}

// Null until OnInitialUpdate has made the parameters window.
ParamEditor* CControllerView::Params() const {
    return paramWindow_ ? &paramWindow_->Editor() : nullptr;
}

// find is used rather than operator[], so an unknown id yields nullptr without adding an entry.
QWidget* CControllerView::Control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

// Empty for an unknown id or for a control that is not a QLabel.
QString CControllerView::LabelText(int id) const {
    auto* l = qobject_cast<QLabel*>(Control(id));
    return l ? l->text() : QString();
}

CLedIndicator* CControllerView::Lamp(int id) const {
    auto it = lamps_.find(id);
    return it == lamps_.end() ? nullptr : it->second;
}

chart::CTrendChart* CControllerView::Chart(int id) const {
    auto it = charts_.find(id);
    return it == charts_.end() ? nullptr : it->second;
}

bool CControllerView::event(QEvent* e) {
    // The link's messages are custom event types, so the type is compared as an int with the WM_
    // numbers; anything else goes to QWidget.
    switch (static_cast<int>(e->type())) {
    case WM_LINK_BLOCK:
        // wParam carries only the block type; the bytes stay in the link's slot and are read
        // there.
        OnLinkBlock(static_cast<int>(static_cast<QtWindowMessage*>(e)->wParam));
        return true;
    case WM_LINK_REPLY: {
        // Posted on, so the dialog handles it after the link's receive step has returned.
        auto* m = static_cast<QtWindowMessage*>(e);
        PostWindowMessage(paramWindow_, WM_LINK_REPLY, m->wParam, m->lParam);
        return true;
    }
    case WM_LINK_SEND: {
        // Sent synchronously by the parameters dialog: the bytes are copied now.
        auto* m = static_cast<QtWindowMessage*>(e);
        // wParam is the byte count and lParam the pointer; without a link the frame is dropped,
        // but the sender still gets 0.
        if (link_)
            link_->QueueFrame(reinterpret_cast<const uint8_t*>(m->lParam), static_cast<int>(m->wParam));
        m->result = 0;
        return true;
    }
    default:
        return QWidget::event(e);
    }
}

void CControllerView::OnLinkBlock(int blockType) {
    // Unknown block numbers are ignored, as is any block that arrives before the form has made the
    // link.
    if (!IsBlock(blockType) || !link_)
        return;
    std::span<uint8_t> slot = link_->BlockSlot(blockType);
    if (blockType == kBlockLive) {
        const bool dialogVisible = paramWindow_ && paramWindow_->isVisible();
        // Only the first kLiveBlockSize bytes of the slot are used; whole tells the live update
        // whether all of them arrived.
        const bool whole = link_->Engine().ReceivedLength(kBlockLive) >= kLiveBlockSize;
        // Checked before the live update reads services_.clock(), so a step is logged before the
        // sample carrying the new time.
        WatchClock();
        ApplyLiveUpdate(
            liveUpdate_.Apply(slot.first<kLiveBlockSize>(), services_.clock(), whole, dialogVisible));
        if (paramWindow_)
            paramWindow_->Editor().OnBlock(kBlockLive);
    } else if (paramWindow_) {
        ParamEditor& editor = paramWindow_->Editor();
        // Sampled before OnBlock so that a read finishing on this block shows as non-zero before
        // and zero after; a block outside a read (zero before) never publishes.
        const bool reading = editor.ReadStep() != 0;
        editor.OnBlock(blockType, slot.data(), slot.size());
        // A read of the four blocks completed: the subscribers (the alert rules' thresholds) learn
        // the controller's settings, as the logger's do from each of its reads.
        if (reading && editor.ReadStep() == 0 && editor.Filled() && blockType == kBlockBattery)
            subscribers_.PublishSettings(editor.Settings());
    }
}

void CControllerView::ApplyLiveUpdate(const LiveUpdateResult& r) {
    // Each text names a dashboard label through DashboardLabelId; ids that map to no QLabel are
    // skipped.
    for (const ambrevo::LabelText& t : r.labels)
        if (auto* l = qobject_cast<QLabel*>(Control(res::DashboardLabelId(t.label))))
            l->setText(QString::fromStdString(t.text));
    // The chart lookups are not null-checked, so the form must hold all four chart placeholders.
    if (r.chart) {
        Chart(res::kIdSolarPowerChart)->AddPoint(r.chart->solarPower);
        Chart(res::kIdSolarVoltageChart)->AddPoint(r.chart->solarVoltage);
        Chart(res::kIdWindPowerChart)->AddPoint(r.chart->windPower);
        Chart(res::kIdWindVoltageChart)->AddPoint(r.chart->windVoltage);
    }
    if (r.state) {
        if (auto* l = qobject_cast<QLabel*>(Control(res::kIdStateText)))
            l->setText(QString::fromStdString(r.state->text));
        Lamp(res::kIdStateLamp)->SetColor(ToQColor(r.state->lampColour));
        // The state lamp is switched on whenever a state arrives; nothing in this view switches it
        // off.
        Lamp(res::kIdStateLamp)->SetOn(1);
    }
    // Output lamps are recoloured on every update, whether or not a state came with it.
    Lamp(res::kIdOutput1Lamp)->SetColor(ToQColor(r.out1Colour));
    Lamp(res::kIdOutput2Lamp)->SetColor(ToQColor(r.out2Colour));
    // The battery level reaches the editor only once the parameters window exists.
    if (r.battery && paramWindow_)
        paramWindow_->Editor().SetBatteryLevel(r.battery->level);
    // Only updates that made a sample are published, so the recorder and the alert rules see the
    // same readings.
    if (r.sample)
        subscribers_.Publish(r.reading);
}

void CControllerView::Recording::OnReading(const Reading& r) {
    // Each reading is flushed at once; if the write is refused, FlushStore starts the retry timer.
    view_.recorder_.Add(SampleOf(r));
    view_.FlushStore();
}

void CControllerView::RegisterCommands(CommandTable& commands) {
    commands.Set(res::kCmdParametersSetting, [this] { OnParametersSetting(); });
    commands.Set(res::kCmdSerialPortSetting, [this] { OnSerialPortSetting(); });
}

void CControllerView::OnParametersSetting() {
    // Without a live connection the user gets a message, and the window stays as it was.
    if (!link_ || !link_->IsConnected()) {
        services_.messages.ShowMessage("No Connect!");
        return;
    }
    if (!paramWindow_)
        return;
    // The read starts from the live block's bytes currently in the link's slot.
    paramWindow_->Editor().StartRead(link_->BlockSlot(kBlockLive).data());
    // Shown at once with the values it held; the read refills it when block 14 arrives.
    paramWindow_->show();
    paramWindow_->raise();
}

void CControllerView::OnSerialPortSetting() {
    // The port list comes from the same lister used at startup, and each name is annotated through
    // the resolver.
    CPortDlg dlg(services_.listPorts,
                 [this](const std::string& name) { return PortListNote(services_.resolver, name); });
    dlg.portNumber = portNumber_;
    dlg.baudRate = baudRate_;
    // Cancelling leaves both the port and the baud rate unchanged.
    if (dlg.exec() != QDialog::Accepted)
        return;
    // portNumber_ and baudRate_ change only after the link has opened the new port, so on failure
    // they keep the earlier choice, which the destructor then remembers.
    if (Status moved = link_->OpenPort(dlg.portNumber, dlg.baudRate); moved) {
        portNumber_ = dlg.portNumber;
        baudRate_ = dlg.baudRate;
    } else {
        services_.messages.ShowMessage(moved.error().userText);
    }
}

} // namespace ambrevo
