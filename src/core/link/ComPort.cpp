#include "core/link/ComPort.h"

#include "core/link/PortAccess.h"
#include "core/link/SerialLine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

namespace ambrevo {

namespace {

void SignalEvent(int fd) {
    if (fd < 0)
        return; // never opened: no thread waits on it
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ResetEvent(int fd) {
    if (fd < 0)
        return;
    uint64_t value;
    while (read(fd, &value, sizeof value) > 0 || errno == EINTR) {
    }
}

void CloseEvent(int fd) {
    if (fd >= 0)
        close(fd);
}

} // namespace

CComPort::CComPort(const PortResolver& resolver) : CComPort(resolver, Options{}) {}

CComPort::CComPort(const PortResolver& resolver, Options options)
    : resolver_(resolver), openDevice_(std::move(options.openDevice)), watchInput_(options.watchInput) {}

CComPort::~CComPort() {
    EndThread();
    {
        std::lock_guard guard(lock_);
        // Opened but never watched: nobody else would close it.
        if (handle_ >= 0)
            close(handle_);
        handle_ = -1;
    }
    CloseEvent(writeEvent_);
    CloseEvent(shutdownEvent_);
}

void CComPort::RequestShutdown() {
    shutdownRequested_ = true;
    SignalEvent(shutdownEvent_);
}

// Stops the monitor thread and waits for it. The thread may at this moment be delivering to the owner
// and waiting for this very thread to handle it; abandoning the delivery lets it see the shutdown.
void CComPort::EndThread() {
    if (!thread_.joinable())
        return;
    RequestShutdown();
    if (owner_)
        owner_->AbandonDeliveries();
    thread_.join();
    if (owner_)
        owner_->ResumeDeliveries();
}

bool CComPort::IsOpen() const {
    std::lock_guard guard(lock_);
    return handle_ >= 0;
}

int CComPort::InputQueued() const {
    std::lock_guard guard(lock_);
    int queued = 0;
    if (handle_ < 0 || ioctl(handle_, FIONREAD, &queued) != 0)
        return 0;
    return queued;
}

Status CComPort::Open(PortOwner& owner, int port, const LineSettings& line) {
    EndThread();

    // The events are made by the first Open, not by the constructor: a constructor could report their
    // failure (no file descriptors left) only by throwing. They stay for the port's lifetime.
    for (int* event : {&writeEvent_, &shutdownEvent_}) {
        if (*event < 0 && (*event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0)
            return PortOpenError({PortProblem::NoWatcher, port, {}, errno, {}});
    }

    // Fresh, unsignalled events: a write requested while no thread ran is never sent.
    ResetEvent(shutdownEvent_);
    ResetEvent(writeEvent_);
    shutdownRequested_ = false;

    owner_ = &owner;
    {
        std::lock_guard guard(bufferLock_);
        writeLength_ = 0;
    }
    portNumber_ = port;
    deviceName_ = "COM" + std::to_string(port);
    settingsText_ = LineSettingsText(line);

    SerialConfigError failed;
    {
        std::lock_guard guard(lock_);
        if (Status opened = OpenDevice(); !opened)
            return opened;
        failed = ConfigureSerialLine(handle_, line);
        PurgeLocked();
    }
    if (failed.step)
        return PortConfigError(port, failed.step, failed.error);
    return {};
}

// Closes the previous device and opens the one the port number names now. Called with lock_ held.
Status CComPort::OpenDevice() {
    if (handle_ >= 0) {
        close(handle_);
        handle_ = -1;
    }
    Result<int> fd = OpenSerialDevice(resolver_, portNumber_, openDevice_, devicePath_);
    if (!fd)
        return fd.error();
    handle_ = fd.value();
    return {};
}

void CComPort::PurgeLocked() {
    PurgeSerialLine(handle_);
}

Status CComPort::StartWatcher() {
    if (thread_.joinable()) {
        if (alive_)
            return {}; // already watching
        thread_.join();
    }
    {
        // Watching starts from an empty line. Purged here rather than on the new thread, so that a byte
        // arriving once StartWatcher has returned is never thrown away.
        std::lock_guard guard(lock_);
        PurgeLocked();
    }
    alive_ = true;
    failureReported_ = false;
    try {
        thread_ = std::thread(&CComPort::WatchPort, this);
    } catch (const std::system_error& e) {
        alive_ = false;
        return PortOpenError({PortProblem::NoWatcher, portNumber_, devicePath_, e.code().value(), {}});
    }
    return {};
}

void CComPort::QueueWrite(const uint8_t* bytes, int n) {
    {
        std::lock_guard guard(bufferLock_);
        if (n < 0 || bytes == nullptr)
            n = 0;
        n = std::min(n, kPortWriteSize);
        std::copy(bytes, bytes + n, writeBuffer_.begin());
        writeLength_ = n;
    }
    SignalEvent(writeEvent_);
}

// Signals the shutdown first, so the thread ends after the owner has heard of the failure. Reported
// once per thread: a hang-up keeps the port "readable" and must not turn into a stream of failures.
void CComPort::Fail(const char* step, int error) {
    shutdownRequested_ = true;
    SignalEvent(shutdownEvent_);
    if (failureReported_)
        return;
    failureReported_ = true;
    if (owner_)
        owner_->OnPortFailure(PortLineError(portNumber_, devicePath_, step, error));
}

void CComPort::WatchPort() {
    // The handle changes only in Open and teardown, after this thread has ended, or below at its end.
    const int port = handle_;
    for (;;) {
        pollfd fds[3] = {
            {shutdownEvent_, POLLIN, 0},
            {port, static_cast<short>(watchInput_ ? POLLIN : 0), 0},
            {writeEvent_, POLLIN, 0},
        };
        if (poll(fds, 3, -1) < 0) {
            if (errno != EINTR)
                Fail("wait", errno);
            continue;
        }
        if (fds[0].revents) {
            std::lock_guard guard(lock_);
            if (handle_ >= 0)
                close(handle_);
            handle_ = -1;
            alive_ = false;
            return;
        }
        if (fds[1].revents & POLLIN)
            DrainInput();
        else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            Fail("wait", 0);
        else if (fds[2].revents)
            SendPending();
    }
}

// Reads what is waiting and hands it to the owner in arrival order; the owner has handled it all before
// the next read. A full read means more may be waiting: read again. A short one emptied the queue, and
// the wait in WatchPort looks at input before the write and shutdown events, so going back to it keeps
// "no write until the input is drained" without a read that only says the queue is empty. A shutdown
// request is looked at between reads, so a device that never stops talking cannot hold up the end of
// the thread.
void CComPort::DrainInput() {
    for (;;) {
        if (shutdownRequested_)
            return;
        uint8_t bytes[kPortReadSize];
        ssize_t got;
        int error;
        {
            std::lock_guard guard(lock_);
            got = read(handle_, bytes, sizeof bytes);
            error = errno;
        }
        if (got > 0) {
            if (owner_)
                owner_->OnPortBytes(bytes, static_cast<int>(got), portNumber_);
            if (got < static_cast<ssize_t>(sizeof bytes))
                return;
            continue;
        }
        if (got < 0 && error == EINTR)
            continue;
        if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK))
            return;
        // A read of 0 (hang-up) or an error such as EIO (the other end is gone).
        Fail("read", got == 0 ? 0 : error);
        return;
    }
}

void CComPort::SendPending() {
    ResetEvent(writeEvent_);
    std::vector<uint8_t> bytes;
    {
        std::lock_guard guard(bufferLock_);
        bytes.assign(writeBuffer_.begin(), writeBuffer_.begin() + writeLength_);
    }
    int failed = 0;
    {
        std::lock_guard guard(lock_);
        // Whatever arrived and was not read belongs to an earlier exchange.
        PurgeLocked();
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(1000 + 1000 * static_cast<long>(bytes.size()));
        size_t done = 0;
        while (done < bytes.size() && !failed) {
            const ssize_t put = write(handle_, bytes.data() + done, bytes.size() - done);
            if (put > 0) {
                done += static_cast<size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The line is busy: wait for room, a shutdown, or the write's time limit; a write that
                // runs out of time ends like a short one.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    break;
                pollfd fds[2] = {{shutdownEvent_, POLLIN, 0}, {handle_, POLLOUT, 0}};
                if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
                    break;
                if (fds[0].revents)
                    return; // ending: the loop sees the shutdown next
                if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
                    break;
                continue;
            }
            failed = put < 0 ? errno : EIO; // EIO and the like: the device is gone
        }
    }
    if (failed)
        Fail("write", failed);
    else if (owner_)
        owner_->OnPortTxDone(portNumber_);
}

} // namespace ambrevo
