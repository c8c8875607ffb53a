#pragma once
// The controller as the command line sees it, but through a running logger's own link: each call is
// handed to the loop's thread and the calling thread waits for the answer there, as a control socket
// client would. For outputs that change or read the controller from a thread of their own (MQTT settings,
// and next the web server): they never wait on the loop.
#include "headless/service/ControllerAccess.h"
#include "headless/service/ControllerRequests.h"

#include <functional>

namespace ambrevo::service {

class LoopController final : public ControllerAccess {
public:
    // run: hands a task to the loop's thread; stopping: true once the caller is going away.
    using Runner = std::function<void(std::function<void()>)>;
    using StopCheck = std::function<bool()>;
    LoopController(ControllerRequests& requests, Runner run, StopCheck stopping)
        : requests_(requests), run_(std::move(run)), stopping_(std::move(stopping)) {}

    Result<LiveFields> ReadLive(int timeoutMs) override;
    Result<SettingsBlocks> ReadSettings(int timeoutMs) override;
    Status WriteBlock(int block, std::span<const uint8_t> bytes, int timeoutMs) override;
    Status SendCommand(uint8_t command, int timeoutMs) override;

private:
    template <class T, class Start> Result<T> Ask(int timeoutMs, Start start);

    ControllerRequests& requests_;
    Runner run_;
    StopCheck stopping_;
};

} // namespace ambrevo::service
