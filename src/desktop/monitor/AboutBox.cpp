/*
 * Builds the About dialog from its resource template and accepts it when the template's OK button
 * is clicked.
 */
#include "desktop/monitor/AboutBox.h"

#include "desktop/resources/DialogBuilder.h"
#include "desktop/resources/Templates.h"

#include <QPushButton>

namespace ambrevo {

CAboutBox::CAboutBox(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    res::BuiltDialog ui = res::DialogBuilder::Build(res::kAboutBox2100, this);
    // A template without an OK button leaves only the title-bar close button to dismiss it.
    if (auto* ok = ui.As<QPushButton>(res::kIdOk))
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace ambrevo
