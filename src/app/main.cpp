// Ambrevo: the desktop program for the operator of a wind/solar hybrid battery
// charge controller.
#include "monitor/ControllerApp.h"

#include "AmbrevoVersion.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Answered before Qt starts, so it works without a display (package checks, scripts).
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("ambrevo %s\n", AMBREVO_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    ambrevo::CControllerApp controller;
    if (!controller.InitInstance())
        return 1;
    return controller.Run();
}
