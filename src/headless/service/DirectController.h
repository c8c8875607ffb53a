#pragma once
#include "core/link/ControllerExchange.h"
#include "core/link/PortResolver.h"
#include "headless/service/ControllerAccess.h"
#include "headless/service/HeadlessLink.h"

#include <csignal>
#include <functional>
#include <optional>

namespace ambrevo::service {

// A controller on a port this program holds itself: its own headless link, polling as the desktop
// program does, with each call running the event loop until the answer it waits for has come. For a
// command that does one thing and exits, so a port that fails is not reopened.
//
// Built, used and destroyed on the loop's thread.
class DirectController final : public ControllerAccess, private LinkEvents {
public:
    DirectController(EventLoop& loop, const PortResolver& resolver);

    // Opens the port and starts polling; NotFound, Permission or Busy say why it did not open, Config
    // that it opened but its line could not be set up (not a serial line, a rate it does not have):
    // for a command that does one thing, no port to go on with.
    Status Open(int portNumber, const LineSettings& line = {});

    Result<LiveFields> ReadLive(int timeoutMs) override;
    Result<SettingsBlocks> ReadSettings(int timeoutMs) override;
    Status WriteBlock(int block, std::span<const uint8_t> bytes, int timeoutMs) override;
    Status SendCommand(uint8_t command, int timeoutMs) override;

    // Keeps the link polling until the time on the loop's clock (or the stop flag, or a failed line).
    void RunUntil(long long deadlineMs) {
        Wait([] { return false; }, deadlineMs);
    }

    // Ends a wait in progress early (a signal handler's flag, seen between rounds of the loop).
    void SetStopFlag(const volatile std::sig_atomic_t* stop) { stop_ = stop; }

private:
    void OnBlock(int blockType, int payloadLength) override { exchange_.OnBlock(blockType, payloadLength); }
    void OnReply(int type, int sub) override { exchange_.OnReply(type, sub); }
    void OnLinkUp() override {}
    void OnLinkLost() override {}
    void OnPortFailure(const Error& error) override;

    // Runs the loop until done() holds, the port fails or the stop flag is set; false when it did not hold.
    bool Wait(const std::function<bool()>& done, long long deadlineMs);
    // Starts one request on the exchange and runs the loop until it is answered. A failed line or the
    // stop flag ends the wait: the request is given up (a write already written may still be answered,
    // and that answer is kept from answering anything after it).
    template <class T, class Start> Result<T> Ask(int timeoutMs, Start start);

    EventLoop& loop_;
    std::optional<Error> lineError_;
    std::optional<Error> configError_; // reported while Open runs
    bool opening_ = false;
    const volatile std::sig_atomic_t* stop_ = nullptr;
    HeadlessLink link_;
    HeadlessExchangeLine line_{link_};
    LoopTimers timers_;
    // The one request engine the headless programs ask the controller through: one exchange at a time,
    // a settings read asked again after 1,500 ms, complete blocks only, late replies swallowed.
    ControllerExchange exchange_;
};

} // namespace ambrevo::service
