#ifndef PATTERNGEN_PATTERN_PACKET_H
#define PATTERNGEN_PATTERN_PACKET_H

/* The test packet of the link test: one MPEG-2 transport-stream null packet
 * (PID 0x1FFF, payload only) whose payload counts up from 0x4B, with a
 * continuity counter that advances from one packet to the next. patterngen
 * sends it; patterncheck compares what arrives with it. */

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TEST_PACKET_SIZE = 188,     /* one transport-stream packet */
    TEST_PACKET_SYNC = 0x47,    /* its first octet */
    COUNTER_BYTE = 3,           /* its low four bits hold the continuity counter */
    FIRST_COUNTER = 0x10,       /* payload only, not scrambled, counter 0 */
    LAST_COUNTER = 0x1F         /* counter 15; the next one is 0 again */
};

/* The first packet: continuity counter 0. */
void build_test_packet(unsigned char packet[TEST_PACKET_SIZE]);

/* Moves the packet's continuity counter on by one, from 15 back to 0. */
void advance_continuity_counter(unsigned char packet[TEST_PACKET_SIZE]);

#ifdef __cplusplus
}
#endif

#endif
