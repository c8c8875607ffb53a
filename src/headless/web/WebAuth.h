#pragma once
// Who may change the controller through the web dashboard: users with password hashes (libsodium's
// crypto_pwhash, Argon2id) in a file the logger reads, sessions as random tokens the browser keeps in an
// HttpOnly cookie, a CSRF token per session, and a limit on failed sign-ins per client address.
#include "core/common/Result.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ambrevo::web {

// The users file: one "name:HASH" line per user (HASH as crypto_pwhash_str gives it); '#' comments and
// blank lines are skipped. Names: letters, digits, '_', '-', '.', '@', at most 64.
class UserFile {
public:
    // NotFound when missing; BadInput naming the line for a malformed one.
    static Result<UserFile> Load(const std::string& path);
    bool Empty() const { return users_.empty(); }
    // Takes the hash's own time (tens of milliseconds, tens of megabytes): callers limit attempts. An
    // unknown user costs the same, so timing does not tell which names exist.
    bool Verify(const std::string& user, const std::string& password) const;

private:
    std::map<std::string, std::string> users_;
};

// Adds the user or replaces their hash, writing the file anew (mode 0600, replaced atomically).
Status SetPassword(const std::string& path, const std::string& user, const std::string& password);
bool IsValidUserName(const std::string& user);

struct Session {
    std::string user;
    std::string csrf; // sent back by the page in X-CSRF-Token with every change
};

// Sessions in memory (a restart signs everyone out). Thread-safe.
class Sessions {
public:
    explicit Sessions(int64_t idleMs = 12LL * 3600 * 1000, size_t max = 64) : idleMs_(idleMs), max_(max) {}
    // A new session's token (the oldest session goes when there are `max`).
    std::string Create(const std::string& user, int64_t nowMs);
    // The session of a token, which counts as used now; nullopt for an unknown or expired one.
    std::optional<Session> Find(const std::string& token, int64_t nowMs);
    void Remove(const std::string& token);

private:
    struct Entry {
        Session session;
        int64_t lastMs;
    };
    std::mutex mutex_;
    int64_t idleMs_;
    size_t max_;
    std::map<std::string, Entry> byToken_;
};

// Failed sign-ins per client address: after `maxFailures` within `windowMs` the address must wait until
// the window has passed; a success clears its count. Thread-safe, bounded in the addresses it keeps.
class LoginLimiter {
public:
    explicit LoginLimiter(int maxFailures = 5, int64_t windowMs = 15 * 60 * 1000) : max_(maxFailures), windowMs_(windowMs) {}
    // 0 when the address may try now, else the seconds to wait.
    int64_t WaitSeconds(const std::string& address, int64_t nowMs);
    void Failed(const std::string& address, int64_t nowMs);
    void Succeeded(const std::string& address);

private:
    struct Count {
        int failures = 0;
        int64_t firstMs = 0;
    };
    std::mutex mutex_;
    int max_;
    int64_t windowMs_;
    std::map<std::string, Count> counts_;
};

// 32 random bytes as 43 characters of base64url.
std::string RandomToken();
bool SameSecret(const std::string& a, const std::string& b); // constant time

} // namespace ambrevo::web
