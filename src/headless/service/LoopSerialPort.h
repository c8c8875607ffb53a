#pragma once
#include "core/link/LinkPort.h"
#include "core/link/PortResolver.h"
#include "core/link/SerialLine.h"
#include "headless/service/EventLoop.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ambrevo::service {

// A serial port watched by the event loop it lives on rather than by a thread of its own: the line is
// one more descriptor in the loop's poll(), so a program that polls its controller five times a second
// is woken for the answers and its timers and for nothing else - no hand-over between threads.
//
// It keeps the port contract of the threaded port: exclusive open, raw line, every read handed to the
// owner in order before the next read, input waiting when a write is due is handed over before the
// write discards what is left unread, one OnPortFailure per open for a failed read or write or a
// hang-up (the port is closed then), and no report for a close the owner asked for. The reports come
// on the loop's thread, from within the loop's round; only the end of a write can come from within
// QueueWrite.
//
// Everything belongs to the loop's thread; the owner and the loop must outlive the port.
class LoopSerialPort final : public LinkPort {
public:
    LoopSerialPort(EventLoop& loop, const PortResolver& resolver, DeviceOpen openDevice = {});
    ~LoopSerialPort() override;
    LoopSerialPort(const LoopSerialPort&) = delete;
    LoopSerialPort& operator=(const LoopSerialPort&) = delete;

    // Closes the port open before (silently). Errors as the threaded port's: a Config error leaves the
    // port open and usable as it is; any other leaves it closed.
    Status Open(PortOwner& owner, int portNumber, const LineSettings& line) override;
    // Starts watching the line, from an empty input queue. Nothing to watch when the port is closed.
    Status StartWatcher() override;
    // Writes at once what the line takes (after discarding unread input; OnPortTxDone may come from
    // within this call), the rest when there is room; a write not yet finished is replaced.
    void QueueWrite(const uint8_t* bytes, int n) override;
    // Closes the port now; nothing more is reported for it.
    void RequestShutdown() override { Close(); }
    std::string PortName(int portNumber) const override { return resolver_.PortName(portNumber); }

    // On (the default): input is handed over as it arrives, one wake-up of the loop each time. Off:
    // only a hang-up or a line error wakes the loop, and what came is handed over by Collect - for a
    // program that has no use for an answer before its next timer falls due anyway.
    void SetInputWatched(bool on);
    bool InputWatched() const { return inputWatched_; }
    // Hands over whatever input is waiting, now (a failed read is reported from within this call).
    void Collect();

    bool IsOpen() const { return fd_ >= 0; }
    int PortNumber() const { return portNumber_; }
    const std::string& DeviceName() const { return deviceName_; }
    const std::string& SettingsText() const { return settingsText_; }

private:
    void OnReady(short revents);
    // Both return false when the port was closed or reopened meanwhile (by a failure or by the owner).
    bool DrainInput();
    bool SendPending(bool fromLoop);
    void Fail(const char* step, int error);
    void Close();
    void Watch();

    EventLoop& loop_;
    const PortResolver& resolver_;
    const DeviceOpen openDevice_;
    PortOwner* owner_ = nullptr;
    int fd_ = -1;
    std::unique_ptr<LoopFdWatch> watch_;
    // Counts opens and closes: a read handed over byte by byte stops when its port went away.
    uint64_t generation_ = 0;
    bool failureReported_ = false;
    bool inputWatched_ = true;
    std::vector<uint8_t> write_; // the frame to write
    size_t written_ = 0;         // how much of it the line has taken
    bool writeStarted_ = false;  // the unread input has been discarded for it
    int portNumber_ = 0;
    std::string deviceName_;
    std::string devicePath_;
    std::string settingsText_;
};

// A port owner for a port whose reports already come on the thread of their target: it hands them on
// as they are.
class InPlacePortOwner final : public PortOwner {
public:
    explicit InPlacePortOwner(PortEvents& target) : target_(target) {}
    void OnPortBytes(const uint8_t* bytes, int n, int portNumber) override { target_.OnPortBytes(bytes, n, portNumber); }
    void OnPortTxDone(int portNumber) override { target_.OnPortTxDone(portNumber); }
    void OnPortFailure(const Error& error) override { target_.OnPortFailure(error); }

private:
    PortEvents& target_;
};

} // namespace ambrevo::service
