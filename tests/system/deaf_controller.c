/* An antenna controller that stops reading: it accepts one bridge on
 * 127.0.0.1:PORT and never reads what the bridge sends, while it sends text
 * without pause (lines "x", which change nothing), so that the bridge's
 * cycles follow one another at once and its status lines pile up unread.
 * Usage: deaf-controller PORT
 * Prints "listening", then "bridge connected"; ends when the bridge is gone. */

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: deaf-controller PORT\n");
        return 2;
    }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, 1) != 0) {
        perror("deaf-controller: listen");
        return 1;
    }
    printf("listening\n");
    fflush(stdout);
    int bridge = accept(listener, NULL, NULL);
    if (bridge < 0) {
        perror("deaf-controller: accept");
        return 1;
    }
    printf("bridge connected\n");
    fflush(stdout);

    char text[512];
    for (size_t i = 0; i < sizeof text; i += 2)
        memcpy(text + i, "x\n", 2);
    /* Each send waits while the bridge's receive queue is full. */
    while (send(bridge, text, sizeof text, MSG_NOSIGNAL) > 0)
        ;
    return 0;
}
