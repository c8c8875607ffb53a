#pragma once
// Window messages on Qt: each message number (WindowMessages.h) is a Qt custom
// event type carrying wParam and lParam. "Sending" delivers it at once through
// QCoreApplication::sendEvent and gives back the receiver's result; "posting"
// queues it. A receiver handles them in its event() override:
//
//     bool CMyWindow::event(QEvent* e) {
//         if (e->type() == QEvent::Type(WM_LINK_REPLY)) {
//             auto* m = static_cast<QtWindowMessage*>(e);
//             ... m->wParam, m->lParam ...; m->result = 0; return true;
//         }
//         return QWidget::event(e);
//     }
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <cstdint>

namespace ambrevo {

class QtWindowMessage : public QEvent {
public:
    QtWindowMessage(int message, uintptr_t w, intptr_t l)
        : QEvent(static_cast<QEvent::Type>(message)), wParam(w), lParam(l) {}
    int Message() const { return static_cast<int>(type()); }

    uintptr_t wParam;
    intptr_t lParam;
    intptr_t result = 0;
};

inline bool IsWindowMessage(const QEvent* e, int message) {
    return static_cast<int>(e->type()) == message;
}

// Delivers the message now and returns the receiver's result (0 when no receiver).
inline intptr_t SendWindowMessage(QObject* to, int message, uintptr_t w = 0, intptr_t l = 0) {
    if (!to)
        return 0;
    QtWindowMessage m(message, w, l);
    QCoreApplication::sendEvent(to, &m);
    return m.result;
}

// Queues the message for the receiver's thread.
inline void PostWindowMessage(QObject* to, int message, uintptr_t w = 0, intptr_t l = 0) {
    if (to)
        QCoreApplication::postEvent(to, new QtWindowMessage(message, w, l));
}

// The window `levels` steps up the parent chain (1: parent, 2: grandparent),
// looked up at the time of the call.
inline QWidget* AncestorWindow(const QWidget* w, int levels) {
    QWidget* p = w ? w->parentWidget() : nullptr;
    for (int i = 1; i < levels && p; ++i)
        p = p->parentWidget();
    return p;
}

} // namespace ambrevo
