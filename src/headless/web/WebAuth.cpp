#include "headless/web/WebAuth.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace ambrevo::web {

namespace {

// Bounds the work one sign-in can ask for; no one types a longer password.
constexpr size_t kMaxPasswordBytes = 1024;
// Addresses whose failures are kept at most: a flood from many addresses costs memory no further.
constexpr size_t kMaxLimitedAddresses = 4096;

bool Sodium() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

Result<std::string> Hash(const std::string& password) {
    if (!Sodium())
        return Error{ErrorCode::Internal, 0, "the password library cannot start", {}};
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return Error{ErrorCode::Internal, 0, "not enough memory to hash the password", {}};
    return std::string(hash);
}

std::string Key(const std::string& token) {
    // Sessions are looked up by a hash of the token: the map's comparisons then tell an attacker
    // nothing about the tokens it holds.
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

Error FileError(ErrorCode code, int err, const std::string& text) {
    return Error{code, err, text + (err ? std::string(": ") + std::strerror(err) : std::string()), {}};
}

ErrorCode CodeFor(int err) {
    return err == EACCES || err == EPERM ? ErrorCode::Permission
           : err == ENOENT               ? ErrorCode::NotFound
                                         : ErrorCode::Io;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool Skipped(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos || line[first] == '#';
}

} // namespace

bool IsValidUserName(const std::string& user) {
    if (user.empty() || user.size() > 64)
        return false;
    return std::all_of(user.begin(), user.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.' || c == '@';
    });
}

Result<UserFile> UserFile::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        return FileError(CodeFor(err), err, "cannot read the users file " + path);
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    UserFile file;
    const std::vector<std::string> lines = Lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (Skipped(line))
            continue;
        const std::string where = path + " line " + std::to_string(i + 1);
        // The line itself is never repeated: it holds a password hash.
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return Error{ErrorCode::BadInput, 0, where + ": not 'name:hash'", {}};
        const std::string name = line.substr(0, colon);
        const std::string hash = line.substr(colon + 1);
        if (!IsValidUserName(name))
            return Error{ErrorCode::BadInput,
                         0,
                         where + ": not a user name (letters, digits, _ - . @, at most 64)",
                         {}};
        if (hash.rfind("$argon2", 0) != 0 || hash.size() >= crypto_pwhash_STRBYTES)
            return Error{ErrorCode::BadInput,
                         0,
                         where + ": not a password hash (set it with 'ambrevo-cli web passwd " + name + "')",
                         {}};
        if (!file.users_.emplace(name, hash).second)
            return Error{ErrorCode::BadInput, 0, where + ": user " + name + " is listed twice", {}};
    }
    return file;
}

bool UserFile::Verify(const std::string& user, const std::string& password) const {
    if (!Sodium())
        return false;
    if (users_.empty())
        return false;
    // An unknown name is checked against a user's hash all the same (and then refused), so that the
    // answer takes as long as for a known one: the hash's own parameters set its cost.
    const auto it = users_.find(user);
    const std::string& hash = it == users_.end() ? users_.begin()->second : it->second;
    const std::string tried = password.substr(0, kMaxPasswordBytes);
    const bool match = crypto_pwhash_str_verify(hash.c_str(), tried.data(), tried.size()) == 0;
    return match && it != users_.end() && password.size() <= kMaxPasswordBytes;
}

Status SetPassword(const std::string& path, const std::string& user, const std::string& password) {
    if (!IsValidUserName(user))
        return Error{ErrorCode::BadInput,
                     0,
                     "'" + user + "' is not a user name (letters, digits, _ - . @, at most 64)",
                     {}};
    if (password.empty())
        return Error{ErrorCode::BadInput, 0, "the password is empty", {}};
    if (password.size() > kMaxPasswordBytes)
        return Error{ErrorCode::BadInput, 0, "the password is longer than 1024 bytes", {}};
    const Result<std::string> hash = Hash(password);
    if (!hash)
        return hash.error();

    // The other users and the comments stay as they are; the user's line is replaced where it stands.
    std::vector<std::string> lines;
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    if (existed) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            const int err = errno;
            return FileError(CodeFor(err), err, "cannot read the users file " + path);
        }
        lines = Lines(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    const std::string entry = user + ":" + hash.value();
    bool replaced = false;
    for (std::string& line : lines)
        if (!Skipped(line) && line.compare(0, user.size() + 1, user + ":") == 0) {
            if (replaced)
                line = "#" + line; // a second line of the same user would make the file unreadable
            else
                line = entry;
            replaced = true;
        }
    if (!replaced)
        lines.push_back(entry);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";

    // Written beside the file and renamed over it: a reader sees the old file or the new one, never
    // half of one, and the hashes are never readable by others, not even for a moment.
    std::filesystem::path target(path);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    std::string temp =
        (std::filesystem::path(folder) / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        const int err = errno;
        return FileError(CodeFor(err), err, "cannot write in " + folder);
    }
    bool ok = ::fchmod(fd, 0600) == 0;
    // A file replaced keeps its owner (the service may read it through its own group or user).
    if (ok && existed && (before.st_uid != ::geteuid() || before.st_gid != ::getegid()))
        (void)::fchown(fd, before.st_uid, before.st_gid);
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    const int writeErr = ok ? 0 : errno;
    sodium_memzero(text.data(), text.size());
    if (::close(fd) != 0 && ok)
        ok = false;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return FileError(CodeFor(err), err, "cannot replace " + path);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return FileError(ErrorCode::Io, writeErr, "cannot write " + path);
    }
    // The rename itself is made durable too: a power cut must not bring the old file back.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::string Sessions::Create(const std::string& user, int64_t nowMs) {
    std::string token = RandomToken();
    std::lock_guard lock(mutex_);
    for (auto it = byToken_.begin(); it != byToken_.end();)
        it = nowMs - it->second.lastMs > idleMs_ ? byToken_.erase(it) : std::next(it);
    while (!byToken_.empty() && byToken_.size() >= max_) {
        auto oldest = std::min_element(byToken_.begin(), byToken_.end(), [](const auto& a, const auto& b) {
            return a.second.lastMs < b.second.lastMs;
        });
        byToken_.erase(oldest);
    }
    byToken_[Key(token)] = Entry{Session{user, RandomToken()}, nowMs};
    return token;
}

std::optional<Session> Sessions::Find(const std::string& token, int64_t nowMs) {
    if (token.empty())
        return std::nullopt;
    const std::string key = Key(token);
    std::lock_guard lock(mutex_);
    const auto it = byToken_.find(key);
    if (it == byToken_.end())
        return std::nullopt;
    if (nowMs - it->second.lastMs > idleMs_) {
        byToken_.erase(it);
        return std::nullopt;
    }
    it->second.lastMs = std::max(it->second.lastMs, nowMs);
    return it->second.session;
}

void Sessions::Remove(const std::string& token) {
    const std::string key = Key(token);
    std::lock_guard lock(mutex_);
    byToken_.erase(key);
}

int64_t LoginLimiter::WaitSeconds(const std::string& address, int64_t nowMs) {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(address);
    if (it == counts_.end())
        return 0;
    const int64_t endMs = it->second.firstMs + windowMs_;
    if (nowMs >= endMs) {
        counts_.erase(it);
        return 0;
    }
    if (it->second.failures < max_)
        return 0;
    return (endMs - nowMs + 999) / 1000;
}

void LoginLimiter::Failed(const std::string& address, int64_t nowMs) {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(address);
    if (it != counts_.end() && nowMs - it->second.firstMs >= windowMs_) {
        counts_.erase(it);
        it = counts_.end();
    }
    if (it == counts_.end()) {
        if (counts_.size() >= kMaxLimitedAddresses) {
            for (auto o = counts_.begin(); o != counts_.end();)
                o = nowMs - o->second.firstMs >= windowMs_ ? counts_.erase(o) : std::next(o);
            // Still full: the address whose window began first goes, being the nearest to its end.
            if (counts_.size() >= kMaxLimitedAddresses)
                counts_.erase(
                    std::min_element(counts_.begin(), counts_.end(), [](const auto& a, const auto& b) {
                        return a.second.firstMs < b.second.firstMs;
                    }));
        }
        it = counts_.emplace(address, Count{0, nowMs}).first;
    }
    ++it->second.failures;
}

void LoginLimiter::Succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    counts_.erase(address);
}

std::string RandomToken() {
    if (!Sodium())
        return {};
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return text;
}

bool SameSecret(const std::string& a, const std::string& b) {
    // The length is no secret (every token has the same); the bytes are compared in constant time.
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace ambrevo::web
