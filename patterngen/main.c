/* patterngen: sends one MPEG-2 transport-stream null packet with a counting
 * payload on "hdlc0", again and again without pause, advancing its continuity
 * counter after every attempt, until a signal ends the process. */

#include "send_raw_packet.h"
#include "pattern_packet.h"

static const char interface_name[] = "hdlc0";

/* Arguments are ignored. There is no exit path and no signal handling: the
 * default action of a signal ends the program. */
int main(void)
{
    static unsigned char packet[TEST_PACKET_SIZE];

    build_test_packet(packet, 0);
    for (;;) {
        /* Each attempt finds the interface afresh, so one that appears or
         * comes up later is used from the next packet on; failures have been
         * reported and the counter advances all the same. */
        send_raw_packet(interface_name, packet, TEST_PACKET_SIZE);
        advance_continuity_counter(packet);
    }
}
