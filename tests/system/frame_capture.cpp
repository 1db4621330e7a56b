// Reads frames from a network interface through a packet socket and checks
// that the first ones are patterngen's packets as it sends them from its
// start: the test packet with the continuity counter 0, 1, ... 15, 0, ...
// Start it before patterngen: it prints "ready" once it listens.
// Usage: frame-capture INTERFACE COUNT
// Prints "COUNT frames as sent" and ends with status 0, or names the first
// frame that differs and ends with status 1.

#include "TestPacket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: frame-capture INTERFACE COUNT\n");
        return 2;
    }
    const char* interface = argv[1];
    const int count = std::atoi(argv[2]);

    // Protocol 0 until bound, so that no frame of another interface gets in.
    int fd = socket(AF_PACKET, SOCK_RAW, 0);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = int(if_nametoindex(interface));
    if (fd < 0 || address.sll_ifindex == 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "frame-capture: cannot listen on %s: %s\n", interface, std::strerror(errno));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    for (int i = 0; i < count; ++i) {
        // The bound only keeps a broken run from hanging.
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 120000) != 1) {
            std::printf("frame %d: none came\n", i);
            return 1;
        }
        unsigned char frame[2048];
        ssize_t n = recv(fd, frame, sizeof frame, 0);
        const auto expected = testPacket(i % 16);
        if (n != ssize_t(expected.size())) {
            std::printf("frame %d: %zd octets, not %zu\n", i, n, expected.size());
            return 1;
        }
        for (size_t k = 0; k < expected.size(); ++k)
            if (frame[k] != expected[k]) {
                std::printf("frame %d: octet %zu is 0x%02X, not 0x%02X\n", i, k, frame[k], expected[k]);
                return 1;
            }
    }
    std::printf("%d frames as sent\n", count);
    return 0;
}
