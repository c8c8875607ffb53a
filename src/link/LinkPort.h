#pragma once
#include "common/WindowMessages.h"
#include "link/PortAccess.h"

#include <cstdint>

namespace ambrevo {

// Comm event the link waits for: a byte arrived.
constexpr uint32_t kEvRxChar = 0x0001;
// Stop-bit codes as the port takes them: 0 = one, 1 = one and a half, 2 = two.
constexpr int kOneStopBit = 0;
constexpr int kTwoStopBits = 2;
// Modem line control passed to Open: 1 switches the line on while the port is open.
constexpr int kLineOn = 1;
// The most bytes a port takes from the device in one read (the program's longest frame is 105).
constexpr int kPortReadSize = 256;

// Receives what a serial port's monitor thread reports: WM_PORT_RXCHAR (byte / port number),
// WM_PORT_TXDONE (0 / port number) and WM_PORT_FAILURE (0 / 0).
//
// OnPortMessage and OnPortBytes run on the monitor thread and must not return before what they carry has
// been handled, so that every byte of one read has been handled before the port reads again. An owner that
// hands the message to another thread and waits for it there must give up that wait once AbandonDeliveries()
// is called: the port calls it from the thread that waits for the monitor thread to end, and that thread may
// be the very one the delivery waits for.
class PortOwner {
public:
    virtual ~PortOwner() = default;
    virtual void OnPortMessage(int message, unsigned wParam, int lParam) = 0;
    // The n bytes (1 <= n <= kPortReadSize) of one read, in arrival order: each is a WM_PORT_RXCHAR of
    // its own (wParam the byte, lParam the port number), handled one after the other. An owner that
    // crosses threads hands them over together, so a frame costs one wake-up rather than one per byte.
    virtual void OnPortBytes(const uint8_t* bytes, int n, int portNumber) {
        for (int i = 0; i < n; ++i)
            OnPortMessage(WM_PORT_RXCHAR, bytes[i], portNumber);
    }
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
    // Why the last Open or StartWatcher returned false (problem None when nothing is known).
    virtual PortOpenFailure LastFailure() const { return {}; }
    // Hands n bytes to the monitor thread to write (the earlier content of the write buffer is replaced).
    virtual void QueueWrite(const uint8_t* bytes, int n) = 0;
    // Asks the monitor thread to close the port and end; does not wait.
    virtual void RequestShutdown() = 0;
};

} // namespace ambrevo
