/*
 * Carries each port report from the monitor thread to the owner's thread through one parked
 * Parcel, guarded by mutex_ and changed_. On the monitor thread, Deliver parks the parcel with a
 * rising sequence number, calls wake_ and blocks until handled_ reaches that number or deliveries
 * are abandoned. On the owner's thread, DispatchPending takes the parcel, hands it to the target
 * outside the lock, then raises handled_. AbandonDeliveries drops the parked parcel, releases
 * every waiting Deliver and bumps abandonings_, so a byte parcel in progress stops;
 * ResumeDeliveries lets later reports through again.
 */
#include "core/link/SyncDelivery.h"

#include <algorithm>
#include <utility>

namespace ambrevo {

SyncDelivery::SyncDelivery(PortEvents& target, Wake wake) : target_(target), wake_(std::move(wake)) {}

// A read longer than kPortReadSize is split into several parcels. Each must be handled or
// abandoned before the next is parked, so the bytes reach the target in order.
void SyncDelivery::OnPortBytes(const uint8_t* bytes, int n, int portNumber) {
    while (n > 0) {
        Parcel parcel;
        parcel.kind = Parcel::Kind::Bytes;
        parcel.portNumber = portNumber;
        const int count = std::min(n, kPortReadSize);
        parcel.count = count;
        std::copy(bytes, bytes + count, parcel.bytes.begin());
        Deliver(std::move(parcel));
        bytes += count;
        n -= count;
    }
}

void SyncDelivery::OnPortTxDone(int portNumber) {
    // No parcel is made, so the owner's thread is neither woken nor waited for.
    if (txDoneInPlace_)
        return;
    Parcel parcel;
    parcel.kind = Parcel::Kind::TxDone;
    parcel.portNumber = portNumber;
    Deliver(std::move(parcel));
}

void SyncDelivery::OnPortFailure(const Error& error) {
    Parcel parcel;
    parcel.kind = Parcel::Kind::Failure;
    parcel.failure = error;
    Deliver(std::move(parcel));
}

void SyncDelivery::Deliver(Parcel parcel) {
    uint64_t sequence;
    {
        std::lock_guard lock(mutex_);
        // While deliveries are abandoned, every report is dropped at once until ResumeDeliveries.
        if (abandoned_)
            return;
        // Sequences start at 1 and handled_ starts at 0, so a fresh parcel always counts as
        // unhandled.
        sequence = ++posted_;
        pending_ = std::move(parcel);
        pending_.sequence = sequence;
        parked_ = true;
    }
    // The notify comes before wake_ because DispatchPendingWithin may already be waiting on
    // changed_ for parked_.
    changed_.notify_all();
    if (wake_)
        wake_();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return handled_ >= sequence || abandoned_; });
    if (handled_ < sequence && parked_ && pending_.sequence == sequence)
        parked_ = false; // abandoned before the owner took it: it is never handled
}

void SyncDelivery::AbandonDeliveries() {
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        ++abandonings_;
        parked_ = false;
    }
    changed_.notify_all();
}

void SyncDelivery::ResumeDeliveries() {
    std::lock_guard lock(mutex_);
    abandoned_ = false;
}

bool SyncDelivery::DispatchPending() {
    Parcel parcel;
    uint64_t epoch;
    {
        std::lock_guard lock(mutex_);
        if (!parked_)
            return false;
        parcel = std::move(pending_);
        parked_ = false;
        // The epoch is taken together with the parcel, and Handle compares it with abandonings_
        // between bytes.
        epoch = abandonings_;
    }
    // Handle runs without the lock, so the target may run an event loop that dispatches again or
    // abandons.
    Handle(parcel, epoch);
    {
        std::lock_guard lock(mutex_);
        // Never backwards: a later parcel may have been handled inside this one's handling.
        handled_ = std::max(handled_, parcel.sequence);
    }
    changed_.notify_all();
    return true;
}

void SyncDelivery::Handle(const Parcel& parcel, uint64_t epoch) {
    switch (parcel.kind) {
    case Parcel::Kind::TxDone:
        target_.OnPortTxDone(parcel.portNumber);
        return;
    case Parcel::Kind::Failure:
        target_.OnPortFailure(parcel.failure);
        return;
    case Parcel::Kind::Bytes:
        break;
    }
    for (int i = 0; i < parcel.count; ++i) {
        if (i > 0) {
            // The target may run an event loop in which the port is re-opened or torn down: the rest
            // of this read belongs to the port that went away.
            std::lock_guard lock(mutex_);
            if (abandonings_ != epoch)
                return;
        }
        target_.OnPortBytes(&parcel.bytes[static_cast<size_t>(i)], 1, parcel.portNumber);
    }
}

bool SyncDelivery::DispatchPendingWithin(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        // DispatchPending checks parked_ again, so a parcel dropped by AbandonDeliveries after
        // this wait ends gives false.
        if (!changed_.wait_for(lock, timeout, [&] { return parked_; }))
            return false;
    }
    return DispatchPending();
}

bool SyncDelivery::HasPending() const {
    std::lock_guard lock(mutex_);
    return parked_;
}

} // namespace ambrevo
