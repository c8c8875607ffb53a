// Ambrevo: the desktop program for the operator of a wind/solar hybrid battery
// charge controller.
#include "monitor/ControllerApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ambrevo::CControllerApp controller;
    if (!controller.InitInstance())
        return 1;
    return controller.Run();
}
