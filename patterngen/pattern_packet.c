#include "pattern_packet.h"

/* A null packet (PID 0x1FFF) whose payload counts up from 0x4B. */
void build_test_packet(unsigned char packet[TEST_PACKET_SIZE])
{
    int i;

    packet[0] = TEST_PACKET_SYNC;
    packet[1] = 0x1F;  /* no error, no unit start, no priority, PID high bits */
    packet[2] = 0xFF;  /* PID low bits */
    packet[COUNTER_BYTE] = FIRST_COUNTER;
    for (i = 4; i < TEST_PACKET_SIZE; i++)
        packet[i] = (unsigned char)((i + 0x47) % 256);
    /* Offset 6 carries the pattern value with its lowest bit cleared, so that
     * offsets 5 and 6 both hold 0x4C. */
    packet[6] &= 0xFE;
}

void advance_continuity_counter(unsigned char packet[TEST_PACKET_SIZE])
{
    if (packet[COUNTER_BYTE] == LAST_COUNTER)
        packet[COUNTER_BYTE] = FIRST_COUNTER;
    else
        packet[COUNTER_BYTE]++;
}
