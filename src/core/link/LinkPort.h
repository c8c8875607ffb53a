#pragma once
#include "core/common/Result.h"

#include <cstdint>
#include <string>

namespace ambrevo {

// The most bytes a port takes from the device in one read (the program's longest frame is 105).
constexpr int kPortReadSize = 256;
// The most bytes one write hands to the device; the program's frames are far smaller.
constexpr int kPortWriteSize = 1024;

enum class Parity { None, Odd, Even };
// One and a half stop bits exist on some UARTs, but no POSIX line has them: a port refuses them.
enum class StopBits { One, OnePointFive, Two };

// How the line is set up when a port is opened. The defaults are the controller's: 8N1, with DTR and
// RTS switched on while the port is open (some adapters power the line driver from them).
struct LineSettings {
    int baudRate = 19200;
    Parity parity = Parity::None;
    int dataBits = 8;
    StopBits stopBits = StopBits::One;
    bool dtrOn = true;
    bool rtsOn = true;

    bool operator==(const LineSettings&) const = default;
};

// What a port's monitor thread reports.
class PortEvents {
public:
    virtual ~PortEvents() = default;
    // The n bytes (1 <= n <= kPortReadSize) of one read, in arrival order.
    virtual void OnPortBytes(const uint8_t* bytes, int n, int portNumber) = 0;
    // A write has gone out completely.
    virtual void OnPortTxDone(int /*portNumber*/) {}
    // A wait, read or write failed, or the line hung up; the port has been asked to close and its
    // monitor thread ends. Reported once per thread.
    virtual void OnPortFailure(const Error& error) = 0;
};

// The receiver of a port's reports. Its calls run on the monitor thread and must not return before what
// they carry has been handled, so that every byte of one read has been handled before the port reads
// again. An owner that hands the report to another thread and waits for it there must give up that wait
// once AbandonDeliveries() is called: the port calls it from the thread that waits for the monitor thread
// to end, and that thread may be the very one the delivery waits for.
class PortOwner : public PortEvents {
public:
    // Deliveries in progress and to come return at once without being handled.
    virtual void AbandonDeliveries() {}
    // Deliveries are handled again (called once the monitor thread has ended).
    virtual void ResumeDeliveries() {}
};

// The serial port as the link engine drives it.
class LinkPort {
public:
    virtual ~LinkPort() = default;
    // Opens and configures the port, closing the one open before. An error with code Config means the
    // device is open but a configuration step failed (the remaining steps were skipped): the port can
    // still be watched and used as it is. Any other error means the port is closed; its userText says
    // which port, why and what the user can do.
    virtual Status Open(PortOwner& owner, int portNumber, const LineSettings& line) = 0;
    // Starts the monitor thread.
    virtual Status StartWatcher() = 0;
    // Hands n bytes to the monitor thread to write (the earlier content of the write buffer is replaced).
    virtual void QueueWrite(const uint8_t* bytes, int n) = 0;
    // Asks the monitor thread to close the port and end; does not wait.
    virtual void RequestShutdown() = 0;
    // The port as the user knows it, for messages: "COM<n>", or the device path a command line named.
    virtual std::string PortName(int portNumber) const { return "COM" + std::to_string(portNumber); }
};

} // namespace ambrevo
