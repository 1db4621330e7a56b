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

unsigned bitsOutsideCounter(const uint8_t* data)
{
    // A clean packet, whatever its counter: the common case, at the cost of
    // one comparison with the test packet that carries the same counter.
    if (std::memcmp(data, references().withCounter[packet_counter(data)], packetSize) == 0)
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
