/*
 * Sends one state string as a single datagram to the unix socket named by NOTIFY_SOCKET, using a
 * socket opened and closed within the call, and reports whether the whole string was sent.
 */
#include "headless/service/SdNotify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ambrevo::service {

bool NotifyServiceManager(const std::string& state) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@'))
        return false;
    const size_t length = std::strlen(name);
    sockaddr_un address{};
    // A name of "/" or "@" alone is refused, and the length must leave at least one byte of the
    // zero-filled sun_path unused.
    if (length < 2 || length >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@')
        address.sun_path[0] = '\0'; // an abstract name: no file, and no terminating zero counts
    // The address length counts the terminating zero only for a path: "/run/x" gives offset + 6 +
    // 1, "@x" gives offset + 2.
    const socklen_t size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (name[0] == '/'));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), size);
    ::close(fd);
    // A short or failed send is false; no send is retried.
    return sent == static_cast<ssize_t>(state.size());
}

} // namespace ambrevo::service
