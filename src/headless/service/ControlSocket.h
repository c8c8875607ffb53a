#pragma once
// The logger's local control socket: while a logger holds a port, the other commands for that port ask
// the controller through it instead of failing on a busy port.
//
// Wire protocol, one request and one answer per line (ASCII, '\n' ends a line, at most kMaxLine bytes):
//   LIVE <ms>                    -> OK <28 hex digits: the live block>
//   SETTINGS <ms>                -> OK <hex: blocks 11..14 back to back>
//   WRITE <block> <hex> <ms> [force] -> OK
//                                   checked before it is sent as `params set` checks a change: each
//                                   setting it changes within its range, reserved bits kept as the
//                                   controller reports them, and the settings rules on the result
//                                   ("force": the client's user chose to write over the rules)
//   COMMAND <n> <ms>             -> OK
//   STATS                        -> OK rows=<n> held=<n> dropped=<n> link=<up|down> reconnects=<n>
//   COUNTERS                     -> OK <the lamp's counters and the battery's figures: one JSON object>
//   COUNTERS TEXT                -> OK <hex: the same as lines for a person>
//                                   (both ERR NotFound while the logger has not computed them yet)
// A failure is "ERR <code> <text>" with code one of the ErrorCode names below. Anything else is
// refused with ERR BadInput, and a line that is too long closes the connection.
#include "headless/service/ControllerAccess.h"
#include "headless/service/ControllerRequests.h"
#include "headless/service/EventLoop.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrevo::service {

constexpr size_t kMaxLine = 256;
// An answer line: the counters' JSON is the longest, about a kilobyte.
constexpr size_t kMaxAnswer = 8192;

struct Request {
    enum class Kind { Live, Settings, Write, Command, Stats, Counters } kind = Kind::Stats;
    int block = 0;              // WRITE
    std::vector<uint8_t> bytes; // WRITE: exactly BlockSize(block)
    bool force = false;         // WRITE: the settings rules are overridden on purpose
    bool text = false;          // COUNTERS: the lines for a person instead of the JSON
    int command = 0;            // COMMAND
    int timeoutMs = 0;          // all but STATS and COUNTERS: 0..ControllerRequests::kMaxTimeoutMs
};

// A request line without its '\n'; BadInput for anything that is not exactly one of the forms above.
Result<Request> ParseRequest(std::string_view line);
std::string FormatRequest(const Request& request); // without '\n'

std::string OkLine(std::string_view payload = {});
std::string ErrorLine(const Error& error);
// An answer line: the payload after "OK " (empty for a bare OK) or the error it carries.
Result<std::string> ParseAnswer(std::string_view line);

std::string ToHex(const uint8_t* bytes, size_t n);
// Lower or upper case, an even number of digits; nothing else.
std::optional<std::vector<uint8_t>> FromHex(std::string_view hex);

// Where the logger for a port listens: $XDG_RUNTIME_DIR/ambrevo/COM<n>.sock, or for a device path
// (anything with a '/') the path made absolute (from the working folder) and lexically normal, without
// its first '/', with '/' made '-' and every character other than letters,
// digits, '_' and '.' written %XX, so that two paths never share a socket ("/dev/ttyUSB0" ->
// "dev-ttyUSB0.sock"). None when the port name is neither, or XDG_RUNTIME_DIR is unset or not an
// absolute path (then no socket is offered: a shared folder such as /tmp is no place for it).
std::optional<std::string> ControlSocketPath(const std::string& portName);

// How long a control connection may take (milliseconds).
struct ControlSocketLimits {
    int lineMs = 5000;  // to complete a request line
    int idleMs = 60000; // between an answer and the next request
};

// The server, on the logger's loop. Clients are served one request at a time each, without blocking:
// a request that needs the controller is answered when its answer comes; a client that does not read
// its answers is dropped instead of being waited for. Only the logger's own user is served (checked
// with SO_PEERCRED); the socket file is 0600 in a 0700 folder.
//
// Connections cannot hold the slots: one that has not sent a complete line within lineMs of its
// first byte (or of connecting) is closed, and so is one that has asked nothing for idleMs since its
// last answer; while all slots are taken, a new connection takes the slot of the connection that has
// been idle longest (one waiting for the controller is never closed for it).
class ControlSocket {
public:
    static constexpr size_t kMaxClients = 16;

    using Limits = ControlSocketLimits;

    ControlSocket(EventLoop& loop, ControllerRequests& requests, std::function<std::string()> stats,
                  Limits limits = {});
    // Closes every connection and removes the socket file.
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Makes the folder (0700) when missing, replaces a stale socket left by a logger that died (one
    // that refuses connections), and listens. Busy when another logger listens on the path; Config
    // when something other than a socket is there (a file is never removed).
    Status Listen(const std::string& path);
    // What COUNTERS answers (its JSON and text), or none while there is none yet. Without it COUNTERS
    // is refused.
    using CountersSource = std::function<std::optional<std::pair<std::string, std::string>>()>;
    void SetCounters(CountersSource counters) { counters_ = std::move(counters); }
    const std::string& Path() const { return path_; }
    size_t Clients() const { return clients_.size(); }

private:
    struct Client;

    void Accept();
    void OnClient(uint64_t id, short revents);
    void ServeBuffered(uint64_t id);
    void Answer(uint64_t id, const std::string& line);
    void Drop(uint64_t id);
    // Connections out of time are closed; the timer is armed for the next one to run out.
    void Sweep();
    void ArmSweep();
    std::optional<long long> Deadline(const Client& c) const;
    bool DropLongestIdle();

    EventLoop& loop_;
    ControllerRequests& requests_;
    std::function<std::string()> stats_;
    CountersSource counters_;
    std::string path_;
    int listenFd_ = -1;
    std::unique_ptr<LoopFdWatch> listenWatch_;
    uint64_t nextId_ = 1;
    std::map<uint64_t, std::unique_ptr<Client>> clients_;
    Limits limits_;
    LoopTimers sweepTimer_;
};

// A ControllerAccess that asks a running logger over its control socket. Each call sends one request
// and waits for its answer at most the call's time plus a margin for the logger's own queue.
class SocketController final : public ControllerAccess {
public:
    explicit SocketController(int connectedFd) : fd_(connectedFd) {}
    ~SocketController() override;
    SocketController(const SocketController&) = delete;
    SocketController& operator=(const SocketController&) = delete;

    // Connects to the socket at path; NotFound when nothing listens there.
    static Result<std::unique_ptr<SocketController>> Connect(const std::string& path);

    Result<LiveFields> ReadLive(int timeoutMs) override;
    Result<SettingsBlocks> ReadSettings(int timeoutMs) override;
    Status WriteBlock(int block, std::span<const uint8_t> bytes, int timeoutMs) override;
    Status SendCommand(uint8_t command, int timeoutMs) override;
    // The logger's STATS line (rows, held, link, reconnects).
    Result<std::string> Stats(int timeoutMs);
    // The logger's counters as JSON, or as text lines; NotFound while it has none yet.
    Result<std::string> Counters(bool text, int timeoutMs);
    void OverrideRules(bool overrideRules) override { overrideRules_ = overrideRules; }

private:
    Result<std::string> Ask(const Request& request, int waitMs);
    // A write or a command, which the logger checks against the settings it reads first.
    Status AskChange(Request request, int timeoutMs);
    // A request answered with exactly `size` bytes in hex.
    Result<std::vector<uint8_t>> AskForBytes(Request::Kind kind, int timeoutMs, size_t size);

    int fd_;
    std::string buffer_;
    bool overrideRules_ = false;
};

// The logger serving the port, or null when none does (no socket, or nobody listening on it).
std::unique_ptr<ControllerAccess> ConnectToLogger(const std::string& portName);

} // namespace ambrevo::service
