#include "link/SyncDelivery.h"

#include <utility>

namespace ambrevo {

SyncDelivery::SyncDelivery(Handler h, Wake w) : handler(std::move(h)), wake(std::move(w)) {}

void SyncDelivery::OnPortMessage(int message, unsigned wParam, int lParam) {
    uint64_t sequence;
    {
        std::lock_guard lock(mutex);
        if (abandoned)
            return;
        sequence = ++posted;
        pending = Message{message, wParam, lParam, sequence};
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
        parked = false;
    }
    changed.notify_all();
}

void SyncDelivery::ResumeDeliveries() {
    std::lock_guard lock(mutex);
    abandoned = false;
}

bool SyncDelivery::DispatchPending() {
    Message message;
    {
        std::lock_guard lock(mutex);
        if (!parked)
            return false;
        message = pending;
        parked = false;
    }
    if (handler)
        handler(message.message, message.wParam, message.lParam);
    {
        std::lock_guard lock(mutex);
        handled = message.sequence;
    }
    changed.notify_all();
    return true;
}

bool SyncDelivery::DispatchPendingWithin(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex);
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
