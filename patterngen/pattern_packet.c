#include "pattern_packet.h"

/* A null packet (PID 0x1FFF) whose payload counts up from 0x4B. */
void build_test_packet(unsigned char packet[TEST_PACKET_SIZE], unsigned counter)
{
    int i;

    packet[0] = TEST_PACKET_SYNC;
    packet[1] = 0x1F;  /* no error, no unit start, no priority, PID high bits */
    packet[2] = 0xFF;  /* PID low bits */
    packet[COUNTER_BYTE] = 0x10;  /* not scrambled, payload only; the counter below */
    set_packet_counter(packet, counter);
    for (i = TEST_PACKET_HEADER_SIZE; i < TEST_PACKET_SIZE; i++)
        packet[i] = (unsigned char)(0x4B + (i - TEST_PACKET_HEADER_SIZE));
    /* Offset 6 carries the pattern value with its lowest bit cleared, so that
     * offsets 5 and 6 both hold 0x4C. */
    packet[6] &= 0xFE;
}

void advance_continuity_counter(unsigned char packet[TEST_PACKET_SIZE])
{
    set_packet_counter(packet, next_counter(packet_counter(packet)));
}
