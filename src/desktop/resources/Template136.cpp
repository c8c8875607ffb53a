#include "desktop/resources/Template136.h"

#include "desktop/resources/PortDialogIds.h"

namespace ambrevo::res {

namespace {

using K = ControlKind;

// Date pickers, time pickers and check boxes are custom controls here: the
// dialog class makes them through the builder's factory, and the table keeps
// their ids, places and sizes.
const ControlTemplate kSelectTimeControls[] = {
    {-1, K::Label, "Start Time:", 7, 7, 35, 8, kLeft},
    {kIdStartDate, K::Custom, kDatePickerClass, 7, 18, 70, 15, kTabStop},
    {kIdStartTimeUsed, K::Custom, kCheckBoxClass, 87, 22, 8, 8, kTabStop},
    {kIdStartTime, K::Custom, kTimePickerClass, 99, 18, 41, 15, kTabStop},
    {-1, K::Label, "End Time:", 7, 37, 35, 8, kLeft},
    {kIdEndDate, K::Custom, kDatePickerClass, 7, 48, 70, 15, kTabStop},
    {kIdEndTimeUsed, K::Custom, kCheckBoxClass, 87, 51, 8, 8, kTabStop},
    {kIdEndTime, K::Custom, kTimePickerClass, 99, 48, 41, 15, kTabStop},
    {kIdOk, K::DefaultButton, "OK", 7, 73, 50, 14, kTabStop},
    // Both buttons are default push buttons in the original; Enter means OK.
    {kIdCancel, K::Button, "CANCEL", 90, 73, 50, 14, kTabStop},
};

} // namespace

const DialogTemplate kSelectTime136{136, "Select Time", 147, 88, "System", 10, kPopup, kSelectTimeControls};

} // namespace ambrevo::res
