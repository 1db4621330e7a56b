#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A frame of a capture and the time it arrived, in microseconds.
struct CapturedFrame {
    uint64_t timeUs;
    std::vector<uint8_t> octets;
};

// A pcap capture file written through libpcap, as tcpdump writes one, frame
// by frame, with the given link type (DLT_EN10MB for an Ethernet-type
// interface). Throws std::runtime_error when it cannot be written.
class CaptureWriter {
public:
    CaptureWriter(const std::string& path, int linkType);
    ~CaptureWriter();   // closes the file; close() reports a failure
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    void write(uint64_t timeUs, const uint8_t* octets, size_t length);
    void close();

private:
    std::string path_;
    struct pcap* dead_ = nullptr;
    struct pcap_dumper* dumper_ = nullptr;
};

// The frames as a capture file.
void writeCaptureFile(const std::string& path, int linkType, const std::vector<CapturedFrame>& frames);

// The test packet as patterngen sends it, with the given continuity counter
// (the low four bits of the value).
std::vector<uint8_t> testPacketWithCounter(unsigned counter);
// The test stream: packet i carries continuity counter i mod 16; each packet a
// frame of its own, stepUs apart from time 0 on.
std::vector<CapturedFrame> testStream(unsigned packets, uint64_t stepUs);
