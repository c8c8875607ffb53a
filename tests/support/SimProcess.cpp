#include "SimProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace ambrevo::test {
namespace {
using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
} // namespace

std::string SimExecutable() {
    if (const char* path = std::getenv("AMBREVO_SIM"); path && *path)
        return path;
    // Run by hand from the build tree: the simulator is built beside the tests.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto candidate = self.parent_path().parent_path() / "sim" / "ambrevo-sim";
        if (std::filesystem::exists(candidate, ec))
            return candidate.string();
    }
    return "";
}

void SimProcess::Stop() {
    if (pid_ > 0 && !Wait(std::chrono::milliseconds(0))) {
        Send("quit");
        if (!Wait(std::chrono::seconds(3))) {
            ::kill(pid_, SIGKILL);
            Wait(std::chrono::seconds(3));
        }
    }
    for (int* fd : {&in_, &out_, &err_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool SimProcess::StartOnLink(const std::string& link, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env) {
    std::vector<std::string> all = {"--link", link, "--seed", "7"};
    all.insert(all.end(), args.begin(), args.end());
    if (!Start(all, env))
        return false;
    ptyPath_ = ReadLine(std::chrono::seconds(5)).value_or("");
    std::error_code ec;
    return !ptyPath_.empty() && std::filesystem::exists(std::filesystem::symlink_status(link, ec));
}

bool SimProcess::WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (const auto line = ReadLine(std::chrono::milliseconds(RemainingMs(deadline)))) {
        if (line->rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

bool SimProcess::Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       const std::string& executable) {
    int in[2], out[2], err[2];
    if (::pipe(in) || ::pipe(out) || ::pipe(err))
        return false;
    const std::string exe = executable.empty() ? SimExecutable() : executable;
    pid_ = ::fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // a test program that dies leaves no simulator behind
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
    return true;
}

std::optional<std::string> SimProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const size_t eol = outBuffer_.find('\n');
        if (eol != std::string::npos) {
            std::string line = outBuffer_.substr(0, eol);
            outBuffer_.erase(0, eol + 1);
            return line;
        }
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, RemainingMs(deadline)) <= 0)
            return std::nullopt;
        char buf[512];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0)
            return std::nullopt;
        outBuffer_.append(buf, static_cast<size_t>(n));
    }
}

std::string SimProcess::ErrorText() {
    char buf[512];
    ssize_t n;
    while ((n = ::read(err_, buf, sizeof buf)) > 0)
        errBuffer_.append(buf, static_cast<size_t>(n));
    return errBuffer_;
}

void SimProcess::Send(const std::string& line) {
    if (in_ < 0)
        return;
    // A child that has gone has closed its end: writing would raise SIGPIPE in the test.
    pollfd p{in_, POLLOUT, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)))
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(in_, text.data(), text.size());
}

void SimProcess::Signal(int signal) {
    if (pid_ > 0 && !status_)
        ::kill(pid_, signal);
}

std::optional<int> SimProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        ::poll(nullptr, 0, 10); // the child gives no descriptor to wait on
    }
    return status_;
}

int OpenRawTerminal(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

} // namespace ambrevo::test
