#include "headless/fleet/MqttLogBridge.h"

#include "headless/service/LoopController.h"
#include "headless/service/Logger.h"
#include "headless/service/SettingsByName.h"
#include "core/link/FrameCodec.h"

#include <future>

namespace ambrevo::fleet {

namespace {

constexpr int kTimerLink = 1;
constexpr int kLinkCheckMs = 500;
constexpr int kAnswerTimeoutMs = 3000;
// Changes waiting for the controller beyond this are refused: a flood on the topic must not pile up.
constexpr size_t kWorkLimit = 8;

} // namespace

MqttLogBridge::MqttLogBridge(service::EventLoop& loop, service::Logger& logger, MqttPublisher& publisher,
                             MqttTopics topics, bool allowSettings, std::vector<MqttMessage> discovery)
    : logger_(logger), publisher_(publisher), topics_(std::move(topics)), allowSettings_(allowSettings),
      discovery_(std::move(discovery)), timers_(loop, [this](int) { CheckLink(); }),
      loopTasks_(loop), jobs_(std::make_unique<service::JobThread>(kWorkLimit)) {
    logger_.Subscribe(*this);
    publisher_.Subscribe(topics_.settingsSet(), [this](const std::string&, const std::string& payload, bool retained) {
        OnSettingsSet(payload, retained);
    });
    publisher_.Subscribe(topics_.command(), [this](const std::string&, const std::string& payload, bool retained) {
        OnCommand(payload, retained);
    });
    CheckLink();
    timers_.SetTimer(kTimerLink, kLinkCheckMs);
}

MqttLogBridge::~MqttLogBridge() {
    stopping_ = true;
    // The loop runs no more handlers of ours: a change in progress sees stopping_ and gives up its
    // wait at once (its requests were never started or are answered by the logger's own ending).
    loopTasks_.Clear();
    jobs_.reset();
    logger_.Unsubscribe(*this);
    // The logger stops polling: nothing answers any more. Left "online", the retained link would tell a
    // subscriber joining later that the controller is reachable.
    publisher_.PublishRetained(topics_.link(), "offline");
}

void MqttLogBridge::OnReading(const Reading& reading) {
    publisher_.Publish(topics_.state(), StateJson(reading));
}

// Every settings read on the link, whoever asked (params get through the control socket, a change's
// read-back, the read at link up), refreshes the retained settings.
void MqttLogBridge::OnSettings(const SettingsBlocks& blocks) {
    publisher_.PublishRetained(topics_.settings(), service::SettingsJson(blocks));
}

bool MqttLogBridge::Stopping() {
    return stopping_;
}

void MqttLogBridge::CheckLink() {
    const bool up = logger_.Stats().linkUp;
    if (linkKnown_ == int(up))
        return;
    linkKnown_ = up;
    publisher_.PublishRetained(topics_.link(), up ? "online" : "offline");
    if (up && !announced_) {
        announced_ = true;
        publisher_.PublishDiscovery(discovery_);
    }
    if (up) {
        // A fresh link may be a different controller, or the same one changed at its keys: publish what
        // it holds now.
        (void)jobs_->Post([this] {
            service::LoopController c = Controller();
            (void)c.ReadSettings(kAnswerTimeoutMs); // published by the settings listener
        });
    }
}

// A command kept by the broker is delivered again at every start and reconnect, long after it was
// meant, and would undo every change made since. It is never acted on: the broker's copy is cleared
// (an empty retained message) and the sender is told on settings/result.
bool MqttLogBridge::RefuseRetained(const std::string& topic, const std::string& payload, bool retained) {
    if (payload.empty())
        return true; // a clearing, ours or someone's: nothing asked
    if (!retained)
        return false;
    publisher_.PublishRetained(topic, "");
    publisher_.Publish(topics_.settingsResult(),
                       SettingsResultJson(Error{ErrorCode::Refused, 0,
                                                "a retained message on " + topic +
                                                    " is never acted on (it would be replayed at every start); "
                                                    "cleared it: publish commands without retain",
                                                {}},
                                          nullptr));
    return true;
}

void MqttLogBridge::Queue(std::function<void()> job) {
    if (!jobs_->Post(std::move(job)))
        publisher_.Publish(topics_.settingsResult(),
                           SettingsResultJson(Error{ErrorCode::Busy, 0, "too many changes waiting", {}}, nullptr));
}

void MqttLogBridge::OnSettingsSet(const std::string& payload, bool retained) {
    if (RefuseRetained(topics_.settingsSet(), payload, retained))
        return;
    if (!allowSettings_) {
        publisher_.Publish(topics_.settingsResult(),
                           SettingsResultJson(Error{ErrorCode::Refused, 0,
                                                    "settings changes over MQTT are off in this logger "
                                                    "(--mqtt-allow-settings)",
                                                    {}},
                                              nullptr));
        return;
    }
    Queue([this, payload] {
        auto publish = [&](const Result<std::vector<int>>& r, const SettingsBlocks* after) {
            publisher_.Publish(topics_.settingsResult(), SettingsResultJson(r, after));
        };
        const auto texts = AssignmentTexts(payload);
        if (!texts)
            return publish(texts.error(), nullptr);
        std::vector<service::Assignment> assignments;
        for (const std::string& t : texts.value()) {
            auto a = service::ParseAssignment(t);
            if (!a)
                return publish(a.error(), nullptr);
            assignments.push_back(a.value());
        }
        service::LoopController c = Controller();
        auto live = c.ReadLive(kAnswerTimeoutMs);
        if (!live)
            return publish(live.error(), nullptr);
        if (Status offered = service::CheckOffered(assignments, live.value()); !offered)
            return publish(offered.error(), nullptr);
        auto update = service::UpdateSettings(c, assignments, false, kAnswerTimeoutMs);
        if (!update)
            return publish(update.error(), nullptr);
        std::vector<std::string> notes;
        for (const service::Assignment& a : assignments)
            if (std::string note = service::RoundingNote(a); !note.empty())
                notes.push_back(std::move(note));
        publisher_.Publish(topics_.settingsResult(),
                           SettingsResultJson(update.value().changedBlocks, &update.value().after, notes));
    });
}

void MqttLogBridge::OnCommand(const std::string& payload, bool retained) {
    if (RefuseRetained(topics_.command(), payload, retained))
        return;
    if (!allowSettings_) {
        publisher_.Publish(topics_.settingsResult(),
                           CommandResultJson(payload, Error{ErrorCode::Refused, 0,
                                                            "commands over MQTT are off in this logger "
                                                            "(--mqtt-allow-settings)",
                                                            {}}));
        return;
    }
    // The maintenance commands as the dialog sends them; the factory reset is not offered here.
    if (payload != "clear_energy") {
        publisher_.Publish(topics_.settingsResult(),
                           CommandResultJson(payload, Error{ErrorCode::BadInput, 0,
                                                            "unknown command; the one command is clear_energy",
                                                            {}}));
        return;
    }
    Queue([this, payload] {
        service::LoopController c = Controller();
        publisher_.Publish(topics_.settingsResult(),
                           CommandResultJson(payload, c.SendCommand(kCommandClearTotalPower, kAnswerTimeoutMs)));
    });
}

service::LoopController MqttLogBridge::Controller() {
    return service::LoopController(
        logger_.Requests(), [this](std::function<void()> t) { loopTasks_.Post(std::move(t)); }, [this] { return Stopping(); });
}

} // namespace ambrevo::fleet
