#pragma once
// The About box: the program's icon, name, version and who ships it.
#include <QDialog>

namespace ambrevo {

class CAboutBox : public QDialog {
public:
    explicit CAboutBox(QWidget* parent = nullptr);
};

} // namespace ambrevo
