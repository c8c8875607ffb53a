// Ambrevo: the desktop program for the operator of a wind/solar hybrid battery
// charge controller.
#include "common/QtLogSink.h"
#include "monitor/ControllerApp.h"

#include <QApplication>

int main(int argc, char** argv) {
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
