/*
 * Wraps the POSIX socket calls for TCP, passing connections and listeners around as plain
 * descriptors that the caller owns and closes. A listener comes from listenOn, directly or through
 * listenOnLoopback; given port 0, the kernel picks a free port, which boundPort then reports. A
 * failed listen leaves its cause in errno, where failWithErrno can pick it up if no other call
 * comes between.
 */
#include "Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

void failWithErrno(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

int listenOn(int family, const void* address, unsigned short port, int backlog)
{
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage bound{};
    socklen_t length;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&bound);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        std::memcpy(&in->sin_addr, address, sizeof in->sin_addr);
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&bound);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        std::memcpy(&in6->sin6_addr, address, sizeof in6->sin6_addr);
        // Must precede bind; otherwise a wildcard IPv6 listener could also claim the IPv4 port and
        // clash with an AF_INET listener there.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        length = sizeof *in6;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&bound), length) != 0 || listen(fd, backlog) != 0) {
        // close may overwrite errno, and the caller needs the reason from bind or listen.
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int listenOnLoopback(int family, unsigned short port, int backlog)
{
    const in_addr loopback4{htonl(INADDR_LOOPBACK)};
    return family == AF_INET ? listenOn(AF_INET, &loopback4, port, backlog)
                             : listenOn(AF_INET6, &in6addr_loopback, port, backlog);
}

unsigned short boundPort(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                              : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

void sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // Without MSG_NOSIGNAL, a vanished peer would raise SIGPIPE, which by default kills the
        // process.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            // The result can be ignored: after room, an error or a signal, the next send decides.
            poll(&p, 1, -1);
            continue;
        }
        if (n <= 0)
            return;
        // A send may be partial: if 600 of 1000 octets go, the next round sends the remaining 400.
        data += n;
        size -= size_t(n);
    }
}

void closeWithReset(int fd)
{
    linger abort{1, 0};   // closing with a zero linger time sends a reset
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
}
