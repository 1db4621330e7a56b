/* patterngen: sends one MPEG-2 transport-stream null packet with a counting
 * payload on "hdlc0", again and again without pause, advancing its continuity
 * counter after every attempt, until a signal ends the process. */

#include "send_raw_packet.h"

enum {
    PACKET_SIZE = 188,     /* one transport-stream packet */
    COUNTER_BYTE = 3,      /* its low four bits hold the continuity counter */
    FIRST_COUNTER = 0x10,  /* payload only, not scrambled, counter 0 */
    LAST_COUNTER = 0x1F    /* counter 15; the next one is 0 again */
};

static const char interface_name[] = "hdlc0";

/* A null packet (PID 0x1FFF) whose payload counts up from 0x4B. */
static void build_test_packet(unsigned char packet[PACKET_SIZE])
{
    int i;

    packet[0] = 0x47;  /* sync byte */
    packet[1] = 0x1F;  /* no error, no unit start, no priority, PID high bits */
    packet[2] = 0xFF;  /* PID low bits */
    packet[COUNTER_BYTE] = FIRST_COUNTER;
    for (i = 4; i < PACKET_SIZE; i++)
        packet[i] = (unsigned char)((i + 0x47) % 256);
    /* Offset 6 carries the pattern value with its lowest bit cleared, so that
     * offsets 5 and 6 both hold 0x4C. */
    packet[6] &= 0xFE;
}

static void advance_continuity_counter(unsigned char packet[PACKET_SIZE])
{
    if (packet[COUNTER_BYTE] == LAST_COUNTER)
        packet[COUNTER_BYTE] = FIRST_COUNTER;
    else
        packet[COUNTER_BYTE]++;
}

/* Arguments are ignored. There is no exit path and no signal handling: the
 * default action of a signal ends the program. */
int main(void)
{
    static unsigned char packet[PACKET_SIZE];

    build_test_packet(packet);
    for (;;) {
        /* Each attempt finds the interface afresh, so one that appears or
         * comes up later is used from the next packet on; failures have been
         * reported and the counter advances all the same. */
        send_raw_packet(interface_name, packet, PACKET_SIZE);
        advance_continuity_counter(packet);
    }
}
