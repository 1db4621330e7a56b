#pragma once

#include "Arrivals.h"
#include "LineAccount.h"
#include "Tally.h"

#include <cstdint>

// The continuity counter's side of the decisions: each packet of the
// stream, in the order it arrived, placed in the sequence (a duplicate, two
// swapped, a counter hit by bit errors, steps missing), and what was made of
// it counted. A batch is decided in three steps: its arrivals are placed,
// the steps missing before it are split by the line's account of its gap
// (LineAccount), and then its arrivals are counted, so that every count
// falls in its own time.
namespace patterncheck {

class Sequence {
public:
    explicit Sequence(Tally& tally) : tally_(tally) {}

    // A batch begins: the slots its frames took (0: a later part of a batch
    // already begun), whether the sender keeps the line full around it, and
    // the line's latest period (0: none known).
    void beginBatch(uint64_t frames, bool fullLine, double periodUs);
    // Places arrivals first to end (not included) of the batch in the
    // sequence, in the order they arrived.
    void place(Arrivals& arrivals, uint64_t first, uint64_t end);
    // The common case in one pass: where arrivals first to end (not
    // included) are all clean packets that continue the sequence, places
    // and counts them, as place() and count() do with nothing split between
    // them. False, with nothing done, where one is anything else.
    bool takeInSequence(const Arrivals& arrivals, uint64_t first, uint64_t end);
    // Whether the batch's gap needs the clock's word: the counter showed
    // steps missing or a repeat, a frame was broken, or the capture dropped.
    bool gapToSplit() const
    {
        return batch_.missing || batch_.repeatsInBatch || batch_.repeatsInSlots || batch_.broken ||
               batch_.uncheckedGap;
    }
    // What the counter showed in the batch.
    const BatchSteps& batch() const { return batch_; }
    // Repeats of the batch that its gap read as steps after all, not duplicates.
    void undo(uint64_t repeats) { undone_ = repeats; }
    // Counts what was made of arrivals first to end (not included).
    void count(const Arrivals& arrivals, uint64_t first, uint64_t end);

    bool synced() const { return synced_; }
    // The stream's last frame took its slot up to here (the period after it).
    uint64_t streamEndUs(double periodUs) const { return lastPacketUs_ + uint64_t(periodUs); }

private:
    void place(Arrival& a, Arrival* next);
    void count(const Arrival& a);
    void inSequence(Arrival& a, Arrival* next);
    void onAFullLine(Arrival& a);
    bool farApart(uint64_t fromUs, uint64_t toUs) const;
    bool likelierMissedAndRepeated(unsigned counter, unsigned expected) const;
    bool likelierMissedAround(unsigned counter, unsigned expected) const;
    double hitChance(unsigned counter, unsigned expected) const;
    void take(Arrival& a, unsigned counter);
    void missing(uint64_t steps);
    void duplicate(Arrival& a);

    Tally& tally_;
    bool synced_ = false;
    unsigned expected_ = 0;          // the counter the next packet should carry
    uint64_t lastPacketUs_ = 0;

    // The batch being placed, and what the counter showed in it.
    bool fullLine_ = false;
    double periodUs_ = 0;
    BatchSteps batch_;
    uint64_t undone_ = 0;            // repeats of the batch read as steps after all, not duplicates
    // The run's rates so far, for telling a hit counter from a step missing beside a repeat.
    uint64_t packets_ = 0, bitErrors_ = 0, missed_ = 0, repeated_ = 0;
    uint64_t takenBatch_ = 0, batchNumber_ = 0;
};

}  // namespace patterncheck
