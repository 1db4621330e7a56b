#include "Airtime.h"

#include <algorithm>
#include <cmath>

namespace patterncheck {

namespace {

// A shorter period is not told from frames handed over in a batch (it is
// 15 Mbit/s for a 188-octet frame): such a line is judged by the counter.
constexpr double shortestPeriodUs = 100;
// A steady period: three quarters of the latest per-frame periods within 10 %
// of their median. A line's clock keeps far closer than that, and leaves room
// for a receiver that is late now and then; a sender that paces itself by its
// own system calls does not keep to it.
constexpr double steadyTolerance = 0.1;
// A gap of two periods or more that is more than this far off the period's
// grid is not back-to-back frames with holes between them: the line went
// idle. A shorter one is a frame stamped late or early, and holds no hole.
constexpr double gridTolerance = 0.3;
// Holes counted in one gap at most, when it is longer than a second.
constexpr uint64_t longestHole = 64;
// The period is estimated afresh after this many batches.
constexpr unsigned estimateEvery = 64;
// With fewer per-frame periods than this at the end, none is trusted.
constexpr unsigned fewestSamples = 8;

}  // namespace

uint64_t Airtime::arrivalInNewBatch(uint64_t timeUs, uint64_t slots)
{
    if (slots == 0)
        slots = 1;
    if (timeUs < lastUs_)
        timeUs = lastUs_;
    if (batch_ > 0) {
        if (timeUs - lastUs_ <= batchWindowUs_) {
            slot(batch_).frames += slots;
            lastUs_ = timeUs;
            return batch_;
        }
        closeCurrent();
    }
    batch_++;
    if (batch_ - oldest_ >= ring)
        decideOldest();
    Batch& b = slot(batch_);
    b = Batch{};
    b.number = batch_;
    b.startUs = timeUs;
    b.frames = slots;
    lastUs_ = timeUs;
    return batch_;
}

void Airtime::closeCurrent()
{
    Batch& b = slot(batch_);
    if (b.closed)
        return;
    b.closed = true;
    b.gapUs = b.number > 1 ? lastUs_ - previousBatchEndUs_ : 0;
    previousBatchEndUs_ = lastUs_;
    if (b.number > 1 && !b.unchecked)
        learn(b);
}

void Airtime::learn(const Batch& closed)
{
    samples_[sampleCount_ % learningBatches] = double(closed.gapUs) / double(closed.frames);
    sampleCount_++;
    sinceEstimate_++;
    if (sampleCount_ >= learningBatches && (!learned_ || sinceEstimate_ >= estimateEvery))
        estimate();
}

// The period is the median of the latest per-frame periods; it is steady
// when most of them lie close to it.
void Airtime::estimate()
{
    unsigned n = std::min(sampleCount_, learningBatches);
    double sorted[learningBatches];
    std::copy(samples_, samples_ + n, sorted);
    std::nth_element(sorted, sorted + n / 2, sorted + n);
    double median = sorted[n / 2];
    unsigned near = 0;
    for (unsigned i = 0; i < n; i++)
        near += std::fabs(samples_[i] - median) <= median * steadyTolerance;
    periodUs_ = median;
    steady_ = !blind_ && median >= shortestPeriodUs && near * 4 >= n * 3;
    learned_ = true;
    batchWindowUs_ = steady_ ? uint64_t(periodUs_ / 4) : learningBatchWindowUs;
    sinceEstimate_ = 0;
}

void Airtime::missingSteps(uint64_t batch, uint64_t steps)
{
    if (steps == 0)
        return;
    if (batch < oldest_ || batch > batch_) {
        // Decided already (the ring overflowed): the counter alone tells.
        Resolved r;
        r.linkLoss = steps;
        r.bursts[0] = steps;
        r.burstCount = 1;
        sink_(r);
        return;
    }
    Batch& b = slot(batch);
    b.missing += steps;
    if (dropping_)
        markDropGap(b);
    if (b.gapCount < 4)
        b.gaps[b.gapCount++] = steps;
    else
        b.gaps[3] += steps;
}

// A gap that shows after a read found drops: the capture's while its batch
// began before the read, or is the first one after it; a batch after that
// can no longer show those drops.
void Airtime::markDropGap(Batch& b)
{
    if (b.startUs <= dropsReadUs_) {
        b.unchecked = true;
        return;
    }
    const Batch& before = slot(b.number - 1);
    if (b.number == 1 || (before.number == b.number - 1 && before.startUs <= dropsReadUs_))
        b.unchecked = true;
    dropping_ = false;
}

void Airtime::brokenFrame(uint64_t batch)
{
    if (batch >= oldest_ && batch <= batch_)
        slot(batch).broken++;
}

void Airtime::duplicate(uint64_t batch, bool withItsOriginal)
{
    if (batch < oldest_ || batch > batch_)
        return;
    Batch& b = slot(batch);
    b.duplicates++;
    if (withItsOriginal && b.frames > 1)
        b.frames--;
}

void Airtime::statisticsRead(bool dropped, uint64_t timeUs)
{
    live_ = true;
    if (dropped) {
        dropsReadUs_ = timeUs;
        // The gap may lie among the frames read since the last read, which
        // are marked, or among those still to come: the next gap is marked
        // when it shows, however late.
        for (uint64_t n = std::max(firstSinceRead_, oldest_); n <= batch_ && n > 0; n++)
            slot(n).unchecked = true;
        dropping_ = true;
    }
    firstSinceRead_ = batch_;
}

void Airtime::resolveUpTo(uint64_t batch)
{
    if (live_)
        batch = std::min(batch, firstSinceRead_);
    while (oldest_ < batch && oldest_ <= batch_ && slot(oldest_).closed)
        decideOldest();
}

void Airtime::decideOldest()
{
    Batch& b = slot(oldest_);
    oldest_++;
    Resolved r = decide(b);
    if (r.linkLoss || r.notSent || r.unchecked || r.duplicatesUndone)
        sink_(r);
}

void Airtime::learnNow()
{
    if (!learned_ && sampleCount_ >= fewestSamples)
        estimate();
    learned_ = true;
}

void Airtime::finish()
{
    if (batch_ == 0)
        return;
    closeCurrent();
    learnNow();
    while (oldest_ <= batch_)
        decideOldest();
}

Airtime::Resolved Airtime::decide(const Batch& b)
{
    Resolved r;
    if (b.unchecked) {
        brokenCarried_ = surplusCarried_ = 0;
        r.unchecked = b.missing;
        return r;
    }
    double slots = periodUs_ > 0 ? double(b.gapUs) / periodUs_ : 0;
    double nearest = std::round(slots);
    bool onGrid = steady_ && b.number > 1 && (slots < 1.5 || std::fabs(slots - nearest) <= gridTolerance);
    // A gap longer than a second and than longestHole periods is silence,
    // whatever its phase: a stopped sender and a faded line look alike, the
    // seconds it spans count as silent, and the counter alone tells the rest.
    if (slots > double(longestHole) && slots * periodUs_ > 1e6)
        onGrid = false;
    if (!onGrid) {
        brokenCarried_ = surplusCarried_ = 0;
        // No airtime to go by: every step the counter misses was lost.
        r.linkLoss = b.missing;
        std::copy(b.gaps, b.gaps + b.gapCount, r.bursts);
        r.burstCount = b.gapCount;
        return r;
    }
    // More frames than periods (a duplicate made on the way, or a batch
    // stamped early) fills the next batch's holes, and no later one's.
    double net = nearest - double(b.frames) - double(surplusCarried_);
    surplusCarried_ = nearest < double(b.frames) ? b.frames - uint64_t(nearest) : 0;
    uint64_t holes = net > 0 ? uint64_t(net) : 0;
    uint64_t missing = b.missing;
    // A repeated counter with 15 holes before it is 15 packets lost, not a
    // duplicate: the counter came round.
    if (b.duplicates && holes >= 15) {
        r.duplicatesUndone = std::min(b.duplicates, holes / 15);
        missing += 15 * r.duplicatesUndone;
    }
    // Frames that took their airtime but could not be read explain as many
    // missing steps: those packets were lost to damage on the line.
    // The counter shows such a frame's step at the packet after it, which may
    // come in the next batch: what a batch's broken frames do not explain
    // passes to the next one, and no further.
    uint64_t broken = b.broken + brokenCarried_;
    uint64_t damaged = std::min(broken, missing > holes ? missing - holes : 0);
    brokenCarried_ = std::min(b.broken, broken - damaged);
    // More holes than the counter shows: the counter tells the steps missing
    // modulo 16. Where the sender skips steps all the time (a full line),
    // the steps are at least the holes. Where it does not, holes that the
    // counter cannot account for by whole turns are the arrivals' jitter,
    // not losses, and the counter's count stands.
    if (holes > missing) {
        if (fullLine_)
            missing += (holes - missing + 15) / 16 * 16;
        else if ((holes - missing) % 16 == 0)
            missing = holes;
        else
            holes = missing;
    }
    r.linkLoss = holes + damaged;
    r.notSent = missing - r.linkLoss;
    if (r.linkLoss) {
        r.bursts[0] = r.linkLoss;
        r.burstCount = 1;
    }
    return r;
}

}  // namespace patterncheck
