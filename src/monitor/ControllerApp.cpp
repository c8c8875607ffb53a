/*
 * Sets the application name and icon. InitInstance opens a new document and makes the main frame,
 * its message sink and the dashboard view with its services. It then registers the view's commands
 * and the history, about and exit commands, and shows the frame. Run runs the event loop, then
 * destroys the frame before returning the exit code.
 */
#include "monitor/ControllerApp.h"

#include "common/IniFile.h"
#include "monitor/AboutBox.h"
#include "monitor/ControllerView.h"
#include "monitor/MainFrame.h"
#include "resources/AppResources.h"
#include "store/TimeRangeDlg.h"

#include <QApplication>
#include <ctime>

namespace ambrevo {

CControllerApp::CControllerApp() : ports_(DefaultPortCatalogOptions()) {
    QApplication::setApplicationName(QString::fromUtf8(res::String(res::kStrAppTitle)));
    QApplication::setWindowIcon(res::AppIcon());
}

CControllerApp::~CControllerApp() = default;

bool CControllerApp::InitInstance() {
    // When the new document fails, no window is made and startup stops.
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
    commands.Set(res::kCmdAppAbout, [this] { OnAppAbout(); });
    commands.Set(res::kCmdAppExit, [this] { frame_->close(); });
    // Comes after SetView and the command registrations, because the view expects its initial
    // update once it sits in its frame.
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

void CControllerApp::OnAppAbout() {
    CAboutBox about(frame_.get());
    about.exec();
}

} // namespace ambrevo
