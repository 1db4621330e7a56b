#pragma once

#include "FrameClock.h"
#include "SenderPace.h"
#include "Tally.h"

#include <cstdint>

// The decisions on the continuity counter: each packet of the stream, in the
// order it arrived, placed in the sequence, and the steps missing before each
// batch of arrivals split by the line's frame clock into lost, not sent and
// undecided. A batch is decided in three steps: its arrivals are placed, its
// gap is split (the losses counted at the times their slots were due), and
// then its arrivals are counted, so that every count falls in its own time.
namespace patterncheck {

// One frame of the stream as it arrived, held until it is decided.
struct Arrival {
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
};

class Sequence {
public:
    // Blind: arrival times say nothing of a line; the counter alone decides.
    Sequence(Tally& tally, const SenderPace& pace, bool blind) : tally_(tally), pace_(pace), blind_(blind) {}

    // A batch begins: the slots its frames took, whether the sender keeps
    // the line full around it, and whether the counters after the gap show
    // its queue filling up from empty (0, 1, 2, ...: the sender started afresh).
    void beginBatch(uint64_t frames, Regime regime, bool refilled);
    // Places one arrival of the batch in the sequence; next: the arrival
    // after it, if any.
    void place(Arrival& a, Arrival* next);
    // Whether the batch's gap needs the clock's word: the counter showed
    // steps missing or a repeat, a frame was broken, or the capture dropped.
    bool gapToSplit() const
    {
        return missing_ || repeatsInBatch_ || repeatsInSlots_ || broken_ || brokenCarried_ || uncheckedGap_;
    }
    // The steps missing in the batch are split by the clock's word on its
    // gap, and counted.
    void splitGap(const FrameClock::Gap& gap);
    // Nothing to split: the batch took its slots as the counter says.
    void noGap() { surplus_ = 0; }
    // Counts what was made of an arrival.
    void count(const Arrival& a);

    bool synced() const { return synced_; }
    // The stream's last frame took its slot up to here (the period after it).
    uint64_t streamEndUs(double periodUs) const { return lastPacketUs_ + uint64_t(periodUs); }

private:
    void inSequence(Arrival& a, Arrival* next);
    void onAFullLine(Arrival& a);
    bool likelierMissedAndRepeated(unsigned counter, unsigned expected) const;
    void take(Arrival& a, unsigned counter);
    void missing(uint64_t steps);
    void duplicate(Arrival& a);
    void loseInSlots(uint64_t holes);
    void loseAcross(uint64_t most);
    uint64_t wholeTurns(uint64_t steps);
    uint64_t paceRoom() const;

    Tally& tally_;
    const SenderPace& pace_;
    bool blind_;
    bool synced_ = false;
    unsigned expected_ = 0;          // the counter the next packet should carry
    uint64_t lastPacketUs_ = 0;

    // The batch being decided: its gap, what the counter showed in it, and
    // what passes on to the next batch.
    FrameClock::Gap gap_;
    bool fullLine_ = false, locked_ = false, refilled_ = false, uncheckedGap_ = false;
    uint64_t frames_ = 0, missing_ = 0, broken_ = 0;
    // Repeated counters: beside the packet before in its batch (a copy made
    // on the way, or on a full line sixteen steps), or in a slot of their own.
    uint64_t repeatsInBatch_ = 0, repeatsInSlots_ = 0;
    uint64_t undone_ = 0;            // repeats of the batch read as steps after all, not duplicates
    uint64_t brokenUs_ = 0;
    // The run's rates so far, for telling a hit counter from a step missing beside a repeat.
    uint64_t packets_ = 0, bitErrors_ = 0, missed_ = 0, repeated_ = 0;
    uint64_t gaps_[4] = {};          // the counter's gaps, one a loss burst where the counter decides
    unsigned gapCount_ = 0;
    uint64_t takenBatch_ = 0, batch_ = 0;
    uint64_t surplus_ = 0;           // frames beyond the slots of the batch before: they fill this one's holes
    uint64_t brokenCarried_ = 0;     // broken frames whose step the counter shows in the next batch
};

}  // namespace patterncheck
