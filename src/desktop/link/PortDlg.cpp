#include "desktop/link/PortDlg.h"

#include "core/link/PortSelection.h"
#include "desktop/resources/DialogBuilder.h"
#include "desktop/resources/Templates.h"

#include <QComboBox>
#include <QPushButton>

namespace ambrevo {

CPortDlg::CPortDlg(PortLister listPorts, PortNote notePort, QWidget* parent)
    : QDialog(parent), listPorts_(std::move(listPorts)), notePort_(std::move(notePort)) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    res::BuiltDialog ui = res::DialogBuilder::Build(res::kPortDialog2134, this);
    portList_ = ui.As<QComboBox>(res::kIdPortList);
    baudList_ = ui.As<QComboBox>(res::kIdBaudList);
    connect(ui.As<QPushButton>(res::kIdOk), &QPushButton::clicked, this, [this] { OnOK(); });
    connect(ui.As<QPushButton>(res::kIdCancel), &QPushButton::clicked, this, &QDialog::reject);
}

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
    for (const std::string& p : ports) {
        // The remark is only shown: the entry keeps the bare name, which is what is selected by and
        // handed back. A remark starts with a blank, so the sorted order stays that of the names.
        const std::string note = notePort_ ? notePort_(p) : std::string();
        const std::string shown = note.empty() ? p : p + " (" + note + ")";
        const int at = res::AddListItem(portList_, QString::fromStdString(shown));
        portList_->setItemData(at, QString::fromStdString(p));
    }
    if (portList_->count() > 0) {
        std::vector<std::string> shown;
        for (int i = 0; i < portList_->count(); ++i)
            shown.push_back(PortNameAt(i));
        portList_->setCurrentIndex(PortDlgPortSelection(shown, portNumber));
    } else {
        portList_->setCurrentIndex(-1);
    }
    baudList_->setCurrentIndex(PortDlgBaudSelection(baudRate));
}

void CPortDlg::OnOK() {
    // The classic dialog read at most 8 characters of each list's text.
    portNumber = PortDlgChosenPort(PortNameAt(portList_->currentIndex()));
    baudRate = PortDlgChosenBaud(baudList_->currentText().left(8).toStdString());
    accept();
}

std::string CPortDlg::PortNameAt(int index) const {
    if (index < 0)
        return {};
    const QVariant name = portList_->itemData(index);
    return (name.isValid() ? name.toString() : portList_->itemText(index)).toStdString();
}

} // namespace ambrevo
