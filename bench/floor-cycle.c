/* bench-floor-cycle: the floor of pointlink's cycle. It makes the system calls
 * of one cycle in a plain loop and computes nothing: poll the controller for
 * up to a second, read its chunk, send the fixed "alarm leds" request in one
 * sendmsg, read the reply's header and payload, ask whether the status line
 * fits and send it, "L 1 1". Start-up as pointlink's: the session server (port 6700 of
 * "localhost"), the controller, the identification.
 * Usage: bench-floor-cycle ADDRESS PORT   (the controller). Ends with status 0
 * when the controller ends the link. */

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

/* The request "alarm leds" from clientId 0, clientTag 0: the header, then the payload. */
static unsigned char header[8] = {0, 0, 0, 0, 0, 0, 0, 32};
static unsigned char payload[32] = {0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 10,  0, 0, 0, 11,
                                    'a', 'l', 'a', 'r', 'm', ' ', 'l', 'e', 'd', 's', 0, 0,
                                    0, 0, 0, 0};

/* The session connection as pointlink's session library makes it: to the
 * first IPv4 address of "localhost". */
static int connect_session(void)
{
    struct sockaddr_in server = {0};
    int fd = socket(AF_INET, SOCK_STREAM, 0);

    server.sin_family = AF_INET;
    server.sin_port = htons(6700);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr *)&server, sizeof server) != 0)
        return -1;
    return fd;
}

int main(int argc, char *argv[])
{
    struct sockaddr_in controller = {0};
    struct iovec request[2] = {{header, sizeof header}, {payload, sizeof payload}};
    struct msghdr message = {0};
    unsigned char reply[512];
    char chunk[1000];
    int session, link;

    if (argc < 3)
        return 255;
    link = socket(AF_INET, SOCK_STREAM, 0);
    session = connect_session();
    if (session < 0)
        return 1;
    controller.sin_family = AF_INET;
    controller.sin_port = htons((unsigned short)atoi(argv[2]));
    controller.sin_addr.s_addr = inet_addr(argv[1]);
    if (connect(link, (struct sockaddr *)&controller, sizeof controller) != 0)
        return 255;
    send(link, "I Verimond Z-Tarn\n", 18, MSG_NOSIGNAL);

    message.msg_iov = request;
    message.msg_iovlen = 2;
    for (;;) {
        struct pollfd wait = {link, POLLIN | POLLPRI, 0}, room = {link, POLLOUT, 0};
        size_t length;

        if (poll(&wait, 1, 1000) < 0)
            return 255;
        if (wait.revents & POLLPRI)
            return 0;
        if (wait.revents & (POLLIN | POLLHUP | POLLERR) && recv(link, chunk, sizeof chunk - 1, 0) == 0)
            return 0;
        sendmsg(session, &message, MSG_NOSIGNAL);
        if (read(session, reply, 8) != 8)
            return 1;
        length = reply[0] ? (size_t)reply[7] << 24 | reply[6] << 16 | reply[5] << 8 | reply[4]
                          : (size_t)reply[4] << 24 | reply[5] << 16 | reply[6] << 8 | reply[7];
        if (length > sizeof reply - 8 || read(session, reply + 8, length) != (ssize_t)length)
            return 1;
        if (poll(&room, 1, 0) == 1)
            send(link, "L 1 1\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}
