#pragma once

#include <cstddef>
#include <cstdint>

// A frame compared with the test packet that patterngen sends.
namespace patterncheck {

// Bits in which a whole packet differs from the test packet, the counter's
// four left out.
unsigned bitsOutsideCounter(const uint8_t* packet);
// Differing bits between a frame's first octets and the test packet, the
// continuity counter left out; above a quarter of the bits compared, the
// frame is foreign rather than a corrupted test packet.
bool resemblesTestPacket(const uint8_t* data, size_t length);

}  // namespace patterncheck
