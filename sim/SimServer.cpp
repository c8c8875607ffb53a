/*
 * Runs the simulated charge controller: it turns the command line into a SimCommandLine and then
 * either appends simulated history to a file (RunWriteHistory) or serves a serial line (RunSim).
 * Serving opens a pseudo-terminal behind a symbolic link or a real device, may record the served
 * path as a COM port in the user settings, prints the path and only then starts answering. Serve
 * polls the line and standard input, feeds received bytes and operator commands to a
 * SimController, advances its clock, logs the traffic and writes what it has due. The gStop flag
 * is shared by the signal handler, the "quit" command, WriteAll and the serve loop, and ends the
 * loop at its next check.
 */
#include "SimServer.h"

#include "core/common/IniFile.h"
#include "core/common/Log.h"
#include "core/link/FrameCodec.h"
#include "core/link/PortCatalog.h"
#include "core/link/TermiosSpeed.h"
#include "core/report/NightReport.h"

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
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace ambrevo::sim {
namespace fs = std::filesystem;

namespace {

// Set by OnSignal and by the "quit" command; volatile sig_atomic_t so a write from the handler is
// seen by the loop in Serve and by WriteAll.
volatile std::sig_atomic_t gStop = 0;
// Only sets the flag: the loop does the actual shutdown, so nothing that is unsafe inside a signal
// handler runs here.
void OnSignal(int) {
    gStop = 1;
}

// Monotonic milliseconds for the controller's timing, so a change of the system clock cannot make
// the plant jump; the frame log uses wall-clock time instead.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A leading sign is refused because strtoull would accept "-1" and wrap it to the largest value;
// leading spaces are still skipped by strtoull. Example: "19200" with max 115200 gives true,
// "19200x" fails on the leftover character, and a value past 64 bits fails on ERANGE.
bool ParseUnsigned(const std::string& s, unsigned long long max, unsigned long long& out) {
    if (s.empty() || s[0] == '-' || s[0] == '+')
        return false;
    char* end = nullptr;
    // Cleared first because strtoull only sets errno on failure, so an old value would otherwise
    // reject a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (*end || errno || v > max)
        return false;
    out = v;
    return true;
}

// Puts the line into raw 8N1 mode at the given rate; with VMIN and VTIME at zero a read returns at
// once with whatever is there.
bool MakeRaw(int fd, int baud) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, so a missing carrier neither blocks nor hangs up the
    // line; CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    // One stop bit, no parity and no hardware flow control, whatever the previous settings were.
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
            // A full output buffer: wait up to 100 ms for room, then try the write again; the poll
            // result is not checked because the next write tells.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            // Once a stop is asked for, the rest of the answer is dropped and true is returned, so
            // shutting down is not reported as a line failure.
            if (gStop)
                return true;
        } else {
            // A zero-length write or any error other than EAGAIN or EINTR means the line is
            // unusable.
            return false;
        }
    }
    return true;
}

// Adds the missing newline and flushes at once, so a program reading standard output through a
// pipe sees each line, above all the first one naming the path, without waiting for a buffer to
// fill.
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
           "  --wire-log PATH    append the frames in hex, without times: '> ' and each request\n"
           "                     received, '< ' and each answer sent (for comparing two runs' traffic)\n"
           "\n"
           "Faults (also switchable while running, see 'help' on standard input):\n"
           "  --silent           answer nothing\n"
           "  --refuse-writes    answer writes and maintenance commands with type 2 (setting conflict)\n"
           "  --refuse-block N   refuse only the writes of block N (11..14; 15: the commands)\n"
           "  --corrupt N        damage the CRC of the next N answers\n"
           "  --bytewise         send answers one byte at a time\n"
           "  --garbage N        send N noise bytes before each answer\n"
           "  --short-live N     live answers carry only N of their 14 payload bytes\n"
           "  --delay MS         hold every answer back MS milliseconds\n"
           "\n"
           "Faults of the installation (also switchable while running: lamp ok|failed|stuck-on):\n"
           "  --lamp-failed      the lamps draw no current although their outputs are on\n"
           "  --lamp-stuck-on    load output 1 lights day and night\n"
           "  --weak-battery AH  the battery holds only AH ampere-hours, so it runs flat at night\n"
           "                     (its voltage reaches the low point as those run out)\n"
           "\n"
           "History instead of a line (no --link or --device):\n"
           "  --write-history PATH  append simulated one-second samples to the data.db PATH\n"
           "                        (NONAME made when missing) and exit\n"
           "  --days N              that many nights (default 30), the samples running on to noon,\n"
           "                        but never past the moment of the run\n"
           "  --from YYYY-MM-DD     the first day, local time (default 30 days before today)\n"
           "  --lamp-fail-nights LIST  nights (0 = the first evening; e.g. 4,17) whose lamp fails\n"
           "  --cut-off-nights LIST    nights whose flat battery is cut off hours before dawn\n"
           "  --day-lamp-nights LIST   nights whose lamp was lit from 10:00 to 11:00 the day before\n"
           "  --gap-nights LIST        nights with no samples from 00:00 to 00:20\n"
           "  --cloudy-dusk-nights LIST  nights whose solar voltage lingers at the light-control\n"
           "                           points from 17:30, crossing them three times, before dusk\n"
           "  --snow-nights LIST       nights whose day before is snowed over: solar near 0 V from\n"
           "                           06:00, the lamp burning on from the night before\n"
           "  --flicker-nights LIST    nights whose lamp flickers from 22:00 to 23:00 (a minute\n"
           "                           lit, a minute dark)\n"
           "  --offline-nights LIST    nights with no samples for --offline-minutes N (default 30)\n"
           "                           from 02:00, as when the controller stops answering\n"
           "  --schedule MODE[:ON[:OFF]]  load output 1 in MODE (1..9) with delays to turn on and\n"
           "                           off in hours (e.g. 3:2:6), output 2 switched off; the\n"
           "                           settings are stored as read at the start (SETTINGS_READS)\n"
           "  --schedule-nights LIST=MODE[:ON[:OFF]]  the same for the nights in LIST only, taken\n"
           "                           at the noon before each and stored as read then; repeatable\n"
           "  --battery-ah AH          a battery holding AH ampere-hours whose charge runs on from\n"
           "                           day to day (without it every evening starts healthy)\n"
           "\n"
           "Standard input takes one command a line: silent on|off, refuse on|off|BLOCK, corrupt N,\n"
           "bytewise on|off, garbage N, short N, delay MS, clear, sun X|auto, wind X|auto, soc X,\n"
           "lamp ok|failed|stuck-on, status, help, quit.\n"
           "Standard output carries the first line and the answers to these commands;\n"
           "problems go to standard error. Exit codes: 0 stopped, 1 line failure, 2 bad options.\n"
           "\n"
           "Example: ambrevo-sim --link /tmp/ambrevo-com7 --map COM7 --speed 60\n";
}

namespace {

// Every command-line problem is a BadInput error whose text is shown to the user as it stands.
Error OptionError(std::string text) {
    return Error{
        .code = ErrorCode::BadInput, .systemCode = 0, .userText = std::move(text), .detail = "command line"};
}

// The option at args[i] and the values after it; reading a value moves i on.
class OptionReader {
public:
    // The index is held by reference, so each value read here moves on the loop in
    // ParseSimCommandLine; the name is copied before the index moves.
    OptionReader(const std::vector<std::string>& args, size_t& i) : args_(args), i_(i), name_(args[i]) {}

    const std::string& Name() const { return name_; }

    // Fails when the option is the last argument: for args {"--baud"} and i 0, 0 + 1 >= 1 gives
    // "--baud needs a value".
    Result<std::string> Value() {
        if (i_ + 1 >= args_.size())
            return OptionError(name_ + " needs a value");
        return args_[++i_];
    }

    // Example: "--garbage 65" with max 64 gives "--garbage: '65' is not a whole number from 0 to
    // 64".
    Result<unsigned long long> Number(unsigned long long max) {
        Result<std::string> v = Value();
        if (!v)
            return v.error();
        unsigned long long n = 0;
        if (!ParseUnsigned(v.value(), max, n))
            return OptionError(name_ + ": '" + v.value() + "' is not a whole number from 0 to " +
                               std::to_string(max));
        return n;
    }

    // Stores the value in `target`.
    Status Into(std::string& target) {
        Result<std::string> v = Value();
        if (!v)
            return v.error();
        target = std::move(v.value());
        return {};
    }

    // Stores a number up to `max` in `target`.
    template <class T> Status NumberInto(unsigned long long max, T& target) {
        Result<unsigned long long> n = Number(max);
        if (!n)
            return n.error();
        // The cast relies on each caller's max fitting in T.
        target = static_cast<T>(n.value());
        return {};
    }

private:
    // The reader keeps references to the caller's arguments and index, so it must not outlive
    // them.
    const std::vector<std::string>& args_;
    size_t& i_;
    std::string name_;
};

// Options of the served line and the plant's clock; nullopt for an option of another group.
std::optional<Status> ParseLineOption(OptionReader& r, SimCommandLine& out) {
    const std::string& a = r.Name();
    if (a == "--link")
        return r.Into(out.link);
    if (a == "--device")
        return r.Into(out.device);
    if (a == "--frame-log")
        return r.Into(out.frameLog);
    if (a == "--wire-log")
        return r.Into(out.wireLog);
    // ParseComName gives 0 for anything that is not COM1 to COM255, so "COM0" or "com" is refused.
    if (a == "--map") {
        if (Status read = r.Into(out.map); !read)
            return read;
        if (ParseComName(out.map) == 0)
            return OptionError("--map: '" + out.map + "' is not a port name COM1 to COM255");
        return Status{};
    }
    if (a == "--seed") {
        // Any 64-bit value is a seed; what matters later is that one was given at all, as it
        // changes the default start time and seeds the history.
        Result<unsigned long long> n = r.Number(~0ull);
        if (!n)
            return n.error();
        out.seed = n.value();
        return Status{};
    }
    if (a == "--baud") {
        Result<unsigned long long> n = r.Number(115200);
        if (!n)
            return n.error();
        // TermiosSpeed gives B0 for a rate it does not map, so a number within 115200 must also be
        // a standard rate: 19200 passes, 20000 does not.
        if (TermiosSpeed(static_cast<int>(n.value())) == B0)
            return OptionError("--baud: unsupported rate " + std::to_string(n.value()));
        out.baud = static_cast<int>(n.value());
        return Status{};
    }
    if (a == "--speed") {
        Result<std::string> v = r.Value();
        if (!v)
            return v.error();
        char* end = nullptr;
        const double speed = std::strtod(v.value().c_str(), &end);
        // The empty check is needed because strtod on "" leaves end at the terminator; the negated
        // comparison also refuses "nan", which fails every comparison, and "inf", which is above
        // the limit.
        if (v.value().empty() || *end || !(speed > 0 && speed <= 100000))
            return OptionError("--speed: '" + v.value() + "' must be a number above 0 and at most 100000");
        out.speed = speed;
        return Status{};
    }
    if (a == "--start") {
        Result<std::string> v = r.Value();
        if (!v)
            return v.error();
        unsigned h = 0, m = 0;
        char tail = 0;
        // The trailing %c makes anything after the minutes count as a third field: "12:30x"
        // converts 3 items and is refused. "7:5" is taken as 07:05, and "06:30" gives 6 × 3600 +
        // 30 × 60 = 23400 seconds.
        if (std::sscanf(v.value().c_str(), "%u:%u%c", &h, &m, &tail) != 2 || h > 23 || m > 59)
            return OptionError("--start: '" + v.value() + "' is not a time HH:MM");
        out.startSeconds = h * 3600.0 + m * 60.0;
        return Status{};
    }
    // nullopt, unlike an error, lets ParseSimCommandLine try the next group of options.
    return std::nullopt;
}

// Faults of the controller's answers and of the installation.
std::optional<Status> ParseFaultOption(OptionReader& r, SimCommandLine& out) {
    const std::string& a = r.Name();
    SimFaults& f = out.faults;
    if (a == "--silent" || a == "--refuse-writes" || a == "--bytewise" || a == "--lamp-failed" ||
        a == "--lamp-stuck-on") {
        // One reference picks the boolean the switch sets; any name reaching the last branch is
        // --lamp-stuck-on, the only one left.
        bool& flag = a == "--silent"          ? f.silent
                     : a == "--refuse-writes" ? f.refuseWrites
                     : a == "--bytewise"      ? f.byteByByte
                     : a == "--lamp-failed"   ? out.plantFaults.lampFailed
                                              : out.plantFaults.lampStuckOn;
        flag = true;
        return Status{};
    }
    if (a == "--corrupt")
        return r.NumberInto(1000000, f.corruptNext);
    if (a == "--garbage")
        return r.NumberInto(64, f.garbagePrefix);
    // Live answers carry 14 payload bytes, so at most 13 keeps this a short answer.
    if (a == "--short-live")
        return r.NumberInto(13, f.shortLive);
    if (a == "--delay")
        return r.NumberInto(60000, f.delayMs);
    if (a == "--refuse-block") {
        // Accepted blocks run from kFirstSettingsBlock up to kSubCommand; a number below the first
        // block is refused.
        Result<unsigned long long> n = r.Number(kSubCommand);
        if (!n)
            return n.error();
        if (n.value() < unsigned(kFirstSettingsBlock))
            return OptionError("--refuse-block: a block 11..14, or 15 for the commands");
        f.refuseBlock = static_cast<int>(n.value());
        return Status{};
    }
    if (a == "--weak-battery") {
        Result<unsigned long long> n = r.Number(9999);
        if (!n)
            return n.error();
        // A capacity of 0 is raised to 1 Ah, so "--weak-battery 0" gives a 1 Ah battery rather
        // than none.
        out.plantFaults.capacityAh = double(std::max(1ull, n.value()));
        return Status{};
    }
    return std::nullopt;
}

// "4,17": night numbers into `nights`.
bool ParseNightList(const std::string& text, std::set<int>& nights) {
    std::stringstream list(text);
    std::string item;
    unsigned long long n = 0;
    // Items accumulate across repeated options and duplicates collapse in the set. An empty text
    // adds nothing and succeeds, "4," yields only 4, but "4,,17" has an empty item that
    // ParseUnsigned refuses; the limit 3660 matches that of --days.
    while (std::getline(list, item, ',')) {
        if (!ParseUnsigned(item, 3660, n))
            return false;
        nights.insert(static_cast<int>(n));
    }
    return true;
}

// "MODE[:ON[:OFF]]": load output 1's mode (1..9) and its delays to turn on and off in hours.
bool ParseSchedule(const std::string& text, HistoryOptions::Schedule& out) {
    std::stringstream parts(text);
    std::string item;
    unsigned long long values[3] = {0, 0, 0};
    const unsigned long long max[3] = {9, 24, 24};
    int count = 0;
    while (std::getline(parts, item, ':')) {
        // The count check comes before max[count] is read, so a fourth part such as "1:2:3:4"
        // fails instead of reading past the arrays.
        if (count == 3 || !ParseUnsigned(item, max[count], values[count]))
            return false;
        ++count;
    }
    // Missing delays stay 0: "2" gives mode 2 with delays 0 and 0, "3:2:6" gives 3, 2 and 6; an
    // empty text or mode 0 is refused, and "3::6" fails on its empty part.
    if (count == 0 || values[0] < 1)
        return false;
    out = {int(values[0]), int(values[1]), int(values[2])};
    return true;
}

// Options of --write-history.
std::optional<Status> ParseHistoryOption(OptionReader& r, SimCommandLine& out) {
    const std::string& a = r.Name();
    if (a == "--write-history")
        return r.Into(out.historyPath);
    if (a == "--days")
        return r.NumberInto(3660, out.history.days);
    if (a == "--from") {
        Result<std::string> v = r.Value();
        if (!v)
            return v.error();
        report::LocalDate d;
        if (!report::ParseDate(v.value(), d))
            return OptionError("--from: '" + v.value() + "' is not a date YYYY-MM-DD");
        // A start of 0 means no --from was given; CheckCombination then fills in the default once
        // every option is known.
        out.history.startMidnight = report::LocalMidnight(d);
        return Status{};
    }
    if (a == "--battery-ah") {
        Result<unsigned long long> n = r.Number(9999);
        if (!n)
            return n.error();
        out.history.batteryAh = double(std::max(1ull, n.value()));
        return Status{};
    }
    HistoryOptions& h = out.history;
    // The night-list options differ only in the set they fill, so one table and loop handle them
    // all.
    const std::pair<const char*, std::set<int>*> lists[] = {
        {"--lamp-fail-nights", &h.lampFails},     {"--cut-off-nights", &h.cutOffs},
        {"--day-lamp-nights", &h.dayLamp},        {"--gap-nights", &h.gaps},
        {"--cloudy-dusk-nights", &h.cloudyDusks}, {"--snow-nights", &h.snowDays},
        {"--flicker-nights", &h.flickers},        {"--offline-nights", &h.offline},
    };
    for (const auto& [name, nights] : lists) {
        if (a != name)
            continue;
        Result<std::string> v = r.Value();
        if (!v)
            return v.error();
        if (!ParseNightList(v.value(), *nights))
            return OptionError(a + ": '" + v.value() + "' is not a list of night numbers like 4,17");
        return Status{};
    }
    if (a == "--offline-minutes") {
        Result<unsigned long long> n = r.Number(720);
        if (!n)
            return n.error();
        h.offlineMinutes = int(n.value());
        return Status{};
    }
    if (a == "--schedule" || a == "--schedule-nights") {
        Result<std::string> v = r.Value();
        if (!v)
            return v.error();
        const std::string& text = v.value();
        const size_t eq = text.find('=');
        const bool perNight = a == "--schedule-nights";
        std::set<int> nights;
        HistoryOptions::Schedule schedule;
        // --schedule must not contain '=' and --schedule-nights must, and the latter needs at
        // least one night. Example: "3,4=2:0:6" gives nights 3 and 4 with mode 2, on after 0 hours
        // and off after 6.
        if ((perNight != (eq != std::string::npos)) ||
            (perNight && (!ParseNightList(text.substr(0, eq), nights) || nights.empty())) ||
            !ParseSchedule(perNight ? text.substr(eq + 1) : text, schedule))
            return OptionError(a + ": '" + text + "' is not " +
                               (perNight ? "LIST=MODE[:ON[:OFF]] like 3,4=2:0:6" : "MODE[:ON[:OFF]] like 3:2:6") +
                               " (mode 1 to 9, delays 0 to 24 hours)");
        // For --schedule the night set is empty, so the loop below does nothing; for a night named
        // by several --schedule-nights options the last one wins.
        if (!perNight)
            h.schedule = schedule;
        for (int n : nights)
            h.nightSchedules[n] = schedule;
        return Status{};
    }
    return std::nullopt;
}

// What the options mean together: a history run or a served line, never both.
Status CheckCombination(SimCommandLine& out) {
    // With --help no other option is required, so "--help" alone parses.
    if (out.help)
        return {};
    if (!out.historyPath.empty()) {
        if (!out.link.empty() || !out.device.empty())
            return OptionError(
                "--write-history writes a file and serves no line: leave out --link and --device");
        // The history uses the same seed as the line would, so a history run is repeatable too.
        if (out.seed)
            out.history.seed = *out.seed;
        // Worked out after every option is read, so "--days 10" counts whether it comes before or
        // after --write-history: with 10 days the first day is the local midnight ten days before
        // today.
        if (out.history.startMidnight == 0) {
            const report::LocalDate today = report::LocalDateOf(std::time(nullptr));
            out.history.startMidnight = report::LocalMidnight(report::AddDays(today, -out.history.days));
        }
        return {};
    }
    // True both when neither is given and when both are, and both are refused.
    if (out.link.empty() == out.device.empty())
        return OptionError("give exactly one of --link PATH and --device PATH");
    return {};
}

} // namespace

// Each argument is offered to the line, fault and history groups in turn, and the first group that
// knows the name takes it and its values; --help and -h are caught before that. The first bad or
// unknown option ends parsing with its error.
Result<SimCommandLine> ParseSimCommandLine(const std::vector<std::string>& args) {
    SimCommandLine out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            out.help = true;
            continue;
        }
        OptionReader reader(args, i);
        std::optional<Status> parsed = ParseLineOption(reader, out);
        if (!parsed)
            parsed = ParseFaultOption(reader, out);
        if (!parsed)
            parsed = ParseHistoryOption(reader, out);
        if (!parsed)
            return OptionError("unknown option '" + args[i] + "'");
        if (!*parsed)
            return parsed->error();
    }
    if (Status checked = CheckCombination(out); !checked)
        return checked.error();
    return out;
}

int RunWriteHistory(const SimCommandLine& options) {
    // Only a failure prints a message; success is silent and returns 0.
    if (const auto written = WriteHistory(options.historyPath, options.history); !written) {
        std::fprintf(stderr, "ambrevo-sim: cannot write %s: %s\n", options.historyPath.c_str(),
                     written.error().userText.c_str());
        return 1;
    }
    return 0;
}

namespace {

// A failure to set up the line: its message is printed as it always was.
Error LineError(std::string text, int err = errno) {
    return Error{
        .code = ErrorCode::Io, .systemCode = err, .userText = std::move(text), .detail = "line set-up"};
}

// The line the simulator serves: a pseudo-terminal behind a symbolic link, or
// a real device. Closes its descriptors and removes the link when it goes.
class ServedLine {
public:
    ServedLine() = default;
    ServedLine(const ServedLine&) = delete;
    ServedLine& operator=(const ServedLine&) = delete;
    ~ServedLine() {
        RemoveLink();
        if (ptySlaveFd_ >= 0)
            ::close(ptySlaveFd_);
        if (lineFd_ >= 0)
            ::close(lineFd_);
    }

    Status OpenPty(const std::string& linkOption);
    Status OpenDevice(const std::string& device, int baud);

    // The descriptor the program talks to: the pseudo-terminal master, or the device itself.
    int Fd() const { return lineFd_; }
    // What the program opens: the link or the device.
    const std::string& ServedPath() const { return servedPath_; }
    // What the first output line names: the pseudo-terminal, or the device.
    const std::string& AnnouncedPath() const { return ptyPath_.empty() ? servedPath_ : ptyPath_; }

private:
    void RemoveLink() const;

    // Stays open after a failed set-up, so the destructor closes whatever was opened.
    int lineFd_ = -1;
    // Only used for a pseudo-terminal; -1 for a device.
    int ptySlaveFd_ = -1;
    std::string servedPath_;
    std::string ptyPath_;
    // True only once the link has been created, so a failed set-up never removes a link it did not
    // make.
    bool ownsLink_ = false;
};

// Creates the master, then opens and configures the slave, and only then points the link at it, so
// the link never names a line that is not ready. Any step that fails returns at once and leaves
// cleanup to the destructor.
Status ServedLine::OpenPty(const std::string& linkOption) {
    lineFd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (lineFd_ < 0 || ::grantpt(lineFd_) != 0 || ::unlockpt(lineFd_) != 0)
        return LineError(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    // ptsname gives the slave's device path, which becomes the announced path and the target of
    // the link.
    ptyPath_ = ::ptsname(lineFd_);
    // Holding the slave side open keeps the master readable while the program
    // closes and re-opens the port, and lets us put the line in raw mode.
    ptySlaveFd_ = ::open(ptyPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (ptySlaveFd_ < 0 || !MakeRaw(ptySlaveFd_, 19200))
        return LineError("cannot set up " + ptyPath_ + ": " + std::strerror(errno));
    std::error_code ec;
    // An absolute path keeps the link usable from another working directory and is what --map
    // records; if it cannot be made, the given path is used as is.
    fs::path link = fs::absolute(linkOption, ec);
    if (ec)
        link = linkOption;
    // symlink_status does not follow the link, so an earlier link pointing at a pseudo-terminal
    // that is gone still counts as a link and may be replaced.
    const auto st = fs::symlink_status(link, ec);
    // Only an earlier link is replaced: a real file there is somebody's data.
    if (fs::exists(st) && !fs::is_symlink(st))
        return LineError(link.string() + " exists and is not a symbolic link; not replacing it", EEXIST);
    // The new link is made under a temporary name and renamed over the old one; rename replaces it
    // in one step, so the name never disappears while a program may be opening it. A temporary
    // left over by an earlier run under the same process id is removed first.
    const std::string tmp = link.string() + ".new" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(ptyPath_.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0) {
        // errno is saved before unlink, which may change it.
        const int err = errno;
        ::unlink(tmp.c_str());
        return LineError("cannot create the link " + link.string() + ": " + std::strerror(err), err);
    }
    servedPath_ = link.string();
    ownsLink_ = true;
    return {};
}

Status ServedLine::OpenDevice(const std::string& device, int baud) {
    lineFd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (lineFd_ < 0)
        return LineError("cannot open " + device + ": " + std::strerror(errno));
    // Exclusive use is only asked for: if the ioctl fails, the simulator warns and goes on.
    if (::ioctl(lineFd_, TIOCEXCL) != 0)
        Log(logcat::kSim, LogLevel::Warning,
            device + ": no exclusive use (" + std::strerror(errno) + "); another program may open it too");
    if (!MakeRaw(lineFd_, baud))
        return LineError(device + " is not a serial line: " + std::strerror(errno));
    ::tcflush(lineFd_, TCIOFLUSH);
    servedPath_ = device;
    return {};
}

void ServedLine::RemoveLink() const {
    if (!ownsLink_)
        return;
    // Remove the link only while it is still ours: another simulator may have taken the name.
    char target[4096];
    // readlink does not add a terminator, so the target is built from its length; the space kept
    // free leaves the buffer one byte short of full.
    const ssize_t n = ::readlink(servedPath_.c_str(), target, sizeof target - 1);
    // Only a link still pointing at this simulator's pseudo-terminal is removed; a failed readlink
    // also counts as another line and leaves the name alone.
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == ptyPath_)
        ::unlink(servedPath_.c_str());
    else
        Log(logcat::kSim, LogLevel::Info, servedPath_ + " now names another line; left in place");
}

// --map: the served path as COMn in the user settings file.
Status WriteMapEntry(const std::string& com, const std::string& servedPath) {
    // Update takes a lock on the file and applies the change inside it, so simulators started
    // together do not lose each other's entries.
    const std::string file = UserSettingsPath();
    // Locked: a fleet of simulators started at once all map their ports in the same file.
    if (Status saved = IniFile::Update(file, [&](IniFile& ini) { ini.Set("Ports", com, servedPath); }); !saved) {
        // The full error goes to the debug log; the user sees only the file name with the system
        // code.
        LogError(logcat::kSim, LogLevel::Debug, saved.error());
        return LineError("cannot write " + file, saved.error().systemCode);
    }
    // Reported on standard error because standard output's first line must be the path.
    std::fprintf(stderr, "ambrevo-sim: %s=%s written to [Ports] of %s\n", com.c_str(), servedPath.c_str(),
                 file.c_str());
    return {};
}

void InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: poll must return to look at the flag
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr); // the terminal went away: still remove the link
    // With SIGPIPE ignored, writing to a closed pipe fails with an error instead of ending the
    // process before the link is removed.
    std::signal(SIGPIPE, SIG_IGN);
    // Started in the background of an interactive shell, a read of standard input
    // would stop the process; ignored, the read fails and the operator input is closed.
    std::signal(SIGTTIN, SIG_IGN);
}

// An explicit --start always wins. Without it, a seeded run keeps the controller's own default
// start, and an unseeded run starts at the local time now: 14:05:30 gives 14 × 3600 + 5 × 60 + 30
// = 50730 seconds. Without a seed the system clock's tick count seeds the weather.
SimController::Options ControllerOptions(const SimCommandLine& options) {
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
    return simOptions;
}

// A log file appended to line by line, readable while the simulator runs; none without a path.
class LineFile {
public:
    LineFile() = default;
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;
    ~LineFile() {
        if (file_)
            std::fclose(file_);
    }
    // An empty path opens nothing, and every later Note then returns at once.
    Status Open(const std::string& path) {
        if (path.empty())
            return {};
        file_ = std::fopen(path.c_str(), "a");
        if (!file_)
            return LineError("cannot open " + path + ": " + std::strerror(errno));
        // Line buffering writes out each line as it ends, so another process can follow the log
        // while the simulator runs.
        std::setvbuf(file_, nullptr, _IOLBF, 0); // readable while the simulator runs
        return {};
    }

protected:
    std::FILE* file_ = nullptr;
};

// --frame-log: one line per request frame, the wall-clock time in milliseconds.
class FrameLog : public LineFile {
public:
    // requests is the controller's running total, and one line is written for each request not yet
    // logged, all with the same time: with 5 logged and a total of 7, two identical lines follow.
    void Note(long requests) {
        if (!file_)
            return;
        // Wall-clock time, so it lines up with the database's RealTime and other logs.
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        for (; logged_ < requests; ++logged_)
            std::fprintf(file_, "%lld\n", ms);
    }

private:
    long logged_ = 0;
};

// --wire-log: the frames themselves in hex and without times, so that the
// traffic of two runs compares with diff: "> " before a request received,
// "< " before the answer queued for it.
class WireLog : public LineFile {
public:
    bool Wanted() const { return file_ != nullptr; }
    // Frames come in the order the controller recorded them, each marked as a request or an
    // answer.
    void Note(std::vector<SimController::WireFrame> frames) {
        if (!file_)
            return;
        for (const SimController::WireFrame& f : frames)
            std::fprintf(file_, "%c %s\n", f.request ? '>' : '<', FrameHex(f.bytes).c_str());
    }
};

// The operator's commands on standard input, one a line.
class OperatorInput {
public:
    bool Open() const { return open_; }
    // Reads what is there and answers each complete line; false after "quit".
    bool Read(SimController& sim) {
        char buffer[512];
        // A read may end in the middle of a line; the unfinished part waits in pending_ for the
        // next read.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or an error, including the failure of a read from the background once
        // SIGTTIN is ignored; standard input is then left out of Serve's poll.
        if (n <= 0) {
            open_ = false; // keep serving without an operator
            Log(logcat::kSim, LogLevel::Info, "standard input closed; serving on without operator commands");
            return true;
        }
        pending_.append(buffer, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, eol);
            pending_.erase(0, eol + 1);
            // Trailing carriage returns and spaces are stripped, so commands typed with CRLF line
            // ends or a stray space still match.
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (line == "quit" || line == "exit")
                return false;
            if (!line.empty())
                PrintLine(sim.Command(line, NowMs()));
        }
        // More than 4096 bytes with no line end cannot be a command, and dropping them keeps the
        // buffer from growing without limit.
        if (pending_.size() > 4096) {
            Log(logcat::kSim, LogLevel::Warning,
                "dropped " + std::to_string(pending_.size()) + " bytes of standard input without a line end");
            pending_.clear(); // not a command line
        }
        return true;
    }

private:
    bool open_ = true;
    std::string pending_;
};

// Answers requests and operator commands until a signal, "quit" or a line failure.
int Serve(const ServedLine& line, SimController& sim, FrameLog& frameLog, WireLog& wireLog) {
    OperatorInput input;
    uint8_t buffer[512];
    while (!gStop) {
        const int64_t now = NowMs();
        int timeout = 50; // keeps the plant moving between requests
        // An answer already due shortens the wait: due in 12 ms gives 12, overdue gives 0, and
        // anything further off still gives 50.
        if (auto due = sim.NextOutputMs())
            timeout = static_cast<int>(std::clamp<int64_t>(*due - now, 0, 50));
        pollfd fds[2] = {{line.Fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Once standard input is closed only the line is polled.
        const int rc = ::poll(fds, input.Open() ? 2 : 1, timeout);
        // EINTR comes from a signal and sends the loop back to its check of gStop.
        if (rc < 0 && errno != EINTR) {
            std::fprintf(stderr, "ambrevo-sim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (rc > 0 && (fds[0].revents & POLLIN)) {
            // A read giving nothing or failing is ignored here; a line that is gone shows up as a
            // hangup or a failed write.
            const ssize_t n = ::read(line.Fd(), buffer, sizeof buffer);
            if (n > 0) {
                sim.Receive(buffer, static_cast<size_t>(n), NowMs());
                // Called after Receive, so the running count already includes any request
                // completed by these bytes.
                frameLog.Note(sim.Count().requests);
            }
        }
        // A hangup is only acted on when nothing is left to read, so bytes that arrived before it
        // are still handled first.
        if (rc > 0 && (fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) {
            // The pty master never hangs up while we hold the slave; a device that does is gone.
            std::fprintf(stderr, "ambrevo-sim: %s hung up\n", line.ServedPath().c_str());
            return 1;
        }
        // After "quit" the answers already due still go out below.
        if (input.Open() && rc > 0 && (fds[1].revents & (POLLIN | POLLHUP)) && !input.Read(sim))
            gStop = 1;
        // The time is taken again after reading, so the plant and the answers catch up with the
        // time spent on input.
        const int64_t after = NowMs();
        sim.AdvanceTo(after);
        wireLog.Note(sim.TakeWire()); // after AdvanceTo: it may find a request behind abandoned bytes
        // Gives only the bytes due by this moment; later ones stay queued for a later pass.
        const std::vector<uint8_t> out = sim.TakeOutput(after);
        // An empty output skips the write, so a silent controller costs no system call.
        if (!out.empty() && !WriteAll(line.Fd(), out)) {
            std::fprintf(stderr, "ambrevo-sim: write to %s failed: %s\n", line.ServedPath().c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    return 0;
}

// Prints the user text and gives exit code 1 for a line that could not be set up.
int Failed(const Error& error) {
    std::fprintf(stderr, "ambrevo-sim: %s\n", error.userText.c_str());
    return 1;
}

} // namespace

// The line, and the settings entry if asked for, are set up before the path is printed; the
// controller and logs come after, so an error there is reported after the path line. The
// ServedLine is destroyed on every return, removing the link.
int RunSim(const SimCommandLine& options) {
    ServedLine line;
    if (Status opened =
            options.link.empty() ? line.OpenDevice(options.device, options.baud) : line.OpenPty(options.link);
        !opened)
        return Failed(opened.error());
    if (!options.map.empty()) {
        if (Status mapped = WriteMapEntry(options.map, line.ServedPath()); !mapped)
            return Failed(mapped.error());
    }
    // Printed once everything is in place, so whoever reads it can connect at once.
    PrintLine(line.AnnouncedPath());
    InstallSignalHandlers();

    // The controller's clock starts at the same monotonic time that Serve later passes to it.
    SimController sim(ControllerOptions(options), NowMs());
    sim.faults = options.faults;
    sim.Plant().faults = options.plantFaults;
    FrameLog frameLog;
    if (Status opened = frameLog.Open(options.frameLog); !opened)
        return Failed(opened.error());
    WireLog wireLog;
    if (Status opened = wireLog.Open(options.wireLog); !opened)
        return Failed(opened.error());
    // The controller records frames only when a wire log is open to take them.
    sim.recordWire = wireLog.Wanted();
    return Serve(line, sim, frameLog, wireLog);
}

} // namespace ambrevo::sim
