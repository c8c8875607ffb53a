#pragma once
#include "link/LinkPort.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ambrevo {

// A port owner that carries each message from the port's monitor thread to the owner's thread and
// waits there until it has been handled, one message at a time, in order. The bytes of one read
// travel as one parcel: the owner's thread runs handler once per byte (WM_PORT_RXCHAR, in order) and
// the monitor thread goes on after the last one, so a frame costs one thread hand-over, not twenty.
//
// The monitor thread parks the message and calls wake(); the owner's thread then calls
// DispatchPending() (a window adapter posts itself an event in wake() and dispatches from it), which
// runs handler. When the owner's thread itself waits for the monitor thread to end, the port calls
// AbandonDeliveries(): the parked message is dropped and the monitor thread goes on at once, so that
// wait can never deadlock against a delivery.
//
// A window adapter holds, in this order, the delivery, the port and the engine, so that they are torn
// down engine first, then the port (which ends its thread), then the delivery:
//     SyncDelivery delivery{[this](int m, unsigned w, int l) { engine.OnPortMessage(m, w, l); },
//                           [this] { QMetaObject::invokeMethod(this, [this] { delivery.DispatchPending(); },
//                                                              Qt::QueuedConnection); }};
//     CComPort port{resolver, messages};
//     LinkEngine engine{port, delivery, timers, messages, notifier};
class SyncDelivery : public PortOwner {
public:
    using Handler = std::function<void(int message, unsigned wParam, int lParam)>;
    using Wake = std::function<void()>;

    SyncDelivery(Handler handler, Wake wake);

    // A message the owner has no handler for: it is answered at once on the monitor thread, as the
    // owner's default handling would answer it, without waking the owner's thread.
    void AnswerInPlace(int message) { inPlace.push_back(message); }

    // Monitor thread: parks the message and returns once it was handled or abandoned.
    void OnPortMessage(int message, unsigned wParam, int lParam) override;
    void OnPortBytes(const uint8_t* bytes, int n, int portNumber) override;
    void AbandonDeliveries() override;
    void ResumeDeliveries() override;

    // Owner's thread: handles the parked message, if any; true when one was handled.
    bool DispatchPending();
    // Owner's thread: waits up to timeout for a message to be parked, then handles it.
    bool DispatchPendingWithin(std::chrono::milliseconds timeout);
    // Whether a message is parked and not yet taken.
    bool HasPending() const;

private:
    // One message, or (count > 0) count WM_PORT_RXCHAR messages with lParam the port number.
    struct Message {
        int message = 0;
        unsigned wParam = 0;
        int lParam = 0;
        int count = 0;
        std::array<uint8_t, kPortReadSize> bytes{};
        uint64_t sequence = 0;
    };

    void Deliver(const Message& message);

    Handler handler;
    Wake wake;
    std::vector<int> inPlace; // set up before the port starts delivering
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool abandoned = false;
    uint64_t abandonings = 0; // counts AbandonDeliveries: a parcel being handled stops when it moves
    bool parked = false;
    Message pending{};
    uint64_t posted = 0;
    uint64_t handled = 0;
};

} // namespace ambrevo
