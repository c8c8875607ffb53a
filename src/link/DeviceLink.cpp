#include "link/DeviceLink.h"

#include "common/QtTimerService.h"
#include "common/QtWindowMessage.h"
#include "common/WindowMessages.h"

namespace ambrevo {

QEvent::Type CDeviceLink::WakeEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CDeviceLink::CDeviceLink(const PortResolver& resolver, MessageSink& messages, QWidget* parent)
    : QWidget(parent),
      // A driver message parked by the monitor thread is handed over as a posted
      // wake-up; the handler runs here, on this window's thread, as a sent window
      // message, and the monitor thread goes on once it returns.
      delivery_([this](int message, unsigned w, int l) { SendWindowMessage(this, message, w, l); },
                [this] {
                    // One wake-up at a time: while this window drains, the bytes
                    // that follow need none.
                    if (!wakePosted_.exchange(true))
                        QCoreApplication::postEvent(this, new QEvent(WakeEventType()));
                }),
      timers_(new QtTimerService(this, [this](int id) { engine_.OnTimer(id); })), port_(resolver, messages),
      engine_(port_, delivery_, *timers_, messages, *this) {
    // The link has no handler for the end of a write: waking this thread for it
    // five times a second would change nothing.
    delivery_.AnswerInPlace(WM_PORT_TXDONE);
    setVisible(false);
}

CDeviceLink::~CDeviceLink() {
    // The window goes: no more ticks. The engine then frees its queue and asks
    // the monitor thread to end; the port, destroyed next, waits for it while
    // abandoning any delivery in progress, so this wait cannot deadlock.
    engine_.OnDestroy();
    timers_->KillAll();
}

bool CDeviceLink::event(QEvent* e) {
    if (e->type() == WakeEventType()) {
        DrainDeliveries();
        return true;
    }
    switch (static_cast<int>(e->type())) {
    case WM_PORT_RXCHAR:
    case WM_PORT_FAILURE: {
        auto* m = static_cast<QtWindowMessage*>(e);
        engine_.OnPortMessage(m->Message(), static_cast<unsigned>(m->wParam), static_cast<int>(m->lParam));
        return true;
    }
    default:
        return QWidget::event(e);
    }
}

void CDeviceLink::DrainDeliveries() {
    // Handles what is parked; a byte parked after the flag is cleared posts a
    // new wake-up, so none is left waiting.
    for (;;) {
        while (delivery_.DispatchPending()) {
        }
        wakePosted_.store(false);
        if (!delivery_.HasPending())
            return;
    }
}

void CDeviceLink::Notify(Receiver receiver, int message, unsigned wParam, int lParam) {
    QWidget* to = AncestorWindow(this, receiver == Receiver::Parent ? 1 : 2);
    SendWindowMessage(to, message, wParam, lParam);
}

} // namespace ambrevo
