#include "SenderPace.h"

#include <algorithm>
#include <cmath>

namespace patterncheck {

namespace {

// Steps of the pace learnt before a gap's whole turns are weighed.
constexpr uint64_t fewestBatches = 16;
// A pause of the sender this close to a gap in time, before or after it,
// makes its pace unsteady there.
constexpr uint64_t steadyReachUs = 10000000;
// A gap this many steps beyond its counter's is the sender held up, unless it fits whole turns.
constexpr double pauseSteps = 1.5;
// A gap fits whole turns within this many steps: the sender's attempts keep
// their slots within a quarter of one, and the stamps little more.
constexpr double turnFit = 0.5;
// A pace whose steps keep within this share of their median (half of them)
// fits whole turns so closely that nothing else explains the fit.
constexpr double evenSpread = 0.02;

}  // namespace

void SenderPace::batch(double gapUs, uint64_t frames, uint64_t steps, uint64_t timeUs)
{
    if (frames == 0 || steps == 0)
        return;
    if (stepUs_ > 0 && gapUs / stepUs_ - double(steps) >= pauseSteps && wholeTurns(gapUs, steps) < 0) {
        paused_ = true;
        lastPauseUs_ = timeUs;
    }
    if (steps == frames)
        add(clean_, cleanCount_, gapUs / double(frames));
    add(perStep_, perStepCount_, gapUs / double(steps));
    if (++batches_ % 8 == 0 || batches_ < 8) {
        stepUs_ = cleanReady() ? median(clean_, cleanCount_) : median(perStep_, perStepCount_);
        spread_ = 1;
        spreadCount_ = cleanReady() ? std::min(cleanCount_, samples) : 0;
        std::copy(clean_, clean_ + spreadCount_, spreadSteps_);
    }
}

long SenderPace::wholeTurns(double gapUs, uint64_t steps) const
{
    if (stepUs_ <= 0)
        return -1;
    double beyond = gapUs / stepUs_ - double(steps);
    double turns = std::round(beyond / 16);
    return turns >= 1 && std::fabs(beyond - 16 * turns) <= turnFit ? long(turns) : -1;
}

SenderPace::Turns SenderPace::turnsIn(double gapUs, uint64_t steps, uint64_t timeUs)
{
    long fit = wholeTurns(gapUs, steps);
    if (fit < 0 || batches_ < fewestBatches)
        return {};
    auto near = [&](uint64_t at) { return (at > timeUs ? at - timeUs : timeUs - at) < steadyReachUs; };
    if (paused_ && near(lastPauseUs_))
        return {};
    // Lost where the line was losing frames then; otherwise a pause of the
    // sender explains the gap as well, and a step of one is no loss, unless
    // the pace is so even that the fit tells.
    if (lastLossUs_ > 0 && near(lastLossUs_))
        return {uint64_t(fit), 0};
    if (spread() > evenSpread)
        return {};
    // An even pace is a steady sender's, or the line's own where its queue
    // never ran empty: turns lost on the way keep its phase across the gap,
    // a sender held up for longer than its queue's backlog resumes at any
    // phase. A gap off the phase by more than the stamps' jitter had the
    // sender held up, with turns lost or not: nothing tells which.
    if (!phaseKept(gapUs, steps, fit))
        return {0, uint64_t(fit)};
    return {uint64_t(fit), 0};
}

bool SenderPace::phaseKept(double gapUs, uint64_t steps, long turns) const
{
    double offUs = gapUs - double(steps + 16 * uint64_t(turns)) * evenStepUs_;
    return std::fabs(offUs) <= 2 * jitterUs_;
}

// The spread of the clean steps that the pace was last taken from, and
// their jitter and mean beside it, worked out once asked for: only a gap
// that fits whole turns needs them.
double SenderPace::spread()
{
    if (spreadCount_ == 0)
        return spread_;
    spread_ = spreadOf(spreadSteps_, spreadCount_, stepUs_);
    // A frame leaves the line a period after the one before at the soonest,
    // and an even sender keeps its pace: a step short of the median is the
    // stamps' jitter alone (one longer may be the line standing idle).
    jitterUs_ = 1;
    for (unsigned i = 0; i < spreadCount_; i++)
        jitterUs_ = std::max(jitterUs_, stepUs_ - spreadSteps_[i]);
    double sum = 0;
    unsigned within = 0;
    for (unsigned i = 0; i < spreadCount_; i++)
        if (std::fabs(spreadSteps_[i] - stepUs_) <= jitterUs_) {
            sum += spreadSteps_[i];
            within++;
        }
    evenStepUs_ = sum / double(within);   // the median itself is within
    spreadCount_ = 0;
    return spread_;
}

void SenderPace::add(double* ring, unsigned& count, double sample)
{
    ring[count++ % samples] = sample;
}

double SenderPace::spreadOf(const double* ring, unsigned count, double median)
{
    unsigned n = std::min(count, samples);
    double deviations[samples];
    for (unsigned i = 0; i < n; i++)
        deviations[i] = std::fabs(ring[i] - median);
    std::nth_element(deviations, deviations + n / 2, deviations + n);
    return median > 0 ? deviations[n / 2] / median : 1;
}

double SenderPace::median(const double* ring, unsigned count)
{
    unsigned n = std::min(count, samples);
    double sorted[samples] = {};   // (set: g++ -O3 cannot see that count is never 0)
    std::copy(ring, ring + n, sorted);
    std::nth_element(sorted, sorted + n / 2, sorted + n);
    return sorted[n / 2];
}

}  // namespace patterncheck
