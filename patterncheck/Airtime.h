#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Tells the frames that a link lost from the steps that its sender never sent.
//
// patterngen advances its counter after every attempt, also after one that
// its queue refused, so on a link slower than the sender the counter skips
// although the link lost nothing. But on a link that the sender keeps full,
// frames leave back to back at the line rate: every frame that crossed the
// line took one period of airtime, a frame lost on the way leaves a hole of
// one period in the arrival times, and a step that was never sent leaves
// none. This class learns the period from the arrivals and counts the holes.
//
// Frames that arrive within a quarter period of the one before are taken as
// one batch, as a receiver hands several over at once, or a sender that fell
// behind catches up: the holes before a batch
// are the periods between it and the batch before, less its frames. A batch
// is decided once the next one has begun and the checker has placed its
// counter gaps (missingSteps); what it decides goes to the Resolved sink.
//
// Where the arrivals show no steady period (the sender is slower than the
// line), or a gap between batches does not fall on the period's grid (the
// line went idle), or a gap is longer than a second and than 64 periods (a
// stopped sender and a faded line look alike), a counter gap is loss, as the
// counter alone says.
namespace patterncheck {

class Airtime {
public:
    // Decisions about one batch's counter gaps.
    struct Resolved {
        uint64_t linkLoss = 0;   // frames lost on the line
        uint64_t notSent = 0;    // steps the sender skipped
        uint64_t unchecked = 0;  // steps that capture drops hid: neither
        uint64_t duplicatesUndone = 0;   // counter repeats that were 15 packets lost
        // Lengths of the loss bursts, in order; a batch's holes are one burst.
        uint64_t bursts[4] = {};
        unsigned burstCount = 0;
    };
    using Sink = std::function<void(const Resolved&)>;

    // Blind: the arrival times say nothing of the line (a plain stream's
    // reads), so the counter alone decides.
    Airtime(Sink sink, bool blind) : sink_(std::move(sink)), blind_(blind) {}

    // A frame of the line arrived, at a time in microseconds never earlier
    // than the last one's; it took `slots` periods of airtime (the packets
    // it carries). Returns the number of its batch.
    uint64_t arrival(uint64_t timeUs, uint64_t slots = 1)
    {
        // Inline: most frames either join the current batch or begin one.
        if (batch_ > 0 && timeUs >= lastUs_ && timeUs - lastUs_ <= batchWindowUs_ && slots > 0) {
            slot(batch_).frames += slots;
            lastUs_ = timeUs;
            return batch_;
        }
        return arrivalInNewBatch(timeUs, slots);
    }
    // The counter shows `steps` missing before a packet of that batch.
    void missingSteps(uint64_t batch, uint64_t steps);
    // A frame of the stream in that batch that could not be read as packets:
    // it took its airtime, and explains one missing step as lost.
    void brokenFrame(uint64_t batch);
    // The counter read a repeat as a duplicate in that batch; with 15 holes
    // before it, it was 15 packets lost. One that arrived in the same batch
    // as its original was made on the way and took no airtime.
    void duplicate(uint64_t batch, bool withItsOriginal);
    // Whether the checker reads the line as full: the sender skips steps all
    // the time, so the counter cannot show how many; otherwise it shows all
    // but whole turns of 16.
    void setFullLine(bool full) { fullLine_ = full; }
    // A live capture's drop count was read at timeUs (the arrivals' clock):
    // `dropped` when it grew since the read before. The gaps of every batch
    // since that read are then the capture's, not the link's, and so are the
    // gaps still to show up to the first batch that began after the read,
    // however late it comes: the drops lie before it, and may show as several
    // gaps. Batches are decided only once a later read has cleared them.
    void statisticsRead(bool dropped, uint64_t timeUs);
    // Decides every closed batch numbered below `batch` (the checker holds
    // no undecided packet of theirs) that no pending read may still mark.
    void resolveBefore(uint64_t batch)
    {
        if (learned_ && oldest_ < batch)
            resolveUpTo(batch);
    }
    // Ends the learning now, on what there is (at the end of a short run):
    // with too few arrivals to go by, the period stays unknown.
    void learnNow();
    // The end: the current batch is closed and everything is decided.
    void finish();

    uint64_t currentBatch() const { return batch_; }
    // Whether the arrivals show a steady period, and that period.
    bool steady() const { return steady_; }
    bool learned() const { return learned_; }
    double periodUs() const { return periodUs_; }

    // Arrivals taken for learning the period before anything is decided.
    static constexpr unsigned learningBatches = 32;

private:
    struct Batch {
        uint64_t number = 0;
        uint64_t startUs = 0;      // when its first frame arrived
        uint64_t gapUs = 0;        // from the batch before; 0 for the first
        uint64_t frames = 0;       // periods of airtime its frames took
        uint64_t missing = 0;      // counter steps missing before its packets
        uint64_t broken = 0, duplicates = 0;
        uint64_t gaps[4] = {};     // the counter gaps, one per loss burst when not steady
        unsigned gapCount = 0;
        bool unchecked = false;    // capture drops hid what happened before it
        bool closed = false;
    };
    Batch& slot(uint64_t number) { return batches_[number % ring]; }
    uint64_t arrivalInNewBatch(uint64_t timeUs, uint64_t slots);
    void resolveUpTo(uint64_t batch);
    void closeCurrent();
    void learn(const Batch& closed);
    void estimate();
    Resolved decide(const Batch& b);

    void decideOldest();
    void markDropGap(Batch& b);

    Sink sink_;
    bool blind_;
    // Batches not decided yet, numbered from 1. When the ring is full the
    // oldest is decided as it stands.
    static constexpr size_t ring = 4096;
    std::vector<Batch> batches_ = std::vector<Batch>(ring);
    uint64_t batch_ = 0, oldest_ = 1;   // the current batch; the oldest undecided
    // Live captures: the first batch that the next statistics read may still
    // mark, and whether the last read found drops.
    bool live_ = false, dropping_ = false;
    uint64_t firstSinceRead_ = 1;
    uint64_t dropsReadUs_ = 0;   // when the read that found drops was made
    uint64_t lastUs_ = 0, previousBatchEndUs_ = 0;
    // Before the period is known, frames this close to the one before are one
    // batch; then a quarter period.
    static constexpr uint64_t learningBatchWindowUs = 20;
    uint64_t batchWindowUs_ = learningBatchWindowUs;

    // Per-frame periods of the latest closed batches (gap / frames).
    double samples_[learningBatches] = {};
    unsigned sampleCount_ = 0, sinceEstimate_ = 0;
    double periodUs_ = 0;
    bool steady_ = false, learned_ = false;
    uint64_t brokenCarried_ = 0;   // broken frames that the next batch's gaps may explain
    uint64_t surplusCarried_ = 0;
    bool fullLine_ = false;  // frames beyond the periods, that fill the next batch's holes
};

}  // namespace patterncheck
