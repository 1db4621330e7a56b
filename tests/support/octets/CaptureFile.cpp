/*
 * Writes frames to a pcap file through libpcap and builds the numbered test packets that can fill
 * one. writeCaptureFile runs the whole sequence: open, one write per frame, then close. close()
 * ends the writer's use, because it gives up the dump handle that write() needs.
 */
#include "CaptureFile.h"

#include "pattern_packet.h"

#include <pcap/pcap.h>
#include <stdexcept>

CaptureWriter::CaptureWriter(const std::string& path, int linkType) : path_(path)
{
    dead_ = pcap_open_dead(linkType, 262144);
    if (!dead_)
        throw std::runtime_error("pcap_open_dead");
    dumper_ = pcap_dump_open(dead_, path.c_str());
    if (!dumper_) {
        // The message is copied before pcap_close frees the handle holding it. The destructor does
        // not run when a constructor throws, so the handle is closed here.
        std::string why = pcap_geterr(dead_);
        pcap_close(dead_);
        throw std::runtime_error("writing " + path + ": " + why);
    }
}

CaptureWriter::~CaptureWriter()
{
    if (dumper_)
        pcap_dump_close(dumper_);
    pcap_close(dead_);
}

void CaptureWriter::write(uint64_t timeUs, const uint8_t* octets, size_t length)
{
    pcap_pkthdr header{};
    // 2500000 becomes 2 s and 500000 us.
    header.ts.tv_sec = time_t(timeUs / 1000000);
    header.ts.tv_usec = suseconds_t(timeUs % 1000000);
    header.caplen = header.len = bpf_u_int32(length);
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, octets);
}

void CaptureWriter::close()
{
    // pcap_dump returns no result, so a failed earlier write shows only in the stream's error
    // flag, read before closing.
    bool flushed = pcap_dump_flush(dumper_) == 0 && !ferror(pcap_dump_file(dumper_));
    pcap_dump_close(dumper_);
    // Keeps the destructor from closing it again, also after the throw below.
    dumper_ = nullptr;
    if (!flushed)
        throw std::runtime_error("writing " + path_);
}

void writeCaptureFile(const std::string& path, int linkType, const std::vector<CapturedFrame>& frames)
{
    CaptureWriter writer(path, linkType);
    for (const CapturedFrame& frame : frames)
        writer.write(frame.timeUs, frame.octets.data(), frame.octets.size());
    writer.close();
}

std::vector<uint8_t> testPacketWithCounter(unsigned counter)
{
    std::vector<uint8_t> packet(TEST_PACKET_SIZE);
    build_test_packet(packet.data(), counter);
    return packet;
}

std::vector<CapturedFrame> testStream(unsigned packets, uint64_t stepUs)
{
    std::vector<CapturedFrame> frames;
    for (unsigned i = 0; i < packets; i++)
        frames.push_back({i * stepUs, testPacketWithCounter(i)});
    return frames;
}
