#pragma once

#include <cstdint>

// The sender's pace, learnt from the counter and the clock together: the
// time one step of its counter takes where every step reached the line (the
// gaps of batches whose counter advanced by one a frame), or failing those,
// per step of any batch. Against it, a batch whose counter advanced by more
// steps than its gap holds had attempts refused (the sender outruns the line
// there), and a gap longer than its steps take is the sender held up (a busy
// machine) or whole turns of 16 lost, which only a steady pace can tell apart.
namespace patterncheck {

class SenderPace {
public:
    // A closed batch: the time from the batch before, its frames, and the
    // steps its counter advanced (a repeat counts none), at timeUs.
    void batch(double gapUs, uint64_t frames, uint64_t steps, uint64_t timeUs);
    // A batch that showed losses on a line faster than the sender.
    void lossAt(uint64_t timeUs) { lastLossUs_ = timeUs; }
    // Whether the counter advanced further in the gap than the pace allows:
    // attempts were refused (or nothing is known of the pace yet). A pace
    // learnt from the steps that all reached the line is known to within
    // some per cent, which a gap of many steps adds up: it is given a tenth
    // of a step more for each step beyond two.
    bool refused(double gapUs, uint64_t steps) const
    {
        double slack = 0.5 + (cleanReady() && steps > 2 ? 0.1 * double(steps - 2) : 0);
        return stepUs_ <= 0 || gapUs < (double(steps) - slack) * stepUs_;
    }
    // The time of one step, 0 while unknown.
    double stepUs() const { return stepUs_; }

    // Whole turns of 16 in a gap beyond the counter's steps: lost only where
    // the gap fits them, the pace is steady there, and the line was losing
    // frames then or keeps the pace evenly and its phase through the gap;
    // undecided where an even pace breaks its phase there (a sender held up
    // resumes at any phase); none where the sender was held up.
    struct Turns {
        uint64_t lost = 0, undecided = 0;
    };
    Turns turnsIn(double gapUs, uint64_t steps, uint64_t timeUs);

private:
    static constexpr unsigned samples = 31;
    // The pace is learnt from the gaps whose steps all reached the line.
    bool cleanReady() const { return cleanCount_ >= fewestClean; }
    static constexpr unsigned fewestClean = 5;
    static void add(double* ring, unsigned& count, double sample);
    static double median(const double* ring, unsigned count);
    static double spreadOf(const double* ring, unsigned count, double median);
    double spread();
    bool phaseKept(double gapUs, uint64_t steps, long turns) const;
    // How many whole turns the gap holds beyond its steps, within half a step; -1: none fits.
    long wholeTurns(double gapUs, uint64_t steps) const;
    double clean_[samples] = {}, perStep_[samples] = {};
    unsigned cleanCount_ = 0, perStepCount_ = 0;
    uint64_t batches_ = 0;
    double stepUs_ = 0;
    double spread_ = 1;   // half the clean steps lie within this share of the median
    // Where the pace is even, the clean steps' mean beside its median (the
    // median of stamps in whole microseconds is a microsecond off the line's
    // period at most, which a gap of many steps adds up), and the stamps'
    // own jitter: the furthest a clean step came short of the median, at
    // least the stamps' microsecond.
    double evenStepUs_ = 0, jitterUs_ = 1;
    // The clean steps that the pace was last taken from: their spread is
    // worked out from them only when a gap asks for it (0: spread_ holds it).
    double spreadSteps_[samples] = {};
    unsigned spreadCount_ = 0;
    bool paused_ = false;
    uint64_t lastPauseUs_ = 0, lastLossUs_ = 0;   // the latest pause of the sender and loss of the line seen
};

}  // namespace patterncheck
