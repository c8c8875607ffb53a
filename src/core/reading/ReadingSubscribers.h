#pragma once
// Outputs as subscribers: whoever wants the readings and the settings the controller reports (the
// recorder, MQTT, and what comes next) subscribes to a list instead of taking a slot of its own in the
// code that polls.
#include "core/common/DeviceBlocks.h"
#include "core/reading/Reading.h"

#include <algorithm>
#include <vector>

namespace ambrevo {

class ReadingSubscriber {
public:
    // Each reading that became a sample: at most one a second, only from an answer received whole.
    virtual void OnReading(const Reading& reading) = 0;
    // Every complete settings read, whoever asked for it, before the one who asked hears back.
    virtual void OnSettings(const SettingsBlocks&) {}
    // Whether it needs each answer as it comes. When no subscriber and no caller does, the logger
    // collects the answers at the next poll and is woken once per poll instead of twice.
    virtual bool WantsPromptAnswers() const { return true; }

protected:
    ~ReadingSubscriber() = default;
};

// Not owning; all calls on one thread. A subscriber may unsubscribe itself or another from inside a
// call: that one is not called again, even in the same round.
class ReadingSubscribers {
public:
    void Subscribe(ReadingSubscriber& s) {
        if (std::find(list_.begin(), list_.end(), &s) == list_.end())
            list_.push_back(&s);
    }
    void Unsubscribe(ReadingSubscriber& s) { std::erase(list_, &s); }

    void Publish(const Reading& r) const {
        ForEach([&](ReadingSubscriber& s) { s.OnReading(r); });
    }
    void PublishSettings(const SettingsBlocks& b) const {
        ForEach([&](ReadingSubscriber& s) { s.OnSettings(b); });
    }
    bool AnyWantsPromptAnswers() const {
        return std::any_of(list_.begin(), list_.end(), [](const ReadingSubscriber* s) { return s->WantsPromptAnswers(); });
    }
    size_t Count() const { return list_.size(); }

private:
    template <class Call> void ForEach(Call call) const {
        const std::vector<ReadingSubscriber*> round = list_; // in the order they subscribed
        for (ReadingSubscriber* s : round)
            if (std::find(list_.begin(), list_.end(), s) != list_.end())
                call(*s);
    }
    std::vector<ReadingSubscriber*> list_;
};

} // namespace ambrevo
