#pragma once
// What a front end without a window asks of a controller: one fresh live
// reading, the four settings blocks, a block written, a maintenance command.
// Each call blocks its caller until the controller has answered or the time
// is up. Two implementations: one that owns the port (a link of its own) and
// one that asks a running logger, which holds the port, over its control
// socket; commands built on this interface (params set with its validation
// and read-back, status, watch) work the same through either.
#include "core/common/DeviceBlocks.h"
#include "core/common/Result.h"

#include <cstdint>
#include <span>

namespace ambrevo::service {

class ControllerAccess {
public:
    virtual ~ControllerAccess() = default;

    // The next live block that arrives after the call (never one stored
    // before it). Timeout when none comes within timeoutMs.
    virtual Result<LiveFields> ReadLive(int timeoutMs) = 0;
    // Reads blocks 11..14 in order. Timeout when one of them does not come.
    virtual Result<SettingsBlocks> ReadSettings(int timeoutMs) = 0;
    // Writes one settings block (11..14, BlockSize(block) bytes) and waits for
    // the answer: Refused for the controller's refusal, Timeout for silence.
    virtual Status WriteBlock(int block, std::span<const uint8_t> bytes, int timeoutMs) = 0;
    // A maintenance command (kCommandClearTotalPower, kCommandOneKeyRecover);
    // Refused / Timeout as for WriteBlock.
    virtual Status SendCommand(uint8_t command, int timeoutMs) = 0;
    // The caller has checked the settings rules, and the user chose to write over the ones a change
    // breaks (--force). An access that checks writes itself (the logger's control socket) then lets
    // those rules pass; the ranges are never overridden. Nothing to do for a link of one's own.
    virtual void OverrideRules(bool overrideRules) { (void)overrideRules; }
};

} // namespace ambrevo::service
