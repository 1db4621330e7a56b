#pragma once

#include "Checker.h"

#include <pcap/pcap.h>
#include <string>

// Reading frames from libpcap into a checker: the link types whose frames are
// the packets' own octets, and a capture file read to its end.
namespace patterncheck {

// Empty when frames of this link type carry the packets' octets whole (an
// Ethernet-type capture of the interface, raw, MPEG-2 TS); otherwise why not.
std::string refusedLinkType(int linkType);

// Microseconds since the epoch of a capture header's time.
inline uint64_t timeOf(const pcap_pkthdr& header)
{
    return uint64_t(header.ts.tv_sec) * 1000000u + uint64_t(header.ts.tv_usec);
}

struct ReadResult {
    bool damaged = false;   // the file ended in the middle of something
    std::string message;    // libpcap's reason, when damaged
};

// Feeds every frame of an opened capture file to the checker until its end,
// until stop() says so after a frame, or until a damaged record. Does not
// finish the checker.
ReadResult readCapture(pcap_t* capture, Checker& checker, const std::function<bool()>& stop);

}  // namespace patterncheck
