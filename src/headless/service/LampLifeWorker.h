#pragma once
// The lamp's counters and the battery's figures for a running logger: computed from its data.db on a
// thread and connection of its own (a year of samples takes some tenths of a second, which the loop
// that polls and stores must never wait for), once at start and then once an hour. Until the file holds
// a sample, or after a failed read, it tries again every minute. The battery is the one the latest kept
// settings read describes (see BatterySettingsFor).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ambrevo::service {

// One computation's figures, for a program (JSON) and for a person (text lines).
struct LampLifeFigures {
    std::string json; // as LampLifeJson writes it, on one line without its newline
    std::string text; // as LampLifeText writes it
    std::optional<double> autonomyNights; // the battery's nights of autonomy; none while not known
};

class LampLifeWorker {
public:
    using Listener = std::function<void(const std::string& json)>;

    explicit LampLifeWorker(std::string dbPath, std::chrono::seconds period = std::chrono::hours(1),
                            std::chrono::seconds retry = std::chrono::minutes(1));
    // Ends the thread, after the computation in progress if there is one.
    ~LampLifeWorker();
    LampLifeWorker(const LampLifeWorker&) = delete;
    LampLifeWorker& operator=(const LampLifeWorker&) = delete;

    void Start();
    // The latest figures; none before the first computation succeeded. Any thread.
    std::optional<LampLifeFigures> Latest() const;
    // Called on the worker's thread with each new result, and at once (on the caller's thread) with the
    // latest when there is one. One listener; an empty one removes it. Once this returns the one it
    // replaced is not called again.
    void SetListener(Listener listener);

private:
    void Run();

    const std::string dbPath_;
    const std::chrono::seconds period_, retry_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::optional<LampLifeFigures> latest_;
    Listener listener_;
    std::thread thread_;
};

} // namespace ambrevo::service
