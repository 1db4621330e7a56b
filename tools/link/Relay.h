#pragma once

#include "Tap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The impairing relay of the link tests and of link-relay: frames of
// patterngen's stream taken from a tap, impaired from a table, and handed to
// the interface where patterncheck listens. The kernels here have no netem,
// so the impairments are made here, where the caller knows exactly what it did.
struct RelayImpairment {
    enum class Kind { Drop, Duplicate, FlipBit };
    Kind kind;
    size_t frame;       // its index among the frames taken
    size_t offset = 0;  // FlipBit: the octet and the bit flipped
    int bit = 0;
};

using FrameList = std::vector<std::vector<uint8_t>>;

// Reads frames from the tap until it has `count` in a row whose continuity
// counters advance by one, starting over at a break (a frame the tap's queue
// dropped), so that what follows depends on the table alone.
FrameList readUnbrokenRun(Tap& tap, size_t count);

// What becomes of the frame of that index: none, one or two frames.
FrameList impairFrame(const std::vector<uint8_t>& frame, size_t index,
                      const std::vector<RelayImpairment>& impairments);
// The frames with the impairments applied, each to the frame of its index.
FrameList impair(const FrameList& frames, const std::vector<RelayImpairment>& impairments);
