#pragma once
// "SerialPort Setting": choose the port (the machine's COM<n> names, sorted,
// each with a remark such as "COM7 (no permission)" where one applies) and
// the baud rate. The caller sets portNumber and baudRate, runs the dialog
// modally and, on OK, reads both back.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QComboBox;

namespace ambrevo {

class CPortDlg : public QDialog {
public:
    // Fills a list with the machine's port names ("COM<n>").
    using PortLister = std::function<void(std::vector<std::string>&)>;

    // A remark shown after a listed name, such as "no permission" for a port this user may not open;
    // empty for none.
    using PortNote = std::function<std::string(const std::string& name)>;

    explicit CPortDlg(PortLister listPorts, PortNote notePort = {}, QWidget* parent = nullptr);

    int portNumber = 1;
    int baudRate = 19200;

    // Fills and preselects both lists from portNumber and baudRate; runs when
    // the dialog is shown.
    void OnInitDialog();
    QComboBox* PortList() const { return portList_; }
    QComboBox* BaudList() const { return baudList_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void OnOK();
    // The port name of a list entry, without its remark.
    std::string PortNameAt(int index) const;

    PortLister listPorts_;
    PortNote notePort_;
    QComboBox* portList_ = nullptr;
    QComboBox* baudList_ = nullptr;
    bool initialised_ = false;
};

} // namespace ambrevo
