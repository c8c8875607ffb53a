#pragma once
// The dialog templates of the shell, the dashboard form and the port dialog.
// Dialogs of other parts add their own tables beside these (see DialogTemplate.h).
#include "desktop/resources/DashboardIds.h"
#include "desktop/resources/DialogTemplate.h"
#include "desktop/resources/PortDialogIds.h"

namespace ambrevo::res {

extern const DialogTemplate kAboutBox2100;      // "About ..." box
extern const DialogTemplate kDashboardForm2101; // the dashboard form
extern const DialogTemplate kPortDialog2134;    // "SerialPort Setting"

} // namespace ambrevo::res
