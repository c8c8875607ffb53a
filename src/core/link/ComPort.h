#pragma once
#include "core/link/LinkPort.h"
#include "core/link/PortResolver.h"
#include "core/link/SerialLine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ambrevo {

// Owns one serial port: opens and configures it (raw, no flow control, the modem lines as the line
// settings say where the device has them, exclusive), and runs a monitor thread that waits with poll() on
// the port and on its shutdown and write events. The thread hands every read to the owner's OnPortBytes
// (in order; all of one read handled before the next read), writes what QueueWrite hands it (after
// discarding unread input) followed by OnPortTxDone, and reports a failed wait, read or write - a hang-up
// included - with one OnPortFailure, after which it closes the port and ends. It knows nothing of frames:
// it moves bytes.
//
// Open, StartWatcher, QueueWrite, RequestShutdown and destruction belong to the owner's thread.
// The owner must outlive the port (or the next Open that names another owner).
class CComPort : public LinkPort {
public:
    // Opens a device node as open(2) does: a descriptor, or -1 with errno set. The default is open(2)
    // itself; a test puts in one that fails the way a device it cannot make would (no permission,
    // held by another program).
    using DeviceOpen = ambrevo::DeviceOpen;

    struct Options;

    explicit CComPort(const PortResolver& resolver);
    CComPort(const PortResolver& resolver, Options options);
    // Ends the monitor thread (abandoning a delivery in progress), closes the port.
    ~CComPort() override;
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // Ends a running monitor thread first (its port is closed; no failure is reported for that).
    // Fails when the port number has no device or the device cannot be opened or is in use, or when the
    // system gives no descriptor for the thread's events (nothing in the constructor can fail). A failing
    // configuration step skips the remaining ones and is returned as a Config error; the port stays open.
    Status Open(PortOwner& owner, int portNumber, const LineSettings& line) override;
    Status StartWatcher() override;
    // Copies n bytes (at most kPortWriteSize) and wakes the monitor thread to write them.
    void QueueWrite(const uint8_t* bytes, int n) override;
    void RequestShutdown() override;

    bool IsAlive() const { return alive_.load(); }
    bool IsOpen() const;
    // Bytes received and not yet read (0 when closed).
    int InputQueued() const;
    int PortNumber() const { return portNumber_; }
    // The platform-neutral name of the port ("COM7") and the line settings text of the last Open.
    const std::string& DeviceName() const { return deviceName_; }
    const std::string& SettingsText() const { return settingsText_; }

private:
    void EndThread();
    Status OpenDevice();
    void WatchPort();
    void DrainInput();
    void SendPending();
    void Fail(const char* step, int error);
    void PurgeLocked();

    const PortResolver& resolver_;
    const DeviceOpen openDevice_; // empty: open(2)
    const bool watchInput_;

    int handle_ = -1; // the open port; guarded by lock_
    std::thread thread_;
    mutable std::mutex lock_; // the port handle and its I/O
    std::mutex bufferLock_;   // writeBuffer_ and writeLength_: a write in progress keeps its own copy
    std::atomic<bool> alive_{false};
    std::atomic<bool> shutdownRequested_{false};
    int writeEvent_ = -1;          // eventfd: a write is pending
    int shutdownEvent_ = -1;       // eventfd: the monitor thread must close the port and end
    bool failureReported_ = false; // monitor thread only
    PortOwner* owner_ = nullptr;
    int portNumber_ = 0;
    std::vector<uint8_t> writeBuffer_ = std::vector<uint8_t>(kPortWriteSize);
    int writeLength_ = 0;
    std::string deviceName_;
    std::string devicePath_; // what deviceName_ resolved to at the last Open
    std::string settingsText_;
};

struct CComPort::Options {
    DeviceOpen openDevice; // empty: open(2)
    // Off: the thread leaves received bytes in the port's queue (a test makes input wait so).
    bool watchInput = true;
};

} // namespace ambrevo
