#pragma once
#include "SimPlant.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ambrevo::sim {

// Misbehaviours the simulated controller can be told to show.
struct SimFaults {
    bool silent = false;       // ignore every request
    bool refuseWrites = false; // answer writes and commands with type 2 and store nothing
    int refuseBlock = 0;       // 11..15: refuse only the writes of this block (15: the commands)
    int corruptNext = 0;       // damage the CRC of the next N answers
    bool byteByByte = false;   // release answers one byte at a time
    int garbagePrefix = 0;     // N noise bytes (never 0xA5) before each answer
    int shortLive = 0;         // live answers carry only the first N payload bytes (1..13)
    int delayMs = 0;           // hold every answer back this long
    int loseReads = 0;         // send no answer to the next N reads of a settings block
    int cutReads = 0;          // answer the next N reads of a settings block with half the block
};

// The controller's side of the line: bytes in, bytes out, with the clock
// passed in by the caller so tests can drive it without a terminal or timers.
class SimController {
public:
    struct Options {
        uint64_t seed = 1;
        double speed = 1.0; // simulated seconds per real second
        double startTimeOfDaySeconds = 12 * 3600.0;
        int byteGapMs = 2;       // spacing of byte-by-byte answers
        int frameTimeoutMs = 50; // a partial request older than this is dropped
    };

    SimController(Options options, int64_t nowMs);

    // Bytes from the line at time nowMs (milliseconds of any steady clock).
    void Receive(const uint8_t* data, size_t length, int64_t nowMs);
    // Answer bytes due at nowMs, in order; one byte at most per call while
    // answering byte by byte.
    std::vector<uint8_t> TakeOutput(int64_t nowMs);
    // When the next answer byte is due, if any is waiting.
    std::optional<int64_t> NextOutputMs() const;
    // Runs the plant up to nowMs and drops a stale partial request.
    void AdvanceTo(int64_t nowMs);

    // One operator line command ("help" lists them); returns the reply text.
    // `quit` is the caller's business and is answered with an empty text.
    std::string Command(const std::string& line, int64_t nowMs);

    SimFaults faults;
    SimPlant& Plant() { return plant_; }
    const SimPlant& Plant() const { return plant_; }
    // Current content of block 10..14.
    std::vector<uint8_t> Block(int sub) const;
    std::string Status() const;

    struct Counters {
        long requests = 0, answers = 0, ignored = 0;
    };
    const Counters& Count() const { return count_; }

    // The frames of the line in order, kept only while recordWire is on (for --wire-log):
    // each request as received, each answer as queued for the line.
    struct WireFrame {
        bool request = true; // false: an answer, with its noise prefix and damaged CRC if any
        std::vector<uint8_t> bytes;
    };
    bool recordWire = false;
    // The frames recorded since the last call.
    std::vector<WireFrame> TakeWire() { return std::exchange(wire_, {}); }

private:
    void Parse(int64_t nowMs);
    void Handle(const std::vector<uint8_t>& frame, int64_t nowMs);
    void Answer(uint8_t type, uint8_t sub, const std::vector<uint8_t>& payload, int64_t nowMs);

    struct Pending {
        int64_t dueMs;
        uint8_t byte;
    };

    Options options_;
    SimPlant plant_;
    int64_t startMs_;
    long long steps_ = 0;
    bool timeSkipLogged_ = false;
    std::vector<uint8_t> rx_;
    int64_t lastRxMs_ = 0;
    std::deque<Pending> tx_;
    Rng noise_;
    Counters count_;
    std::vector<WireFrame> wire_;
};

} // namespace ambrevo::sim
