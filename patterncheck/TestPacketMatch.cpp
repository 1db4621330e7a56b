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

// The test packet, its counter aside.
const uint8_t* referencePacket()
{
    static const struct Reference {
        uint8_t octets[TEST_PACKET_SIZE];
        Reference() { build_test_packet(octets, 0); }
    } reference;
    return reference.octets;
}

// The bits of octet i that are compared with the test packet's: all but the counter's.
unsigned comparedBits(size_t i)
{
    return i == COUNTER_BYTE ? 0xFFu & ~unsigned(COUNTER_BITS) : 0xFFu;
}

}  // namespace

unsigned bitsOutsideCounter(const uint8_t* data)
{
    const uint8_t* expected = referencePacket();
    // A clean packet, whatever its counter: the common case, at the cost of a comparison.
    if (std::memcmp(data, expected, COUNTER_BYTE) == 0 &&
        ((data[COUNTER_BYTE] ^ expected[COUNTER_BYTE]) & comparedBits(COUNTER_BYTE)) == 0 &&
        std::memcmp(data + COUNTER_BYTE + 1, expected + COUNTER_BYTE + 1, packetSize - COUNTER_BYTE - 1) == 0)
        return 0;
    unsigned bits = 0;
    for (size_t i = 0; i < packetSize; i++)
        bits += bitsSet((data[i] ^ expected[i]) & comparedBits(i));
    return bits;
}

bool resemblesTestPacket(const uint8_t* data, size_t length)
{
    const uint8_t* expected = referencePacket();
    size_t n = length < packetSize ? length : packetSize;
    if (n == packetSize && bitsOutsideCounter(data) == 0)
        return true;
    uint64_t differing = 0;
    for (size_t i = 0; i < n; i++)
        differing += bitsSet((data[i] ^ expected[i]) & comparedBits(i));
    return differing * 4 <= n * 8;
}

}  // namespace patterncheck
