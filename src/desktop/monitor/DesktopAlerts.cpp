#include "desktop/monitor/DesktopAlerts.h"

#include "core/common/WindowMessages.h"
#include "desktop/common/QtTimerService.h"
#include "desktop/common/QtWindowMessage.h"
#include "desktop/link/DeviceLink.h"
#include "desktop/monitor/ControllerView.h"

namespace ambrevo {

CDesktopAlerts::CDesktopAlerts(CControllerView& view, std::string dbPath, const AlertSettings& base,
                               std::function<int64_t()> clock)
    : view_(view), clock_(clock), timers_(new QtTimerService(&view, [this](int id) { watch_.OnTimer(id); })),
      // The desktop has no alert options: the thresholds are the controller's own, once the
      // parameters are read, and the rules' default times.
      watch_(*this, *timers_, std::move(dbPath), AlertOverrides{}, base, AlertEngine::ScheduleAt{},
             std::move(clock)) {
    // Added before any other sink: the pane shows an alert before anyone else is told of it.
    watch_.AddSink(*this);
}

CDesktopAlerts::~CDesktopAlerts() {
    if (subscribed_)
        view_.Unsubscribe(*this);
}

Status CDesktopAlerts::Start() {
    Status started = watch_.Start();
    view_.Subscribe(*this);
    subscribed_ = true;
    ShowPane(); // the alerts a previous run left open
    return started;
}

int CDesktopAlerts::MissedPolls() const {
    CDeviceLink* link = view_.Link();
    return link ? link->Engine().MissCount() : 0;
}

bool CDesktopAlerts::LinkUp() const {
    CDeviceLink* link = view_.Link();
    return link && link->IsConnected();
}

bool CDesktopAlerts::SamplesHeld() const {
    return view_.HeldSamples() > 0;
}

void CDesktopAlerts::OnAlert(const AlertNotice&) {
    ShowPane();
}

void CDesktopAlerts::ShowPane() {
    const std::string text = AlertPaneText(watch_.OpenAlerts(), clock_());
    QWidget* frame = view_.parentWidget();
    if (!frame || text == paneText_)
        return;
    paneText_ = text;
    SendWindowMessage(frame, WM_ALERT_STATUS, 0, reinterpret_cast<intptr_t>(paneText_.c_str()));
}

} // namespace ambrevo
