#pragma once
// The dashboard: form 2101 with its styled labels, the four strip charts, the
// three lamps and the hidden device link. It opens the sample store when it is
// made, starts the link in its initial update, routes the link's blocks and
// answers to the live update and the parameter editor, hands the samples to
// the sample recorder and its status to the frame's store pane, queues the
// editor's frames on the link, handles "Parameters Setting" and "Serial Port
// Setting", and remembers the port when it goes.
#include "core/alerts/AlertRules.h"
#include "desktop/link/PortDlg.h"
#include "desktop/monitor/CommandTable.h"
#include "core/monitor/LiveUpdate.h"
#include "core/store/ClockStep.h"
#include "core/reading/ReadingSubscribers.h"
#include "core/store/SampleRecorder.h"

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QLabel;
class QTimer;

namespace ambrevo::chart {
class CTrendChart;
} // namespace ambrevo::chart

namespace ambrevo {

class CDesktopAlerts;
class CDeviceLink;
class CLedIndicator;
class MessageSink;
class ParamEditor;
class PortResolver;
class CParamDlg;
class SampleStore;

// What the view is given by its owner.
struct ViewServices {
    SampleStore& store;             // the process-wide sample store, not yet opened
    MessageSink& messages;          // message boxes, caption "Ambrevo"
    const PortResolver& resolver;   // COM<n> -> device, at every open
    CPortDlg::PortLister listPorts; // the machine's port names
    std::string settingsFile;       // holds the remembered port
    std::function<int64_t()> clock; // whole seconds since 1970
    // Milliseconds of a clock that never steps: a step of `clock` is told by it.
    std::function<int64_t()> monotonic = MonotonicMs;
    // The alert rules' times (the thresholds follow the controller's settings once they are read).
    AlertSettings alerts = {};
};

class CControllerView : public QWidget {
public:
    static constexpr int kStartBaudRate = 19200;

    // Opens the sample store and builds the form. A failed open is reported
    // (its error text, then "Database Failure!") from the event loop, once the
    // window is up and the link polls; the recorder keeps trying to open it.
    CControllerView(ViewServices services, QWidget* parent = nullptr);
    // Makes a last attempt to store the held samples, remembers "COM<n>" of the
    // current port; the link stops and closes the port.
    ~CControllerView() override;

    // Once the view sits in its frame: sets up the charts, chooses the port
    // (remembered if listed, else the lowest name, else 1), starts the link at
    // 19200 baud (reopening the port after its line fails unless the settings
    // file says [General] AutoReconnect=0) and makes the hidden parameters
    // window.
    void OnInitialUpdate();

    // Registers "Parameters Setting" and "Serial Port Setting".
    void RegisterCommands(CommandTable& commands);

    bool StoreOpen() const;
    int PortNumber() const { return portNumber_; }
    int BaudRate() const { return baudRate_; }
    QWidget* Control(int id) const;
    QString LabelText(int id) const;
    CLedIndicator* Lamp(int id) const;
    chart::CTrendChart* Chart(int id) const;
    CDeviceLink* Link() const { return link_; }
    ParamEditor* Params() const;
    CParamDlg* ParamWindow() const { return paramWindow_; }
    // The desktop's outputs beyond the dashboard: each reading that became a sample, after the
    // recorder (the first subscriber) has taken it. A subscriber unsubscribes before it is destroyed.
    void Subscribe(ReadingSubscriber& s) { subscribers_.Subscribe(s); }
    void Unsubscribe(ReadingSubscriber& s) { subscribers_.Unsubscribe(s); }
    // The alert rules on the readings, from OnInitialUpdate on; their open alerts go to the frame's
    // alert pane.
    CDesktopAlerts* Alerts() const { return alerts_.get(); }
    // Samples the recorder holds because the file does not take them.
    size_t HeldSamples() const { return recorder_.Held(); }

protected:
    bool event(QEvent* e) override;

private:
    void BuildForm();
    void ApplyLabelLook();
    void OnLinkBlock(int blockType);
    void ApplyLiveUpdate(const LiveUpdateResult& r);
    void OpenStore();
    void FlushStore();
    void WatchClock();
    void OnParametersSetting();
    void OnSerialPortSetting();

    // Hands the samples to the recorder and keeps the store pane current.
    class Recording final : public ReadingSubscriber {
    public:
        explicit Recording(CControllerView& view) : view_(view) {}
        void OnReading(const Reading& r) override;

    private:
        CControllerView& view_;
    };

    ViewServices services_;
    SampleRecorder recorder_;
    ReadingSubscribers subscribers_;
    Recording recording_{*this};
    // Ticks once a second only while the recorder has something to retry.
    QTimer* storeTimer_ = nullptr;
    std::string storePaneText_; // as last handed to the frame
    ClockStepWatch clockWatch_;
    LiveUpdate liveUpdate_;
    std::map<int, QWidget*> controls_;
    std::map<int, chart::CTrendChart*> charts_;
    std::map<int, CLedIndicator*> lamps_;
    CDeviceLink* link_ = nullptr;
    int baudRate_ = kStartBaudRate;
    int portNumber_ = 1;
    // The parameters dialog's hidden window, a child of this widget; it owns its editor.
    CParamDlg* paramWindow_ = nullptr;
    // After the subscriber list: it unsubscribes when it goes, before the list does.
    std::unique_ptr<CDesktopAlerts> alerts_;
};

} // namespace ambrevo
