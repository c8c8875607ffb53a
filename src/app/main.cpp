// Ambrevo: the desktop program for the operator of a wind/solar hybrid battery
// charge controller.
#include "common/QtLogSink.h"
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
