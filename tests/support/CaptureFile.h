#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A frame of a capture and the time it arrived, in microseconds.
struct CapturedFrame {
    uint64_t timeUs;
    std::vector<uint8_t> octets;
};

// Writes the frames as a pcap capture file through libpcap, as tcpdump writes
// one, with the given link type (DLT_EN10MB for an Ethernet-type interface).
// Throws std::runtime_error when the file cannot be written.
void writeCaptureFile(const std::string& path, int linkType, const std::vector<CapturedFrame>& frames);

// The test stream as patterngen sends it: packet i carries continuity counter
// i mod 16; each packet a frame of its own, stepUs apart from time 0 on.
std::vector<uint8_t> testPacketWithCounter(unsigned counter);
std::vector<CapturedFrame> testStream(unsigned packets, uint64_t stepUs);
