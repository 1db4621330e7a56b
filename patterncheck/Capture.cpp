#include "Capture.h"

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
        checker.frame(timeOf(*header), data, header->caplen);
        if (stop())
            return result;
    }
}

}  // namespace patterncheck
