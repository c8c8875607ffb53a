#pragma once
// The application: makes the sample store, the port catalogue, the document,
// the main frame and the dashboard view, in the start-up order, shows the
// window, and handles "About" and "Exit". Construct it after the QApplication.
#include "desktop/common/QtMessageSink.h"
#include "core/link/PortCatalog.h"
#include "desktop/monitor/ControllerDoc.h"
#include "core/report/HistorySummary.h"
#include "core/store/SampleStore.h"

#include <memory>

namespace ambrevo::report {
class AlertListWnd;
class HistoryChartWnd;
class NightReportWnd;
} // namespace ambrevo::report

namespace ambrevo {

class CControllerView;
class CMainFrame;

class CControllerApp {
public:
    CControllerApp();
    ~CControllerApp();

    // Creates the document, the frame and the view, registers the commands,
    // starts the link and shows the main window. False when the program cannot start.
    bool InitInstance();
    // Runs the event loop until the main window is closed; returns the exit code.
    int Run();

    CMainFrame* Frame() const { return frame_.get(); }
    CControllerView* View() const { return view_; }
    // The history windows, made on first use (owned by the frame).
    report::HistoryChartWnd* ShowHistoryChart();
    report::NightReportWnd* ShowNightReport();
    // "Alerts...": the stored alerts, read again each time it is opened.
    report::AlertListWnd* ShowAlerts();

private:
    void OnAppAbout();

    QtMessageSink messages_;
    SampleStore store_{"data.db"};
    // Before the frame: the history windows it owns use the summaries.
    report::SummaryService summaries_{store_.Path()};
    PortCatalog ports_;
    CControllerDoc doc_;
    std::unique_ptr<CMainFrame> frame_;
    CControllerView* view_ = nullptr; // owned by the frame
    report::HistoryChartWnd* chartWnd_ = nullptr;
    report::NightReportWnd* nightWnd_ = nullptr;
    report::AlertListWnd* alertWnd_ = nullptr;
};

} // namespace ambrevo
