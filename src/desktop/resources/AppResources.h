#pragma once
// The program's menu, accelerator and string tables and its icon, under the
// numbers by which the rest of the program refers to them.
#include <QIcon>
#include <span>

namespace ambrevo::res {

// Command numbers of the menu and accelerators.
constexpr int kCmdParametersSetting = 32771;
constexpr int kCmdSerialPortSetting = 32772;
constexpr int kCmdViewHistoryData = 32773;
constexpr int kCmdHistoryChart = 32774;
constexpr int kCmdNightReport = 32775;
constexpr int kCmdAlerts = 32776;
constexpr int kCmdFileNew = 57600;
constexpr int kCmdFileOpen = 57601;
constexpr int kCmdFileSave = 57603;
constexpr int kCmdFilePrintSetup = 57606;
constexpr int kCmdFilePrint = 57607;
constexpr int kCmdEditCopy = 57634;
constexpr int kCmdEditCut = 57635;
constexpr int kCmdEditPaste = 57637;
constexpr int kCmdEditUndo = 57643;
constexpr int kCmdAppAbout = 57664;
constexpr int kCmdAppExit = 57665;
constexpr int kCmdNextPane = 57680;
constexpr int kCmdPrevPane = 57681;

// String numbers.
constexpr int kStrAppTitle = 57344;    // "Ambrevo": captions of the program's windows and boxes
constexpr int kStrIdle = 57345;        // "Ready"
constexpr int kStrConnectPane = 57346; // "Disconnect"
constexpr int kStrCapsLock = 59137;
constexpr int kStrNumLock = 59138;
constexpr int kStrScrollLock = 59139;
constexpr int kStrDocTemplate = 2128;

// The text of a string resource (UTF-8), or "" for a number not in the table.
// A command's prompt is the text before its line break.
const char* String(int id);
// The status-bar prompt of a command: its string up to the line break, or "".
const char* CommandPrompt(int command);

struct MenuItem {
    const char* text; // nullptr for a separator
    int command;
};
struct MenuPopup {
    const char* title;
    std::span<const MenuItem> items;
};
// Menu 2128, in display order.
std::span<const MenuPopup> MainMenu();

struct Accelerator {
    const char* keys; // in QKeySequence's portable text form, e.g. "Ctrl+N"
    int command;
};
// Accelerator table 2128.
std::span<const Accelerator> Accelerators();

// Icon 2128, the application icon.
QIcon AppIcon();

} // namespace ambrevo::res
