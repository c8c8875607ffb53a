#pragma once
// The dashboard: form 2101 with its styled labels, the four strip charts, the
// three lamps and the hidden device link. It opens the sample store when it is
// made, starts the link in its initial update, routes the link's blocks and
// answers to the live update and the parameter editor, queues the editor's
// frames on the link, handles "Parameters Setting" and "Serial Port Setting",
// and remembers the port when it goes.
#include "link/PortDlg.h"
#include "monitor/CommandTarget.h"
#include "monitor/LiveUpdate.h"

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QLabel;

namespace ambrevo {

class CDeviceLink;
class CLedIndicator;
class CTrendChart;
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
};

class CControllerView : public QWidget, public CommandTarget {
public:
    static constexpr int kStartBaudRate = 19200;

    // Opens the sample store (on failure: its error text, then "Database
    // Failure!", and the view goes on without storing) and builds the form.
    CControllerView(ViewServices services, QWidget* parent = nullptr);
    // Remembers "COM<n>" of the current port; the link stops and closes the port.
    ~CControllerView() override;

    // Once the view sits in its frame: sets up the charts, chooses the port
    // (remembered if listed, else the lowest name, else 1), starts the link at
    // 19200 baud and makes the hidden parameters window.
    void OnInitialUpdate();

    // 32771 "Parameters Setting", 32772 "Serial Port Setting".
    bool OnCommand(int command) override;

    bool StoreOpen() const { return storeOpen_; }
    int PortNumber() const { return portNumber_; }
    int BaudRate() const { return baudRate_; }
    QWidget* Control(int id) const;
    QString LabelText(int id) const;
    CLedIndicator* Lamp(int id) const;
    CTrendChart* Chart(int id) const;
    CDeviceLink* Link() const { return link_; }
    ParamEditor* Params() const { return paramEditor_.get(); }
    CParamDlg* ParamWindow() const { return paramWindow_; }

protected:
    bool event(QEvent* e) override;

private:
    void BuildForm();
    void ApplyLabelLook();
    void OnLinkBlock(int blockType);
    void ApplyLiveUpdate(const LiveUpdateResult& r);
    void OnParametersSetting();
    void OnSerialPortSetting();

    ViewServices services_;
    bool storeOpen_ = false;
    LiveUpdate liveUpdate_;
    std::map<int, QWidget*> controls_;
    std::map<int, CTrendChart*> charts_;
    std::map<int, CLedIndicator*> lamps_;
    CDeviceLink* link_ = nullptr;
    int baudRate_ = kStartBaudRate;
    int portNumber_ = 1;
    // The parameters dialog: its hidden window and the editor it hosts.
    CParamDlg* paramWindow_ = nullptr;
    std::unique_ptr<ParamEditor> paramEditor_;
};

} // namespace ambrevo
