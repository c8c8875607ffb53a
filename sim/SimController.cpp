/*
 * Stands in for the device at the other end of the serial link, driven by the caller's clock.
 * Received bytes collect in rx_, Parse cuts them into CRC-checked frames, and Handle answers
 * reads, writes and commands from a SimPlant that is stepped forward by AdvanceTo. Answers pass
 * through the line faults in `faults` and go into tx_ with a due time, which the caller drains
 * with TakeOutput and schedules with NextOutputMs. Receive and Command both call AdvanceTo first,
 * so the plant is brought up to the current time before anything is read or changed.
 */
#include "SimController.h"

#include "core/common/Log.h"
#include "core/link/FrameCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace ambrevo::sim {
namespace {

// Bounds the catch-up work after a long pause of the caller (about 4 days of plant time).
constexpr long long kMaxStepsPerCall = 4'000'000;

// Accepts exactly these spellings and no others, so "ON" or "true" fail and leave out untouched;
// Command then falls through to its error text.
bool ParseOnOff(const std::string& word, bool& out) {
    if (word == "on" || word == "1" || word == "yes") {
        out = true;
        return true;
    }
    if (word == "off" || word == "0" || word == "no") {
        out = false;
        return true;
    }
    return false;
}

// The whole word must be one base-10 number within lo..hi inclusive: "12x" stops strtol at 'x' so
// *end is non-zero. An empty word is refused outright because strtol would leave end on the
// terminator and pass the check. The range is tested on the long before narrowing, so the cast
// never sees an out-of-range value.
bool ParseInt(const std::string& word, int lo, int hi, int& out) {
    char* end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

// The negated range test also refuses "nan", because every comparison with NaN is false.
bool ParseDouble(const std::string& word, double lo, double hi, double& out) {
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (word.empty() || *end || !(v >= lo && v <= hi))
        return false;
    out = v;
    return true;
}

const char* kCommandHelp = "commands:\n"
                           "  silent on|off     stop answering / answer again\n"
                           "  refuse on|off     refuse writes and commands with type 2 (setting conflict)\n"
                           "  refuse BLOCK      refuse only the writes of block 11..14 (15: the commands)\n"
                           "  corrupt N         damage the CRC of the next N answers\n"
                           "  bytewise on|off   send answers one byte at a time\n"
                           "  garbage N         send N noise bytes before each answer (0: off)\n"
                           "  short N           live answers carry only N payload bytes (1..13, 0: off)\n"
                           "  delay MS          hold every answer back MS milliseconds (0: off)\n"
                           "  lose N            send no answer to the next N settings reads\n"
                           "  cut N             answer the next N settings reads with half the block\n"
                           "  clear             switch every fault off\n"
                           "  sun X|auto        fix the sunshine at X (0..1) or follow the day\n"
                           "  wind X|auto       fix the wind speed at X m/s or let it blow\n"
                           "  soc X             set the battery's state of charge (0..1)\n"
                           "  lamp ok|failed|stuck-on  mend the lamps, or fail them (no current although\n"
                           "                    their outputs are on), or light load output 1 day and night\n"
                           "  status            print the plant, the settings and the faults\n"
                           "  quit              stop the simulator\n";

} // namespace

// noise_ gets a seed different from the plant's but still fixed by options.seed.
SimController::SimController(Options options, int64_t nowMs)
    : options_(options), plant_(options.seed, options.startTimeOfDaySeconds), startMs_(nowMs),
      lastRxMs_(nowMs), noise_(options.seed ^ 0x5A5A5A5A5A5A5A5Aull) {}

void SimController::AdvanceTo(int64_t nowMs) {
    const double simSeconds = std::max<int64_t>(0, nowMs - startMs_) / 1000.0 * options_.speed;
    const long long target = static_cast<long long>(simSeconds / SimPlant::kStepSeconds);
    long long todo = std::min(target - steps_, kMaxStepsPerCall);
    for (; todo > 0; --todo, ++steps_)
        plant_.Step();
    // Anything beyond kMaxStepsPerCall is dropped rather than run later. The warning is logged
    // once per controller.
    if (target > steps_) {
        if (!timeSkipLogged_) {
            timeSkipLogged_ = true;
            Log(logcat::kSim, LogLevel::Warning,
                "the plant cannot keep up with the speed; simulated time is skipped (" +
                    std::to_string(target - steps_) + " steps this time)");
        }
        steps_ = target; // skipped time is simply lost
    }
    // Only the leading start byte is dropped, because a real frame start may lie inside the
    // abandoned bytes. Parse leaves rx_ beginning with a start byte whenever it is non-empty.
    // Resetting lastRxMs_ gives what remains a full timeout of its own; otherwise the next call
    // would trim another byte at once.
    if (!rx_.empty() && nowMs - lastRxMs_ > options_.frameTimeoutMs) {
        // A request that stopped half way is abandoned; look for a start after its first byte.
        if (LogEnabled())
            Log(logcat::kSim, LogLevel::Debug,
                "abandoned " + std::to_string(rx_.size()) + " bytes of a request that stopped half way");
        rx_.erase(rx_.begin());
        Parse(nowMs);
        if (!rx_.empty())
            lastRxMs_ = nowMs;
    }
}

// An empty call still advances the plant and parses, but it does not extend the timeout of a
// half-received request.
void SimController::Receive(const uint8_t* data, size_t length, int64_t nowMs) {
    AdvanceTo(nowMs);
    rx_.insert(rx_.end(), data, data + length);
    if (length)
        lastRxMs_ = nowMs;
    Parse(nowMs);
}

// Frames are found as the program's own receiver finds them: a start byte, a
// length of 3..100, then the whole frame must pass the CRC. Anything else
// costs one byte and the search goes on from the next one.
void SimController::Parse(int64_t nowMs) {
    // Bytes before pos count as consumed and are erased after the loop.
    size_t pos = 0;
    while (true) {
        while (pos < rx_.size() && rx_[pos] != kFrameStart)
            ++pos;
        // Four bytes reach the length byte. With no start byte found, pos equals the size and
        // everything is erased.
        if (rx_.size() - pos < 4)
            break;
        // The length counts the payload plus 3, and the frame adds 3 more: len 5 carries 2 payload
        // bytes in an 8-byte frame.
        const int len = rx_[pos + 3];
        if (len < 3 || len > kMaxFrameLen) {
            ++pos;
            ++count_.ignored;
            continue;
        }
        const size_t total = static_cast<size_t>(len) + 3;
        // The frame is incomplete, so Parse waits for more bytes; AdvanceTo abandons it if none
        // come within frameTimeoutMs.
        if (rx_.size() - pos < total)
            break;
        // A bad CRC costs one byte, because the real start may be inside the rejected span.
        if (!FrameCrcValid(&rx_[pos], static_cast<unsigned>(total))) {
            if (LogEnabled())
                Log(logcat::kSim, LogLevel::Debug, "request with a bad CRC: no answer");
            ++pos;
            ++count_.ignored;
            continue;
        }
        std::vector<uint8_t> frame(rx_.begin() + pos, rx_.begin() + pos + total);
        pos += total;
        Handle(frame, nowMs);
    }
    // Only whole frames and skipped bytes go; an incomplete frame from pos stays for the next
    // call.
    rx_.erase(rx_.begin(), rx_.begin() + std::min(pos, rx_.size()));
}

// The live block is encoded afresh from the plant on each read, and settings blocks are copied
// from the store. A sub with no stored block gives an empty payload.
std::vector<uint8_t> SimController::Block(int sub) const {
    if (sub == kBlockLive) {
        const LiveBlockBytes live = EncodeLiveBlock(plant_.Live());
        return {live.begin(), live.end()};
    }
    const uint8_t* block = plant_.settings.Block(sub);
    return block ? std::vector<uint8_t>(block, block + BlockSize(sub)) : std::vector<uint8_t>{};
}

// Parse guarantees frame[3] >= 3, so payloadLength cannot wrap. Requests are counted and recorded
// before the faults apply, so even a silent controller counts what it hears.
void SimController::Handle(const std::vector<uint8_t>& frame, int64_t nowMs) {
    const uint8_t type = frame[1], sub = frame[2];
    const size_t payloadLength = frame[3] - 3u;
    const uint8_t* payload = frame.data() + 4;
    ++count_.requests;
    if (recordWire)
        wire_.push_back({.request = true, .bytes = frame});
    if (faults.silent) {
        ++count_.ignored;
        return;
    }
    // A read carries no payload. lose is tested before cut, so while both are set, lost reads
    // leave the cut counter unchanged.
    if (type == kTypeRead && payloadLength == 0 && IsBlock(sub)) {
        std::vector<uint8_t> block = Block(sub);
        // shortLive only shortens: with shortLive 5, a longer block keeps its first 5 bytes, and a
        // value at or above the block size changes nothing.
        if (sub == kBlockLive && faults.shortLive > 0 && faults.shortLive < static_cast<int>(block.size()))
            block.resize(faults.shortLive);
        if (IsSettingsBlock(sub) && faults.loseReads > 0) {
            --faults.loseReads;
            ++count_.ignored;
            return;
        }
        if (IsSettingsBlock(sub) && faults.cutReads > 0) {
            --faults.cutReads;
            // Integer halving: a 9-byte block is answered with 4 bytes.
            block.resize(block.size() / 2);
        }
        Answer(kTypeData, sub, block, nowMs);
        return;
    }
    // A write must carry exactly its block's size. A command must carry exactly one byte, naming
    // one of the two known commands.
    const bool isWrite =
        type == kTypeWrite && IsSettingsBlock(sub) && payloadLength == static_cast<size_t>(BlockSize(sub));
    const bool isCommand = type == kTypeWrite && sub == kSubCommand && payloadLength == 1 &&
                           (payload[0] == kCommandClearTotalPower || payload[0] == kCommandOneKeyRecover);
    if (!isWrite && !isCommand) {
        if (LogEnabled())
            Log(logcat::kSim, LogLevel::Debug,
                "no answer to an unknown request: type " + std::to_string(type) + ", sub " +
                    std::to_string(sub) + ", " + std::to_string(payloadLength) + " payload bytes");
        ++count_.ignored; // unknown requests get no answer, like a wrong CRC
        return;
    }
    // Refusal is decided only for well-formed writes and commands, so malformed requests stay
    // unanswered even while refusing. refuseBlock is compared with sub, so kSubCommand refuses
    // both commands.
    if (faults.refuseWrites || faults.refuseBlock == sub) {
        Answer(kTypeRefused, sub, {}, nowMs);
        return;
    }
    if (isWrite) {
        plant_.settings.SetBlock(sub, payload, payloadLength);
    } else if (payload[0] == kCommandClearTotalPower) {
        plant_.ClearTotals();
    } else {
        // One-key recover puts every setting back to the factory values; the plant's totals are
        // kept.
        plant_.settings = FactorySettings();
    }
    Answer(kTypeAccepted, sub, {}, nowMs);
}

// Damages the byte before the last, so the answer no longer passes its CRC check.
void SimController::Answer(uint8_t type, uint8_t sub, const std::vector<uint8_t>& payload, int64_t nowMs) {
    std::vector<uint8_t> frame = BuildFrame(type, sub, payload);
    if (faults.corruptNext > 0) {
        --faults.corruptNext;
        frame[frame.size() - 2] ^= 0x5A;
    }
    std::vector<uint8_t> bytes;
    // Noise bytes are redrawn until they differ from kFrameStart, so the receiver never sees a
    // false frame start in them.
    for (int i = 0; i < faults.garbagePrefix; ++i) {
        uint8_t b;
        do
            b = static_cast<uint8_t>(noise_.Next() & 0xFF);
        while (b == kFrameStart);
        bytes.push_back(b);
    }
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    if (recordWire)
        wire_.push_back({.request = false, .bytes = bytes});
    // An answer is never due before the last byte already queued, so answers leave in order even
    // after the delay is lowered. With bytewise at delay 100 ms, gap 5 ms and now 1000, the bytes
    // are due at 1100, 1105, 1110 and so on.
    int64_t due = nowMs + std::max(0, faults.delayMs);
    if (!tx_.empty())
        due = std::max(due, tx_.back().dueMs);
    for (size_t i = 0; i < bytes.size(); ++i)
        tx_.push_back(
            {due + (faults.byteByByte ? static_cast<int64_t>(i) * options_.byteGapMs : 0), bytes[i]});
    ++count_.answers;
}

// In bytewise mode each call returns at most one byte even when several are due, so the caller
// must call again at NextOutputMs.
std::vector<uint8_t> SimController::TakeOutput(int64_t nowMs) {
    std::vector<uint8_t> out;
    while (!tx_.empty() && tx_.front().dueMs <= nowMs) {
        out.push_back(tx_.front().byte);
        tx_.pop_front();
        if (faults.byteByByte)
            break;
    }
    return out;
}

std::optional<int64_t> SimController::NextOutputMs() const {
    if (tx_.empty())
        return std::nullopt;
    return tx_.front().dueMs;
}

// statecode & 3 keeps the index inside the four names. Voltages and currents are stored in tenths.
// snprintf truncates anything beyond 640 bytes.
std::string SimController::Status() const {
    const LiveFields l = plant_.Live();
    static const char* kStates[] = {"NORMAL", "LOW", "FULL", "BRAKE"};
    const int tod = static_cast<int>(plant_.TimeOfDay());
    char text[640];
    std::snprintf(
        text, sizeof text,
        "time %02d:%02d state %s battery %.1f V %d%% solar %.1f V %.1f A wind %.1f m/s %.1f V %.1f A "
        "%d rpm load %.1f A out %d/%d totals solar %.1f Wh wind %.1f Wh load %.1f Wh | faults silent %d "
        "refuse %d refuse-block %d corrupt %d bytewise %d garbage %d short %d delay %d lamp %s | requests %ld "
        "answers %ld "
        "ignored %ld",
        tod / 3600, tod / 60 % 60, kStates[l.statecode & 3], l.vbat * 0.1, l.batlevel, l.vsolar * 0.1,
        l.isolar * 0.1, plant_.WindSpeed(), l.vwind * 0.1, l.iwind * 0.1, l.nrotate, l.iout * 0.1, l.out1code,
        l.out2code, plant_.solarWh, plant_.windWh, plant_.loadWh, faults.silent, faults.refuseWrites,
        faults.refuseBlock, faults.corruptNext, faults.byteByByte, faults.garbagePrefix, faults.shortLive, faults.delayMs,
        plant_.faults.lampFailed ? "failed" : plant_.faults.lampStuckOn ? "stuck-on" : "ok", count_.requests, count_.answers, count_.ignored);
    return text;
}

// Words after the third are lost, but a third word alone already causes a refusal. quit, exit and
// an empty line give the only empty result; every other outcome returns text.
std::string SimController::Command(const std::string& line, int64_t nowMs) {
    AdvanceTo(nowMs);
    std::istringstream in(line);
    std::string cmd, arg, extra;
    in >> cmd >> arg >> extra;
    if (cmd.empty() || cmd == "quit" || cmd == "exit")
        return "";
    if (!extra.empty())
        return "error: too many words; try help";
    bool flag = false;
    int n = 0;
    double x = 0;
    if (cmd == "help")
        return kCommandHelp;
    if (cmd == "status")
        return Status();
    if (cmd == "clear") {
        faults = SimFaults{};
        return "ok faults cleared";
    }
    if (cmd == "silent" && ParseOnOff(arg, flag)) {
        faults.silent = flag;
        return std::string("ok silent ") + (flag ? "on" : "off");
    }
    // The on/off test runs first, so "refuse 1" and "refuse 0" mean on and off, never a block
    // number. Each refuse form clears the other's setting, so only one mode is ever active.
    if (cmd == "refuse" && ParseOnOff(arg, flag)) {
        faults.refuseWrites = flag;
        faults.refuseBlock = 0;
        return std::string("ok refuse ") + (flag ? "on" : "off");
    }
    if (cmd == "refuse" && ParseInt(arg, kFirstSettingsBlock, kSubCommand, n)) {
        faults.refuseWrites = false;
        faults.refuseBlock = n;
        return "ok refuse " + std::to_string(n);
    }
    if (cmd == "bytewise" && ParseOnOff(arg, flag)) {
        faults.byteByByte = flag;
        return std::string("ok bytewise ") + (flag ? "on" : "off");
    }
    if (cmd == "corrupt" && ParseInt(arg, 0, 1000000, n)) {
        faults.corruptNext = n;
        return "ok corrupt " + std::to_string(n);
    }
    if (cmd == "garbage" && ParseInt(arg, 0, 64, n)) {
        faults.garbagePrefix = n;
        return "ok garbage " + std::to_string(n);
    }
    if (cmd == "short" && ParseInt(arg, 0, 13, n)) {
        faults.shortLive = n;
        return "ok short " + std::to_string(n);
    }
    if (cmd == "delay" && ParseInt(arg, 0, 60000, n)) {
        faults.delayMs = n;
        return "ok delay " + std::to_string(n);
    }
    if (cmd == "lose" && ParseInt(arg, 0, 1000000, n)) {
        faults.loseReads = n;
        return "ok lose " + std::to_string(n);
    }
    if (cmd == "cut" && ParseInt(arg, 0, 1000000, n)) {
        faults.cutReads = n;
        return "ok cut " + std::to_string(n);
    }
    // "auto" removes the override, and the argument is echoed exactly as typed.
    if (cmd == "sun" && (arg == "auto" || ParseDouble(arg, 0, 1, x))) {
        plant_.sunOverride = arg == "auto" ? std::nullopt : std::optional<double>(x);
        return "ok sun " + arg;
    }
    if (cmd == "wind" && (arg == "auto" || ParseDouble(arg, 0, 40, x))) {
        plant_.windOverride = arg == "auto" ? std::nullopt : std::optional<double>(x);
        return "ok wind " + arg;
    }
    // A fault of the installation, not of the line: "clear" leaves it, so that a test can mend the lamp
    // and the line apart.
    if (cmd == "lamp" && (arg == "ok" || arg == "failed" || arg == "stuck-on")) {
        plant_.faults.lampFailed = arg == "failed";
        plant_.faults.lampStuckOn = arg == "stuck-on";
        return "ok lamp " + arg;
    }
    if (cmd == "soc" && ParseDouble(arg, 0, 1, x)) {
        plant_.SetStateOfCharge(x);
        return "ok soc " + arg;
    }
    // The whole line is echoed back, extra spaces and all.
    return "error: bad command '" + line + "'; try help";
}

} // namespace ambrevo::sim
