#include "Capture.h"

#include "Figures.h"
#include "TestPacketMatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>

namespace patterncheck {

namespace {

// A Linux cooked capture's header (tcpdump -i any): its length, and where in
// it the interface's hardware type stands (two octets, big-endian).
struct CookedHeader {
    size_t length = 0;   // 0: not a cooked capture
    size_t hardwareTypeAt = 0;
};

CookedHeader cookedHeader(int linkType)
{
    if (linkType == DLT_LINUX_SLL)
        return {16, 2};
    if (linkType == DLT_LINUX_SLL2)
        return {20, 8};
    return {};
}

// The hardware type of an Ethernet-type interface (ARPHRD_ETHER): the
// kernel takes its frames' first 14 octets as their link header, which the
// cooked header replaces.
constexpr unsigned ethernetHardware = 1;
constexpr size_t ethernetHeader = 14;

// Whether a cooked frame of an Ethernet-type interface is a packet of the
// stream without its first 14 octets: with the test packet's put back, it
// resembles the test packet.
bool lacksPacketHead(const uint8_t* data, size_t length)
{
    if (length + ethernetHeader != packetSize)
        return false;
    uint8_t packet[TEST_PACKET_SIZE];
    build_test_packet(packet, 0);
    std::copy(data, data + length, packet + ethernetHeader);
    return resemblesTestPacket(packet, packetSize);
}

}  // namespace

std::string refusedLinkType(int linkType, bool live)
{
    switch (linkType) {
    case DLT_EN10MB:      // patterngen's frames on an Ethernet-type interface: no header added
    case DLT_RAW:
    case DLT_MPEG_2_TS:
        return "";
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
        // A file's frames are read after the header; live, one interface is named.
        return live ? "patterncheck captures on one interface: name it (-i hdlc0), not \"any\"" : "";
    default:
        break;
    }
    const char* name = pcap_datalink_val_to_name(linkType);
    return std::string("link type ") + (name ? name : std::to_string(linkType)) +
           " adds its own header to the frames; patterncheck reads EN10MB, RAW and MPEG_2_TS captures";
}

namespace {

// Why a frame of the stream ended the reading: the capture cut it short.
enum class Cut { none, snapshot, cookedEthernet };

// One capture file being read: where its frames go, when to stop, and how
// the reading ended.
template <class Take, class Stop>
struct FileReading {
    pcap_t* capture;
    const Take& take;
    const Stop& stop;
    CookedHeader cooked;
    Cut cut = Cut::none;
    pcap_pkthdr cutFrame = {};   // the frame that the capture cut
};

// A frame of the file, handed to take(timeUs, data, length) unless it ends
// the reading (a capture that cuts the stream's frames); the reading also
// ends once stop() says so after a frame.
template <class Take, class Stop>
void onFileFrame(u_char* user, const pcap_pkthdr* header, const u_char* data)
{
    auto& reading = *reinterpret_cast<FileReading<Take, Stop>*>(user);
    // Every packet of a cut frame would read as a framing error: say
    // once what is wrong with the capture instead.
    if (header->caplen < header->len && resemblesTestPacket(data, header->caplen)) {
        reading.cut = Cut::snapshot;
        reading.cutFrame = *header;
        pcap_breakloop(reading.capture);
        return;
    }
    size_t length = header->caplen;
    const CookedHeader& cooked = reading.cooked;
    if (cooked.length) {
        // The frame follows the cooked header whole, unless the
        // interface is Ethernet-type: then its first 14 octets are gone,
        // and a packet of the stream cannot be checked.
        size_t skipped = std::min(length, cooked.length);
        unsigned hardware = length >= cooked.hardwareTypeAt + 2
                                ? unsigned(data[cooked.hardwareTypeAt]) << 8 | data[cooked.hardwareTypeAt + 1]
                                : 0;
        data += skipped;
        length -= skipped;
        if (hardware == ethernetHardware && lacksPacketHead(data, length)) {
            reading.cut = Cut::cookedEthernet;
            pcap_breakloop(reading.capture);
            return;
        }
    }
    reading.take(timeOf(*header), data, length);
    if (reading.stop())
        pcap_breakloop(reading.capture);
}

// The frames of a capture file through libpcap's own loop, as tcpdump reads
// them (pcap_next_ex, a call for each frame, took some 4 % more time over a
// large file), to the end of the file, a damaged record or a frame that ends
// the reading. The taker is a template parameter, so that the checker's
// frame is called directly, not through a std::function; what ended the
// reading is put in words once it has. The test of when to stop is one too.
template <class Take, class Stop>
ReadResult readFrames(pcap_t* capture, const Take& take, const Stop& stop)
{
    FileReading<Take, Stop> reading{capture, take, stop, cookedHeader(pcap_datalink(capture))};
    int status;
    do
        status = pcap_dispatch(capture, -1, onFileFrame<Take, Stop>, reinterpret_cast<u_char*>(&reading));
    while (status > 0);
    ReadResult result;
    result.stopped = status == PCAP_ERROR_BREAK && reading.cut == Cut::none;
    if (reading.cut == Cut::snapshot) {
        result.cut = true;
        result.message = "the capture cut the stream's frames of " + std::to_string(reading.cutFrame.len) +
                         " octets to " + std::to_string(reading.cutFrame.caplen) +
                         " (its snapshot length), so its packets cannot be checked; capture whole "
                         "frames (tcpdump -s 0)";
    } else if (reading.cut == Cut::cookedEthernet) {
        result.cut = true;
        result.message = "a Linux cooked capture of an Ethernet-type interface lacks the first 14 octets "
                         "of each frame (its header replaces them), so the stream's packets cannot be "
                         "checked; capture on the interface itself (tcpdump -i hdlc0), not on \"any\"";
    } else if (status == PCAP_ERROR) {
        result.damaged = true;
        result.message = pcap_geterr(capture);
    }
    return result;
}

}  // namespace

ReadResult readCapture(pcap_t* capture, Checker& checker, const ReadLimits& limits)
{
    return readFrames(
        capture, [&](uint64_t timeUs, const uint8_t* data, size_t length) { checker.frame(timeUs, data, length); },
        [&] { return limits.reached(checker); });
}

ReadResult readCapture(pcap_t* capture, FrameTaker& taker)
{
    return readFrames(
        capture, [&](uint64_t timeUs, const uint8_t* data, size_t length) { taker.frame(timeUs, data, length); },
        [&] { return taker.stop(); });
}

namespace {

// Must run before the handle is closed, since the detail is read from it.
std::string activationFailure(pcap_t* capture, int status, const std::string& interface)
{
    switch (status) {
    case PCAP_ERROR_PERM_DENIED:
        return "capturing on " + interface + " needs root or the CAP_NET_RAW capability";
    case PCAP_ERROR_NO_SUCH_DEVICE:
        return "there is no interface " + interface;
    default:
        break;
    }
    // libpcap's own words for the status, and its detail where it says more.
    std::string words = pcap_statustostr(status), detail = pcap_geterr(capture);
    return detail.empty() || detail == words ? words : words + " (" + detail + ")";
}

struct LiveContext {
    Checker* checker;
    const ReadLimits* limits;
    pcap_t* capture;
};

void onFrame(u_char* user, const pcap_pkthdr* header, const u_char* data)
{
    auto* context = reinterpret_cast<LiveContext*>(user);
    context->checker->frame(timeOf(*header), data, header->caplen);
    if (context->limits->reached(*context->checker))
        pcap_breakloop(context->capture);
}

}  // namespace

pcap_t* openLive(const std::string& interface, Direction direction, std::string& failure)
{
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* capture = pcap_create(interface.c_str(), error);
    if (!capture) {
        failure = error;
        return nullptr;
    }
    // Whole frames, not promiscuous (the stream is addressed to nobody in
    // particular anyway), a ring large enough for bursts, and frames handed
    // over in blocks at least every 50 ms.
    pcap_set_snaplen(capture, 65535);
    pcap_set_promisc(capture, 0);
    pcap_set_buffer_size(capture, 16 << 20);
    pcap_set_timeout(capture, 50);
    int status = pcap_activate(capture);
    if (status < 0)
        failure = activationFailure(capture, status, interface);
    else if (pcap_setdirection(capture, direction == Direction::both       ? PCAP_D_INOUT
                                        : direction == Direction::outgoing ? PCAP_D_OUT
                                                                           : PCAP_D_IN) != 0)
        failure = std::string("cannot choose the direction: ") + pcap_geterr(capture);
    else if (pcap_setnonblock(capture, 1, error) != 0)
        failure = error;
    else
        failure = refusedLinkType(pcap_datalink(capture), true);
    if (failure.empty())
        return capture;
    pcap_close(capture);
    return nullptr;
}

ReadResult readLive(pcap_t* capture, Checker& checker, const ReadLimits& limits,
                    const std::function<uint64_t()>& clock)
{
    ReadResult result;
    LiveContext context{&checker, &limits, capture};
    pollfd ready = {pcap_get_selectable_fd(capture), POLLIN, 0};
    checker.start(clock());
    while (!limits.reached(checker)) {
        if (poll(&ready, 1, 100) < 0 && errno != EINTR) {
            result.damaged = true;
            result.message = std::string("poll: ") + std::strerror(errno);
            break;
        }
        // The drops so far, before the frames after them are read: a counter
        // gap among those frames is then known to be the capture's.
        pcap_stat statistics;
        if (pcap_stats(capture, &statistics) == 0)
            checker.captureDrops(statistics.ps_drop, clock());
        if (pcap_dispatch(capture, -1, onFrame, reinterpret_cast<u_char*>(&context)) == PCAP_ERROR) {
            result.damaged = true;
            result.message = pcap_geterr(capture);
            break;
        }
        checker.advance(clock());
    }
    pcap_stat statistics;
    if (pcap_stats(capture, &statistics) == 0)
        checker.captureDrops(statistics.ps_drop, clock());
    return result;
}

}  // namespace patterncheck
