#pragma once
// A pseudo-terminal pair: the test plays the device (or the cable's far end)
// on the master side; the code under test opens the slave by its path.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace ambrevo::test {

// Reads from `fd` until `count` bytes have come or the deadline passes.
inline std::vector<uint8_t> ReadBytes(int fd, size_t count,
                                      std::chrono::milliseconds within = std::chrono::seconds(5)) {
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        uint8_t buf[256];
        const ssize_t r = ::read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (r > 0)
            got.insert(got.end(), buf, buf + r);
        else if (r == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

class Pty {
public:
    // keepSlaveOpen: hold a slave descriptor as well, so the master keeps its
    // data and never reports a hang-up while the code under test closes and
    // reopens the path.
    explicit Pty(bool keepSlaveOpen = false) {
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        slavePath = ::ttyname(slave);
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        if (keepSlaveOpen)
            slave_ = slave;
        else
            ::close(slave);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        CloseMaster();
        if (slave_ >= 0)
            ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void CloseMaster() {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    // Writes all of `bytes`, waiting for room (bounded by the line taking them).
    void Write(const std::vector<uint8_t>& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                throw std::runtime_error("pty write failed");
            } else {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }

    // Reads from the master until n bytes have come or the deadline passes.
    std::vector<uint8_t> Read(size_t n, std::chrono::milliseconds within = std::chrono::seconds(5)) const {
        return ReadBytes(master, n, within);
    }

    // True once the slave side has been closed by everyone (the master then reports a hang-up).
    bool WaitSlaveClosed(std::chrono::milliseconds within = std::chrono::seconds(5)) const {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            ::poll(&p, 1, 50);
            if (p.revents & POLLHUP)
                return true;
            if (p.revents & POLLIN) {
                uint8_t buf[256];
                if (::read(master, buf, sizeof buf) < 0 && errno == EIO)
                    return true;
            }
        }
        return false;
    }

    int master = -1;
    std::string slavePath;

private:
    int slave_ = -1;
};

} // namespace ambrevo::test
