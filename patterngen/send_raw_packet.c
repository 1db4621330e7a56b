#include "send_raw_packet.h"

#include <arpa/inet.h>
#include <error.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

/* Result for a frame that never reached sendto, apart from sendto's own -1. */
enum { NOT_SENT = -2 };

/* One report line: the program's name as started, ": ", the text. The text is
 * handed over as an argument, so that no character of it acts as a format. */
static void report(const char *text)
{
    error(0, 0, "%s", text);
}

static int have_root(void)
{
    /* The effective id is asked for only when the real one is not root. */
    return getuid() == 0 || geteuid() == 0;
}

ssize_t send_raw_packet(const char *name, const void *data, size_t length)
{
    struct ifreq request;
    struct sockaddr_ll address;
    ssize_t sent;
    int fd;

    if (!have_root()) {
        report("Sorry but need the su rights!");
        return NOT_SENT;
    }

    /* A raw packet socket: the kernel puts the bytes on the interface as one
     * whole frame and adds no link-layer header of its own. */
    fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd == -1) {
        report("Error: Could not open socket!");
        return NOT_SENT;
    }

    /* A longer name is looked up by its first IFNAMSIZ - 1 characters; the
     * reports below still quote it whole. */
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_name[IFNAMSIZ - 1] = '\0';

    if (ioctl(fd, SIOCGIFINDEX, &request) == -1) {
        error(0, 0, "No such interface: %s", name);
        close(fd);
        return NOT_SENT;
    }

    /* The flags share their storage with the index just read; cleared, they
     * stay zero if the request fails (the interface went away meanwhile), so
     * the interface then counts as down on either byte order. */
    request.ifr_flags = 0;
    ioctl(fd, SIOCGIFFLAGS, &request);
    if (!(request.ifr_flags & IFF_UP)) {
        error(0, 0, "Interface %s is down", name);
        close(fd);
        return NOT_SENT;
    }

    /* The flags answer has overwritten the index (the two share their
     * storage), so the index is asked for again. Should the interface have
     * gone meanwhile, the field still holds the flags, which must never be
     * taken for an index: the packet could go out on another interface. */
    if (ioctl(fd, SIOCGIFINDEX, &request) == -1) {
        error(0, 0, "No such interface: %s", name);
        close(fd);
        return NOT_SENT;
    }

    memset(&address, 0, sizeof address);
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = request.ifr_ifindex;

    sent = sendto(fd, data, length, 0, (const struct sockaddr *)&address, sizeof address);

    if (close(fd) != 0)
        report("Warning! close(fd) returned -1!");
    return sent;
}
