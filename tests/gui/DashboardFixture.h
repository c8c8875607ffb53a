#pragma once
// A dashboard as the program builds it - sample store, port catalogue, main
// frame, view - in a private temporary folder with its own settings file, and
// a simulated controller on a mapped pseudo-terminal when a test asks for one.
#include "GuiTestSupport.h"
#include "core/link/PortCatalog.h"
#include "desktop/monitor/ControllerView.h"
#include "desktop/monitor/MainFrame.h"
#include "core/store/SampleStore.h"
#include "support/SimProcess.h"

#include <QDir>
#include <QTemporaryDir>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace ambrevo::test {

class DashboardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        configHome = tmp.filePath("config");
        QDir().mkpath(configHome + "/ambrevo");
        QDir().mkpath(tmp.filePath("root"));
        settingsFile = (configHome + "/ambrevo/ambrevo.conf").toStdString();
    }
    void TearDown() override { CloseDashboard(); }

    // A simulator on <tmp>/com<n>, listed as COM<n>.
    void StartSim(test::SimProcess& sim, int com) {
        ASSERT_FALSE(test::SimExecutable().empty()) << "AMBREVO_SIM is not set";
        ASSERT_TRUE(sim.StartOnLink(tmp.filePath(QString("com%1").arg(com)).toStdString(),
                                    {"--map", "COM" + std::to_string(com)},
                                    {{"XDG_CONFIG_HOME", configHome.toStdString()}}))
            << sim.ErrorText();
    }

    PortCatalogOptions CatalogOptions() const {
        PortCatalogOptions o;
        // Only the mapped ports of the private settings file: no UARTs or adapters of this machine.
        o.root = tmp.filePath("root").toStdString();
        o.userSettings = settingsFile;
        o.systemSettings = tmp.filePath("none.conf").toStdString();
        return o;
    }

    void OpenDashboard(const std::string& dbPath = {}) {
        store =
            std::make_unique<SampleStore>(dbPath.empty() ? tmp.filePath("data.db").toStdString() : dbPath);
        ports = std::make_unique<PortCatalog>(CatalogOptions());
        frame = std::make_unique<CMainFrame>();
        PortCatalog* catalog = ports.get();
        ViewServices services{
            *store,       sink,
            *catalog,     [catalog](std::vector<std::string>& list) { catalog->EnumSerialPorts(list); },
            settingsFile, [this] { return clock(); },
            // Unless a test steps the wall clock against it, the monotonic clock keeps pace with it.
            [this] { return monotonic ? monotonic() : clock() * 1000; },
            alerts};
        view = new CControllerView(std::move(services));
        frame->SetView(view);
        view->RegisterCommands(frame->Commands());
        view->OnInitialUpdate();
        frame->show();
    }

    void CloseDashboard() {
        frame.reset();
        view = nullptr;
        ports.reset();
        store.reset();
    }

    bool WaitConnection(const char* text, std::chrono::milliseconds limit = std::chrono::seconds(8)) {
        return WaitFor([&] { return frame->ConnectionText() == text; }, limit);
    }

    QTemporaryDir tmp;
    QString configHome;
    std::string settingsFile;
    RecordingSink sink;
    // The view's clock, whole seconds; a test may set it before OpenDashboard.
    std::function<int64_t()> clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
    // The view's monotonic clock, milliseconds; none: the wall clock's seconds, so it never steps.
    std::function<int64_t()> monotonic;
    // The alert rules' times; a test may shorten them before OpenDashboard.
    AlertSettings alerts;
    std::unique_ptr<SampleStore> store;
    std::unique_ptr<PortCatalog> ports;
    std::unique_ptr<CMainFrame> frame;
    CControllerView* view = nullptr;
};

} // namespace ambrevo::test
