#pragma once
#include "core/link/ControllerExchange.h"
#include "core/link/LinkEngine.h"
#include "headless/service/EventLoop.h"
#include "core/link/LinkReconnect.h"
#include "headless/service/LoopSerialPort.h"

#include <functional>
#include <span>

namespace ambrevo::service {

// The device link of a program without windows: the serial port, the link engine and its reconnecting
// on one event loop. The user hears the engine's events on the loop's thread, as they happen.
//
// Built and destroyed on the loop's thread; the loop must outlive it.
class HeadlessLink final : private LinkEvents {
public:
    HeadlessLink(EventLoop& loop, const PortResolver& resolver, LinkEvents& user, bool autoReconnect = true);
    // Stops the timers and closes the port.
    ~HeadlessLink() override;
    HeadlessLink(const HeadlessLink&) = delete;
    HeadlessLink& operator=(const HeadlessLink&) = delete;

    // Opens the port and starts polling. A port that does not open is the target all the same: with
    // reconnecting on it is tried once a second until it opens (a logger may start before its adapter
    // is plugged in). The error says why the first open failed.
    Status Start(int portNumber, const LineSettings& line = {});
    // Moves the link to another port; on success it replaces the target.
    Status OpenPort(int portNumber, const LineSettings& line) { return reconnect_.Choose(portNumber, line); }
    void SetAutoReconnect(bool on) { reconnect_.SetEnabled(on); }

    // Answers are handled as they come unless this is set. Set: while the link is up and idle() holds
    // (nobody waits for an answer), the answers are collected when the link's next timer falls due -
    // at most one poll period late - so that a poll costs one wake-up instead of two. A frame queued
    // by the user makes the answers prompt again at once; idle() is asked again at every timer.
    void CollectAnswersWhenIdle(std::function<bool()> idle) { idle_ = std::move(idle); }

    bool IsConnected() const { return engine_.IsConnected(); }
    uint64_t QueueFrame(const uint8_t* bytes, int n) {
        port_.SetInputWatched(true);
        return engine_.QueueFrame(bytes, n);
    }
    // A queued frame that has not been written yet is taken back (see LinkEngine::Unqueue).
    bool Unqueue(uint64_t ticket) { return engine_.Unqueue(ticket); }
    std::span<const uint8_t> BlockSlot(int blockType) const { return engine_.BlockSlot(blockType); }
    const LinkEngine& Engine() const { return engine_; }
    const ReconnectPolicy& Reconnect() const { return reconnect_.Policy(); }
    const LoopSerialPort& Port() const { return port_; }

private:
    void OnBlock(int blockType, int payloadLength) override { user_.OnBlock(blockType, payloadLength); }
    void OnReply(int type, int sub) override { user_.OnReply(type, sub); }
    void OnLinkUp() override { user_.OnLinkUp(); }
    void OnLinkLost() override { user_.OnLinkLost(); }
    void OnPortFailure(const Error& error) override;
    void OnTimer(int id);
    void UpdateInputWatch();

    LinkEvents& user_;
    // The port lives on the loop with everything else: its reports come on the loop's thread already.
    InPlacePortOwner owner_;
    LoopTimers timers_;
    LoopSerialPort port_;
    LinkEngine engine_;
    LinkReconnect reconnect_;
    std::function<bool()> idle_;
};

// The link as the request engine sees it: its frames queue behind the polls, its blocks are the link's.
class HeadlessExchangeLine final : public ExchangeLine {
public:
    explicit HeadlessExchangeLine(HeadlessLink& link) : link_(link) {}
    uint64_t QueueFrame(const std::vector<uint8_t>& frame) override {
        return link_.QueueFrame(frame.data(), static_cast<int>(frame.size()));
    }
    bool Unqueue(uint64_t ticket) override { return link_.Unqueue(ticket); }
    std::span<const uint8_t> BlockSlot(int block) const override { return link_.BlockSlot(block); }

private:
    HeadlessLink& link_;
};

} // namespace ambrevo::service
