/*
 * Shows a core message in a modal Qt box with one OK button, parented to the owner window while it
 * still exists, with the core's icon kind mapped to Qt's.
 */
#include "desktop/common/QtMessageSink.h"

#include <QMessageBox>

namespace ambrevo {

void QtMessageSink::ShowMessage(const std::string& text, const std::string& caption, Icon icon) {
    QMessageBox box(owner_.data());
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    box.setStandardButtons(QMessageBox::Ok);
    switch (icon) {
    case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    // Runs a local event loop, so the caller goes on only once the box is closed.
    box.exec();
}

} // namespace ambrevo
