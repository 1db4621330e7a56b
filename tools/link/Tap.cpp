#include "Tap.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Only a fault makes a frame wait this long.
constexpr int safetyLimitMs = 30000;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Without IPv6 the kernel sends no router solicitations or neighbour
// discovery on the interface, so every frame read back is the test's.
void turnOffIpv6(const char* name)
{
    std::string path = std::string("/proc/sys/net/ipv6/conf/") + name + "/disable_ipv6";
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)   // a kernel without IPv6 sends none of it
            return;
        fail("opening " + path);
    }
    ssize_t n = write(fd, "1", 1);
    int saved = errno;
    close(fd);
    errno = saved;
    if (n != 1)
        fail("writing " + path);
}

}  // namespace

Tap::Tap(const char* name)
{
    fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        fail("opening /dev/net/tun");
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    // Frames as they are, without the tun packet-information prefix.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    if (ioctl(fd_, TUNSETIFF, &request) != 0) {
        int saved = errno;
        close(fd_);
        errno = saved;
        fail(std::string("creating tap ") + name);
    }
    try {
        turnOffIpv6(name);
    } catch (...) {
        close(fd_);
        throw;
    }
}

Tap::~Tap()
{
    close(fd_);
}

std::vector<uint8_t> Tap::readFrame()
{
    if (!framePending(safetyLimitMs))
        throw std::runtime_error("no frame on the tap within the safety limit");
    uint8_t buffer[65536];
    ssize_t length = read(fd_, buffer, sizeof buffer);
    if (length < 0)
        fail("reading the tap");
    return std::vector<uint8_t>(buffer, buffer + length);
}

bool Tap::framePending(int waitMs)
{
    return framePendingWithinUs(waitMs < 0 ? -1 : long(waitMs) * 1000);
}

bool Tap::framePendingWithinUs(long waitUs)
{
    pollfd ready = {fd_, POLLIN, 0};
    timespec wait = {waitUs / 1000000, (waitUs % 1000000) * 1000};
    int n;
    do
        n = ppoll(&ready, 1, waitUs < 0 ? nullptr : &wait, nullptr);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        fail("poll on the tap");
    return (ready.revents & POLLIN) != 0;
}

void Tap::writeFrame(const std::vector<uint8_t>& frame)
{
    ssize_t n = write(fd_, frame.data(), frame.size());
    if (n != ssize_t(frame.size()))
        fail("writing a frame to the tap");
}
