/*
 * Holds the program's string, prompt, menu and accelerator tables as static arrays and answers
 * lookups on them. String and CommandPrompt search their tables front to back and return "" for a
 * number not found. MainMenu and Accelerators hand out spans over their arrays, so callers see
 * entries in declaration order and the data outlives every caller. The application icon is painted
 * in code at four sizes into one QIcon, so no image file is read.
 */
#include "desktop/resources/AppResources.h"

#include <QPainter>
#include <QPixmap>
#include <cstring>

namespace ambrevo::res {

namespace {

// One string resource: a number from AppResources.h and its UTF-8 text. A command's text holds its
// prompt, a line break, then its short name.
struct StringEntry {
    int id;
    const char* text;
};

// Searched front to back by String, so with a repeated id the first entry wins.
const StringEntry kStrings[] = {
    {kStrDocTemplate, "Ambrevo\n\nContro\n\n\nController.Document\nContro Document"},
    {kStrAppTitle, "Ambrevo"},
    {kStrIdle, "Ready"},
    {kStrConnectPane, "Disconnect"},
    {kCmdAppAbout, "显示程序信息，版本号和版权\n关于"},
    {kCmdAppExit, "退出应用程序；提示保存文档\n退出"},
    {kCmdHistoryChart, "Chart the stored history over hours, days or a year\nHistory Chart"},
    {kCmdNightReport, "One row per night: lamp, battery and the day's energy\nNight Report"},
    {kCmdAlerts, "The alerts and recoveries stored in data.db, newest first\nAlerts"},
    {kStrCapsLock, "大写"},
    {kStrNumLock, "数字"},
    {kStrScrollLock, "滚动"},
};

// A nullptr text is a separator. Each popup's span covers its whole array, so no terminating entry
// is needed.
const MenuItem kFileItems[] = {
    {"View History Data", kCmdViewHistoryData},
    {"History Chart...", kCmdHistoryChart},
    {"Night Report...", kCmdNightReport},
    {"Alerts...", kCmdAlerts},
    {nullptr, 0},
    {"Exit(&X)", kCmdAppExit},
};
const MenuItem kSettingItems[] = {
    {"Parameters Setting", kCmdParametersSetting},
    {nullptr, 0},
    {"Serial Port Setting", kCmdSerialPortSetting},
};
const MenuItem kHelpItems[] = {
    {"About(&A)...", kCmdAppAbout},
};
const MenuPopup kMenu[] = {
    {"File(&F)", kFileItems},
    {"Setting", kSettingItems},
    {"Help(&H)", kHelpItems},
};

// Some commands have two key sequences, e.g. Ctrl+Z and Alt+Backspace both map to kCmdEditUndo.
const Accelerator kAccelerators[] = {
    {"Ctrl+N", kCmdFileNew},    {"Ctrl+O", kCmdFileOpen},   {"Ctrl+S", kCmdFileSave},
    {"Ctrl+P", kCmdFilePrint},  {"Ctrl+Z", kCmdEditUndo},   {"Ctrl+X", kCmdEditCut},
    {"Ctrl+C", kCmdEditCopy},   {"Ctrl+V", kCmdEditPaste},  {"Alt+Backspace", kCmdEditUndo},
    {"Shift+Del", kCmdEditCut}, {"Ctrl+Ins", kCmdEditCopy}, {"Shift+Ins", kCmdEditPaste},
    {"F6", kCmdNextPane},       {"Shift+F6", kCmdPrevPane},
};

// The prompt part of each string is kept separately so it has a terminator.
struct PromptEntry {
    int id;
    const char* prompt;
};
// Each prompt repeats the text before the line break in kStrings, so CommandPrompt can return it
// as its own terminated string without cutting or copying.
const PromptEntry kPrompts[] = {
    {kCmdAppAbout, "显示程序信息，版本号和版权"},
    {kCmdAppExit, "退出应用程序；提示保存文档"},
    {kCmdHistoryChart, "Chart the stored history over hours, days or a year"},
    {kCmdNightReport, "One row per night: lamp, battery and the day's energy"},
    {kCmdAlerts, "The alerts and recoveries stored in data.db, newest first"},
};

} // namespace

// Linear scan over the table; an unknown id returns a string literal, which stays valid for as
// long as the caller keeps it.
const char* String(int id) {
    for (const auto& s : kStrings)
        if (s.id == id)
            return s.text;
    return "";
}

const char* CommandPrompt(int command) {
    for (const auto& p : kPrompts)
        if (p.id == command)
            return p.prompt;
    return "";
}

// The array converts to a span of its full length, the three popups in display order.
std::span<const MenuPopup> MainMenu() {
    return kMenu;
}
std::span<const Accelerator> Accelerators() {
    return kAccelerators;
}

// The icon is drawn from the same shapes as icons/ambrevo.svg (the file the
// desktop entry uses), so the program needs no image plug-in to show it.
static QPixmap DrawIcon(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes are laid out in a 64-by-64 space, and this scale fits them to any pixmap size:
    // 0.25 for the 16-pixel icon, where the 62-unit frame becomes 15.5 pixels.
    p.scale(size / 64.0, size / 64.0);
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), 2));
    p.setBrush(QColor(0xec, 0xec, 0xec));
    p.drawRoundedRect(QRectF(1, 1, 62, 62), 10, 10);
    const QColor sun(0xf2, 0xb4, 0x00);
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    // A filled circle of radius 9 at (20, 20), with four round-capped strokes set 7 units off its
    // edge on each side.
    p.drawEllipse(QPointF(20, 20), 9, 9);
    p.setPen(QPen(sun, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(20, 4, 20, 8);
    p.drawLine(20, 32, 20, 36);
    p.drawLine(4, 20, 8, 20);
    p.drawLine(32, 20, 36, 20);
    p.setPen(QPen(QColor(0x33, 0x33, 0x33), 3));
    p.drawLine(44, 26, 44, 58);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x33, 0x33, 0x33));
    // Three triangles share the point (44, 26), the top of the vertical line drawn above; the
    // small red circle is drawn afterwards so it lies over their meeting point.
    const QPointF blades[3][3] = {
        {{44, 26}, {41, 8}, {47, 8}}, {{44, 26}, {60, 33}, {57, 38}}, {{44, 26}, {28, 33}, {31, 38}}};
    for (const auto& b : blades)
        p.drawPolygon(b, 3);
    p.setBrush(QColor(0xdf, 0x00, 0x29));
    p.drawEllipse(QPointF(44, 26), 3, 3);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(Qt::white);
    // A white box with a narrow cap on its top edge; the blue rectangle drawn next fills its lower
    // part.
    p.drawRect(QRectF(10, 40, 20, 20));
    p.drawRect(QRectF(16, 36, 8, 4));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0xcd));
    p.drawRect(QRectF(13, 48, 14, 10));
    return pm;
}

QIcon AppIcon() {
    QIcon icon;
    // Four sizes let QIcon pick the nearest pixmap for each use instead of scaling a single one.
    for (int size : {16, 32, 48, 64})
        icon.addPixmap(DrawIcon(size));
    return icon;
}

} // namespace ambrevo::res
