/*
 * Keeps timed-out requests, oldest first, each with the time its window for a late answer ends.
 * Expect adds an entry, Swallow uses up the oldest entry for the same sub when an acceptance or
 * refusal arrives, and Owed, NextEnd and Count ignore entries past their end; Expect and Swallow
 * first erase those expired entries.
 */
#include "core/link/LateReplies.h"

#include "core/link/FrameCodec.h"

#include <algorithm>

namespace ambrevo {

void LateReplies::Expect(int sub, int timeoutMs, long long nowMs) {
    Forget(nowMs);
    // A 200 ms timeout still gets kMinWindowMs: at nowMs 5000 the entry lasts until 6000.
    owed_.push_back({sub, nowMs + std::max(timeoutMs, kMinWindowMs)});
}

bool LateReplies::Swallow(int type, int sub, long long nowMs) {
    if (type != kTypeAccepted && type != kTypeRefused)
        return false;
    Forget(nowMs);
    // The oldest first: answers come in the order the requests went out.
    const auto it = std::find_if(owed_.begin(), owed_.end(), [&](const Debt& o) { return o.sub == sub; });
    if (it == owed_.end())
        return false;
    owed_.erase(it);
    return true;
}

bool LateReplies::Owed(int sub, long long nowMs) const {
    return std::any_of(owed_.begin(), owed_.end(), [&](const Debt& o) { return o.sub == sub && o.until > nowMs; });
}

std::optional<long long> LateReplies::NextEnd(long long nowMs) const {
    std::optional<long long> next;
    for (const Debt& o : owed_)
        if (o.until > nowMs && (!next || o.until < *next))
            next = o.until;
    return next;
}

size_t LateReplies::Count(long long nowMs) const {
    return static_cast<size_t>(std::count_if(owed_.begin(), owed_.end(), [&](const Debt& o) { return o.until > nowMs; }));
}

void LateReplies::Forget(long long nowMs) {
    std::erase_if(owed_, [&](const Debt& o) { return o.until <= nowMs; });
}

} // namespace ambrevo
