#include "core/link/SerialLine.h"

#include "core/link/PortAccess.h"
#include "core/link/TermiosSpeed.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace ambrevo {

namespace {

char ParityLetter(Parity parity) {
    switch (parity) {
    case Parity::Odd:
        return 'O';
    case Parity::Even:
        return 'E';
    case Parity::None:
        break;
    }
    return 'N';
}

tcflag_t CharacterSize(int dataBits) {
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

Error OpenError(int portNumber, const std::string& path, int error, std::string name) {
    const PortProblem problem = ClassifyOpenError(error);
    return PortOpenError(
        {problem, portNumber, path, error, problem == PortProblem::NoPermission ? DeviceGroup(path) : std::string()},
        name);
}

} // namespace

Result<int> OpenSerialDevice(const PortResolver& resolver, int portNumber, const DeviceOpen& openDevice,
                             std::string& path) {
    const std::optional<std::string> resolved = resolver.DevicePath(portNumber);
    path = resolved.value_or("");
    if (!resolved)
        return PortOpenError({PortProblem::NotFound, portNumber, {}, ENOENT, {}}, resolver.PortName(portNumber));
    constexpr int kFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const int fd = openDevice ? openDevice(path.c_str(), kFlags) : ::open(path.c_str(), kFlags);
    if (fd < 0)
        return OpenError(portNumber, path, errno, resolver.PortName(portNumber));
    // Exclusive: another program (or another port object) holding the device makes the open fail,
    // as a port that is in use does. TIOCEXCL keeps later opens of the tty out; the lock covers
    // openers that TIOCEXCL lets through (root) and devices that have no TIOCEXCL.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return OpenError(portNumber, path, error, resolver.PortName(portNumber));
    }
    ioctl(fd, TIOCEXCL);
    return fd;
}

// Timeouts need no step here: the line is waited on with poll() and read and written without blocking.
SerialConfigError ConfigureSerialLine(int fd, const LineSettings& line) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return {"GetCommState()", errno};
    const speed_t speed = TermiosSpeed(line.baudRate);
    if (speed == B0 || line.dataBits < 5 || line.dataBits > 8)
        return {"BuildCommDCB()", EINVAL};

    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // HUPCL: the modem lines drop when the port is closed, so they are on only while it is open.
    tio.c_cflag |= CLOCAL | CREAD | HUPCL | CharacterSize(line.dataBits);
    if (line.parity != Parity::None) {
        tio.c_cflag |= PARENB;
        if (line.parity == Parity::Odd)
            tio.c_cflag |= PARODD;
        tio.c_iflag |= INPCK;
    }
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // One byte satisfies a read; with O_NONBLOCK an empty queue then reads as EAGAIN, so a read of 0
    // bytes can only mean a hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);

    if (line.stopBits == StopBits::OnePointFive)
        return {"SetCommState()", EINVAL};
    if (line.stopBits == StopBits::Two)
        tio.c_cflag |= CSTOPB;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return {"SetCommState()", errno};

    // Modem lines: a pseudo-terminal has none and answers ENOTTY/EINVAL, which must not fail the open.
    int on = 0, off = 0;
    (line.dtrOn ? on : off) |= TIOCM_DTR;
    (line.rtsOn ? on : off) |= TIOCM_RTS;
    if (on)
        ioctl(fd, TIOCMBIS, &on);
    if (off)
        ioctl(fd, TIOCMBIC, &off);
    return {};
}

void PurgeSerialLine(int fd) {
    if (fd >= 0)
        tcflush(fd, TCIOFLUSH);
}

std::string LineSettingsText(const LineSettings& line) {
    return "baud=" + std::to_string(line.baudRate) + " parity=" + ParityLetter(line.parity) +
           " data=" + std::to_string(line.dataBits) + " stop=1";
}

} // namespace ambrevo
