#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Frames of the stream as they arrived, held in a ring until they are
// decided, with the running totals that the line's regime is read from.
namespace patterncheck {

// One frame of the stream as it arrived, held until it is decided. Aligned
// to a cache line (it fills one), so that writing it and reading it back
// when decided touch one line, not two.
struct alignas(64) Arrival {
    enum class Kind : uint8_t {
        packet,    // a test packet, maybe corrupted
        broken,    // took a slot but cannot be read as a packet
        framing,   // octets of a plain stream that are no whole packet: no slot
    };
    uint64_t timeUs = 0;
    uint64_t batch = 0;          // the frame clock's batch it arrived in
    uint64_t breaks = 0;         // packets so far whose counter broke from the one before (a running total)
    uint64_t packets = 0;        // packets so far, this one included (a running total)
    uint64_t skips = 0;          // breaks so far that the sender's pace cannot hold (a running total)
    uint64_t sameSteps = 0;      // packets so far whose counter stepped as far as the one before's, by 2 or more
    // Arrivals so far that are anything but a clean packet whose counter
    // follows the arrival's before it, capture drops before them included (a
    // running total, modulo 2^32: only whether two differ is read).
    uint32_t irregular = 0;
    uint16_t bitsOutside = 0;    // bits that differ from the test packet outside the counter
    uint8_t counter = 0;         // the counter's four bits as they arrived
    Kind kind = Kind::packet;
    bool framingError = false;   // broken: a frame of the stream that is not whole packets
    bool uncheckedGap = false;   // capture drops may lie in the gap before it
    bool consumed = false;       // decided with the packet before it (two swapped)
    uint8_t extraMissing = 0;    // a step missing before it, placed by the packet before
    // What the decisions made of it, counted once its batch's gap is.
    bool duplicate = false, outOfOrder = false;
    uint16_t bitErrors = 0;
};

// How the sender and the line meet around a batch.
enum class Regime : uint8_t {
    fast,     // the line carries every attempt: each counter step reached it
    full,     // the sender outruns the line: its queue refuses attempts
    locked,   // the counter steps alike every frame: a sender locked to the line or a regular loss, not told apart
    filling,  // the line mostly faster, but its queue refusing attempts close by: the sender at its rate there
};

// Arrivals numbered from 0, the latest `size` of them held.
class Arrivals {
public:
    explicit Arrivals(size_t size) : ring_(size), mask_(size - 1) {}
    Arrival& at(uint64_t index) { return ring_[index & mask_]; }
    const Arrival& at(uint64_t index) const { return ring_[index & mask_]; }
    // Arrivals so far.
    uint64_t pushed() const { return pushed_; }
    Arrival& push()
    {
        Arrival& a = at(pushed_++);
        a = Arrival{};
        return a;
    }
    size_t size() const { return mask_ + 1; }

private:
    std::vector<Arrival> ring_;   // a power of two
    uint64_t mask_;
    uint64_t pushed_ = 0;
};

}  // namespace patterncheck
