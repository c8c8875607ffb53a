#include "SimServer.h"

#include "common/IniFile.h"
#include "link/PortCatalog.h"
#include "link/TermiosSpeed.h"
#include "report/NightReport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace ambrevo::sim {
namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool ParseUnsigned(const std::string& s, unsigned long long max, unsigned long long& out) {
    if (s.empty() || s[0] == '-' || s[0] == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (*end || errno || v > max)
        return false;
    out = v;
    return true;
}

bool MakeRaw(int fd, int baud) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = TermiosSpeed(baud);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Writes all of `bytes`, waiting for room; false when the line has gone.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            if (gStop)
                return true;
        } else {
            return false;
        }
    }
    return true;
}

void PrintLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    if (text.empty() || text.back() != '\n')
        std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

std::string SimUsage() {
    return "Usage: ambrevo-sim (--link PATH | --device PATH) [options]\n"
           "       ambrevo-sim --version\n"
           "\n"
           "A simulated wind/solar charge controller on the other end of a serial line.\n"
           "\n"
           "  --link PATH        create a pseudo-terminal and make PATH a symbolic link to it;\n"
           "                     the first output line is the pseudo-terminal's path; the link is\n"
           "                     removed on SIGINT/SIGTERM or 'quit'\n"
           "  --device PATH      serve a real serial device instead (e.g. over a null-modem cable)\n"
           "  --baud N           line speed for --device (default 19200)\n"
           "  --map COMn         also write COMn=PATH into the [Ports] section of the user settings\n"
           "                     file ($XDG_CONFIG_HOME/ambrevo/ambrevo.conf), so the program lists it\n"
           "                     (the entry stays afterwards; it is listed only while PATH exists)\n"
           "  --seed N           fix the random weather; with a seed the day starts at 12:00 unless\n"
           "                     --start says otherwise, so a run is repeatable\n"
           "  --start HH:MM      time of day the simulation starts at (default: the local time)\n"
           "  --speed X          run the plant X times faster than real time, up to 100000\n"
           "                     (1440: a day a minute)\n"
           "  --frame-log PATH   append one line per request frame received: the wall-clock time in\n"
           "                     milliseconds since 1970 (for measuring the program's poll gaps)\n"
           "\n"
           "Faults (also switchable while running, see 'help' on standard input):\n"
           "  --silent           answer nothing\n"
           "  --refuse-writes    answer writes and maintenance commands with type 2 (setting conflict)\n"
           "  --corrupt N        damage the CRC of the next N answers\n"
           "  --bytewise         send answers one byte at a time\n"
           "  --garbage N        send N noise bytes before each answer\n"
           "  --short-live N     live answers carry only N of their 14 payload bytes\n"
           "  --delay MS         hold every answer back MS milliseconds\n"
           "\n"
           "Faults of the installation:\n"
           "  --lamp-failed      the lamps draw no current although their outputs are on\n"
           "  --lamp-stuck-on    load output 1 lights day and night\n"
           "  --weak-battery AH  the battery holds only AH ampere-hours, so it runs flat at night\n"
           "\n"
           "History instead of a line (no --link or --device):\n"
           "  --write-history PATH  append simulated one-second samples to the data.db PATH\n"
           "                        (NONAME made when missing) and exit\n"
           "  --days N              that many nights (default 30), the samples running on to noon\n"
           "  --from YYYY-MM-DD     the first day, local time (default 30 days before today)\n"
           "  --lamp-fail-nights LIST  nights (0 = the first evening; e.g. 4,17) whose lamp fails\n"
           "  --cut-off-nights LIST    nights whose flat battery is cut off hours before dawn\n"
           "  --day-lamp-nights LIST   nights whose lamp was lit from 10:00 to 11:00 the day before\n"
           "  --gap-nights LIST        nights with no samples from 00:00 to 00:20\n"
           "\n"
           "Standard input takes one command a line: silent on|off, refuse on|off, corrupt N,\n"
           "bytewise on|off, garbage N, short N, delay MS, clear, sun X|auto, wind X|auto, soc X,\n"
           "status, help, quit.\n"
           "Standard output carries the first line and the answers to these commands;\n"
           "problems go to standard error. Exit codes: 0 stopped, 1 line failure, 2 bad options.\n"
           "\n"
           "Example: ambrevo-sim --link /tmp/ambrevo-com7 --map COM7 --speed 60\n";
}

bool ParseSimCommandLine(const std::vector<std::string>& args, SimCommandLine& out, std::string& error) {
    out = SimCommandLine{};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        auto number = [&](unsigned long long max, unsigned long long& n) {
            std::string v;
            if (!value(v))
                return false;
            if (!ParseUnsigned(v, max, n)) {
                error = a + ": '" + v + "' is not a whole number from 0 to " + std::to_string(max);
                return false;
            }
            return true;
        };
        unsigned long long n = 0;
        std::string v;
        if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--link") {
            if (!value(out.link))
                return false;
        } else if (a == "--device") {
            if (!value(out.device))
                return false;
        } else if (a == "--frame-log") {
            if (!value(out.frameLog))
                return false;
        } else if (a == "--map") {
            if (!value(out.map))
                return false;
            if (ParseComName(out.map) == 0) {
                error = "--map: '" + out.map + "' is not a port name COM1 to COM255";
                return false;
            }
        } else if (a == "--seed") {
            if (!number(~0ull, n))
                return false;
            out.seed = n;
        } else if (a == "--baud") {
            if (!number(115200, n))
                return false;
            if (TermiosSpeed(static_cast<int>(n)) == B0) {
                error = "--baud: unsupported rate " + std::to_string(n);
                return false;
            }
            out.baud = static_cast<int>(n);
        } else if (a == "--speed") {
            if (!value(v))
                return false;
            char* end = nullptr;
            const double s = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !(s > 0 && s <= 100000)) {
                error = "--speed: '" + v + "' must be a number above 0 and at most 100000";
                return false;
            }
            out.speed = s;
        } else if (a == "--start") {
            if (!value(v))
                return false;
            unsigned h = 0, m = 0;
            char tail = 0;
            if (std::sscanf(v.c_str(), "%u:%u%c", &h, &m, &tail) != 2 || h > 23 || m > 59) {
                error = "--start: '" + v + "' is not a time HH:MM";
                return false;
            }
            out.startSeconds = h * 3600.0 + m * 60.0;
        } else if (a == "--silent") {
            out.faults.silent = true;
        } else if (a == "--refuse-writes") {
            out.faults.refuseWrites = true;
        } else if (a == "--bytewise") {
            out.faults.byteByByte = true;
        } else if (a == "--corrupt") {
            if (!number(1000000, n))
                return false;
            out.faults.corruptNext = static_cast<int>(n);
        } else if (a == "--garbage") {
            if (!number(64, n))
                return false;
            out.faults.garbagePrefix = static_cast<int>(n);
        } else if (a == "--short-live") {
            if (!number(13, n))
                return false;
            out.faults.shortLive = static_cast<int>(n);
        } else if (a == "--delay") {
            if (!number(60000, n))
                return false;
            out.faults.delayMs = static_cast<int>(n);
        } else if (a == "--lamp-failed") {
            out.plantFaults.lampFailed = true;
        } else if (a == "--lamp-stuck-on") {
            out.plantFaults.lampStuckOn = true;
        } else if (a == "--weak-battery") {
            if (!number(9999, n))
                return false;
            out.plantFaults.capacityAh = double(std::max(1ull, n));
        } else if (a == "--write-history") {
            if (!value(out.historyPath))
                return false;
        } else if (a == "--days") {
            if (!number(3660, n))
                return false;
            out.history.days = static_cast<int>(n);
        } else if (a == "--from") {
            report::LocalDate d;
            if (!value(v))
                return false;
            if (!report::ParseDate(v, d)) {
                error = "--from: '" + v + "' is not a date YYYY-MM-DD";
                return false;
            }
            out.history.startMidnight = report::LocalMidnight(d);
        } else if (a == "--lamp-fail-nights" || a == "--cut-off-nights" || a == "--day-lamp-nights" ||
                   a == "--gap-nights") {
            std::set<int>& nights = a == "--lamp-fail-nights"  ? out.history.lampFails
                                    : a == "--cut-off-nights"  ? out.history.cutOffs
                                    : a == "--day-lamp-nights" ? out.history.dayLamp
                                                               : out.history.gaps;
            if (!value(v))
                return false;
            std::stringstream list(v);
            std::string item;
            while (std::getline(list, item, ',')) {
                if (!ParseUnsigned(item, 3660, n)) {
                    error = a + ": '" + v + "' is not a list of night numbers like 4,17";
                    return false;
                }
                nights.insert(static_cast<int>(n));
            }
        } else {
            error = "unknown option '" + a + "'";
            return false;
        }
    }
    if (out.help)
        return true;
    if (!out.historyPath.empty()) {
        if (!out.link.empty() || !out.device.empty()) {
            error = "--write-history writes a file and serves no line: leave out --link and --device";
            return false;
        }
        if (out.seed)
            out.history.seed = *out.seed;
        if (out.history.startMidnight == 0) {
            const report::LocalDate today = report::LocalDateOf(std::time(nullptr));
            out.history.startMidnight = report::LocalMidnight(report::AddDays(today, -out.history.days));
        }
        return true;
    }
    if (out.link.empty() == out.device.empty()) {
        error = "give exactly one of --link PATH and --device PATH";
        return false;
    }
    return true;
}

int RunWriteHistory(const SimCommandLine& options) {
    std::vector<NightTruth> truth;
    std::string error;
    if (!WriteHistory(options.historyPath, options.history, truth, error)) {
        std::fprintf(stderr, "ambrevo-sim: cannot write %s: %s\n", options.historyPath.c_str(),
                     error.c_str());
        return 1;
    }
    return 0;
}

int RunSim(const SimCommandLine& options) {
    int lineFd = -1;
    int ptySlaveFd = -1;
    std::string servedPath; // what the program opens: the link or the device
    std::string ptyPath;

    if (!options.link.empty()) {
        lineFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (lineFd < 0 || ::grantpt(lineFd) != 0 || ::unlockpt(lineFd) != 0) {
            std::fprintf(stderr, "ambrevo-sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
            return 1;
        }
        ptyPath = ::ptsname(lineFd);
        // Holding the slave side open keeps the master readable while the program
        // closes and re-opens the port, and lets us put the line in raw mode.
        ptySlaveFd = ::open(ptyPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (ptySlaveFd < 0 || !MakeRaw(ptySlaveFd, 19200)) {
            std::fprintf(stderr, "ambrevo-sim: cannot set up %s: %s\n", ptyPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
        std::error_code ec;
        fs::path link = fs::absolute(options.link, ec);
        if (ec)
            link = options.link;
        const auto st = fs::symlink_status(link, ec);
        if (fs::exists(st) && !fs::is_symlink(st)) {
            // Only an earlier link is replaced: a real file there is somebody's data.
            std::fprintf(stderr, "ambrevo-sim: %s exists and is not a symbolic link; not replacing it\n",
                         link.c_str());
            return 1;
        }
        const std::string tmp = link.string() + ".new" + std::to_string(::getpid());
        ::unlink(tmp.c_str());
        if (::symlink(ptyPath.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "ambrevo-sim: cannot create the link %s: %s\n", link.c_str(),
                         std::strerror(errno));
            ::unlink(tmp.c_str());
            return 1;
        }
        servedPath = link.string();
    } else {
        lineFd = ::open(options.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (lineFd < 0) {
            std::fprintf(stderr, "ambrevo-sim: cannot open %s: %s\n", options.device.c_str(),
                         std::strerror(errno));
            return 1;
        }
        ::ioctl(lineFd, TIOCEXCL);
        if (!MakeRaw(lineFd, options.baud)) {
            std::fprintf(stderr, "ambrevo-sim: %s is not a serial line: %s\n", options.device.c_str(),
                         std::strerror(errno));
            return 1;
        }
        ::tcflush(lineFd, TCIOFLUSH);
        servedPath = options.device;
    }

    auto removeLink = [&] {
        if (options.link.empty())
            return;
        // Remove the link only while it is still ours: another simulator may have taken the name.
        char target[4096];
        const ssize_t n = ::readlink(servedPath.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == ptyPath)
            ::unlink(servedPath.c_str());
    };

    if (!options.map.empty()) {
        const std::string file = UserSettingsPath();
        IniFile ini;
        ini.Load(file);
        ini.Set("Ports", options.map, servedPath);
        if (!ini.Save(file)) {
            std::fprintf(stderr, "ambrevo-sim: cannot write %s\n", file.c_str());
            removeLink();
            return 1;
        }
        std::fprintf(stderr, "ambrevo-sim: %s=%s written to [Ports] of %s\n", options.map.c_str(),
                     servedPath.c_str(), file.c_str());
    }
    // Printed once everything is in place, so whoever reads it can connect at once.
    PrintLine(ptyPath.empty() ? servedPath : ptyPath);

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: poll must return to look at the flag
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr); // the terminal went away: still remove the link
    std::signal(SIGPIPE, SIG_IGN);
    // Started in the background of an interactive shell, a read of standard input
    // would stop the process; ignored, the read fails and the operator input is closed.
    std::signal(SIGTTIN, SIG_IGN);

    SimController::Options simOptions;
    if (options.seed)
        simOptions.seed = *options.seed;
    else
        simOptions.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    simOptions.speed = options.speed;
    if (options.startSeconds) {
        simOptions.startTimeOfDaySeconds = *options.startSeconds;
    } else if (!options.seed) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        simOptions.startTimeOfDaySeconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    }
    SimController sim(simOptions, NowMs());
    sim.faults = options.faults;
    sim.Plant().faults = options.plantFaults;
    std::FILE* frameLog = nullptr;
    if (!options.frameLog.empty()) {
        frameLog = std::fopen(options.frameLog.c_str(), "a");
        if (!frameLog) {
            std::fprintf(stderr, "ambrevo-sim: cannot open %s: %s\n", options.frameLog.c_str(),
                         std::strerror(errno));
            removeLink();
            return 1;
        }
        std::setvbuf(frameLog, nullptr, _IOLBF, 0); // readable while the simulator runs
    }
    long loggedRequests = 0;

    bool stdinOpen = true;
    std::string stdinLine;
    int exitCode = 0;
    uint8_t buffer[512];
    while (!gStop) {
        const int64_t now = NowMs();
        int timeout = 50; // keeps the plant moving between requests
        if (auto due = sim.NextOutputMs())
            timeout = static_cast<int>(std::clamp<int64_t>(*due - now, 0, 50));
        pollfd fds[2] = {{lineFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int rc = ::poll(fds, stdinOpen ? 2 : 1, timeout);
        if (rc < 0 && errno != EINTR) {
            std::fprintf(stderr, "ambrevo-sim: poll: %s\n", std::strerror(errno));
            exitCode = 1;
            break;
        }
        if (rc > 0 && (fds[0].revents & POLLIN)) {
            const ssize_t n = ::read(lineFd, buffer, sizeof buffer);
            if (n > 0) {
                sim.Receive(buffer, static_cast<size_t>(n), NowMs());
                if (frameLog) {
                    // Wall-clock time, so it lines up with the database's RealTime and other logs.
                    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count();
                    for (; loggedRequests < sim.Count().requests; ++loggedRequests)
                        std::fprintf(frameLog, "%lld\n", ms);
                }
            }
        }
        if (rc > 0 && (fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) {
            // The pty master never hangs up while we hold the slave; a device that does is gone.
            std::fprintf(stderr, "ambrevo-sim: %s hung up\n", servedPath.c_str());
            exitCode = 1;
            break;
        }
        if (stdinOpen && rc > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                stdinOpen = false; // keep serving without an operator
            } else {
                stdinLine.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
                size_t eol;
                while ((eol = stdinLine.find('\n')) != std::string::npos) {
                    std::string line = stdinLine.substr(0, eol);
                    stdinLine.erase(0, eol + 1);
                    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                        line.pop_back();
                    if (line == "quit" || line == "exit") {
                        gStop = 1;
                        break;
                    }
                    if (!line.empty())
                        PrintLine(sim.Command(line, NowMs()));
                }
                if (stdinLine.size() > 4096)
                    stdinLine.clear(); // not a command line
            }
        }
        const int64_t after = NowMs();
        sim.AdvanceTo(after);
        const std::vector<uint8_t> out = sim.TakeOutput(after);
        if (!out.empty() && !WriteAll(lineFd, out)) {
            std::fprintf(stderr, "ambrevo-sim: write to %s failed: %s\n", servedPath.c_str(),
                         std::strerror(errno));
            exitCode = 1;
            break;
        }
    }

    if (frameLog)
        std::fclose(frameLog);
    removeLink();
    if (ptySlaveFd >= 0)
        ::close(ptySlaveFd);
    ::close(lineFd);
    return exitCode;
}

} // namespace ambrevo::sim
