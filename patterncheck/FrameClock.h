#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Recovers a line's frame clock from the arrival times of its frames, as a
// receiver recovers a bit clock: the number of frame periods (slots) between
// two batches of arrivals, judged by the period that holds around them.
//
// On a line that its sender keeps full, frames leave back to back, one a
// period: a frame lost after the queue leaves an empty slot, and a step of
// the counter that the queue refused leaves none. Frames handed over
// together (a receiver's buffer, a sender catching up) are one batch, which
// spans the slots since the batch before. The period is local: the median of
// the per-frame periods of the batches on each side of a gap, refined by a
// straight line fitted through each side's arrivals, so that a rate change is
// followed within a few batches and a time stamp late by part of a period
// moves no slot. Where the two sides disagree (the rate changed at the gap),
// the gap is judged by the longer period: a hole may then go unseen, none is
// made up.
namespace patterncheck {

class FrameClock {
public:
    // What the clock says of the gap before a batch.
    struct Gap {
        bool known = false;      // enough batches around it to judge it, on a line's time scale
        bool steady = false;     // the arrivals around it keep the period closely (a line's pace)
        bool silence = false;    // at least a second and silenceSlots periods: nothing is judged in it
        uint64_t slots = 0;      // periods from the batch before to this one (known only)
        double periodUs = 0;     // the local period (0 when there is none)
        uint64_t fromUs = 0;     // the last arrival of the batch before
        uint64_t toUs = 0;       // the last arrival of this batch
    };

    // Blind: the arrival times are not a line's (a plain stream's reads).
    explicit FrameClock(bool blind) : blind_(blind) {}

    // A frame arrived at timeUs (never earlier than the last one) and took
    // `slots` periods (the packets it carries). Returns its batch's number,
    // from 1.
    uint64_t arrival(uint64_t timeUs, uint64_t slots)
    {
        if (current_ > 0 && timeUs - currentStartUs_ <= batchWindowUs_) {
            Batch& b = at(current_);
            b.frames += slots;
            b.lastUs = timeUs;
            return current_;
        }
        return newBatch(timeUs, slots);
    }
    // Closes the current batch (at the end of the input).
    void closeAll() { closed_ = current_; }
    // Closes the current batch when no frame arriving at timeUs or later can join it.
    void closeBefore(uint64_t timeUs)
    {
        if (current_ > 0 && timeUs > currentStartUs_ + batchWindowUs_)
            closed_ = current_;
    }
    uint64_t currentBatch() const { return current_; }
    // Batches closed so far: every one but the current.
    uint64_t closedBatches() const { return closed_; }
    uint64_t frames(uint64_t batch) const { return at(batch).frames; }
    // From the last frame of the batch before to this batch's last.
    double spanUs(uint64_t batch) const { return gapUs(batch); }
    uint64_t lastUs(uint64_t batch) const { return at(batch).lastUs; }
    // The slots between the batch before and this one. The batches around it
    // (up to `reach` on each side) must still be held: callers judge batches
    // in order, at most `held` behind the newest.
    Gap gapBefore(uint64_t batch) const;
    // Whether the gap before the batch is long enough, by the latest period,
    // to hold a frame beyond the batch's own: only then can it hold a hole.
    bool roomForHoles(uint64_t batch) const
    {
        return batch > 1 && !blind_ && (recentPeriodUs_ <= 0 || gapUs(batch) > (double(at(batch).frames) + 0.5) * recentPeriodUs_);
    }
    // Whether a gap from the last batch to timeUs would already be a silence.
    bool silentSince(uint64_t timeUs) const;
    // The period that the latest batches show, 0 while there is none.
    double recentPeriodUs() const { return recentPeriodUs_; }

    // Batches on each side of a gap that judge it.
    static constexpr unsigned reach = 8;
    // Batches held for judging: the undecided ones and reach before them.
    static constexpr size_t held = 1 << 15;
    // A silence is at least a second and this many periods long.
    static constexpr uint64_t silenceSlots = 16;

private:
    struct Batch {
        uint64_t lastUs = 0;    // its last frame's: the slot of its last frame, however it was handed over
        uint64_t frames = 0;    // periods of airtime its frames took
    };
    // One side of a gap: its batches' fitted line, slots counted from the
    // batch next to the gap.
    struct Side {
        unsigned points = 0;
        double meanSlot = 0, meanTime = 0, sxx = 0, sxy = 0;
        double periodUs = 0;   // the side's own: fitted, or its median
        double edgeUs = 0;     // the time of the batch next to the gap, fitted or set back, from its stamp
        double setBackUs = 0;  // that batch's stamp set back where it was late by about half a period
    };
    Batch& at(uint64_t n) { return ring_[n & (ringSize - 1)]; }
    const Batch& at(uint64_t n) const { return ring_[n & (ringSize - 1)]; }
    uint64_t newBatch(uint64_t timeUs, uint64_t slots);
    double gapUs(uint64_t n) const { return double(at(n).lastUs - at(n - 1).lastUs); }
    double sampleUs(uint64_t n) const { return gapUs(n) / double(at(n).frames ? at(n).frames : 1); }
    static double trimmedMedian(double* samples, unsigned& n);
    double medianOf(uint64_t from, uint64_t to) const;
    double lateUs(uint64_t b, double periodUs) const;
    Side side(uint64_t edge, int direction, double periodUs, unsigned most) const;
    bool holdsSingleSteps(uint64_t from, uint64_t to, double periodUs) const;
    void updateRecentPeriod();

    bool blind_;
    // The held batches and reach beyond them, in a ring of a power of two.
    static constexpr size_t ringSize = 2 * held;
    std::vector<Batch> ring_ = std::vector<Batch>(ringSize);
    uint64_t current_ = 0, closed_ = 0;
    uint64_t currentStartUs_ = 0;   // the current batch's first frame's arrival (no other batch's is asked for)
    // Frames this close to their batch's first one join it: 45 % of the
    // period (frames stamped late by up to 40 % of it stay apart, and a batch
    // whose frames were each stamped that late stays whole), and never less
    // than this, even before the period is known, since a receiver hands a
    // batch over within microseconds.
    static constexpr uint64_t shortestBatchWindowUs = 150;
    uint64_t batchWindowUs_ = shortestBatchWindowUs;
    double recentPeriodUs_ = 0;
    double recent_[15] = {};
    unsigned recentCount_ = 0;
};

}  // namespace patterncheck
