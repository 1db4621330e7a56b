#include "FrameClock.h"

#include "LineFit.h"

#include <algorithm>
#include <cmath>

namespace patterncheck {

namespace {

constexpr double microsPerSecond = 1e6;
// A shorter period is not told from frames handed over together (it is
// 15 Mbit/s for a 188-octet frame): such a stream is judged by its counter.
constexpr double shortestPeriodUs = 100;
// Batches before a gap that a fitted line may go through.
constexpr unsigned pastReach = 32;
// A gap is one side's own when it lies this close to whole periods: a time
// stamp late by up to 40 % of a period on either end stays within it.
constexpr double sideTolerance = 0.45;
// A step of one period is held within this share of it where a side's
// median may have been lifted by holes.
constexpr double singleTolerance = 0.2;
// The two sides of a gap keep one period when they agree this closely; a
// line's clock keeps far closer, a rate change (adaptive coding halves or
// doubles it) does not.
constexpr double sameRate = 1.12;
// Steady: three quarters of the per-frame periods within 10 % of the median.
constexpr double steadyTolerance = 0.1;
// A sample within this share of half the median lies at it.
constexpr double halfTolerance = 0.25;
// Fewest per-frame periods that judge a gap: a run shorter than this is too
// short to learn the line.
constexpr unsigned fewestSamples = 3;
// A batch is stamped late by at most this share of a period beyond the
// next frame's (later, the next frame joins its batch).
constexpr double lateMost = 0.6;
// How much more than half a period beyond whole periods the last gap must
// reach to hold a slot more.
constexpr double rawEdgeLean = 0.15;
// The spread of slots that a fitted line needs (the sum of their squared
// distances from their mean: eight slots in a row give 42) before its
// period is trusted over the median's, with stamps late by up to 40 %.
constexpr double fewestSlotsSquared = 40;

}  // namespace

uint64_t FrameClock::newBatch(uint64_t timeUs, uint64_t slots)
{
    if (current_ > 0) {
        closed_ = current_;
        updateRecentPeriod();
    }
    current_++;
    Batch& b = at(current_);
    b.lastUs = currentStartUs_ = timeUs;
    b.frames = slots;
    return current_;
}

// The period of the latest batches, for the batch window and for telling a
// silence while it lasts.
void FrameClock::updateRecentPeriod()
{
    if (closed_ < 2)
        return;
    constexpr unsigned n = sizeof recent_ / sizeof recent_[0];
    recent_[recentCount_++ % n] = sampleUs(closed_);
    // Afresh every fourth batch: it follows the line closely enough.
    if (recentCount_ % 4 != 0 && recentCount_ > 4)
        return;
    unsigned count = std::min(recentCount_, n);
    double sorted[n];
    std::copy(recent_, recent_ + count, sorted);
    std::nth_element(sorted, sorted + count / 2, sorted + count);
    recentPeriodUs_ = sorted[count / 2];
    batchWindowUs_ = std::max(shortestBatchWindowUs, uint64_t(recentPeriodUs_ * 0.45));
}

bool FrameClock::silentSince(uint64_t timeUs) const
{
    if (current_ == 0)
        return false;
    uint64_t last = at(current_).lastUs;
    double gap = timeUs > last ? double(timeUs - last) : 0;
    return gap >= microsPerSecond && gap >= double(silenceSlots) * recentPeriodUs_;
}

// The median of per-frame periods. Those of gaps that held lost frames lie a
// period or more above the rest and pull it up: it is taken again without them.
double FrameClock::trimmedMedian(double* samples, unsigned& n)
{
    if (n == 0)
        return 0;
    std::nth_element(samples, samples + n / 2, samples + n);
    double median = samples[n / 2];
    unsigned kept = 0;
    for (unsigned i = 0; i < n; i++)
        if (samples[i] < 1.5 * median)
            samples[kept++] = samples[i];
    if (kept >= fewestSamples && kept < n) {
        std::nth_element(samples, samples + kept / 2, samples + kept);
        median = samples[kept / 2];
        n = kept;
    }
    // At heavy loss the gaps of one slot may be fewer than half: where a
    // third of the samples lie at half the median, that is the period.
    double half = median / 2;
    unsigned near = 0;
    for (unsigned i = 0; i < n; i++)
        near += std::fabs(samples[i] - half) <= halfTolerance * half;
    if (near >= fewestSamples && near * 5 >= n * 2) {
        unsigned k = 0;
        for (unsigned i = 0; i < n; i++)
            if (std::fabs(samples[i] - half) <= halfTolerance * half)
                samples[k++] = samples[i];
        std::nth_element(samples, samples + k / 2, samples + k);
        n = k;
        return samples[k / 2];
    }
    return median;
}

// The median of the per-frame periods of batches from..to.
double FrameClock::medianOf(uint64_t from, uint64_t to) const
{
    double samples[2 * reach + 1];
    unsigned n = 0;
    for (uint64_t b = from; b <= to && n < 2 * reach + 1; b++)
        samples[n++] = sampleUs(b);
    return trimmedMedian(samples, n);
}

// How late a batch was stamped, where the step to the batch after it is
// short of that batch's frames by part of a period: a receiver that woke
// late handed over what came meanwhile, and the line's next frame came on
// time. A step shorter than its frames holds no hole.
double FrameClock::lateUs(uint64_t b, double periodUs) const
{
    if (b + 1 > closed_)
        return 0;
    double shortBy = double(at(b + 1).frames) * periodUs - gapUs(b + 1);
    return shortBy > sideTolerance * periodUs && shortBy <= lateMost * periodUs ? shortBy : 0;
}

// The batches on one side of a gap that keep the period: from the batch next
// to the gap outwards, as long as each step lies on whole periods. A straight
// line through them gives the side's period and, at the edge, a time in
// which the late stamps of single frames are averaged out. A stamp late by
// about half a period is first set back by as much.
FrameClock::Side FrameClock::side(uint64_t edge, int direction, double periodUs, unsigned most) const
{
    Side s;
    s.periodUs = periodUs;
    if (periodUs <= 0)
        return s;
    double slot = 0;
    LineFit fit;
    double edgeTime = double(at(edge).lastUs);
    auto timeOf = [&](uint64_t b) { return double(at(b).lastUs) - lateUs(b, periodUs) - edgeTime; };
    uint64_t b = edge;
    for (unsigned i = 0;; i++) {
        double t = timeOf(b);
        if (i == 0)
            s.edgeUs = s.setBackUs = t;
        s.points++;
        fit.add(slot, t);
        if (i == most)
            break;
        // The step to the next batch outwards, and the frames it spans.
        if (direction < 0 ? b < 2 || current_ - (b - 1) >= ringSize - 1 : b + 1 > closed_)
            break;
        uint64_t next = direction < 0 ? b - 1 : b + 1;
        uint64_t joint = std::max(b, next);   // the batch whose gap the step is
        double frames = double(at(joint).frames);
        if (std::fabs(std::fabs(timeOf(next) - timeOf(b)) - frames * periodUs) > sideTolerance * periodUs)
            break;
        slot += direction < 0 ? -frames : frames;
        b = next;
    }
    s.meanSlot = fit.meanX();
    s.meanTime = fit.meanY();
    s.sxx = fit.sxx();
    s.sxy = fit.sxy();
    if (s.points >= 3 && s.sxx > 0) {
        s.periodUs = s.sxy / s.sxx;
        s.edgeUs = s.meanTime - s.periodUs * s.meanSlot;
    }
    return s;
}

// Whether batches from..to step by whole periods of periodUs, at least two of
// them by just their own frames' periods (no hole before them): a line at
// that period with holes. A single step is held closer than whole periods are, so that stamps
// late by a share of a slower line's period do not pass for one.
bool FrameClock::holdsSingleSteps(uint64_t from, uint64_t to, double periodUs) const
{
    unsigned single = 0;
    for (uint64_t b = from; b <= to; b++) {
        double frames = double(at(b).frames), steps = gapUs(b) / periodUs, whole = std::round(steps);
        if (whole < frames || std::fabs(steps - whole) > sideTolerance)
            return false;
        single += whole == frames && std::fabs(steps - whole) <= singleTolerance;
    }
    return single >= 2;
}

FrameClock::Gap FrameClock::gapBefore(uint64_t batch) const
{
    Gap g;
    g.toUs = at(batch).lastUs;
    g.fromUs = batch > 1 ? at(batch - 1).lastUs : g.toUs;
    if (blind_ || batch < 2)
        return g;
    // Each side's median first: it stands whatever the gap before it holds.
    uint64_t first = batch > reach + 1 ? batch - reach : 2;
    uint64_t last = std::min(closed_, batch + reach);
    double leftMedian = medianOf(first, batch - 1);
    double rightMedian = batch < last ? medianOf(batch + 1, last) : 0;
    double all[2 * reach + 1];
    unsigned samples = 0;
    for (uint64_t b = first; b <= last; b++)
        if (b != batch && samples < 2 * reach + 1)
            all[samples++] = sampleUs(b);
    if (samples < fewestSamples)
        return g;
    double median = trimmedMedian(all, samples);
    if (leftMedian <= 0)
        leftMedian = median;
    if (rightMedian <= 0)
        rightMedian = median;
    // The past is there already: a longer stretch of it pins the period down
    // where stamps are late by much of a period.
    Side left = side(batch - 1, -1, leftMedian, pastReach), right = side(batch, +1, rightMedian, reach);
    // Heavy loss can put one side's median on two or three periods: that
    // side is the other's line with holes where its frames still step by
    // the other's period now and then, which a slower line cannot carry.
    if (left.periodUs > right.periodUs * sameRate && holdsSingleSteps(first, batch - 1, right.periodUs))
        left = side(batch - 1, -1, right.periodUs, pastReach);
    else if (right.periodUs > left.periodUs * sameRate && holdsSingleSteps(batch + 1, last, left.periodUs))
        right = side(batch, +1, left.periodUs, reach);

    double gap = gapUs(batch);
    double longer = std::max(left.periodUs, right.periodUs), shorter = std::min(left.periodUs, right.periodUs);
    double slots;
    if (longer > shorter * sameRate) {
        // The rate changed here: judged by the longer period, no hole is made up.
        g.periodUs = longer;
        slots = std::max(std::round(gap / longer), double(at(batch).frames));
    } else {
        // The fitted period where the two sides hold enough slots to beat
        // the median; their edges wherever a side was fitted.
        double sxx = left.sxx + right.sxx;
        bool fitted = sxx >= fewestSlotsSquared;
        g.periodUs = fitted ? (left.sxy + right.sxy) / sxx : median;
        double fittedGap = fitted ? gap + right.edgeUs - left.edgeUs : gap + right.setBackUs - left.setBackUs;
        // The last batch's stamp, with nothing after it to set its place,
        // may be late by more than the fitted edges' share: a slot more
        // there takes a little more than half a period.
        double lean = batch + 1 > closed_ ? rawEdgeLean : 0;
        slots = std::round(fittedGap / g.periodUs - lean);
    }
    unsigned near = 0;
    for (unsigned i = 0; i < samples; i++)
        near += std::fabs(all[i] - median) <= median * steadyTolerance;
    g.known = g.periodUs >= shortestPeriodUs && median >= shortestPeriodUs;
    g.steady = near * 4 >= samples * 3;
    g.silence = gap >= microsPerSecond && gap >= double(silenceSlots) * g.periodUs;
    g.slots = slots > 0 ? uint64_t(slots) : 0;
    return g;
}

}  // namespace patterncheck
