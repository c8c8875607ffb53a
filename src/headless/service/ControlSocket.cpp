/*
 * A line protocol over a Unix stream socket, through which processes of the same user ask a
 * running logger for live data, settings, counters or stats, or have it write a settings block or
 * send a command. ControlSocket accepts clients on the event loop, buffers each one's bytes and
 * parses whole lines with ParseRequest. It hands controller work to ControllerRequests, serves one
 * request per client at a time and answers with OkLine or ErrorLine. A sweep timer, set to the
 * nearest client deadline, closes clients that are slow to finish a line or stay idle too long.
 * SocketController is the blocking client side, and ControlSocketPath gives both sides the same
 * path for a port.
 */
#include "headless/service/ControlSocket.h"

#include "core/link/FrameCodec.h"
#include "core/link/MapPortResolver.h"
#include "headless/service/SettingsByName.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ambrevo::service {

namespace {

// The names that ErrorCodes travel under in ERR lines, read by both ErrorLine and ParseAnswer. A
// code missing here is sent as Internal, and a name missing here is read back as Internal.
constexpr std::array<std::pair<ErrorCode, std::string_view>, 12> kCodeNames = {{
    {ErrorCode::NotFound, "NotFound"},
    {ErrorCode::Permission, "Permission"},
    {ErrorCode::Busy, "Busy"},
    {ErrorCode::Io, "Io"},
    {ErrorCode::Config, "Config"},
    {ErrorCode::Timeout, "Timeout"},
    {ErrorCode::Refused, "Refused"},
    {ErrorCode::Mismatch, "Mismatch"},
    {ErrorCode::Database, "Database"},
    {ErrorCode::BadInput, "BadInput"},
    {ErrorCode::Cancelled, "Cancelled"},
    {ErrorCode::Internal, "Internal"},
}};

// How much longer than the controller's own time a client waits for the logger: its queue may hold
// another client's exchange first.
constexpr int kClientMarginMs = 2000;

// Adds strerror(errno) to the text and keeps errno in systemCode, so it has to be called straight
// after the failing system call.
Error SystemError(ErrorCode code, const std::string& what) {
    Error e = RequestError(code, what + ": " + std::strerror(errno));
    e.systemCode = errno;
    return e;
}

// Splits at every single blank, so a double, leading or trailing blank gives an empty word that
// matches no request. An empty line gives one empty word, so w[0] always exists.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at <= line.size()) {
        const size_t space = line.find(' ', at);
        const size_t end = space == std::string_view::npos ? line.size() : space;
        words.push_back(line.substr(at, end - at));
        if (space == std::string_view::npos)
            break;
        at = space + 1;
    }
    return words;
}

// Decimal digits only, no sign, no blanks, within [min, max].
bool ParseInt(std::string_view text, int min, int max, int& out) {
    // At most 9 digits keeps the value inside int, so from_chars cannot overflow and its result
    // needs no check. For example, "3000" passes for [0, max] only if max is at least 3000.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    int v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    if (v < min || v > max)
        return false;
    out = v;
    return true;
}

Error BadRequest(const std::string& why) {
    return RequestError(ErrorCode::BadInput, why);
}

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The terminating zero is copied too; callers check first that the path leaves room for it in
    // sun_path.
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
}

// A connected stream socket to path, or -1 with errno set.
int ConnectTo(const std::string& path) {
    // sun_path must also hold the terminating zero, so a path of exactly its size is refused too.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_un a = AddressOf(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // close may change errno, so it is saved and put back for the caller's SystemError.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

enum class Probe { Listening, Stale, Unknown };

// Whether a server listens on the socket file at path. Connecting without blocking tells it: refused
// means nobody listens (a socket left by a logger that died); a full queue means a live server that is
// slow to accept, which must not be taken for a dead one.
Probe ProbeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Probe::Unknown;
    const sockaddr_un a = AddressOf(path);
    const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    const int error = errno;
    ::close(fd);
    // On a non-blocking connect, 0 or EINPROGRESS means the connection went through or is under
    // way, and EAGAIN means the listen queue is full: all three mean a live server.
    if (r == 0 || error == EAGAIN || error == EINPROGRESS)
        return Probe::Listening;
    if (error == ECONNREFUSED)
        return Probe::Stale;
    // errno is set again after close, so the caller's message names the connect's own cause.
    errno = error;
    return Probe::Unknown;
}

// The socket's folder: made 0700 when missing; an existing one must be a real folder of this user,
// or anyone could have placed or replaced the socket in it.
Status PrepareFolder(const std::string& folder) {
    // An existing folder is accepted here and checked below. lstat does not follow a symbolic
    // link, so a link put in place of the folder fails the S_ISDIR test.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return SystemError(ErrorCode::Io, "cannot make " + folder);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return SystemError(ErrorCode::Io, "cannot read " + folder);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return RequestError(ErrorCode::Permission, folder + " is not a folder of this user");
    // Group or other permission bits on a folder this user owns are removed rather than refused.
    if ((st.st_mode & 077) && ::chmod(folder.c_str(), 0700) != 0)
        return SystemError(ErrorCode::Permission, "cannot make " + folder + " private");
    return {};
}

} // namespace

// --- protocol ------------------------------------------------------------------------------------

std::string ToHex(const uint8_t* bytes, size_t n) {
    // Lower-case, two digits per byte: {0x1f, 0xa0} gives "1fa0".
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::optional<std::vector<uint8_t>> FromHex(std::string_view hex) {
    // An odd length cannot be whole bytes. Both cases of a-f are accepted, so "1FA0" and "1fa0"
    // both give {0x1f, 0xa0}, and an empty string gives an empty vector.
    if (hex.size() % 2)
        return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

Result<Request> ParseRequest(std::string_view line) {
    // The same kMaxLine bounds the buffer in ServeBuffered, so a line is refused by its length
    // before it is split.
    if (line.size() >= kMaxLine)
        return BadRequest("request too long");
    const std::vector<std::string_view> w = Words(line);
    Request r;
    const std::string_view verb = w[0];
    auto timeout = [&](std::string_view text) {
        return ParseInt(text, 0, ControllerRequests::kMaxTimeoutMs, r.timeoutMs);
    };
    // Verbs are case-sensitive, and each must come with exactly its number of words.
    if (verb == "STATS" && w.size() == 1) {
        r.kind = Request::Kind::Stats;
        return r;
    }
    if (verb == "COUNTERS" && (w.size() == 1 || (w.size() == 2 && w[1] == "TEXT"))) {
        r.kind = Request::Kind::Counters;
        r.text = w.size() == 2;
        return r;
    }
    // LIVE and SETTINGS take one word: the time limit in milliseconds, from 0 to kMaxTimeoutMs.
    if ((verb == "LIVE" || verb == "SETTINGS") && w.size() == 2) {
        r.kind = verb == "LIVE" ? Request::Kind::Live : Request::Kind::Settings;
        if (!timeout(w[1]))
            return BadRequest("bad time limit");
        return r;
    }
    // The form is WRITE block hex ms, with an optional "force". The block must lie in the settings
    // range, and the hex must be exactly 2 * BlockSize(block) digits.
    if (verb == "WRITE" && (w.size() == 4 || (w.size() == 5 && w[4] == "force"))) {
        r.force = w.size() == 5;
        r.kind = Request::Kind::Write;
        if (!ParseInt(w[1], kFirstSettingsBlock, kLastBlock, r.block))
            return BadRequest("not a settings block");
        const auto bytes = FromHex(w[2]);
        if (!bytes || static_cast<int>(bytes->size()) != BlockSize(r.block))
            return BadRequest("block " + std::to_string(r.block) + " takes " +
                              std::to_string(BlockSize(r.block)) + " bytes in hex");
        r.bytes = *bytes;
        if (!timeout(w[3]))
            return BadRequest("bad time limit");
        return r;
    }
    if (verb == "COMMAND" && w.size() == 3) {
        r.kind = Request::Kind::Command;
        // Only the two known command codes pass; any other number from 0 to 255 is refused as
        // unknown.
        if (!ParseInt(w[1], 0, 255, r.command) ||
            (r.command != kCommandClearTotalPower && r.command != kCommandOneKeyRecover))
            return BadRequest("unknown command");
        if (!timeout(w[2]))
            return BadRequest("bad time limit");
        return r;
    }
    return BadRequest("unknown request");
}

// Writes each kind in the form ParseRequest accepts, so what the client sends is parsed back into
// the same fields. Stats leaves the switch and takes the final line.
std::string FormatRequest(const Request& r) {
    const std::string ms = std::to_string(r.timeoutMs);
    switch (r.kind) {
    case Request::Kind::Live:
        return "LIVE " + ms;
    case Request::Kind::Settings:
        return "SETTINGS " + ms;
    case Request::Kind::Write:
        return "WRITE " + std::to_string(r.block) + " " + ToHex(r.bytes.data(), r.bytes.size()) + " " + ms +
               (r.force ? " force" : "");
    case Request::Kind::Command:
        return "COMMAND " + std::to_string(r.command) + " " + ms;
    case Request::Kind::Counters:
        return r.text ? "COUNTERS TEXT" : "COUNTERS";
    case Request::Kind::Stats:
        break;
    }
    return "STATS";
}

// An empty payload gives a bare "OK", which ParseAnswer reads back as an empty string.
std::string OkLine(std::string_view payload) {
    return payload.empty() ? std::string("OK") : "OK " + std::string(payload);
}

std::string ErrorLine(const Error& error) {
    // The whole table is scanned; a code with no entry keeps the name Internal.
    std::string_view name = "Internal";
    for (const auto& [code, n] : kCodeNames)
        if (code == error.code)
            name = n;
    // One line whatever the text holds.
    std::string text = error.userText;
    std::replace(text.begin(), text.end(), '\n', ' ');
    return "ERR " + std::string(name) + " " + text;
}

// ERR lines split at the first blank after the name: "ERR Busy too many connections" gives Busy
// with "too many connections", and "ERR Busy" gives Busy with an empty text. Anything else, an
// unknown name included, becomes Internal quoting the whole line.
Result<std::string> ParseAnswer(std::string_view line) {
    if (line == "OK")
        return std::string();
    if (line.starts_with("OK "))
        return std::string(line.substr(3));
    if (line.starts_with("ERR ")) {
        const std::string_view rest = line.substr(4);
        const size_t space = rest.find(' ');
        const std::string_view name = rest.substr(0, space);
        for (const auto& [code, n] : kCodeNames)
            if (n == name)
                return RequestError(
                    code, space == std::string_view::npos ? "" : std::string(rest.substr(space + 1)));
    }
    return RequestError(ErrorCode::Internal, "the logger's answer is not understood: " + std::string(line));
}

std::optional<std::string> ControlSocketPath(const std::string& portName) {
    // The socket lives in an ambrevo folder under an absolute XDG_RUNTIME_DIR, named after the
    // port, so a client given the same port name finds the logger that serves it.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return std::nullopt;
    // A device path is made absolute and normal, and its first '/' is dropped. Each other '/'
    // becomes '-', and anything but letters, digits, '_' and '.' becomes %XX, so a real '-' cannot
    // collide with a slash. /dev/ttyUSB0 gives dev-ttyUSB0.sock, and /dev/my-port gives
    // dev-my%2Dport.sock.
    if (portName.find('/') != std::string::npos) {
        std::error_code ec;
        const std::string path = std::filesystem::absolute(portName, ec).lexically_normal().string();
        // A path shorter than two characters is "/" alone and names no device.
        if (ec || path.size() < 2)
            return std::nullopt;
        std::string name;
        for (size_t i = 1; i < path.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(path[i]);
            if (std::isalnum(c) || c == '_' || c == '.') {
                name += static_cast<char>(c);
            } else if (c == '/') {
                name += '-';
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                name += hex;
            }
        }
        return std::string(runtime) + "/ambrevo/" + name + ".sock";
    }
    // Any other name must be a COM name; a result of 0 gives no path.
    const int n = ParseComName(portName);
    if (n == 0)
        return std::nullopt;
    return std::string(runtime) + "/ambrevo/COM" + std::to_string(n) + ".sock";
}

// --- server ---------------------------------------------------------------------------------------

struct ControlSocket::Client {
    // One connected client, owned through clients_ under its id. The destructor removes the loop
    // watch before it closes the descriptor, so no watch outlives its fd.
    int fd = -1;
    // Calls OnClient. Its events are set to 0 while a request is with the controller and back to
    // POLLIN when the buffer runs out of lines.
    std::unique_ptr<LoopFdWatch> watch;
    // Bytes received and not yet served; while busy it can hold several lines.
    std::string in;
    bool busy = false; // a request is with the controller; nothing more is read until it is answered
    bool answered = false;      // has had an answer (so it has sent a complete line)
    long long connectedMs = 0;  // when it connected
    long long lineStartMs = 0;  // when the first byte of the unfinished line in `in` came
    long long lastAnswerMs = 0; // when its last answer went out
    ~Client() {
        watch.reset();
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {
// Id of the one timer that sweepTimer_ keeps for all clients.
constexpr int kTimerSweep = 1;
} // namespace

// With no stats function, STATS is answered with a bare OK.
ControlSocket::ControlSocket(EventLoop& loop, ControllerRequests& requests, std::function<std::string()> stats,
                             Limits limits)
    : loop_(loop), requests_(requests), stats_(std::move(stats)), limits_(limits),
      sweepTimer_(loop, [this](int) { Sweep(); }) {}

// Clients go before the listening socket. The socket file is removed only when listenFd_ is set,
// which Listen does only after the bind succeeded.
ControlSocket::~ControlSocket() {
    clients_.clear();
    listenWatch_.reset();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
}

// Refuses paths too long for sun_path and prepares a private folder. It removes a stale socket
// left by a dead logger, but never another kind of file or a live logger's socket. Then it binds,
// sets 0600 and listens without blocking.
Status ControlSocket::Listen(const std::string& path) {
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return RequestError(ErrorCode::BadInput, "socket path too long: " + path);
    // A path with no folder part, or one directly under '/', skips the folder check.
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        if (Status folder = PrepareFolder(path.substr(0, slash)); !folder)
            return folder;

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // Not ours to remove (a file, a link, a folder): the logger goes on without a socket.
        if (!S_ISSOCK(st.st_mode))
            return RequestError(ErrorCode::Config, path + " exists and is not a socket; it is left as it is");
        switch (ProbeSocket(path)) {
        case Probe::Listening:
            return RequestError(ErrorCode::Busy, "another logger listens on " + path);
        case Probe::Unknown:
            return SystemError(ErrorCode::Io, "cannot tell whether " + path + " is in use; it is left as it is");
        case Probe::Stale:
            // Nobody listens: left behind by a logger that was killed.
            ::unlink(path.c_str());
            break;
        }
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SystemError(ErrorCode::Io, "socket");
    const sockaddr_un a = AddressOf(path);
    // The file is made 0600 from the start: no moment in which another user could connect.
    const mode_t oldMask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::umask(oldMask);
    // Backlog of 8. The error is built before close, so errno still holds the failing call's
    // cause.
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        Error e = SystemError(ErrorCode::Io, "cannot listen on " + path);
        ::close(fd);
        return e;
    }
    listenFd_ = fd;
    path_ = path;
    listenWatch_ = std::make_unique<LoopFdWatch>(loop_, fd, POLLIN, [this](short) { Accept(); });
    return {};
}

void ControlSocket::Accept() {
    // A few per wake-up: a flood of connections must not hold the polls back.
    for (int i = 0; i < 8; ++i) {
        // Returns once accept4 fails, EAGAIN included when no connection waits; connections beyond
        // the eight wait for the next POLLIN.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ucred peer{};
        socklen_t len = sizeof peer;
        // A connection whose credentials cannot be read counts as another user's.
        const bool sameUser =
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::geteuid();
        // Connections that sit there must not lock the commands out: the longest idle one makes room.
        if (sameUser && clients_.size() >= kMaxClients)
            DropLongestIdle();
        // Refused clients get one ERR line, sent without waiting, and are closed. When every
        // client is busy, DropLongestIdle frees nothing, and the new one is told Busy.
        if (!sameUser || clients_.size() >= kMaxClients) {
            const std::string line =
                ErrorLine(sameUser
                              ? RequestError(ErrorCode::Busy, "too many connections")
                              : RequestError(ErrorCode::Permission, "this logger serves its own user only")) +
                "\n";
            (void)::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        // Ids only grow, so a callback still holding the id of a dropped client finds nothing
        // rather than a newer client.
        const uint64_t id = nextId_++;
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->connectedMs = EventLoop::NowMs();
        client->watch = std::make_unique<LoopFdWatch>(loop_, fd, POLLIN,
                                                      [this, id](short revents) { OnClient(id, revents); });
        clients_[id] = std::move(client);
        // The new client's deadline is its connect time plus lineMs, so the timer may need to come
        // sooner.
        ArmSweep();
    }
}

void ControlSocket::OnClient(uint64_t id, short revents) {
    auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    Client& c = *it->second;
    if (revents & POLLIN) {
        char buf[512];
        // One recv of at most 512 bytes per wake-up; the watch fires again while more waits.
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            const long long now = EventLoop::NowMs();
            // Lines that came whole are served at once; what is left starts (or continues) a line,
            // and the time to finish it runs from its first byte.
            c.in.append(buf, static_cast<size_t>(n));
            const size_t lastEnd = c.in.rfind('\n');
            // The line clock restarts when a newline came, since the remainder is a new line, or
            // when the buffer held nothing before this read. Bytes added to an unfinished line
            // keep the time of its first byte.
            if (lastEnd != std::string::npos || c.in.size() == static_cast<size_t>(n))
                c.lineStartMs = now;
            ServeBuffered(id);
            ArmSweep();
            return;
        }
        // EAGAIN or EINTR leave the client as it is. End of file (n == 0), other errors, and
        // POLLHUP or POLLERR without POLLIN fall through to Drop.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
    }
    // End of file, an error or a hang-up without data.
    Drop(id);
}

// Serves complete lines in order until one needs the controller. Parse errors, STATS and COUNTERS
// are answered at once and the loop goes on. A failed send inside Answer drops the client and
// destroys c, so clients_ is checked after each answer before c is touched.
void ControlSocket::ServeBuffered(uint64_t id) {
    const auto found = clients_.find(id);
    if (found == clients_.end())
        return;
    Client& c = *found->second;
    while (!c.busy) {
        const size_t end = c.in.find('\n');
        if (end == std::string::npos) {
            if (c.in.size() >= kMaxLine) {
                // No line of this protocol is that long: whatever this is, it gets no more reading.
                Answer(id, ErrorLine(BadRequest("request too long")));
                Drop(id);
                return;
            }
            // Reading starts again here, after a controller request had switched it off.
            c.watch->SetEvents(POLLIN);
            return;
        }
        const std::string line = c.in.substr(0, end);
        c.in.erase(0, end + 1);
        const Result<Request> parsed = ParseRequest(line);
        if (!parsed) {
            Answer(id, ErrorLine(parsed.error()));
            if (clients_.count(id) == 0)
                return;
            continue;
        }
        const Request& r = parsed.value();
        if (r.kind == Request::Kind::Stats) {
            Answer(id, OkLine(stats_ ? stats_() : ""));
            if (clients_.count(id) == 0)
                return;
            continue;
        }
        if (r.kind == Request::Kind::Counters) {
            // With TEXT the answer is the hex of the figures' second string, and without it the
            // first string as it is. It is NotFound when there is no counters function or it has
            // no figures yet.
            const auto figures = counters_ ? counters_() : std::nullopt;
            Answer(id,
                   figures
                       ? OkLine(r.text ? ToHex(reinterpret_cast<const uint8_t*>(figures->second.data()),
                                               figures->second.size())
                                       : figures->first)
                       : ErrorLine(Error{ErrorCode::NotFound, 0,
                                         counters_ ? "the logger has not counted yet" : "no counters here",
                                         "COUNTERS"}));
            if (clients_.count(id) == 0)
                return;
            continue;
        }
        c.busy = true;
        // Nothing more is read from this client until its answer is out: one request each at a time.
        c.watch->SetEvents(0);
        // Runs later from the request's callback. It looks the client up again by id, so a client
        // dropped meanwhile is skipped; otherwise it clears busy before answering, so
        // ServeBuffered goes on reading.
        auto reply = [this, id](const std::string& line) {
            auto it = clients_.find(id);
            if (it == clients_.end())
                return; // gone meanwhile
            it->second->busy = false;
            Answer(id, line);
            ServeBuffered(id); // a request that came meanwhile, if it is still connected
        };
        switch (r.kind) {
        case Request::Kind::Live:
            requests_.ReadLive(r.timeoutMs, [reply](Result<LiveBlockBytes> a) {
                reply(a ? OkLine(ToHex(a.value().data(), a.value().size())) : ErrorLine(a.error()));
            });
            break;
        case Request::Kind::Settings:
            requests_.ReadSettings(r.timeoutMs, [reply](Result<SettingsBlocks> a) {
                reply(a ? OkLine(ToHex(a.value().Bytes().data(), a.value().Bytes().size()))
                        : ErrorLine(a.error()));
            });
            break;
        case Request::Kind::Write:
            // The block is checked against the settings the controller holds now, read first: the
            // client's bytes are not sent as they are (a block of ff once left the controller with a
            // 6553.5 V low-voltage point).
            requests_.ReadSettings(r.timeoutMs, [this, reply, r](Result<SettingsBlocks> current) {
                if (!current)
                    return reply(ErrorLine(current.error()));
                // r is captured by copy, so the block and bytes outlive this pass. The block
                // written is taken from the checked result, not from r.bytes.
                Result<SettingsBlocks> checked = CheckBlockWrite(current.value(), r.block, r.bytes, r.force);
                if (!checked)
                    return reply(ErrorLine(checked.error()));
                const uint8_t* block = checked.value().Block(r.block);
                requests_.WriteBlock(r.block, std::vector<uint8_t>(block, block + BlockSize(r.block)), r.timeoutMs,
                                     [reply](Result<bool> a) { reply(a ? OkLine() : ErrorLine(a.error())); });
            });
            break;
        case Request::Kind::Command:
            requests_.SendCommand(static_cast<uint8_t>(r.command), r.timeoutMs,
                                  [reply](Result<bool> a) { reply(a ? OkLine() : ErrorLine(a.error())); });
            break;
        case Request::Kind::Stats:
        case Request::Kind::Counters:
            break;
        }
        // One controller request per pass; the rest of the buffer waits for reply to call
        // ServeBuffered again.
        return;
    }
}

void ControlSocket::Answer(uint64_t id, const std::string& line) {
    auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    Client& c = *it->second;
    const std::string out = line + "\n";
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a partial send counts as a failure
    // too.
    const ssize_t n = ::send(c.fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // An answer is a few dozen bytes: a socket that cannot take it belongs to a client that stopped
    // reading, and the logger does not wait for it.
    if (n != static_cast<ssize_t>(out.size())) {
        Drop(id);
        return;
    }
    // Its time starts again: a line already waiting in `in` gets its full time from now, as it was
    // not read while the request was with the controller.
    c.answered = true;
    c.lastAnswerMs = c.lineStartMs = EventLoop::NowMs();
    ArmSweep();
}

void ControlSocket::Drop(uint64_t id) {
    // Erasing destroys the Client, which closes its fd and removes its watch; any reference to it
    // is invalid afterwards.
    clients_.erase(id);
    ArmSweep();
}

// Busy clients have no deadline. With lineMs 5000, a client that connected at t and sent nothing
// is due at t + 5000; after an answer at u with nothing buffered, it is due at u + idleMs.
std::optional<long long> ControlSocket::Deadline(const Client& c) const {
    if (c.busy)
        return std::nullopt; // the controller's time limit and the engine answer it
    if (!c.in.empty())
        return c.lineStartMs + limits_.lineMs;
    if (!c.answered)
        return c.connectedMs + limits_.lineMs;
    return c.lastAnswerMs + limits_.idleMs;
}

void ControlSocket::Sweep() {
    const long long now = EventLoop::NowMs();
    // Late ids are collected first because Drop erases from clients_, which the first loop is
    // walking.
    std::vector<uint64_t> late;
    for (const auto& [id, c] : clients_)
        if (const auto d = Deadline(*c); d && *d <= now)
            late.push_back(id);
    for (const uint64_t id : late) {
        const Client& c = *clients_.at(id);
        // One in the middle of a line is told why; an idle one is simply closed (a line it found
        // later would be taken for the answer to its next request).
        if (!c.in.empty() || !c.answered) {
            const std::string line =
                ErrorLine(RequestError(ErrorCode::Timeout, "no complete request line in time")) + "\n";
            (void)::send(c.fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        Drop(id);
    }
    ArmSweep();
}

void ControlSocket::ArmSweep() {
    std::optional<long long> next;
    for (const auto& [id, c] : clients_)
        if (const auto d = Deadline(*c); d && (!next || *d < *next))
            next = d;
    if (!next) {
        sweepTimer_.KillTimer(kTimerSweep);
        return;
    }
    // One timer for all clients, killed when none has a deadline. The wait is at least 1 ms, so a
    // deadline already past fires at once, and at most a day, so it fits in an int.
    const long long wait = std::max(1LL, *next - EventLoop::NowMs());
    sweepTimer_.SetTimer(kTimerSweep, static_cast<int>(std::min<long long>(wait, 24LL * 3600 * 1000)));
}

bool ControlSocket::DropLongestIdle() {
    std::optional<uint64_t> oldest;
    long long oldestMs = 0;
    for (const auto& [id, c] : clients_) {
        if (c->busy)
            continue;
        // A client's last activity is its connect, its last answer or the start of an unfinished
        // line, whichever came latest; busy clients are spared. Returns false when every client is
        // busy.
        const long long since = std::max({c->connectedMs, c->lastAnswerMs, c->in.empty() ? 0 : c->lineStartMs});
        if (!oldest || since < oldestMs) {
            oldest = id;
            oldestMs = since;
        }
    }
    if (!oldest)
        return false;
    Drop(*oldest);
    return true;
}

// --- client ---------------------------------------------------------------------------------------

SocketController::~SocketController() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<std::unique_ptr<SocketController>> SocketController::Connect(const std::string& path) {
    const int fd = ConnectTo(path);
    // Every failure to connect is reported as NotFound, with errno's text telling the actual
    // cause.
    if (fd < 0)
        return SystemError(ErrorCode::NotFound, "no logger on " + path);
    return std::make_unique<SocketController>(fd);
}

// Sends the whole line, retrying after short sends and EINTR, then reads until a newline, with
// waitMs as one overall deadline. Bytes after the newline stay in buffer_ for the next Ask.
Result<std::string> SocketController::Ask(const Request& request, int waitMs) {
    if (fd_ < 0)
        return RequestError(ErrorCode::Io, "the connection to the logger is closed");
    const std::string out = FormatRequest(request) + "\n";
    size_t sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return SystemError(ErrorCode::Io, "cannot send to the logger");
        sent += static_cast<size_t>(n);
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
            const std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return ParseAnswer(line);
        }
        // Bounds a buffer that has no newline yet.
        if (buffer_.size() > kMaxAnswer)
            return RequestError(ErrorCode::Internal, "the logger's answer is too long");
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return RequestError(ErrorCode::Timeout, "the logger did not answer in time");
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll timeout goes back to the deadline check, which then returns Timeout.
        if (ready <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return RequestError(ErrorCode::Io, "the logger closed the connection");
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

// The controller's time limit goes into the request, and the client waits kClientMarginMs longer
// for the logger. The answer must decode to exactly `size` bytes, or it is refused as not
// understood.
Result<std::vector<uint8_t>> SocketController::AskForBytes(Request::Kind kind, int timeoutMs, size_t size) {
    Request r;
    r.kind = kind;
    r.timeoutMs = timeoutMs;
    const Result<std::string> a = Ask(r, timeoutMs + kClientMarginMs);
    if (!a)
        return a.error();
    auto bytes = FromHex(a.value());
    if (!bytes || bytes->size() != size)
        return RequestError(ErrorCode::Internal, "the logger's answer is not understood: " + a.value());
    return std::move(*bytes);
}

Result<LiveFields> SocketController::ReadLive(int timeoutMs) {
    const auto bytes = AskForBytes(Request::Kind::Live, timeoutMs, kLiveBlockSize);
    if (!bytes)
        return bytes.error();
    return DecodeLiveBlock(std::span<const uint8_t, kLiveBlockSize>(bytes.value().data(), kLiveBlockSize));
}

Result<SettingsBlocks> SocketController::ReadSettings(int timeoutMs) {
    const auto bytes = AskForBytes(Request::Kind::Settings, timeoutMs, kSettingsSize);
    if (!bytes)
        return bytes.error();
    SettingsBlocks s;
    // The copy has exactly kSettingsSize bytes, as AskForBytes checked.
    std::copy(bytes.value().begin(), bytes.value().end(), s.Bytes().begin());
    return s;
}

Status SocketController::WriteBlock(int block, std::span<const uint8_t> bytes, int timeoutMs) {
    Request r;
    r.kind = Request::Kind::Write;
    r.block = block;
    r.bytes.assign(bytes.begin(), bytes.end());
    return AskChange(std::move(r), timeoutMs);
}

Status SocketController::SendCommand(uint8_t command, int timeoutMs) {
    Request r;
    r.kind = Request::Kind::Command;
    r.command = command;
    return AskChange(std::move(r), timeoutMs);
}

Status SocketController::AskChange(Request r, int timeoutMs) {
    r.timeoutMs = timeoutMs;
    // overrideRules_ applies to every write and command; FormatRequest puts "force" only on a
    // WRITE line.
    r.force = overrideRules_;
    // The logger reads the settings to check the block against, then writes it: two exchanges.
    const Result<std::string> a = Ask(r, 2 * timeoutMs + kClientMarginMs);
    if (!a)
        return a.error();
    return {};
}

Result<std::string> SocketController::Stats(int timeoutMs) {
    return Ask(Request{}, timeoutMs); // a default request is STATS
}

// With text set, the hex answer is decoded back into the raw string; without it, the answer is
// returned as it came.
Result<std::string> SocketController::Counters(bool text, int timeoutMs) {
    Request r;
    r.kind = Request::Kind::Counters;
    r.text = text;
    Result<std::string> answer = Ask(r, timeoutMs);
    if (!answer || !text)
        return answer;
    const auto bytes = FromHex(answer.value());
    if (!bytes)
        return RequestError(ErrorCode::Internal, "the logger's counters are not hex");
    return std::string(bytes->begin(), bytes->end());
}

std::unique_ptr<ControllerAccess> ConnectToLogger(const std::string& portName) {
    const std::optional<std::string> path = ControlSocketPath(portName);
    // nullptr both when no path can be formed and when nothing listens there.
    if (!path)
        return nullptr;
    auto c = SocketController::Connect(*path);
    if (!c)
        return nullptr;
    return std::move(c.value());
}

} // namespace ambrevo::service
