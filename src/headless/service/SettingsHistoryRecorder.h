#pragma once
// Keeps every settings read the logger sees in data.db (SETTINGS_READS, one row per change), so that a
// night is later judged by the load schedule that held then. A plain logger reads the settings of its
// own accord only through this: once at the first reading after the link came (back) up, and again
// after kRefreshSeconds, since the settings may be changed at the controller's keys.
#include "core/common/DeviceBlocks.h"
#include "core/reading/ReadingSubscribers.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ambrevo::service {

class SettingsHistoryRecorder final : public ReadingSubscriber {
public:
    // Readings further apart than this are a link that was lost and came back.
    static constexpr int64_t kLinkGapSeconds = 30;
    // A read asked for and not answered is asked again after this long.
    static constexpr int64_t kRetrySeconds = 60;
    static constexpr int64_t kRefreshSeconds = 6 * 3600;

    using Clock = std::function<int64_t()>; // whole seconds since 1970
    // Asks the controller for its settings; the answer comes back through OnSettings.
    using AskSettings = std::function<void()>;

    // dbPath: the logger's data.db; a connection of its own is opened for each write. ask may be empty
    // (the recorder then stores only the reads others ask for).
    SettingsHistoryRecorder(std::string dbPath, Clock clock, AskSettings ask = {});

    void OnReading(const Reading& reading) override;
    void OnSettings(const SettingsBlocks& blocks) override;
    bool WantsPromptAnswers() const override { return false; }

    int RowsStored() const { return rowsStored_; }
    bool Pending() const { return pending_.has_value(); } // a read not yet written (the file was busy)

private:
    void TryStore();

    std::string dbPath_;
    Clock clock_;
    AskSettings ask_;
    int64_t lastReading_ = 0, lastAsked_ = 0, lastSettings_ = 0;
    bool wanted_ = true; // a read is wanted (at the start, after a gap, after the refresh period)
    struct PendingRead {
        int64_t t;
        SettingsBlocks blocks;
    };
    std::optional<PendingRead> pending_;
    int rowsStored_ = 0;
    bool failureLogged_ = false;
};

} // namespace ambrevo::service
