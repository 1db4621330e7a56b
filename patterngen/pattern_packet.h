#ifndef PATTERNGEN_PATTERN_PACKET_H
#define PATTERNGEN_PATTERN_PACKET_H

/* The test packet of the link test: one MPEG-2 transport-stream null packet
 * (PID 0x1FFF, payload only) whose payload counts up from 0x4B, with a 4-bit
 * continuity counter that advances by one from one packet to the next and
 * comes round to 0 after 15. patterngen sends it; patterncheck compares what
 * arrives with it; the link relay and the tests make and read it. Everything
 * they know of the packet and its counter is here. */

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TEST_PACKET_SIZE = 188,         /* one transport-stream packet */
    TEST_PACKET_HEADER_SIZE = 4,    /* its header; the counting payload follows */
    TEST_PACKET_SYNC = 0x47,        /* its first octet */
    COUNTER_BYTE = 3,               /* the header octet that holds the continuity counter */
    COUNTER_BITS = 0x0F,            /* the counter's bits in it */
    COUNTER_VALUES = 16             /* counters in a turn: the 16th packet after one carries its counter again */
};

/* The continuity counter that a packet carries. */
static inline unsigned packet_counter(const unsigned char *packet)
{
    return packet[COUNTER_BYTE] & COUNTER_BITS;
}

/* Sets a packet's continuity counter (the low four bits of the value); the
 * rest of its octet stays. */
static inline void set_packet_counter(unsigned char *packet, unsigned counter)
{
    packet[COUNTER_BYTE] = (unsigned char)((packet[COUNTER_BYTE] & ~COUNTER_BITS) | (counter & COUNTER_BITS));
}

/* The counter that many packets after one that carries this one. */
static inline unsigned counter_plus(unsigned counter, unsigned steps)
{
    return (counter + steps) & COUNTER_BITS;
}

/* The counter of the packet after one that carries this one: 15 is followed by 0. */
static inline unsigned next_counter(unsigned counter)
{
    return counter_plus(counter, 1);
}

/* Steps from one counter forward to another, 0 to 15: the counter shows the
 * packets from one to the other only up to whole turns. */
static inline unsigned counter_steps(unsigned from, unsigned to)
{
    return (to - from) & COUNTER_BITS;
}

/* The test packet that carries the given counter (the low four bits of the value). */
void build_test_packet(unsigned char packet[TEST_PACKET_SIZE], unsigned counter);

/* Moves the packet's continuity counter on by one, from 15 back to 0. */
void advance_continuity_counter(unsigned char packet[TEST_PACKET_SIZE]);

#ifdef __cplusplus
}
#endif

#endif
