#include "desktop/monitor/ControllerApp.h"

#include "core/common/IniFile.h"
#include "desktop/link/DeviceLink.h"
#include "desktop/monitor/AboutBox.h"
#include "desktop/monitor/ControllerView.h"
#include "desktop/monitor/DesktopAlerts.h"
#include "desktop/monitor/MainFrame.h"
#include "desktop/report/AlertListWnd.h"
#include "desktop/report/HistoryChartWnd.h"
#include "desktop/report/NightReportWnd.h"
#include "desktop/resources/AppResources.h"
#include "desktop/store/TimeRangeDlg.h"

#include <QApplication>
#include <ctime>

namespace ambrevo {

CControllerApp::CControllerApp() : ports_(DefaultPortCatalogOptions()) {
    QApplication::setApplicationName(QString::fromUtf8(res::String(res::kStrAppTitle)));
    QApplication::setWindowIcon(res::AppIcon());
}

CControllerApp::~CControllerApp() = default;

bool CControllerApp::InitInstance() {
    if (!doc_.OnNewDocument())
        return false;
    frame_ = std::make_unique<CMainFrame>();
    messages_ = QtMessageSink(frame_.get());

    ViewServices services{store_,
                          messages_,
                          ports_,
                          [this](std::vector<std::string>& list) { ports_.EnumSerialPorts(list); },
                          UserSettingsPath(),
                          [] { return static_cast<int64_t>(std::time(nullptr)); }};
    view_ = new CControllerView(std::move(services));
    frame_->SetView(view_);
    CommandTable& commands = frame_->Commands();
    view_->RegisterCommands(commands);
    commands.Set(res::kCmdViewHistoryData,
                 [this] { ShowHistoryDialog(frame_.get(), store_.Path(), messages_); });
    commands.Set(res::kCmdHistoryChart, [this] { ShowHistoryChart(); });
    commands.Set(res::kCmdNightReport, [this] { ShowNightReport(); });
    commands.Set(res::kCmdAlerts, [this] { ShowAlerts(); });
    commands.Set(res::kCmdAppAbout, [this] { OnAppAbout(); });
    commands.Set(res::kCmdAppExit, [this] { frame_->close(); });
    view_->OnInitialUpdate();

    frame_->show();
    return true;
}

int CControllerApp::Run() {
    const int code = QApplication::exec();
    // The frame goes first: the view remembers the port, the link closes it.
    frame_.reset();
    return code;
}

namespace {
int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}
void Raise(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
}
} // namespace

report::HistoryChartWnd* CControllerApp::ShowHistoryChart() {
    if (!chartWnd_)
        chartWnd_ = new report::HistoryChartWnd(summaries_, Now, frame_.get());
    Raise(chartWnd_);
    return chartWnd_;
}

report::NightReportWnd* CControllerApp::ShowNightReport() {
    // Thresholds from the settings blocks last read into the link, if any were.
    auto settings = [this] {
        CDeviceLink* link = view_ ? view_->Link() : nullptr;
        return link ? report::SettingsFromBlocks(link->BlockSlot(12), link->BlockSlot(14))
                    : report::NightSettings{};
    };
    if (!nightWnd_) {
        nightWnd_ = new report::NightReportWnd(summaries_, settings, Now, frame_.get());
        // A double click on a night shows it in the History Chart.
        nightWnd_->SetChartOpener([this] { return ShowHistoryChart(); });
    } else
        nightWnd_->ReloadSettings();
    Raise(nightWnd_);
    return nightWnd_;
}

report::AlertListWnd* CControllerApp::ShowAlerts() {
    if (!alertWnd_) {
        alertWnd_ = new report::AlertListWnd(store_.Path(), frame_.get());
        // The list follows the dashboard's alerts while it is open. Both are the frame's children
        // and the view, made first, goes first: its alerts never call a list that is gone.
        if (CDesktopAlerts* alerts = view_ ? view_->Alerts() : nullptr)
            alerts->AddSink(*alertWnd_);
    }
    alertWnd_->Reload();
    Raise(alertWnd_);
    return alertWnd_;
}

void CControllerApp::OnAppAbout() {
    CAboutBox about(frame_.get());
    about.exec();
}

} // namespace ambrevo
