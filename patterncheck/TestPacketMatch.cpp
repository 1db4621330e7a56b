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

// The test packet with each counter: the first, its counter 0, is the one
// that frames are compared with, its counter aside.
struct References {
    uint8_t withCounter[COUNTER_VALUES][TEST_PACKET_SIZE];
    References()
    {
        for (unsigned counter = 0; counter < COUNTER_VALUES; counter++)
            build_test_packet(withCounter[counter], counter);
    }
};

const References& references()
{
    static const References all;
    return all;
}

const uint8_t* referencePacket()
{
    return references().withCounter[0];
}

// The bits of octet i that are compared with the test packet's: all but the counter's.
unsigned comparedBits(size_t i)
{
    return i == COUNTER_BYTE ? 0xFFu & ~unsigned(COUNTER_BITS) : 0xFFu;
}

}  // namespace

unsigned bitsOutsideCounter(const uint8_t* data)
{
    // A clean packet, whatever its counter: the common case, at the cost of
    // one comparison with the test packet that carries the same counter.
    if (std::memcmp(data, references().withCounter[packet_counter(data)], packetSize) == 0)
        return 0;
    const uint8_t* expected = referencePacket();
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
