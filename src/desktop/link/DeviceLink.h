#pragma once
// The device link's window: a hidden child of the dashboard form around the
// link engine. It holds the engine's two timers (11 pacing, 12 poll), turns
// the serial driver's reports - which arrive on the driver's monitor thread -
// into window messages handled on this window's thread (the monitor thread
// waits until each one has been handled), sends the engine's events as window
// messages to its parent (the view) and grandparent (the main frame), and
// shows the port's failures in message boxes. When the open port's line fails
// it reopens the chosen port once a second (timer 13) until it is back.
#include "core/common/MessageSink.h"
#include "core/link/ComPort.h"
#include "core/link/LinkEngine.h"
#include "core/link/SyncDelivery.h"
#include "core/link/LinkReconnect.h"

#include <QEvent>
#include <QWidget>
#include <atomic>

namespace ambrevo {

class QtTimerService;

class CDeviceLink : public QWidget, private LinkEvents {
public:
    CDeviceLink(const PortResolver& resolver, MessageSink& messages, QWidget* parent = nullptr);
    // Kills the timers, frees the queue, ends the monitor thread and closes the port.
    ~CDeviceLink() override;

    // Opens the port at the given rate (8N1); a port that does not open is told in a box. Polling
    // starts in every case.
    void Start(int portNumber, int baudRate);
    // Moves the link to a port and rate (8N1); the error's userText says why it could not. A port that
    // opens becomes the one to reopen when its line fails.
    Status OpenPort(int portNumber, int baudRate) {
        return reconnect_.Choose(portNumber, LineSettings{.baudRate = baudRate});
    }
    // Whether a failed line is reopened (on unless the settings turn it off).
    void SetAutoReconnect(bool on) { reconnect_.SetEnabled(on); }
    const ReconnectPolicy& Reconnect() const { return reconnect_.Policy(); }
    bool IsConnected() const { return engine_.IsConnected(); }
    void QueueFrame(const uint8_t* bytes, int n) { engine_.QueueFrame(bytes, n); }
    std::span<uint8_t> BlockSlot(int blockType) { return engine_.BlockSlot(blockType); }

    LinkEngine& Engine() { return engine_; }
    const CComPort& Port() const { return port_; }

protected:
    bool event(QEvent* e) override;

private:
    // Hands the driver's reports, on this window's thread, to the window as WM_PORT_* messages.
    class PortMessages final : public PortEvents {
    public:
        explicit PortMessages(CDeviceLink& link) : link_(link) {}
        void OnPortBytes(const uint8_t* bytes, int n, int portNumber) override;
        void OnPortFailure(const Error& error) override;

    private:
        CDeviceLink& link_;
    };

    void OnBlock(int blockType, int payloadLength) override;
    void OnReply(int type, int sub) override;
    void OnLinkUp() override;
    void OnLinkLost() override;
    void OnPortFailure(const Error& error) override;

    void DrainDeliveries();
    static QEvent::Type WakeEventType();

    MessageSink& messages_;
    std::atomic<bool> wakePosted_{false};
    Error portFailure_; // what the WM_PORT_FAILURE being sent carries

    PortMessages portMessages_{*this};
    SyncDelivery delivery_;
    QtTimerService* timers_;
    CComPort port_;
    LinkEngine engine_;
    LinkReconnect reconnect_;
};

} // namespace ambrevo
