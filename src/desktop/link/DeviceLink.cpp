#include "desktop/link/DeviceLink.h"

#include "desktop/common/QtTimerService.h"
#include "desktop/common/QtWindowMessage.h"
#include "core/common/WindowMessages.h"

namespace ambrevo {

namespace {
// The windows the link's events go to: the view is the parent, the main frame the grandparent.
constexpr int kView = 1;
constexpr int kMainFrame = 2;
} // namespace

QEvent::Type CDeviceLink::WakeEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CDeviceLink::CDeviceLink(const PortResolver& resolver, MessageSink& messages, QWidget* parent)
    : QWidget(parent), messages_(messages),
      // A report parked by the monitor thread is handed over as a posted
      // wake-up; it is handled here, on this window's thread, as a sent window
      // message, and the monitor thread goes on once that returns.
      delivery_(portMessages_,
                [this] {
                    // One wake-up at a time: while this window drains, the bytes
                    // that follow need none.
                    if (!wakePosted_.exchange(true))
                        QCoreApplication::postEvent(this, new QEvent(WakeEventType()));
                }),
      timers_(new QtTimerService(this,
                                 [this](int id) {
                                     if (!reconnect_.OnTimer(id))
                                         engine_.OnTimer(id);
                                 })),
      port_(resolver), engine_(port_, delivery_, *timers_, *this), reconnect_(engine_, *timers_) {
    // The link has no handler for the end of a write: waking this thread for it
    // five times a second would change nothing.
    delivery_.AnswerTxDoneInPlace();
    setVisible(false);
}

CDeviceLink::~CDeviceLink() {
    // The window goes: no more ticks. The engine then frees its queue and asks
    // the monitor thread to end; the port, destroyed next, waits for it while
    // abandoning any delivery in progress, so this wait cannot deadlock.
    engine_.OnDestroy();
    reconnect_.Stop();
    timers_->KillAll();
}

void CDeviceLink::Start(int portNumber, int baudRate) {
    // The box comes before the timers are armed: nothing polls while it is open.
    if (Status opened = OpenPort(portNumber, baudRate); !opened)
        messages_.ShowMessage(opened.error().userText, "Ambrevo", MessageSink::Icon::Warning);
    engine_.StartPolling();
}

bool CDeviceLink::event(QEvent* e) {
    if (e->type() == WakeEventType()) {
        DrainDeliveries();
        return true;
    }
    switch (static_cast<int>(e->type())) {
    case WM_PORT_RXCHAR:
        engine_.OnRxChar(static_cast<uint8_t>(static_cast<QtWindowMessage*>(e)->wParam));
        return true;
    case WM_PORT_FAILURE:
        engine_.OnPortFailure(portFailure_);
        return true;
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

void CDeviceLink::PortMessages::OnPortBytes(const uint8_t* bytes, int n, int portNumber) {
    for (int i = 0; i < n; ++i)
        SendWindowMessage(&link_, WM_PORT_RXCHAR, bytes[i], portNumber);
}

void CDeviceLink::PortMessages::OnPortFailure(const Error& error) {
    link_.portFailure_ = error;
    SendWindowMessage(&link_, WM_PORT_FAILURE, 0, 0);
}

void CDeviceLink::OnBlock(int blockType, int /*payloadLength*/) {
    SendWindowMessage(AncestorWindow(this, kView), WM_LINK_BLOCK, static_cast<uintptr_t>(blockType), 0);
}

void CDeviceLink::OnReply(int type, int sub) {
    SendWindowMessage(AncestorWindow(this, kView), WM_LINK_REPLY, static_cast<uintptr_t>(type), sub);
}

void CDeviceLink::OnLinkUp() {
    SendWindowMessage(AncestorWindow(this, kMainFrame), WM_LINK_UP);
}

void CDeviceLink::OnLinkLost() {
    SendWindowMessage(AncestorWindow(this, kMainFrame), WM_LINK_LOST);
}

void CDeviceLink::OnPortFailure(const Error& error) {
    // Only a configuration step has a box of its own; a line that fails is
    // shown by the main frame as the lost link that follows, and reopened
    // from the timer, never from inside this report.
    if (error.code == ErrorCode::Config)
        messages_.ShowMessage(error.userText, "Application Error", MessageSink::Icon::Error);
    reconnect_.OnPortFailure(error);
}

} // namespace ambrevo
