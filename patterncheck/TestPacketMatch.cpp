#include "TestPacketMatch.h"

#include "Figures.h"
#include "pattern_packet.h"

#include <cstring>

namespace patterncheck {

namespace {

unsigned bitsSet(unsigned octet)
{
    return unsigned(__builtin_popcount(octet));
}

static_assert(TestPacketWords::payloadWords * 8 + TEST_PACKET_HEADER_SIZE == TEST_PACKET_SIZE,
              "the payload is whole words");

// The test packet that frames are compared with, its counter aside (it
// carries 0).
struct Reference {
    uint8_t packet[TEST_PACKET_SIZE];
    Reference() { build_test_packet(packet, 0); }
};

const uint8_t* referencePacket()
{
    static const Reference reference;
    return reference.packet;
}

TestPacketWords wordsOf(const uint8_t* packet)
{
    TestPacketWords w;
    const uint8_t mask[TEST_PACKET_HEADER_SIZE] = {0xFF, 0xFF, 0xFF, uint8_t(0xFF & ~COUNTER_BITS)};
    std::memcpy(&w.header, packet, sizeof w.header);
    std::memcpy(&w.headerMask, mask, sizeof w.headerMask);
    std::memcpy(w.payload, packet + TEST_PACKET_HEADER_SIZE, sizeof w.payload);
    return w;
}

// The bits of octet i that are compared with the test packet's: all but the counter's.
unsigned comparedBits(size_t i)
{
    return i == COUNTER_BYTE ? 0xFFu & ~unsigned(COUNTER_BITS) : 0xFFu;
}

// Bits in which the first n octets differ from the test packet's, the counter's left out.
unsigned differingBits(const uint8_t* data, size_t n)
{
    const uint8_t* expected = referencePacket();
    unsigned bits = 0;
    for (size_t i = 0; i < n; i++)
        bits += bitsSet((data[i] ^ expected[i]) & comparedBits(i));
    return bits;
}

}  // namespace

const TestPacketWords testPacketWords = wordsOf(referencePacket());

unsigned bitsOutsideCounter(const uint8_t* data)
{
    if (cleanPacket(data))
        return 0;
    return differingBits(data, packetSize);
}

bool resemblesTestPacket(const uint8_t* data, size_t length)
{
    size_t n = length < packetSize ? length : packetSize;
    if (n == packetSize && bitsOutsideCounter(data) == 0)
        return true;
    return uint64_t(differingBits(data, n)) * 4 <= n * 8;
}

}  // namespace patterncheck
