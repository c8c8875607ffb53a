// Ambrevo: the desktop program for the operator of a wind/solar hybrid battery
// charge controller.
#include "desktop/common/QtLogSink.h"
#include "desktop/monitor/ControllerApp.h"

#include "AmbrevoVersion.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "Usage: ambrevo [Qt options]\n"
    "       ambrevo --help | --version\n\n"
    "The dashboard of a wind/solar charge controller: it opens the serial port remembered\n"
    "in ~/.config/ambrevo/ambrevo.conf, polls the controller, shows the live values and\n"
    "stores one sample a second in data.db in the current folder.\n\n"
    "Qt's own options are taken, e.g. -platform NAME, -style NAME, -display DISPLAY,\n"
    "-qwindowgeometry WxH+X+Y, -reverse. Anything else is refused (exit code 2).\n"
    "See ambrevo(1) and ambrevo-cli(1).\n";

// Qt's documented command-line options (QGuiApplication, QApplication, the xcb platform), each with
// one or two dashes; the first list takes a value.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "style", "stylesheet", "display", "geometry", "name", "title",
    "qmljsdebugger", "font", "fn", "bg", "background", "fg", "foreground", "btn", "button", "visual"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "cmap"};

// Whether argv[i] is one of Qt's options; i moves past its value.
bool TakeQtOption(int argc, char** argv, int& i) {
    std::string_view a = argv[i];
    if (a.size() < 2 || a[0] != '-')
        return false;
    a.remove_prefix(a.starts_with("--") ? 2 : 1);
    if (const size_t eq = a.find('='); eq != std::string_view::npos) // -qmljsdebugger=port:1234
        return a.substr(0, eq) == "qmljsdebugger";
    for (std::string_view flag : kQtFlags)
        if (a == flag)
            return true;
    for (std::string_view option : kQtOptionsWithValue)
        if (a == option) {
            if (i + 1 >= argc)
                return false;
            ++i;
            return true;
        }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // The command line is answered before Qt starts, so --help, --version and a mistake work without
    // a display (package checks, scripts) and open neither a port nor data.db.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("ambrevo %s\n", AMBREVO_VERSION);
            return 0;
        }
        if (!TakeQtOption(argc, argv, i)) {
            std::fprintf(stderr, "ambrevo: %s '%s'\n\n%s",
                         a.size() > 1 && a[0] == '-' ? "unknown option or missing value:" : "unexpected argument",
                         argv[i], kUsage);
            return 2;
        }
    }
    // Made first so it outlives everything that logs, and installed before
    // anything is built so no failure of the start-up goes unlogged.
    ambrevo::QtLogSink logSink;
    ambrevo::SetLogSink(&logSink);
    QApplication app(argc, argv);
    ambrevo::CControllerApp controller;
    if (!controller.InitInstance())
        return 1;
    return controller.Run();
}
