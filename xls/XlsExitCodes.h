#pragma once

// Exit codes of ambrevo-xls. The desktop program maps them onto
// SheetAutomation::Result, so they are part of its interface.
namespace ambrevo::xls {

constexpr int kExitDone = 0;     // the workbook is saved and shown
constexpr int kExitUsage = 2;    // bad command line or unreadable plan; nothing was started
constexpr int kExitNoOffice = 3; // no office could be found, started or reached
constexpr int kExitFailed = 4;   // the office runs but an operation on the workbook failed

} // namespace ambrevo::xls
