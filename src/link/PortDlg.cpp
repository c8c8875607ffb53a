/*
 * Builds the port dialog from template 2134 and wires OK to OnOK and Cancel to reject. The first
 * time it is shown, it fills the port list from the lister and picks an entry for the current
 * portNumber and baudRate. On OK it turns the two lists' texts back into portNumber and baudRate
 * and accepts.
 */
#include "link/PortDlg.h"

#include "link/PortSelection.h"
#include "resources/DialogBuilder.h"
#include "resources/Templates.h"

#include <QComboBox>
#include <QPushButton>

namespace ambrevo {

CPortDlg::CPortDlg(PortLister listPorts, QWidget* parent)
    : QDialog(parent), listPorts_(std::move(listPorts)) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    res::BuiltDialog ui = res::DialogBuilder::Build(res::kPortDialog2134, this);
    portList_ = ui.As<QComboBox>(res::kIdPortList);
    baudList_ = ui.As<QComboBox>(res::kIdBaudList);
    connect(ui.As<QPushButton>(res::kIdOk), &QPushButton::clicked, this, [this] { OnOK(); });
    connect(ui.As<QPushButton>(res::kIdCancel), &QPushButton::clicked, this, &QDialog::reject);
}

// The lists are filled only on the first show, so showing the same dialog again keeps whatever the
// user left selected in it.
void CPortDlg::showEvent(QShowEvent* e) {
    if (!initialised_)
        OnInitDialog();
    QDialog::showEvent(e);
}

void CPortDlg::OnInitDialog() {
    initialised_ = true;
    std::vector<std::string> ports;
    if (listPorts_)
        listPorts_(ports);
    portList_->clear();
    for (const std::string& p : ports)
        res::AddListItem(portList_, QString::fromStdString(p));
    // The entry is chosen from the texts as the list now holds them, not from the lister's vector.
    // With no ports, nothing is selected and OK later reads an empty port text.
    if (portList_->count() > 0) {
        std::vector<std::string> shown;
        for (int i = 0; i < portList_->count(); ++i)
            shown.push_back(portList_->itemText(i).toStdString());
        portList_->setCurrentIndex(PortDlgPortSelection(shown, portNumber));
    } else {
        portList_->setCurrentIndex(-1);
    }
    baudList_->setCurrentIndex(PortDlgBaudSelection(baudRate));
}

void CPortDlg::OnOK() {
    // The classic dialog read at most 8 characters of each list's text.
    portNumber = PortDlgChosenPort(portList_->currentText().left(8).toStdString());
    baudRate = PortDlgChosenBaud(baudList_->currentText().left(8).toStdString());
    accept();
}

} // namespace ambrevo
