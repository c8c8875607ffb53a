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
    frame_->AddCommandTarget(view_);
    frame_->AddCommandTarget(this);
    frame_->SetCommandHandler(res::kCmdViewHistoryData,
                              [this] { ShowHistoryDialog(frame_.get(), store_.Path(), messages_); });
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

bool CControllerApp::OnCommand(int command) {
    switch (command) {
    case res::kCmdAppAbout: {
        CAboutBox about(frame_.get());
        about.exec();
        return true;
    }
    case res::kCmdAppExit:
        frame_->close();
        return true;
    default:
        return false;
    }
}

} // namespace ambrevo
