#pragma once
// The device link's window: a hidden child of the dashboard form around the
// link engine. It holds the engine's two timers (11 pacing, 12 poll), turns
// the serial driver's messages - which arrive on the driver's monitor thread -
// into window messages handled on this window's thread (the monitor thread
// waits until each one has been handled), and sends the engine's notifications
// to its parent (the view) and grandparent (the main frame).
#include "link/ComPort.h"
#include "link/LinkEngine.h"
#include "link/SyncDelivery.h"

#include <QEvent>
#include <QWidget>
#include <atomic>

namespace ambrevo {

class QtTimerService;

class CDeviceLink : public QWidget, private LinkNotifier {
public:
    CDeviceLink(const PortResolver& resolver, MessageSink& messages, QWidget* parent = nullptr);
    // Kills the timers, frees the queue, ends the monitor thread and closes the port.
    ~CDeviceLink() override;

    void Start(int portNumber, int baudRate) { engine_.Start(portNumber, baudRate); }
    bool OpenPort(int portNumber, int baudRate) {
        return engine_.OpenPort(portNumber, baudRate, 'N', 8, kOneStopBit, kEvRxChar,
                                LinkEngine::kWriteBufferSize);
    }
    // Why the last OpenPort failed, as the message box tells it.
    std::string OpenFailureText() const { return engine_.OpenFailureText(); }
    bool IsConnected() const { return engine_.IsConnected(); }
    void QueueFrame(const uint8_t* bytes, int n) { engine_.QueueFrame(bytes, n); }
    std::span<uint8_t> BlockSlot(int blockType) { return engine_.BlockSlot(blockType); }

    LinkEngine& Engine() { return engine_; }
    const CComPort& Port() const { return port_; }

protected:
    bool event(QEvent* e) override;

private:
    void Notify(Receiver receiver, int message, unsigned wParam, int lParam) override;

    void DrainDeliveries();
    static QEvent::Type WakeEventType();

    std::atomic<bool> wakePosted_{false};

    SyncDelivery delivery_;
    QtTimerService* timers_;
    CComPort port_;
    LinkEngine engine_;
};

} // namespace ambrevo
