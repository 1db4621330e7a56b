#pragma once

#include "pattern_packet.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// A frame compared with the test packet that patterngen sends.
namespace patterncheck {

// The test packet as words, for the test of a clean packet: its four header
// octets, a mask that leaves the counter's bits out of them, and the 184
// octets of its payload. Built once, before main (from build_test_packet).
struct TestPacketWords {
    static constexpr size_t payloadWords = (TEST_PACKET_SIZE - TEST_PACKET_HEADER_SIZE) / 8;
    uint32_t header, headerMask;
    alignas(16) uint64_t payload[payloadWords];
};
extern const TestPacketWords testPacketWords;

// Whether a whole packet is the test packet, whatever its counter: the
// common case, tested inline a word at a time with no branch in the loop
// (which compilers turn into vector operations). Words are copied from the
// octets, so neither alignment nor byte order matters to the equality.
inline bool cleanPacket(const uint8_t* packet)
{
    const TestPacketWords& w = testPacketWords;
    uint32_t header;
    std::memcpy(&header, packet, sizeof header);
    uint64_t differs = (header ^ w.header) & w.headerMask;
    for (size_t i = 0; i < TestPacketWords::payloadWords; i++) {
        uint64_t word;
        std::memcpy(&word, packet + TEST_PACKET_HEADER_SIZE + 8 * i, sizeof word);
        differs |= word ^ w.payload[i];
    }
    return differs == 0;
}

// Bits in which a whole packet differs from the test packet, the counter's
// four left out.
unsigned bitsOutsideCounter(const uint8_t* packet);
// Differing bits between a frame's first octets and the test packet, the
// continuity counter left out; above a quarter of the bits compared, the
// frame is foreign rather than a corrupted test packet.
bool resemblesTestPacket(const uint8_t* data, size_t length);

}  // namespace patterncheck
