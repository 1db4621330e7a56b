/* bench-floor-pcap-read: the floor of patterncheck, frames read through
 * libpcap with the same settings and nothing done with them.
 *   FILE                 reads a capture file to its end
 *   -i IFACE SECONDS     captures the frames arriving on IFACE for SECONDS
 * Prints "frames N drops D" (D: the kernel's drops, live). */

#include <pcap/pcap.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static unsigned long frames;

static void count_frame(u_char *user, const struct pcap_pkthdr *header, const u_char *data)
{
    (void)user;
    (void)header;
    (void)data;
    frames++;
}

static double now(void)
{
    struct timespec t;

    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int read_file(const char *path)
{
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *capture = pcap_open_offline(path, error);
    struct pcap_pkthdr *header;
    const u_char *data;

    if (!capture) {
        fprintf(stderr, "bench-floor-pcap-read: %s\n", error);
        return 1;
    }
    while (pcap_next_ex(capture, &header, &data) == 1)
        frames++;
    pcap_close(capture);
    printf("frames %lu drops 0\n", frames);
    return 0;
}

static int capture_live(const char *name, double seconds)
{
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *capture = pcap_create(name, error);
    struct pcap_stat statistics = {0};
    struct pollfd ready;
    double end;

    if (!capture)
        return 1;
    pcap_set_snaplen(capture, 65535);
    pcap_set_promisc(capture, 0);
    pcap_set_buffer_size(capture, 16 << 20);
    pcap_set_timeout(capture, 50);
    if (pcap_activate(capture) < 0 || pcap_setdirection(capture, PCAP_D_IN) != 0 ||
        pcap_setnonblock(capture, 1, error) != 0) {
        fprintf(stderr, "bench-floor-pcap-read: %s\n", pcap_geterr(capture));
        return 1;
    }
    fprintf(stderr, "bench-floor-pcap-read: listening on %s\n", name);
    ready.fd = pcap_get_selectable_fd(capture);
    ready.events = POLLIN;
    end = now() + seconds;
    while (now() < end) {
        poll(&ready, 1, 100);
        pcap_dispatch(capture, -1, count_frame, NULL);
    }
    pcap_stats(capture, &statistics);
    pcap_close(capture);
    printf("frames %lu drops %u\n", frames, statistics.ps_drop);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 2)
        return read_file(argv[1]);
    if (argc == 4 && strcmp(argv[1], "-i") == 0)
        return capture_live(argv[2], atof(argv[3]));
    fprintf(stderr, "usage: bench-floor-pcap-read FILE | -i IFACE SECONDS\n");
    return 2;
}
