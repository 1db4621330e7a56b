/*
 * Moves the process into a fresh network namespace and switches interfaces up or down by ioctl. A
 * new namespace starts with its loopback down, so unsharing is followed by setInterfaceUp().
 */
#include "Netns.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}
}

void setInterfaceUp(const char* name, bool up)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        fail("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    // SIOCSIFFLAGS sets the whole flags word, so the current one is read first and only IFF_UP
    // changes.
    int rc = ioctl(fd, SIOCGIFFLAGS, &request);
    if (rc == 0) {
        if (up)
            request.ifr_flags |= IFF_UP;
        else
            request.ifr_flags &= ~IFF_UP;
        rc = ioctl(fd, SIOCSIFFLAGS, &request);
    }
    // close() may overwrite errno, which fail() still has to report.
    int saved = errno;
    close(fd);
    errno = saved;
    if (rc != 0)
        fail(std::string("setting flags of ") + name);
}

void enterPrivateNetworkNamespace()
{
    if (unshare(CLONE_NEWNET) != 0)
        fail("unshare(CLONE_NEWNET) (tests that need a network namespace run as root)");
    setInterfaceUp("lo", true);
}
