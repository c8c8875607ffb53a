#include "headless/service/LoopSerialPort.h"

#include "core/link/PortAccess.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace ambrevo::service {

LoopSerialPort::LoopSerialPort(EventLoop& loop, const PortResolver& resolver, DeviceOpen openDevice)
    : loop_(loop), resolver_(resolver), openDevice_(std::move(openDevice)) {}

LoopSerialPort::~LoopSerialPort() {
    Close();
}

Status LoopSerialPort::Open(PortOwner& owner, int portNumber, const LineSettings& line) {
    Close();
    owner_ = &owner;
    portNumber_ = portNumber;
    deviceName_ = "COM" + std::to_string(portNumber);
    settingsText_ = LineSettingsText(line);
    Result<int> fd = OpenSerialDevice(resolver_, portNumber, openDevice_, devicePath_);
    if (!fd)
        return fd.error();
    fd_ = fd.value();
    const SerialConfigError failed = ConfigureSerialLine(fd_, line);
    PurgeSerialLine(fd_);
    if (failed.step)
        return PortConfigError(portNumber, failed.step, failed.error, resolver_.PortName(portNumber));
    return {};
}

Status LoopSerialPort::StartWatcher() {
    if (fd_ < 0 || watch_)
        return {};
    PurgeSerialLine(fd_);
    failureReported_ = false;
    watch_ = std::make_unique<LoopFdWatch>(loop_, fd_, POLLIN, [this](short revents) { OnReady(revents); });
    watch_->SetHangUpsWatched(true);
    Watch();
    return {};
}

void LoopSerialPort::QueueWrite(const uint8_t* bytes, int n) {
    if (n < 0 || bytes == nullptr)
        n = 0;
    n = std::min(n, kPortWriteSize);
    write_.assign(bytes, bytes + n);
    written_ = 0;
    writeStarted_ = false;
    // At once, without a round of the loop: the loop hands over input as it arrives, so what is
    // unread now came after the round began, as it would have for a port thread woken to write.
    // Whatever the line does not take now - no room, or a failure - is left to the loop's next
    // round, which reports a failure from there rather than from within this call.
    if (fd_ >= 0 && watch_)
        SendPending(/*fromLoop=*/false);
    Watch();
}

// Input unless it is collected; room on the line while a write has bytes left.
void LoopSerialPort::Watch() {
    if (watch_)
        watch_->SetEvents(
            static_cast<short>((inputWatched_ ? POLLIN : 0) | (written_ < write_.size() ? POLLOUT : 0)));
}

void LoopSerialPort::SetInputWatched(bool on) {
    if (on == inputWatched_)
        return;
    inputWatched_ = on;
    Watch();
}

void LoopSerialPort::Collect() {
    if (fd_ >= 0 && watch_)
        DrainInput();
}

void LoopSerialPort::OnReady(short revents) {
    // Input first: what arrived before the write belongs to the earlier exchange and is handed over
    // rather than discarded.
    if (revents & POLLIN) {
        if (!DrainInput())
            return;
    } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // Input that is collected rather than watched is read once more: a read that finds the line
        // gone reports the failure itself, with the system's reason.
        if (!inputWatched_ && (revents & POLLHUP) && !DrainInput())
            return;
        Fail("wait", 0);
        return;
    }
    if (revents & POLLOUT)
        SendPending(/*fromLoop=*/true);
}

bool LoopSerialPort::DrainInput() {
    const uint64_t generation = generation_;
    for (;;) {
        uint8_t bytes[kPortReadSize];
        const ssize_t got = read(fd_, bytes, sizeof bytes);
        if (got > 0) {
            // A byte at a time: the owner may close or reopen the port while handling one, and the
            // rest of this read belongs to the port that went away.
            for (ssize_t i = 0; i < got; ++i) {
                if (generation_ != generation)
                    return false;
                if (owner_)
                    owner_->OnPortBytes(&bytes[i], 1, portNumber_);
            }
            if (generation_ != generation)
                return false;
            if (got < static_cast<ssize_t>(sizeof bytes))
                return true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // A read of 0 (hang-up) or an error such as EIO (the other end is gone).
        Fail("read", got == 0 ? 0 : errno);
        return false;
    }
}

bool LoopSerialPort::SendPending(bool fromLoop) {
    if (written_ >= write_.size())
        return true;
    if (!writeStarted_) {
        // Whatever arrived and was not read belongs to an earlier exchange.
        PurgeSerialLine(fd_);
        writeStarted_ = true;
    }
    while (written_ < write_.size()) {
        const ssize_t put = ::write(fd_, write_.data() + written_, write_.size() - written_);
        if (put > 0) {
            written_ += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true; // the line is busy: the rest goes when there is room
        if (!fromLoop)
            return true; // tried again, and reported, from the loop's round
        Fail("write", put < 0 ? errno : EIO); // EIO and the like: the device is gone
        return false;
    }
    Watch();
    if (owner_)
        owner_->OnPortTxDone(portNumber_);
    return true;
}

// Closes the port first, so that nothing more is read from it, then tells the owner - once per open.
void LoopSerialPort::Fail(const char* step, int error) {
    Close();
    if (failureReported_)
        return;
    failureReported_ = true;
    if (owner_)
        owner_->OnPortFailure(PortLineError(portNumber_, devicePath_, step, error, resolver_.PortName(portNumber_)));
}

void LoopSerialPort::Close() {
    ++generation_;
    // The watch may be the one whose handler is running: the loop allows that.
    watch_.reset();
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    write_.clear();
    written_ = 0;
    writeStarted_ = false;
}

} // namespace ambrevo::service
