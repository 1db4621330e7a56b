#include "Sequence.h"

#include "pattern_packet.h"

#include <algorithm>

namespace patterncheck {

namespace {

// A repeated counter read as steps missing: a whole turn less one.
constexpr unsigned repeatSteps = COUNTER_VALUES - 1;

unsigned bitsSet(unsigned x)
{
    return unsigned(__builtin_popcount(x));
}

}  // namespace

void Sequence::beginBatch(uint64_t frames, bool fullLine, bool refilled)
{
    refilled_ = refilled;
    frames_ = frames;
    fullLine_ = fullLine && !blind_;
    uncheckedGap_ = false;
    missing_ = broken_ = repeatsInBatch_ = repeatsInSlots_ = undone_ = 0;
    gapCount_ = 0;
    std::fill(gaps_, gaps_ + 4, 0);
    batch_++;
}

void Sequence::place(Arrival& a, Arrival* next)
{
    uncheckedGap_ = uncheckedGap_ || a.uncheckedGap;
    if (a.consumed)
        return;
    if (a.extraMissing)
        missing(a.extraMissing);
    if (a.kind != Arrival::Kind::packet) {
        if (a.kind == Arrival::Kind::broken && synced_) {
            broken_++;
            brokenUs_ = a.timeUs;
        }
        return;
    }
    packets_++;
    if (!synced_) {
        synced_ = true;
        expected_ = a.counter;
    }
    if (fullLine_)
        onAFullLine(a);
    else
        inSequence(a, next);
}

// On a full line the sender skips steps all the time, often 16 or more, so
// the counter cannot tell a hit, a swap or a repeat from skipped steps; a
// line neither reorders nor repeats of itself anyway. Any break in the
// sequence is steps missing, which the gap splits into lost and not sent.
// Only a repeat that arrived together with its original is a duplicate, a
// copy made on the way.
void Sequence::onAFullLine(Arrival& a)
{
    unsigned counter = a.counter;
    if (counter == counter_plus(expected_, repeatSteps) && takenBatch_ == batch_) {
        duplicate(a);
        take(a, counter);
        return;
    }
    if (counter != expected_)
        missing(counter_steps(expected_, counter));
    take(a, counter);
    expected_ = next_counter(counter);
}

// The continuity counter must advance by one from packet to packet. A packet
// that breaks the sequence is read with the one after it, which tells a
// packet whose counter was hit by bit errors (the next one continues the
// sequence as if it had not been broken) from two swapped packets, a
// duplicate or missing packets.
void Sequence::inSequence(Arrival& a, Arrival* next)
{
    unsigned counter = a.counter, expected = expected_;
    if (counter == expected) {
        take(a, counter);
        expected_ = next_counter(counter);
        return;
    }
    unsigned after = next_counter(expected), before = counter_plus(expected, repeatSteps);
    Arrival* n = next && next->kind == Arrival::Kind::packet && !next->consumed ? next : nullptr;
    if (n && counter == after && n->counter == expected) {
        a.outOfOrder = true;
        take(*n, expected);
        take(a, counter);
        n->consumed = true;
        packets_++;
        expected_ = next_counter(counter);
        return;
    }
    if (n && n->counter == after) {
        bool oneOff = counter == after || counter == before;
        if (oneOff && likelierMissedAndRepeated(counter, expected)) {
            if (counter == after) {
                // n missing; the next packet repeats n + 1, a duplicate.
                missing(1);
                expected_ = next_counter(counter);
            } else {
                // n repeated, and n + 1 missing before the next packet.
                duplicate(a);
                n->extraMissing = 1;
                expected_ = after;
            }
            take(a, counter);
            return;
        }
        // It stood where the expected packet belongs: its counter is in error.
        take(a, expected);
        expected_ = n->counter;
        return;
    }
    if (counter == before) {
        // The stream's own rule: a counter repeated is a duplicate.
        duplicate(a);
        take(a, counter);
        return;
    }
    missing(counter_steps(expected, counter));
    take(a, counter);
    expected_ = next_counter(counter);
}

// A packet one off whose successor continues the sequence has two readings:
// its counter was hit by bit errors, or a packet went missing beside a
// duplicate (n lost and n+1 repeated, or n repeated and n+1 lost). A hit
// needs errors in exactly those counter bits; the other needs a missing step
// and a repeat side by side. The run's own rates so far tell which is
// likelier (each begins at half an event, so that a run with none of either
// still decides).
bool Sequence::likelierMissedAndRepeated(unsigned counter, unsigned expected) const
{
    double packets = double(packets_) + 1.0;
    double bitErrorRatio = (double(bitErrors_) + 0.5) / (packets * double(bitsPerPacket));
    double hit = 1.0;
    for (unsigned k = bitsSet(counter ^ expected); k > 0; k--)
        hit *= bitErrorRatio;
    double missed = (double(missed_) + 0.5) / packets;
    double repeated = (double(repeated_) + 0.5) / packets;
    return missed * repeated > hit;
}

// The packet is compared with the test packet that carries the given counter.
void Sequence::take(Arrival& a, unsigned counter)
{
    takenBatch_ = batch_;
    if (a.timeUs > lastPacketUs_)
        lastPacketUs_ = a.timeUs;
    if (a.bitsOutside == 0 && a.counter == counter)
        return;   // the common case: clean, where the sequence has it
    unsigned bits = a.bitsOutside + bitsSet(a.counter ^ counter);
    a.bitErrors = uint16_t(bits);
    bitErrors_ += bits;
}

void Sequence::missing(uint64_t steps)
{
    missing_ += steps;
    missed_ += steps;
    if (gapCount_ < 4)
        gaps_[gapCount_++] = steps;
    else
        gaps_[3] += steps;
}

// A repeat that arrived in the batch of the packet before it may be a copy
// made on the way, which took no slot of its own; one in a slot of its own
// took airtime, so the sender sent it.
void Sequence::duplicate(Arrival& a)
{
    a.duplicate = true;
    repeated_++;
    if (takenBatch_ == batch_)
        repeatsInBatch_++;
    else
        repeatsInSlots_++;
}

// Frames lost in the empty slots after the batch before: each counted when
// its slot was due.
void Sequence::loseInSlots(uint64_t holes)
{
    for (uint64_t i = 1; i <= holes; i++) {
        uint64_t due = gap_.fromUs + uint64_t(double(i) * gap_.periodUs);
        tally_.error(&Counts::lost, std::min(due, gap_.toUs), 1);
    }
}

// Where the counter alone decides: the steps it shows missing were lost,
// spread over the gap, one burst for each break of the sequence.
void Sequence::loseAcross()
{
    uint64_t span = gap_.toUs - gap_.fromUs;
    for (uint64_t i = 1; i <= missing_; i++)
        tally_.error(&Counts::lost, gap_.fromUs + span * i / (missing_ + 1), 1);
    for (unsigned i = 0; i < gapCount_; i++)
        tally_.burst(gaps_[i]);
}

void Sequence::splitGap(const FrameClock::Gap& gap)
{
    gap_ = gap;
    if (!synced_)
        return;
    uint64_t at = gap_.toUs;
    if (uncheckedGap_) {
        // The capture dropped frames here: the gap is the capture's.
        tally_.count(&Counts::unchecked, at, missing_);
        tally_.uncheckedAt(gap_.fromUs);
        tally_.uncheckedAt(at);
        surplus_ = brokenCarried_ = 0;
        return;
    }
    if (!gap_.known) {
        // No line to go by (too short a run to learn it, a stream faster than
        // any line, a plain stream's reads): on a full line nothing tells
        // the steps apart; otherwise the counter decides.
        surplus_ = brokenCarried_ = 0;
        if (fullLine_)
            tally_.undecided(gap_.periodUs > 0 ? UndecidedCause::tooClose : UndecidedCause::shortRun, at, missing_);
        else
            loseAcross();
        return;
    }
    // Repeats beside the packet before: copies made on the way, but on a full
    // line only as many as the batch has frames beyond its slots; the others
    // are the sender's sixteen steps (on a full line a repeat in a slot of
    // its own is read as steps missing from the start).
    uint64_t slots = gap_.slots;
    uint64_t beyond = frames_ > slots + surplus_ ? frames_ - slots - surplus_ : 0;
    uint64_t copies = fullLine_ ? std::min(repeatsInBatch_, beyond) : repeatsInBatch_;
    uint64_t frames = frames_ - std::min(frames_, copies);
    uint64_t holes = slots > frames + surplus_ ? slots - frames - surplus_ : 0;
    surplus_ = frames > slots ? frames - slots : 0;
    if (gap_.silence) {
        // A faded line and a stopped sender look alike from here. Where the
        // sender does not skip, the counter shows the steps but for whole
        // turns of 16, which the holes may show.
        brokenCarried_ = 0;
        // A repeat after it is no duplicate: the counter may have come round
        // or started afresh.
        undone_ = repeatsInSlots_;
        missing_ += repeatSteps * undone_;
        if (!fullLine_ && gap_.steady && holes > missing_ && (holes - missing_) % COUNTER_VALUES == 0)
            missing_ = holes;
        uint64_t undecided = fullLine_ ? holes : missing_;
        tally_.undecided(UndecidedCause::silence, at, undecided);
        tally_.count(&Counts::notSent, at, missing_ > undecided ? missing_ - undecided : 0);
        return;
    }
    if (!fullLine_ && !gap_.steady) {
        // A sender slower than the line, at its own pace: the counter decides.
        brokenCarried_ = 0;
        loseAcross();
        return;
    }
    // Where the sender does not skip, a repeat in a slot of its own is a
    // duplicate, as the stream's rule has it, unless 15 holes came before
    // it: then the counter came round, and it was 15 packets lost.
    undone_ = repeatsInBatch_ - copies;
    if (!fullLine_ && holes >= repeatSteps)
        undone_ += std::min(repeatsInSlots_, holes / repeatSteps);
    uint64_t steps = missing_ + repeatSteps * undone_;
    if (fullLine_ && refilled_ && holes > 0) {
        // The queue filled up again from empty: the line was idle, the sender
        // stopped or started afresh. Its slots are no frames lost.
        brokenCarried_ = 0;
        tally_.undecided(UndecidedCause::restart, at, holes);
        tally_.count(&Counts::notSent, at, steps > holes ? steps - holes : 0);
        return;
    }
    // Frames that took their slot but could not be read explain as many
    // missing steps: those packets were lost to damage on the line. The
    // counter shows such a frame's step at the packet after it, which may
    // come in the next batch: what a batch's broken frames do not explain
    // passes to the next one, and no further.
    uint64_t broken = broken_ + brokenCarried_;
    uint64_t damaged = std::min(broken, steps > holes ? steps - holes : 0);
    brokenCarried_ = std::min(broken_, broken - damaged);
    // More holes than the counter shows: it shows the steps missing modulo
    // 16. On a full line the steps are at least the holes. Otherwise holes
    // that whole turns cannot account for are the arrivals' jitter, not
    // losses, and the counter's count stands.
    if (holes > steps) {
        if (fullLine_)
            steps += (holes - steps + COUNTER_VALUES - 1) / COUNTER_VALUES * COUNTER_VALUES;
        else if ((holes - steps) % COUNTER_VALUES == 0)
            steps = holes;
        else
            holes = steps;
    }
    loseInSlots(holes);
    if (damaged)
        tally_.error(&Counts::lost, brokenUs_, damaged);
    tally_.burst(holes + damaged);
    tally_.count(&Counts::notSent, at, steps - holes - damaged);
}

void Sequence::count(const Arrival& a)
{
    if (a.kind != Arrival::Kind::packet) {
        if (a.kind == Arrival::Kind::framing || a.framingError) {
            if (synced_) {
                tally_.error(&Counts::framingErrors, a.timeUs, 1);
            } else {
                tally_.count(&Counts::framingErrors, a.timeUs, 1);
                tally_.framingBeforeStream();
            }
        }
        return;
    }
    tally_.packet(a.timeUs);
    if (a.duplicate) {
        if (undone_ > 0)
            undone_--;
        else
            tally_.error(&Counts::duplicates, a.timeUs, 1);
    }
    if (a.outOfOrder)
        tally_.error(&Counts::outOfOrder, a.timeUs, 1);
    if (a.bitErrors) {
        tally_.error(&Counts::corrupted, a.timeUs, 1);
        tally_.count(&Counts::bitErrors, a.timeUs, a.bitErrors);
    }
}

}  // namespace patterncheck
