/* bench-floor-patterngen: floors of patterngen's packet on "hdlc0", sending a
 * 188-octet frame in a plain loop until killed.
 *   seven: the seven system calls that patterngen makes per packet: getuid,
 *          socket, three ioctl (index, flags, index), sendto, close.
 *   one:   one socket kept open, only sendto per packet: what the interface
 *          could take. */

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

static unsigned char packet[188] = {0x47, 0x1F, 0xFF, 0x10};

static int open_socket(struct sockaddr_ll *address, struct ifreq *request)
{
    int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));

    ioctl(fd, SIOCGIFINDEX, request);
    ioctl(fd, SIOCGIFFLAGS, request);
    ioctl(fd, SIOCGIFINDEX, request);
    address->sll_family = AF_PACKET;
    address->sll_protocol = htons(ETH_P_ALL);
    address->sll_ifindex = request->ifr_ifindex;
    return fd;
}

int main(int argc, char *argv[])
{
    struct sockaddr_ll address = {0};
    struct ifreq request = {0};
    int fd;

    strcpy(request.ifr_name, "hdlc0");
    if (argc > 1 && strcmp(argv[1], "one") == 0) {
        fd = open_socket(&address, &request);
        for (;;)
            sendto(fd, packet, sizeof packet, 0, (struct sockaddr *)&address, sizeof address);
    }
    for (;;) {
        getuid();
        fd = open_socket(&address, &request);
        sendto(fd, packet, sizeof packet, 0, (struct sockaddr *)&address, sizeof address);
        close(fd);
    }
}
