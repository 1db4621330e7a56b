#pragma once

#include "Checker.h"

#include <csignal>
#include <functional>
#include <pcap/pcap.h>
#include <string>

// Reading frames from libpcap into a checker: the link types whose frames are
// the packets' own octets, a capture file read to its end, and a live
// capture on an interface.
namespace patterncheck {

// Empty when frames of this link type carry the packets' octets whole (an
// Ethernet-type capture of the interface, raw, MPEG-2 TS, and in a file a
// Linux cooked capture, whose frames follow its header); otherwise why not.
std::string refusedLinkType(int linkType, bool live);

// Microseconds since the epoch of a capture header's time.
inline uint64_t timeOf(const pcap_pkthdr& header)
{
    return uint64_t(header.ts.tv_sec) * 1000000u + uint64_t(header.ts.tv_usec);
}

struct ReadResult {
    bool damaged = false;   // the source ended in the middle of something, or broke off
    bool cut = false;       // the capture holds the stream's frames cut short
    std::string message;    // why, when damaged or cut
    bool stopped = false;   // stop() ended the reading before the end: it goes on where it stopped
};

// Where a reading into a checker stops before its source ends: once the
// checker has taken `packets` test packets, or its clock has run
// `durationUs` (0: no such limit), or once *interrupted is set (a signal's
// flag). Asked after every frame, so it is plain data tested inline, not a
// call through a std::function (which cost some 1 % of the time a large file
// takes).
struct ReadLimits {
    uint64_t packets = 0, durationUs = 0;
    const volatile sig_atomic_t* interrupted = nullptr;
    bool reached(const Checker& checker) const { return reached(checker.packetsArrived(), checker.elapsedUs()); }
    // The same for a run that counts its packets and time itself (both ends
    // compared: the far end's).
    bool reached(uint64_t packetsSoFar, uint64_t elapsedUs) const
    {
        return (interrupted && *interrupted) || (packets && packetsSoFar >= packets) ||
               (durationUs && elapsedUs >= durationUs);
    }
};

// Feeds every frame of an opened capture file to the checker until its end
// (a Linux cooked capture's frames after their header),
// until the limits are reached after a frame, until a damaged record, or until a
// frame of the stream that the capture cut short (its snapshot length). Does
// not finish the checker.
ReadResult readCapture(pcap_t* capture, Checker& checker, const ReadLimits& limits);
// The same for any taker of frames (a record of one end, compared with the
// other's), until its stop() says so after a frame; a reading stopped can be
// taken up again with the next frame. Both are called for every frame: one
// virtual call each, not a std::function's two.
class FrameTaker {
public:
    virtual void frame(uint64_t timeUs, const uint8_t* data, size_t length) = 0;
    virtual bool stop() = 0;

protected:
    ~FrameTaker() = default;
};
ReadResult readCapture(pcap_t* capture, FrameTaker& taker);

// The frames of a live capture: those that arrive, those that leave (the
// near end's record of what went on the line), or both.
enum class Direction { incoming, outgoing, both };

// Opens a live capture of the interface's incoming frames (and outgoing ones
// too, when asked), whole, in a ring large enough for bursts. Null, with the
// reason as its user can act on it, when it cannot.
pcap_t* openLive(const std::string& interface, Direction direction, std::string& failure);

// Feeds the frames of a live capture to the checker until the limits are
// reached, or until the capture breaks off (damaged). Before each read it gives the
// checker the capture's drop count, and it wakes at least ten times a second
// so that the checker keeps time (clock(): the time now, in microseconds)
// when nothing arrives. Does not finish the checker.
ReadResult readLive(pcap_t* capture, Checker& checker, const ReadLimits& limits,
                    const std::function<uint64_t()>& clock);

}  // namespace patterncheck
