#pragma once
#include "common/MessageSink.h"
#include "link/LinkPort.h"
#include "link/PortResolver.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ambrevo {

// Owns one serial port: opens and configures it (raw 8N1 by default, no flow control, DTR and RTS
// switched on where the device has modem lines, exclusive), and runs a monitor thread that waits with
// poll() on the port and on its shutdown and write events. The thread delivers every received byte to
// the owner as WM_PORT_RXCHAR (one message per byte, in order; the bytes of one read are handed over
// together and all handled before the next read), writes what QueueWrite hands it (after discarding unread
// input) followed by WM_PORT_TXDONE, and reports a failed wait, read or write - a hang-up included - with one
// WM_PORT_FAILURE, after which it closes the port and ends. It knows nothing of frames: it moves bytes.
//
// Open, StartWatcher, QueueWrite, RequestShutdown and destruction belong to the owner's thread.
// The owner must outlive the port (or the next Open that names another owner).
class CComPort : public LinkPort {
public:
    // Opens a device node as open(2) does: a descriptor, or -1 with errno set. The default is open(2)
    // itself; a test puts in one that fails the way a device it cannot make would (no permission,
    // held by another program).
    using DeviceOpen = std::function<int(const char* path, int flags)>;

    CComPort(const PortResolver& resolver, MessageSink& messages, DeviceOpen openDevice = {});
    // Ends the monitor thread (abandoning a delivery in progress), closes the port.
    ~CComPort() override;
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // Ends a running monitor thread first (its port is closed; no failure is reported for that).
    // False, with nothing shown, when the port number has no device or the device cannot be opened or
    // is in use; LastFailure() then says which. A failing configuration step is shown in an "Application
    // Error" box and the remaining steps are skipped, but the port stays open and Open returns true.
    bool Open(PortOwner* owner, int portNumber, int baudRate, char parity, int dataBits, int stopBits,
              int dtrControl, int rtsControl, uint32_t eventMask, int writeBufferSize) override;
    bool StartWatcher() override;
    PortOpenFailure LastFailure() const override { return lastFailure; }
    // Copies n bytes (at most the write buffer's size) and wakes the monitor thread to write them.
    void QueueWrite(const uint8_t* bytes, int n) override;
    void RequestShutdown() override;

    bool IsAlive() const { return alive.load(); }
    bool IsOpen() const;
    // Bytes received and not yet read (0 when closed).
    int InputQueued() const;
    int PortNumber() const { return portNumber; }
    // The platform-neutral name of the port ("COM7") and the line settings text of the last Open.
    const std::string& DeviceName() const { return deviceName; }
    const std::string& SettingsText() const { return settingsText; }

private:
    void EndThread();
    void RecordOpenError(int error);
    struct ConfigError {
        const char* step = nullptr; // the failed step's text, none when all went well
        int error = 0;
    };
    ConfigError Configure(int stopBits, int dtrControl, int rtsControl);
    void ShowPortError(const char* step, int error);
    void WatchPort();
    void DrainInput();
    void SendPending();
    void Fail();
    void Deliver(int message, unsigned wParam, int lParam);
    void PurgeLocked();

    const PortResolver& resolver;
    MessageSink& messages;
    DeviceOpen openDevice;
    PortOpenFailure lastFailure; // owner's thread only

    int writeLength = 0;
    int handle = -1; // the open port; guarded by lock
    std::thread thread;
    mutable std::mutex lock; // the port handle and its I/O
    std::mutex bufferLock;   // writeBuffer and writeLength: a write in progress keeps its own copy
    std::atomic<bool> alive{false};
    std::atomic<bool> shutdownRequested{false};
    int writeEvent = -1;          // eventfd: a write is pending
    int shutdownEvent = -1;       // eventfd: the monitor thread must close the port and end
    bool failureReported = false; // monitor thread only
    PortOwner* owner = nullptr;
    int portNumber = 0;
    std::vector<uint8_t> writeBuffer;
    uint32_t eventMask = 0;
    int writeBufferSize = 0;
    std::string deviceName;
    std::string devicePath; // what deviceName resolved to at the last Open
    std::string settingsText;
};

} // namespace ambrevo
