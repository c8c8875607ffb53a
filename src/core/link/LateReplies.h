#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace ambrevo {

// Answers still owed by writes and commands whose time ran out after they went on the line.
//
// An acceptance or a refusal names only the block it answers (its sub byte: 11..14, 15 for a command),
// and the controller answers in the order it was asked. So once a write of block 11 has timed out, the
// next acceptance or refusal of block 11 is its late answer, not the answer of a later write of the same
// block: that one is swallowed here. The late answer is waited for during a window as long as the time
// the request was given (at least kMinWindowMs), counted from its time-out; after that the line has been
// quiet of it for as long as an answer was allowed to take, and it is given up.
//
// Used on one thread; the clock is the caller's (milliseconds of any steady clock).
class LateReplies {
public:
    static constexpr int kMinWindowMs = 1000;

    // The request for `sub`, given timeoutMs, timed out at nowMs after it had been sent.
    void Expect(int sub, int timeoutMs, long long nowMs);
    // True when a reply (type 1 or 2) for `sub` is the late answer of a timed-out request: it is used
    // up and must be taken for nothing else.
    bool Swallow(int type, int sub, long long nowMs);
    // A late answer for `sub` may still come: a request for the same block sent now could be answered
    // by it, so it waits.
    bool Owed(int sub, long long nowMs) const;
    // When the earliest window ends, if any is open.
    std::optional<long long> NextEnd(long long nowMs) const;
    size_t Count(long long nowMs) const;
    void Clear() { owed_.clear(); }

private:
    struct Debt {
        int sub;
        long long until;
    };
    void Forget(long long nowMs);
    std::vector<Debt> owed_; // oldest first
};

} // namespace ambrevo
