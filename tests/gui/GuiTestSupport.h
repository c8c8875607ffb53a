#pragma once
#include "support/RecordingSink.h"
// Shared by every GUI test in this folder: the QApplication (made once for the
// whole program by a global test environment in GuiTestSupport.cpp), a
// MessageSink that records instead of blocking, and a bounded wait that keeps
// the event loop running.
#include "core/common/MessageSink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ambrevo::test {

// Runs the event loop until pred() holds or the time is up; returns pred().
inline bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit.count());
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The colour of an image pixel as 0xRRGGBB.
inline unsigned Rgb(const QImage& img, int x, int y) {
    return img.pixel(x, y) & 0xFFFFFFu;
}

} // namespace ambrevo::test
