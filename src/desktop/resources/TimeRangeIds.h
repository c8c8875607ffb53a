#pragma once
// Control ids of the time range dialog (136), "Select Time". OK and CANCEL are
// the usual 1 and 2 (kIdOk, kIdCancel of PortDialogIds.h).

namespace ambrevo::res {

constexpr int kIdStartDate = 1059;
constexpr int kIdEndDate = 1060;
constexpr int kIdStartTime = 1061;
constexpr int kIdEndTime = 1062;
constexpr int kIdStartTimeUsed = 1063;
constexpr int kIdEndTimeUsed = 1064;

} // namespace ambrevo::res
