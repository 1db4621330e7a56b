/*
 * Reads an interface's flags, changes IFF_UP alone and writes them back, through a datagram socket
 * that only gives ioctl a descriptor.
 */
#include "Interface.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

void setInterfaceUp(const char* name, bool up)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    int rc = ioctl(fd, SIOCGIFFLAGS, &request);
    if (rc == 0) {
        if (up)
            request.ifr_flags |= IFF_UP;
        else
            request.ifr_flags &= ~IFF_UP;
        rc = ioctl(fd, SIOCSIFFLAGS, &request);
    }
    // close can overwrite errno, so the ioctl's error is kept first for the message below.
    int saved = errno;
    close(fd);
    if (rc != 0)
        throw std::runtime_error(std::string("setting flags of ") + name + ": " + std::strerror(saved));
}
