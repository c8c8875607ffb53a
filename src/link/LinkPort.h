#pragma once
#include <cstdint>

namespace ambrevo {

// Comm event the link waits for: a byte arrived.
constexpr uint32_t kEvRxChar = 0x0001;
// Stop-bit codes as the port takes them: 0 = one, 1 = one and a half, 2 = two.
constexpr int kOneStopBit = 0;
constexpr int kTwoStopBits = 2;
// Modem line control passed to Open: 1 switches the line on while the port is open.
constexpr int kLineOn = 1;

// Receives what a serial port's monitor thread reports: WM_PORT_RXCHAR (byte / port number),
// WM_PORT_TXDONE (0 / port number) and WM_PORT_FAILURE (0 / 0).
//
// OnPortMessage runs on the monitor thread and must not return before the message has been handled,
// so that byte k has been handled before byte k+1 is read. An owner that hands the message to another
// thread and waits for it there must give up that wait once AbandonDeliveries() is called: the port
// calls it from the thread that waits for the monitor thread to end, and that thread may be the very
// one the delivery waits for.
class PortOwner {
public:
    virtual ~PortOwner() = default;
    virtual void OnPortMessage(int message, unsigned wParam, int lParam) = 0;
    // Deliveries in progress and to come return at once without being handled.
    virtual void AbandonDeliveries() {}
    // Deliveries are handled again (called once the monitor thread has ended).
    virtual void ResumeDeliveries() {}
};

// The serial port as the link engine drives it.
class LinkPort {
public:
    virtual ~LinkPort() = default;
    // Opens and configures the port; true when the port is open, even if a configuration step failed
    // (that step is reported to the user); false when the device cannot be opened.
    virtual bool Open(PortOwner* owner, int portNumber, int baudRate, char parity, int dataBits, int stopBits,
                      int dtrControl, int rtsControl, uint32_t eventMask, int writeBufferSize) = 0;
    // Starts the monitor thread; false when no thread could be made.
    virtual bool StartWatcher() = 0;
    // Hands n bytes to the monitor thread to write (the earlier content of the write buffer is replaced).
    virtual void QueueWrite(const uint8_t* bytes, int n) = 0;
    // Asks the monitor thread to close the port and end; does not wait.
    virtual void RequestShutdown() = 0;
};

} // namespace ambrevo
