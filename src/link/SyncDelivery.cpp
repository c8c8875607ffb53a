/*
 * Carries port messages from the monitor thread to the owner's thread one parcel at a time.
 * Deliver parks a parcel under the mutex, calls wake and blocks until handled reaches the parcel's
 * sequence number or delivery is abandoned. DispatchPending, on the owner's thread, takes the
 * parked parcel, runs the handler and advances handled. AbandonDeliveries releases every waiter
 * and bumps abandonings, so a parcel in the middle of being handled stops between bytes.
 */
#include "link/SyncDelivery.h"

#include "common/WindowMessages.h"

#include <algorithm>
#include <utility>

namespace ambrevo {

SyncDelivery::SyncDelivery(Handler h, Wake w) : handler(std::move(h)), wake(std::move(w)) {}

void SyncDelivery::OnPortMessage(int message, unsigned wParam, int lParam) {
    // Messages registered with AnswerInPlace return at once on the monitor thread, with no parcel
    // and no wake.
    if (std::find(inPlace.begin(), inPlace.end(), message) != inPlace.end())
        return;
    Message parcel;
    parcel.message = message;
    parcel.wParam = wParam;
    parcel.lParam = lParam;
    Deliver(parcel);
}

void SyncDelivery::OnPortBytes(const uint8_t* bytes, int n, int portNumber) {
    // Splits a long read into parcels of at most kPortReadSize, each waited for before the next;
    // 300 bytes go as 256, then 44.
    while (n > 0) {
        Message parcel;
        parcel.message = WM_PORT_RXCHAR;
        parcel.lParam = portNumber;
        parcel.count = std::min(n, kPortReadSize);
        std::copy(bytes, bytes + parcel.count, parcel.bytes.begin());
        Deliver(parcel);
        bytes += parcel.count;
        n -= parcel.count;
    }
}

void SyncDelivery::Deliver(const Message& parcel) {
    uint64_t sequence;
    {
        std::lock_guard lock(mutex);
        if (abandoned)
            return;
        // pending holds a single parcel, so the caller stays in this call until that parcel is
        // handled or abandoned before it can park another.
        sequence = ++posted;
        pending = parcel;
        pending.sequence = sequence;
        parked = true;
    }
    changed.notify_all();
    if (wake)
        wake();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return handled >= sequence || abandoned; });
    if (handled < sequence && parked && pending.sequence == sequence)
        parked = false; // abandoned before the owner took it: it is never handled
}

void SyncDelivery::AbandonDeliveries() {
    {
        std::lock_guard lock(mutex);
        abandoned = true;
        // Bumping the counter is what lets a DispatchPending already running notice, between two
        // bytes, that the port went away.
        ++abandonings;
        parked = false;
    }
    changed.notify_all();
}

void SyncDelivery::ResumeDeliveries() {
    std::lock_guard lock(mutex);
    // ResumeDeliveries wakes nobody: it only lets later Deliver calls park again.
    abandoned = false;
}

bool SyncDelivery::DispatchPending() {
    Message message;
    uint64_t epoch;
    {
        std::lock_guard lock(mutex);
        if (!parked)
            return false;
        message = pending;
        parked = false;
        // The epoch taken together with the parcel is compared against abandonings before each
        // later byte.
        epoch = abandonings;
    }
    if (handler) {
        if (message.count == 0) {
            handler(message.message, message.wParam, message.lParam);
        } else {
            for (int i = 0; i < message.count; ++i) {
                if (i > 0) {
                    // A handler may run an event loop in which the port is re-opened or torn down:
                    // the rest of this read belongs to the port that went away.
                    std::lock_guard lock(mutex);
                    if (abandonings != epoch)
                        break;
                }
                handler(WM_PORT_RXCHAR, message.bytes[static_cast<size_t>(i)], message.lParam);
            }
        }
    }
    {
        std::lock_guard lock(mutex);
        // Never backwards: a later parcel may have been handled inside this one's handler.
        handled = std::max(handled, message.sequence);
    }
    changed.notify_all();
    return true;
}

bool SyncDelivery::DispatchPendingWithin(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex);
        // Returns false when nothing was parked within the timeout. DispatchPending can still
        // return false if the parcel was taken in between.
        if (!changed.wait_for(lock, timeout, [&] { return parked; }))
            return false;
    }
    return DispatchPending();
}

bool SyncDelivery::HasPending() const {
    std::lock_guard lock(mutex);
    return parked;
}

} // namespace ambrevo
