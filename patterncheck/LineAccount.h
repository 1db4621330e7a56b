#pragma once

#include "Arrivals.h"
#include "FrameClock.h"
#include "SenderPace.h"
#include "Tally.h"
#include "pattern_packet.h"

#include <cstdint>

// The account of the sender and the line that decides every gap. Two
// witnesses reach the far end: the continuity counter, which advances at
// every attempt of the sender, refused or not, and the arrival times, which
// are the line's slots where its queue is full and the sender's pace where
// it is not. The account learns the sender's pace from both (SenderPace),
// reads from it how the sender and the line meet around each batch (the
// regime: a line faster than the sender, a full line, or a counter that
// steps alike at every frame, which either explains), and splits the steps
// that the counter shows missing before a batch into lost, not sent and
// undecided: lost only where the account with the loss is the one that
// explains both witnesses, undecided where another explains them as well.
namespace patterncheck {

// What the counter showed in one batch, for the account of its gap.
struct BatchSteps {
    uint64_t frames = 0;            // slots its frames took (0: a later part of a batch already begun)
    uint64_t missing = 0;           // steps the counter shows missing before and among them
    uint64_t breaks[4] = {};        // the steps of each break of the sequence, the last holding the rest
    unsigned breakCount = 0;
    uint64_t repeatsInBatch = 0;    // repeated counters beside the packet before (a copy made on the way?)
    uint64_t repeatsInSlots = 0;    // repeated counters in a slot of their own
    uint64_t broken = 0;            // frames that took a slot but could not be read as packets
    uint64_t brokenUs = 0;          // the last of them
    bool uncheckedGap = false;      // capture drops may lie in the gap before it
};

class LineAccount {
public:
    // Blind: arrival times say nothing of a line; the counter alone decides.
    LineAccount(Tally& tally, const Arrivals& arrivals, const FrameClock& clock, bool blind)
        : tally_(tally), arrivals_(arrivals), clock_(clock), blind_(blind)
    {
    }

    // Intake, in the order of arrival: a packet with its counter, in its
    // clock batch. The running totals that the regime reads go on the
    // arrival record (Arrival::packets, breaks, skips, sameSteps). Both are
    // here, to be inlined: every packet passes through them.
    void packet(unsigned counter, uint64_t batch)
    {
        if (batch != batchOfBreaks_)
            batchClosed(batch);
        if (packets_ > 0 && counter != next_counter(lastCounter_)) {
            breaks_++;
            // A repeat is left out: beside its original it is a copy made on the way.
            breaksInBatch_ += counter != lastCounter_;
        }
        if (packets_ > 0 && counter != lastCounter_) {
            unsigned step = counter_steps(lastCounter_, counter);
            stepsInBatch_ += step;
            stepsPerPacket_ += (double(step) - stepsPerPacket_) / stepsReach;
            sameSteps_ += step >= 2 && step == lastStep_;
            lastStep_ = step;
        }
        framesInBatch_++;
        lastCounter_ = counter;
        packets_++;
    }
    void stamp(Arrival& a) const
    {
        a.packets = packets_;
        a.breaks = breaks_;
        a.skips = skips_;
        a.sameSteps = sameSteps_;
    }

    // How the sender and the line meet around arrival `index` (its window
    // reaches some 32 arrivals ahead, which must be held).
    Regime regimeAt(uint64_t index) const;
    // Whether the counters from arrival `index` on show the sender's queue
    // filling up from empty: the line stood idle before it. The row's end is
    // kept for split(): within it a step missing is a frame lost.
    bool refilledAfter(uint64_t index);
    // No more arrivals are coming: a refill that the stream's last frames
    // cannot show for want of frames is not ruled out.
    void ended() { ended_ = true; }

    // The batch's missing steps split by the clock's word on its gap, under
    // the regime; returns the repeats of the batch read as steps after all,
    // not duplicates.
    uint64_t split(const BatchSteps& batch, const FrameClock::Gap& gap, Regime regime, bool refilled);
    // Nothing to split: the batch took its slots as the counter says.
    void noGap() { surplus_ = 0; }

    // Packets after one, and before it (or the second before it, when that
    // holds more), whose counters show whether the sender keeps the line full
    // there: the past counts more, as the sender's pace changes slowly, and
    // keeps a sender that makes close to 16 attempts a frame period (it skips
    // less often) from being read as not full now and then.
    static constexpr uint64_t regimeReach = 32, regimePast = 128;
    // Refused attempts within regimeReach of a batch that make a line
    // faster than the sender one that its sender fills there.
    static constexpr uint64_t fewestRefusals = 4;
    // Broken frames of the batch before whose step the next batch shows.
    bool carriesBroken() const { return brokenCarried_ > 0; }

private:
    void batchClosed(uint64_t next);
    void loseInSlots(uint64_t holes);
    void loseAcross(uint64_t most);
    uint64_t paceRoom() const;
    SenderPace::Turns wholeTurns(uint64_t steps);
    static bool withinSpread(uint64_t steps, uint64_t mean);
    enum class Holes { lost, idle, either };
    Holes holesBorneOut(uint64_t steps, uint64_t turned, uint64_t frames, uint64_t slots) const;
    // How much likelier one account must be to be taken (the logarithm):
    // twenty times.
    static constexpr double clearOdds = 3.0;

    Tally& tally_;
    const Arrivals& arrivals_;
    const FrameClock& clock_;
    bool blind_;
    bool ended_ = false;
    SenderPace pace_;

    // The regime's running totals: packets, those whose counter broke from
    // the one before, the breaks that the sender's pace cannot hold, and the
    // packets whose counter stepped as far as the one before's, by two or more.
    uint64_t packets_ = 0, breaks_ = 0, skips_ = 0, sameSteps_ = 0;
    unsigned lastCounter_ = 0, lastStep_ = 0;
    // The counter's steps a packet, smoothed over some stepsReach packets: on
    // a full line the sender's attempts a slot, where they are few; from
    // spreadSteps on the steps are spread over every value of the counter.
    double stepsPerPacket_ = COUNTER_VALUES / 2.0;
    static constexpr double stepsReach = 64, spreadSteps = 6;
    // The batch being gathered: its breaks, counter steps and packets.
    uint64_t batchOfBreaks_ = 0, breaksInBatch_ = 0, stepsInBatch_ = 0, framesInBatch_ = 0;

    // The batch being split, and what passes on to the next one.
    BatchSteps steps_;
    FrameClock::Gap gap_;
    bool fullLine_ = false, locked_ = false, filling_ = false;
    uint64_t surplus_ = 0;         // frames beyond the slots of the batch before: they fill this one's holes
    // The last arrival of the row that refilledAfter last found, and of the
    // row after the latest gap read as the queue refilled from empty.
    uint64_t rowEndUs_ = 0, refillUntilUs_ = 0;
    uint64_t brokenCarried_ = 0;   // broken frames whose step the counter shows in the next batch
};

}  // namespace patterncheck
