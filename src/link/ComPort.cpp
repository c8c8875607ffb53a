#include "link/ComPort.h"
#include "link/TermiosSpeed.h"

#include "common/WindowMessages.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace ambrevo {

namespace {

struct LineSettings {
    speed_t speed = B0;
    char parity = 'N';
    int dataBits = 8;
};

// Reads a line settings text "baud=%d parity=%c data=%d stop=1" into settings; false when the text
// names a rate, parity or size the line cannot take.
bool BuildLineSettings(const std::string& text, LineSettings& settings) {
    int baud = 0, dataBits = 0, stop = 0;
    char parity = 0;
    if (std::sscanf(text.c_str(), "baud=%d parity=%c data=%d stop=%d", &baud, &parity, &dataBits, &stop) != 4)
        return false;
    settings.speed = TermiosSpeed(baud);
    settings.parity = static_cast<char>(parity >= 'a' && parity <= 'z' ? parity - 'a' + 'A' : parity);
    settings.dataBits = dataBits;
    return settings.speed != B0 &&
           (settings.parity == 'N' || settings.parity == 'E' || settings.parity == 'O') && dataBits >= 5 &&
           dataBits <= 8 && stop == 1;
}

void SignalEvent(int fd) {
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ResetEvent(int fd) {
    uint64_t value;
    while (read(fd, &value, sizeof value) > 0 || errno == EINTR) {
    }
}

int MakeEvent() {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    return fd;
}

} // namespace

CComPort::CComPort(const PortResolver& portResolver, MessageSink& messageSink, DeviceOpen open)
    : resolver(portResolver), messages(messageSink),
      openDevice(open ? std::move(open) : [](const char* path, int flags) { return ::open(path, flags); }),
      writeEvent(MakeEvent()), shutdownEvent(MakeEvent()) {}

CComPort::~CComPort() {
    EndThread();
    {
        std::lock_guard guard(lock);
        // Opened but never watched: nobody else would close it.
        if (handle >= 0)
            close(handle);
        handle = -1;
    }
    close(writeEvent);
    close(shutdownEvent);
}

void CComPort::RequestShutdown() {
    shutdownRequested = true;
    SignalEvent(shutdownEvent);
}

// Stops the monitor thread and waits for it. The thread may at this moment be delivering to the owner
// and waiting for this very thread to handle it; abandoning the delivery lets it see the shutdown.
void CComPort::EndThread() {
    if (!thread.joinable())
        return;
    RequestShutdown();
    if (owner)
        owner->AbandonDeliveries();
    thread.join();
    if (owner)
        owner->ResumeDeliveries();
}

bool CComPort::IsOpen() const {
    std::lock_guard guard(lock);
    return handle >= 0;
}

int CComPort::InputQueued() const {
    std::lock_guard guard(lock);
    int queued = 0;
    if (handle < 0 || ioctl(handle, FIONREAD, &queued) != 0)
        return 0;
    return queued;
}

bool CComPort::Open(PortOwner* newOwner, int port, int baudRate, char parity, int dataBits, int stopBits,
                    int dtrControl, int rtsControl, uint32_t mask, int bufferSize) {
    EndThread();
    lastFailure = {};

    // Fresh, unsignalled events: a write requested while no thread ran is never sent.
    ResetEvent(shutdownEvent);
    ResetEvent(writeEvent);
    shutdownRequested = false;

    owner = newOwner;
    {
        std::lock_guard guard(bufferLock);
        writeBufferSize = bufferSize > 0 ? bufferSize : 0;
        writeBuffer.assign(static_cast<size_t>(writeBufferSize), 0);
        writeLength = 0;
    }
    portNumber = port;
    eventMask = mask;

    char text[64];
    std::snprintf(text, sizeof text, "COM%d", port);
    deviceName = text;
    std::snprintf(text, sizeof text, "baud=%d parity=%c data=%d stop=1", baudRate, parity, dataBits);
    settingsText = text;

    ConfigError failed;
    {
        std::lock_guard guard(lock);
        if (handle >= 0) {
            close(handle);
            handle = -1;
        }
        const std::optional<std::string> path = resolver.DevicePath(port);
        devicePath = path.value_or("");
        if (!path) {
            lastFailure = {PortProblem::NotFound, port, {}, ENOENT, {}};
            return false;
        }
        const int fd = openDevice(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            RecordOpenError(errno);
            return false;
        }
        // Exclusive: another program (or another port object) holding the device makes the open fail,
        // as a port that is in use does. TIOCEXCL keeps later opens of the tty out; the lock covers
        // openers that TIOCEXCL lets through (root) and devices that have no TIOCEXCL.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            RecordOpenError(errno);
            close(fd);
            return false;
        }
        ioctl(fd, TIOCEXCL);
        handle = fd;

        failed = Configure(stopBits, dtrControl, rtsControl);
        PurgeLocked();
    }
    // Shown once the lock is released: the box is modal and runs an event loop of its own.
    if (failed.step)
        ShowPortError(failed.step, failed.error);
    return true;
}

void CComPort::RecordOpenError(int error) {
    const PortProblem problem = ClassifyOpenError(error);
    lastFailure = {problem, portNumber, devicePath, error,
                   problem == PortProblem::NoPermission ? DeviceGroup(devicePath) : std::string()};
}

// The configuration steps; a failing step is shown and the rest are skipped. Timeouts need no step
// here: the monitor thread waits with poll() and reads and writes without blocking.
CComPort::ConfigError CComPort::Configure(int stopBits, int dtrControl, int rtsControl) {
    termios tio{};
    if (tcgetattr(handle, &tio) != 0)
        return {"GetCommState()", errno};
    LineSettings settings;
    if (!BuildLineSettings(settingsText, settings))
        return {"BuildCommDCB()", EINVAL};

    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // HUPCL: the modem lines drop when the port is closed, so they are on only while it is open.
    tio.c_cflag |= CLOCAL | CREAD | HUPCL;
    switch (settings.dataBits) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    default:
        tio.c_cflag |= CS8;
        break;
    }
    if (settings.parity != 'N') {
        tio.c_cflag |= PARENB;
        if (settings.parity == 'O')
            tio.c_cflag |= PARODD;
        tio.c_iflag |= INPCK;
    }
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // One byte satisfies a read; with O_NONBLOCK an empty queue then reads as EAGAIN, so a read of 0
    // bytes can only mean a hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, settings.speed);
    cfsetospeed(&tio, settings.speed);

    bool stopBitsValid = true;
    if (stopBits == kTwoStopBits)
        tio.c_cflag |= CSTOPB;
    else if (stopBits != kOneStopBit)
        stopBitsValid = false; // one and a half stop bits: no POSIX line has them
    if (!stopBitsValid)
        return {"SetCommState()", EINVAL};
    if (tcsetattr(handle, TCSANOW, &tio) != 0)
        return {"SetCommState()", errno};

    // Modem lines: a pseudo-terminal has none and answers ENOTTY/EINVAL, which must not fail the open.
    int on = 0, off = 0;
    (dtrControl == kLineOn ? on : off) |= TIOCM_DTR;
    (rtsControl == kLineOn ? on : off) |= TIOCM_RTS;
    if (on)
        ioctl(handle, TIOCMBIS, &on);
    if (off)
        ioctl(handle, TIOCMBIC, &off);
    return {};
}

void CComPort::ShowPortError(const char* step, int error) {
    const std::string system = std::error_code(error, std::generic_category()).message();
    const char* format = "WARNING:  %s\n Failed with the following error: \n%s\nPort: %d";
    const int size = std::snprintf(nullptr, 0, format, step, system.c_str(), portNumber);
    std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format, step, system.c_str(), portNumber);
    messages.ShowMessage(text, "Application Error", MessageSink::Icon::Error);
}

void CComPort::PurgeLocked() {
    if (handle >= 0)
        tcflush(handle, TCIOFLUSH);
}

bool CComPort::StartWatcher() {
    if (thread.joinable()) {
        if (alive)
            return true; // already watching
        thread.join();
    }
    {
        // Watching starts from an empty line. Purged here rather than on the new thread, so that a byte
        // arriving once StartWatcher has returned is never thrown away.
        std::lock_guard guard(lock);
        PurgeLocked();
    }
    alive = true;
    failureReported = false;
    try {
        thread = std::thread(&CComPort::WatchPort, this);
    } catch (const std::system_error& e) {
        alive = false;
        lastFailure = {PortProblem::NoWatcher, portNumber, devicePath, e.code().value(), {}};
        return false;
    }
    return true;
}

void CComPort::QueueWrite(const uint8_t* bytes, int n) {
    {
        std::lock_guard guard(bufferLock);
        if (n < 0 || bytes == nullptr)
            n = 0;
        if (n > writeBufferSize)
            n = writeBufferSize; // never past the buffer; the program's frames are far smaller
        std::copy(bytes, bytes + n, writeBuffer.begin());
        writeLength = n;
    }
    SignalEvent(writeEvent);
}

void CComPort::Deliver(int message, unsigned wParam, int lParam) {
    if (owner)
        owner->OnPortMessage(message, wParam, lParam);
}

// Signals the shutdown first, so the thread ends after the owner has heard of the failure. Reported
// once per thread: a hang-up keeps the port "readable" and must not turn into a stream of failures.
void CComPort::Fail() {
    shutdownRequested = true;
    SignalEvent(shutdownEvent);
    if (failureReported)
        return;
    failureReported = true;
    Deliver(WM_PORT_FAILURE, 0, 0);
}

void CComPort::WatchPort() {
    // The handle changes only in Open and teardown, after this thread has ended, or below at its end.
    const int port = handle;
    for (;;) {
        pollfd fds[3] = {
            {shutdownEvent, POLLIN, 0},
            {port, static_cast<short>((eventMask & kEvRxChar) ? POLLIN : 0), 0},
            {writeEvent, POLLIN, 0},
        };
        if (poll(fds, 3, -1) < 0) {
            if (errno != EINTR)
                Fail();
            continue;
        }
        if (fds[0].revents) {
            std::lock_guard guard(lock);
            if (handle >= 0)
                close(handle);
            handle = -1;
            alive = false;
            return;
        }
        if (fds[1].revents & POLLIN)
            DrainInput();
        else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            Fail();
        else if (fds[2].revents)
            SendPending();
    }
}

// Reads what is waiting and hands it to the owner, each byte its own WM_PORT_RXCHAR in arrival order;
// the owner has handled them all before the next read. A full read means more may be waiting: read
// again. A short one emptied the queue, and the wait in WatchPort looks at input before the write and
// shutdown events, so going back to it keeps "no write until the input is drained" without a read that
// only says the queue is empty. A shutdown request is looked at between reads, so a device that never
// stops talking cannot hold up the end of the thread.
void CComPort::DrainInput() {
    for (;;) {
        if (shutdownRequested)
            return;
        uint8_t bytes[kPortReadSize];
        ssize_t got;
        int error;
        {
            std::lock_guard guard(lock);
            got = read(handle, bytes, sizeof bytes);
            error = errno;
        }
        if (got > 0) {
            if (owner)
                owner->OnPortBytes(bytes, static_cast<int>(got), portNumber);
            if (got < static_cast<ssize_t>(sizeof bytes))
                return;
            continue;
        }
        if (got < 0 && error == EINTR)
            continue;
        if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK))
            return;
        // A read of 0 (hang-up) or an error such as EIO (the other end is gone).
        Fail();
        return;
    }
}

void CComPort::SendPending() {
    ResetEvent(writeEvent);
    std::vector<uint8_t> bytes;
    {
        std::lock_guard guard(bufferLock);
        bytes.assign(writeBuffer.begin(), writeBuffer.begin() + writeLength);
    }
    bool failed = false;
    {
        std::lock_guard guard(lock);
        // Whatever arrived and was not read belongs to an earlier exchange.
        PurgeLocked();
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(1000 + 1000 * static_cast<long>(bytes.size()));
        size_t done = 0;
        while (done < bytes.size() && !failed) {
            const ssize_t put = write(handle, bytes.data() + done, bytes.size() - done);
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
                pollfd fds[2] = {{shutdownEvent, POLLIN, 0}, {handle, POLLOUT, 0}};
                if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
                    break;
                if (fds[0].revents)
                    return; // ending: the loop sees the shutdown next
                if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
                    break;
                continue;
            }
            failed = true; // EIO and the like: the device is gone
        }
    }
    if (failed)
        Fail();
    else
        Deliver(WM_PORT_TXDONE, 0, portNumber);
}

} // namespace ambrevo
