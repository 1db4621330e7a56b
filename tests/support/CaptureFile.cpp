/*
 * Turns frames held in memory into a pcap file through libpcap, and builds the test packets to put
 * in one. testStream() takes each packet from testPacketWithCounter(), and its result can go
 * straight to writeCaptureFile().
 */
#include "CaptureFile.h"

#include "test_packet.h"

#include <pcap/pcap.h>
#include <stdexcept>

void writeCaptureFile(const std::string& path, int linkType, const std::vector<CapturedFrame>& frames)
{
    pcap_t* dead = pcap_open_dead(linkType, 262144);
    if (!dead)
        throw std::runtime_error("pcap_open_dead");
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    if (!dumper) {
        std::string why = pcap_geterr(dead);
        pcap_close(dead);
        throw std::runtime_error("writing " + path + ": " + why);
    }
    for (const CapturedFrame& frame : frames) {
        pcap_pkthdr header{};
        // The header wants seconds and microseconds apart: a timeUs of 2500000 gives tv_sec 2 and
        // tv_usec 500000.
        header.ts.tv_sec = time_t(frame.timeUs / 1000000);
        header.ts.tv_usec = suseconds_t(frame.timeUs % 1000000);
        header.caplen = header.len = bpf_u_int32(frame.octets.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.octets.data());
    }
    // pcap_dump() returns nothing, so a failed write is noticed at this flush; the result is kept
    // until both handles are closed.
    bool flushed = pcap_dump_flush(dumper) == 0;
    pcap_dump_close(dumper);
    pcap_close(dead);
    if (!flushed)
        throw std::runtime_error("writing " + path);
}

std::vector<uint8_t> testPacketWithCounter(unsigned counter)
{
    std::vector<uint8_t> packet(TEST_PACKET_SIZE);
    build_test_packet(packet.data());
    // The packet is built afresh each time, so counter 18 takes two steps from its starting state.
    for (unsigned i = 0; i < counter % 16; i++)
        advance_continuity_counter(packet.data());
    return packet;
}

std::vector<CapturedFrame> testStream(unsigned packets, uint64_t stepUs)
{
    std::vector<CapturedFrame> frames;
    for (unsigned i = 0; i < packets; i++)
        frames.push_back({i * stepUs, testPacketWithCounter(i)});
    return frames;
}
