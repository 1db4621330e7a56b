#include "Capture.h"

#include "TestPacketMatch.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace patterncheck {

std::string refusedLinkType(int linkType)
{
    switch (linkType) {
    case DLT_EN10MB:      // patterngen's frames on an Ethernet-type interface: no header added
    case DLT_RAW:
    case DLT_MPEG_2_TS:
        return "";
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
        return "a Linux cooked capture replaces the first 14 octets of each frame of an "
               "Ethernet-type interface with its own header, so the packets arrive cut short; "
               "capture on the interface itself (tcpdump -i hdlc0), not on \"any\"";
    default:
        break;
    }
    const char* name = pcap_datalink_val_to_name(linkType);
    return std::string("link type ") + (name ? name : std::to_string(linkType)) +
           " adds its own header to the frames; patterncheck reads EN10MB, RAW and MPEG_2_TS captures";
}

ReadResult readCapture(pcap_t* capture, Checker& checker, const std::function<bool()>& stop)
{
    return readCapture(
        capture, [&](uint64_t timeUs, const uint8_t* data, size_t length) { checker.frame(timeUs, data, length); },
        stop);
}

ReadResult readCapture(pcap_t* capture, const FrameTaker& take, const std::function<bool()>& stop)
{
    ReadResult result;
    pcap_pkthdr* header;
    const u_char* data;
    for (;;) {
        int status = pcap_next_ex(capture, &header, &data);
        if (status == PCAP_ERROR_BREAK)
            return result;
        if (status < 0) {
            result.damaged = true;
            result.message = pcap_geterr(capture);
            return result;
        }
        // Every packet of a cut frame would read as a framing error: say
        // once what is wrong with the capture instead.
        if (header->caplen < header->len && resemblesTestPacket(data, header->caplen)) {
            result.cut = true;
            result.message = "the capture cut the stream's frames of " + std::to_string(header->len) +
                             " octets to " + std::to_string(header->caplen) +
                             " (its snapshot length), so its packets cannot be checked; capture whole "
                             "frames (tcpdump -s 0)";
            return result;
        }
        take(timeOf(*header), data, header->caplen);
        if (stop())
            return result;
    }
}

namespace {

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
    const std::function<bool()>* stop;
    pcap_t* capture;
};

void onFrame(u_char* user, const pcap_pkthdr* header, const u_char* data)
{
    auto* context = reinterpret_cast<LiveContext*>(user);
    context->checker->frame(timeOf(*header), data, header->caplen);
    if ((*context->stop)())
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
        failure = refusedLinkType(pcap_datalink(capture));
    if (failure.empty())
        return capture;
    pcap_close(capture);
    return nullptr;
}

ReadResult readLive(pcap_t* capture, Checker& checker, const std::function<bool()>& stop,
                    const std::function<uint64_t()>& clock)
{
    ReadResult result;
    LiveContext context{&checker, &stop, capture};
    pollfd ready = {pcap_get_selectable_fd(capture), POLLIN, 0};
    checker.start(clock());
    while (!stop()) {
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
