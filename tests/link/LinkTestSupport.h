#pragma once
#include "support/Pty.h"
#include "support/RecordingSink.h"
// Small fakes and a pseudo-terminal pair shared by the link tests.
#include "core/common/Log.h"
#include "core/common/MessageSink.h"
#include "core/common/TimerService.h"
#include "core/link/FrameCodec.h"
#include "core/link/LinkEngine.h"
#include "core/link/LinkEvents.h"
#include "core/link/LinkPort.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ambrevo::test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

inline Bytes Frame(uint8_t type, uint8_t sub, const Bytes& payload = {}) {
    return BuildFrame(type, sub, payload);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline Bytes LivePayload() {
    return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
}

// What the engine told its front end, one entry per event: block (type, payload length), reply (type,
// sub), up, lost, port failure (error code).
struct Note {
    enum Event { Block, Reply, Up, Lost, PortFailure } event;
    int a = 0;
    int b = 0;
    bool operator==(const Note&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Note& n) {
    static const char* const names[] = {"block", "reply", "up", "lost", "port failure"};
    return os << names[n.event] << '(' << n.a << ',' << n.b << ')';
}

struct RecordingEvents : LinkEvents {
    std::vector<Note> notes;
    std::vector<Error> failures;
    void OnBlock(int blockType, int payloadLength) override {
        notes.push_back({Note::Block, blockType, payloadLength});
    }
    void OnReply(int type, int sub) override { notes.push_back({Note::Reply, type, sub}); }
    void OnLinkUp() override { notes.push_back({Note::Up}); }
    void OnLinkLost() override { notes.push_back({Note::Lost}); }
    void OnPortFailure(const Error& error) override {
        notes.push_back({Note::PortFailure, static_cast<int>(error.code)});
        failures.push_back(error);
    }
    int Count(Note::Event event) const {
        int n = 0;
        for (const auto& note : notes)
            n += note.event == event;
        return n;
    }
};

// Records the log lines written while it is installed.
struct RecordingLog : LogSink {
    struct Line {
        std::string category;
        LogLevel level;
        std::string message;
    };
    std::mutex mutex;
    std::vector<Line> lines;
    RecordingLog() { SetLogSink(this); }
    ~RecordingLog() override { SetLogSink(nullptr); }
    void Write(std::string_view category, LogLevel level, std::string_view message) override {
        std::lock_guard lock(mutex);
        lines.push_back({std::string(category), level, std::string(message)});
    }
    // Whether a line of the link's category contains `part`.
    bool Has(const std::string& part) {
        std::lock_guard lock(mutex);
        for (const auto& l : lines)
            if (l.category == logcat::kLink && l.message.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// A port owner for an engine whose port is a fake: nothing is ever delivered through it.
struct NullOwner : PortOwner {
    void OnPortBytes(const uint8_t*, int, int) override {}
    void OnPortFailure(const Error&) override {}
};

// Timers on a clock the test moves by hand. Each armed timer fires every period; firing calls onFire.
struct FakeClock : TimerService {
    struct Timer {
        int period;
        long due;
        long armedOrder;
    };
    long now = 0;
    long order = 0;
    std::map<int, Timer> timers;
    std::vector<std::string> calls; // "set 12 200", "kill 11"
    std::function<void(int)> onFire;

    void SetTimer(int id, int periodMs) override {
        timers[id] = {periodMs, now + periodMs, order++};
        calls.push_back("set " + std::to_string(id) + " " + std::to_string(periodMs));
    }
    void KillTimer(int id) override {
        timers.erase(id);
        calls.push_back("kill " + std::to_string(id));
    }
    long long NowMs() const override { return now; }
    // Fires every expiry up to and including `until`, earliest first.
    void AdvanceTo(long until) {
        for (;;) {
            auto next = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->second.due <= until &&
                    (next == timers.end() || it->second.due < next->second.due ||
                     (it->second.due == next->second.due && it->second.armedOrder < next->second.armedOrder)))
                    next = it;
            if (next == timers.end())
                break;
            now = next->second.due;
            next->second.due += next->second.period;
            next->second.armedOrder = order++;
            if (onFire)
                onFire(next->first);
        }
        now = until;
    }
    void Advance(long ms) { AdvanceTo(now + ms); }
};

// Waits for a condition with a bounded deadline.
template <class Pred> bool WaitUntil(Pred pred, std::chrono::milliseconds within = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace ambrevo::test
