#pragma once
#include "core/common/DeviceBlocks.h"
#include "core/common/Result.h"
#include "core/link/LateReplies.h"
#include "headless/service/EventLoop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace ambrevo::service {

class HeadlessLink;

// Questions for the controller asked on a running link without stopping its polling: the next whole
// live block, the four settings blocks, a block written, a maintenance command. Each is answered
// through its callback on the loop's thread, when the controller's answer comes or when its time is
// up; nothing here waits. Only one exchange is on the line at a time (a second write must not be
// taken for the first one's answer); the others queue, each with its own deadline counted from when
// it was asked. Live reads need no frame: the poll brings a block every 200 ms, so any number of them
// wait side by side.
//
// An acceptance or a refusal names only its block, so a reply counts only for a write or command of the
// same block that is on the line, and the late reply of one that timed out is swallowed (LateReplies):
// a write of the same block waits, unsent, until that late reply has come or its window has passed.
// A request whose time runs out before it is written is not written at all.
class ControllerRequests {
public:
    // Longest wait a caller may ask for; longer ones are cut to it.
    static constexpr int kMaxTimeoutMs = 30000;

    template <class T> using Done = std::function<void(Result<T>)>;

    ControllerRequests(EventLoop& loop, HeadlessLink& link);
    ~ControllerRequests();
    ControllerRequests(const ControllerRequests&) = delete;
    ControllerRequests& operator=(const ControllerRequests&) = delete;

    void ReadLive(int timeoutMs, Done<LiveBlockBytes> done);
    void ReadSettings(int timeoutMs, Done<SettingsBlocks> done);
    // bytes must be BlockSize(block) bytes of a settings block; anything else is BadInput at once.
    void WriteBlock(int block, const std::vector<uint8_t>& bytes, int timeoutMs, Done<bool> done);
    void SendCommand(uint8_t command, int timeoutMs, Done<bool> done);

    // The link's events, handed on by its user.
    void OnBlock(int blockType);
    void OnReply(int type, int sub);

    // Told of every complete settings read, whoever asked for it, before the caller hears back (the
    // logger publishes the settings as the controller last reported them).
    void SetSettingsListener(std::function<void(const SettingsBlocks&)> listener) {
        settingsRead_ = std::move(listener);
    }

    // Every waiting caller is answered with Cancelled (the logger is stopping).
    void CancelAll();
    size_t Waiting() const { return live_.size() + exchanges_.size(); }

private:
    struct LiveWait {
        long long deadline;
        Done<LiveBlockBytes> done;
    };
    struct Exchange {
        enum class Kind { Settings, Write, Command } kind = Kind::Settings;
        long long deadline = 0;
        int timeoutMs = 0;
        std::vector<uint8_t> frame; // the request; for a settings read, built per block
        int nextBlock = kFirstSettingsBlock;
        SettingsBlocks settings;
        Done<SettingsBlocks> settingsDone;
        Done<bool> replyDone;
        bool sent = false;
        uint64_t ticket = 0; // the frame in the link's queue
    };

    void Enqueue(Exchange exchange, int timeoutMs);
    void TimeOutFront(long long now);
    void SendFront();
    void FinishFront(const Error* error);
    static void Fail(Exchange& e, const Error& error);
    void OnTimer();
    void ArmTimer();

    HeadlessLink& link_;
    LoopTimers timers_;
    std::deque<LiveWait> live_;
    std::deque<Exchange> exchanges_;
    LateReplies late_;
    std::function<void(const SettingsBlocks&)> settingsRead_;
};

// An error as the callers of ControllerRequests and the control socket report it.
Error RequestError(ErrorCode code, const std::string& text);

} // namespace ambrevo::service
