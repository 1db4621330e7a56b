#ifndef PATTERNGEN_SEND_RAW_PACKET_H
#define PATTERNGEN_SEND_RAW_PACKET_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sends length bytes of data as one raw frame on the interface called name,
 * through a packet socket opened and closed for this one frame. Returns what
 * sendto returned (the bytes accepted, or -1), or -2 when the frame never got
 * as far as sendto: no root, no socket, no such interface, interface down.
 * Every failure before the send, and a failed close, writes one line on
 * standard error. Nothing is kept from one call to the next. */
ssize_t send_raw_packet(const char *name, const void *data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
