#pragma once
#include "core/common/Result.h"
#include "core/link/LinkPort.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace ambrevo {

// A port owner that carries each report from the port's monitor thread to the owner's thread and
// waits there until it has been handled, one report at a time, in order. The bytes of one read travel
// as one parcel: the owner's thread hands them to the target one byte at a time, in order, and the
// monitor thread goes on after the last one, so a frame costs one thread hand-over, not twenty.
//
// The monitor thread parks the report and calls wake(); the owner's thread then calls DispatchPending()
// (a window adapter posts itself an event in wake() and dispatches from it), which calls the target.
// When the owner's thread itself waits for the monitor thread to end, the port calls AbandonDeliveries():
// the parked report is dropped and the monitor thread goes on at once, so that wait can never deadlock
// against a delivery.
//
// The owner holds, in this order, the delivery, the port and the engine, so that they are torn down
// engine first, then the port (which ends its thread), then the delivery. The target may be a member
// built after the delivery: nothing is handed to it before the port is opened.
//     SyncDelivery delivery{engine, [this] { QMetaObject::invokeMethod(this, [this] {
//                                                delivery.DispatchPending(); }, Qt::QueuedConnection); }};
//     CComPort port{resolver};
//     LinkEngine engine{port, delivery, timers, events};
class SyncDelivery : public PortOwner {
public:
    using Wake = std::function<void()>;

    SyncDelivery(PortEvents& target, Wake wake);

    // For a target that does nothing at the end of a write: that report is answered at once on the
    // monitor thread, without waking the owner's thread.
    void AnswerTxDoneInPlace() { txDoneInPlace_ = true; }

    // Monitor thread: parks the report and returns once it was handled or abandoned.
    void OnPortBytes(const uint8_t* bytes, int n, int portNumber) override;
    void OnPortTxDone(int portNumber) override;
    void OnPortFailure(const Error& error) override;
    void AbandonDeliveries() override;
    void ResumeDeliveries() override;

    // Owner's thread: handles the parked report, if any; true when one was handled.
    bool DispatchPending();
    // Owner's thread: waits up to timeout for a report to be parked, then handles it.
    bool DispatchPendingWithin(std::chrono::milliseconds timeout);
    // Whether a report is parked and not yet taken.
    bool HasPending() const;

private:
    struct Parcel {
        enum class Kind { Bytes, TxDone, Failure } kind = Kind::Bytes;
        int portNumber = 0;
        int count = 0; // Bytes
        std::array<uint8_t, kPortReadSize> bytes{};
        Error failure; // Failure
        uint64_t sequence = 0;
    };

    void Deliver(Parcel parcel);
    void Handle(const Parcel& parcel, uint64_t epoch);

    PortEvents& target_;
    Wake wake_;
    bool txDoneInPlace_ = false; // set up before the port starts delivering
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool abandoned_ = false;
    uint64_t abandonings_ = 0; // counts AbandonDeliveries: a parcel being handled stops when it moves
    bool parked_ = false;
    Parcel pending_{};
    uint64_t posted_ = 0;
    uint64_t handled_ = 0;
};

} // namespace ambrevo
