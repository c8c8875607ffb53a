#pragma once
#include "link/SyncDelivery.h"
#include "service/EventLoop.h"

namespace ambrevo::service {

// The port owner of a headless program: carries the port monitor thread's reports to the event loop's
// thread, hands them to the target there, and holds the monitor thread until each one has been handled.
// When the loop's thread itself waits for the monitor thread to end (a reopen, a teardown), the port
// abandons the deliveries and the monitor thread goes on without waiting.
//
// Built before the port and destroyed after it, on the loop's thread.
class LoopPortOwner final : public PortOwner {
public:
    LoopPortOwner(EventLoop& loop, PortEvents& target);

    void OnPortBytes(const uint8_t* bytes, int n, int portNumber) override {
        delivery_.OnPortBytes(bytes, n, portNumber);
    }
    void OnPortTxDone(int portNumber) override { delivery_.OnPortTxDone(portNumber); }
    void OnPortFailure(const Error& error) override { delivery_.OnPortFailure(error); }
    void AbandonDeliveries() override { delivery_.AbandonDeliveries(); }
    void ResumeDeliveries() override { delivery_.ResumeDeliveries(); }

    // For a target that does nothing at the end of a write: answered on the monitor thread.
    void AnswerTxDoneInPlace() { delivery_.AnswerTxDoneInPlace(); }

private:
    SyncDelivery delivery_;
    LoopWakeup wakeup_;
};

} // namespace ambrevo::service
