#pragma once
#include "core/common/DeviceBlocks.h"
#include "core/common/Result.h"
#include "core/common/TimerService.h"
#include "core/link/LateReplies.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ambrevo {

// Where the exchange's request frames go and where the answered blocks are read: the link the polling
// runs on (its queue paces every frame the same way).
class ExchangeLine {
public:
    virtual ~ExchangeLine() = default;
    // Queues a request frame behind the polls; the ticket takes it back while it is not yet written.
    virtual uint64_t QueueFrame(const std::vector<uint8_t>& frame) = 0;
    // True when the frame had not been written yet and now never will be.
    virtual bool Unqueue(uint64_t ticket) = 0;
    // The latest content of a block as the link holds it.
    virtual std::span<const uint8_t> BlockSlot(int block) const = 0;
};

// The one way the headless programs ask the controller a question on a running link: the next whole
// live block, the four settings blocks, a block written, a maintenance command. Nothing here waits: each
// request is answered through its callback, from OnBlock, OnReply or OnTimer, when the controller's
// answer comes or its time is up. The link's events and the timer are handed in by the front end, so
// the same engine runs on the headless event loop and in tests on a clock of their own.
//
// - One exchange on the line at a time: a second write must not be taken for the first one's answer;
//   the others queue, each with its own deadline counted from when it was asked. Live reads need no
//   frame (the poll brings a block every 200 ms), so any number of them wait side by side.
// - Only complete blocks count: a short answer leaves old bytes in the rest of the slot.
// - A settings read that got no answer is asked again after kReadRepeatMs: a frame lost on the line
//   must not cost the whole wait.
// - An acceptance or a refusal names only its block (its sub byte), so it answers only a write or
//   command of the same sub that is on the line; the late reply of one that timed out is swallowed
//   (LateReplies), and a write of the same block waits, unsent, until that reply has come or its window
//   has passed.
// - A request whose time runs out before it is written is not written at all (a time of 0 included).
//
// Used on one thread.
class ControllerExchange {
public:
    static constexpr int kReadRepeatMs = 1500;

    template <class T> using Done = std::function<void(Result<T>)>;
    // The error a front end reports for a time-out, a refusal or a cancel of `what` ("settings block 12",
    // "the write of block 11", "the command", "live reading"): the codes are the engine's, the words the
    // front end's.
    using Wording = std::function<Error(ErrorCode code, const std::string& what)>;

    // timerId: the id this engine uses on `timers`; the front end calls OnTimer when it fires.
    ControllerExchange(ExchangeLine& line, TimerService& timers, int timerId, Wording wording);
    ControllerExchange(const ControllerExchange&) = delete;
    ControllerExchange& operator=(const ControllerExchange&) = delete;

    // timeoutMs below 0 counts as 0; the front end cuts it to its own longest wait.
    void ReadLive(int timeoutMs, Done<LiveBlockBytes> done);
    void ReadSettings(int timeoutMs, Done<SettingsBlocks> done);
    // The frame's sub byte is what its acceptance or refusal names; the front end checks the request.
    void WriteBlock(int block, std::span<const uint8_t> bytes, int timeoutMs, Done<bool> done);
    void SendCommand(uint8_t command, int timeoutMs, Done<bool> done);

    // The link's events. payloadLength: how many payload bytes the answer carried.
    void OnBlock(int blockType, int payloadLength);
    void OnReply(int type, int sub);
    void OnTimer();

    // Every waiting caller is answered with the wording of `code` (Cancelled; a failed line). A write on
    // the line may still be answered: that answer is kept from answering anything after it.
    void CancelAll(ErrorCode code);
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
        long long repeatAt = 0; // a settings read unanswered by then is asked again
        SettingsBlocks settings;
        Done<SettingsBlocks> settingsDone;
        Done<bool> replyDone;
        bool sent = false;
        uint64_t ticket = 0; // the frame in the link's queue
    };

    void Enqueue(Exchange exchange);
    void SendFront();
    void TimeOutFront(long long now);
    void FinishFront(const Error* error);
    void Fail(Exchange& e, ErrorCode code) const;
    std::string What(const Exchange& e) const;
    void ArmTimer();

    ExchangeLine& line_;
    TimerService& timers_;
    int timerId_;
    Wording wording_;
    std::deque<LiveWait> live_;
    std::deque<Exchange> exchanges_;
    LateReplies late_;
};

} // namespace ambrevo
