#include "Sequence.h"

#include "pattern_packet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace patterncheck {

namespace {

// A repeated counter read as steps missing: a whole turn less one.
constexpr unsigned repeatSteps = COUNTER_VALUES - 1;

unsigned bitsSet(unsigned x)
{
    return unsigned(__builtin_popcount(x));
}

}  // namespace

void Sequence::beginBatch(uint64_t frames, bool fullLine, double periodUs)
{
    fullLine_ = fullLine;
    periodUs_ = periodUs;
    batch_ = BatchSteps{};
    batch_.frames = frames;
    undone_ = 0;
    batchNumber_++;
}

void Sequence::place(Arrivals& arrivals, uint64_t first, uint64_t end)
{
    for (uint64_t i = first; i < end; i++)
        place(arrivals.at(i), i + 1 < arrivals.pushed() ? &arrivals.at(i + 1) : nullptr);
}

bool Sequence::takeInSequence(const Arrivals& arrivals, uint64_t first, uint64_t end)
{
    if (!synced_)
        return false;
    // The first arrival must be a clean packet where the sequence stands, not
    // placed yet: one consumed with the packet before it (two swapped), or
    // with a step missing placed before it, carries a decision already. Only
    // the first can: place() marks no further than the arrival after the
    // last it places, and none of this batch is placed yet. The others need
    // only the running total: equal at the first and the last, every one
    // after the first is a clean packet following the one before, with no
    // capture drop before it. Arrival times never go back (Checker), so the
    // last is the latest.
    const Arrival& a = arrivals.at(first);
    const Arrival& last = arrivals.at(end - 1);
    if (a.kind != Arrival::Kind::packet || a.counter != expected_ || a.bitsOutside || a.consumed ||
        a.extraMissing || a.uncheckedGap || last.irregular != a.irregular)
        return false;
    uint64_t latestUs = last.timeUs;
    if (!tally_.packets(end - first, latestUs))
        for (uint64_t i = first; i < end; i++)
            tally_.packet(arrivals.at(i).timeUs);
    lastPacketUs_ = std::max(lastPacketUs_, latestUs);
    packets_ += end - first;
    takenBatch_ = batchNumber_;
    expected_ = counter_plus(expected_, unsigned((end - first) % COUNTER_VALUES));
    return true;
}

// One arrival placed; next: the arrival after it, if any.
void Sequence::place(Arrival& a, Arrival* next)
{
    batch_.uncheckedGap = batch_.uncheckedGap || a.uncheckedGap;
    if (a.consumed)
        return;
    if (a.extraMissing)
        missing(a.extraMissing);
    if (a.kind != Arrival::Kind::packet) {
        if (a.kind == Arrival::Kind::broken && synced_) {
            batch_.broken++;
            batch_.brokenUs = a.timeUs;
        }
        return;
    }
    packets_++;
    if (!synced_) {
        synced_ = true;
        expected_ = a.counter;
    }
    if (a.counter == expected_) {
        // In sequence, the common case, whatever the line.
        take(a, a.counter);
        expected_ = next_counter(a.counter);
        return;
    }
    if (fullLine_)
        onAFullLine(a);
    else
        inSequence(a, next);
}

// A packet that breaks the sequence on a full line (place() takes those in
// sequence). On a full line the sender skips steps all the time, often 16 or
// more, so the counter cannot tell a hit, a swap or a repeat from skipped
// steps; a line neither reorders nor repeats of itself anyway. Any break in the
// sequence is steps missing, which the gap splits into lost and not sent.
// Only a repeat that arrived together with its original is a duplicate, a
// copy made on the way.
void Sequence::onAFullLine(Arrival& a)
{
    unsigned counter = a.counter;
    if (counter == counter_plus(expected_, repeatSteps) && takenBatch_ == batchNumber_) {
        duplicate(a);
        take(a, counter);
        return;
    }
    missing(counter_steps(expected_, counter));
    take(a, counter);
    expected_ = next_counter(counter);
}

// Whether the line could have carried several frames between two arrivals:
// then the later one did not follow the earlier closely, as a packet
// swapped with it or one standing in the next one's slot does (a line's
// queue keeps the order of its frames), and the counter's steps between
// them are steps missing.
bool Sequence::farApart(uint64_t fromUs, uint64_t toUs) const
{
    constexpr double closeSlots = 4;
    return periodUs_ > 0 && double(toUs - std::min(fromUs, toUs)) > closeSlots * periodUs_;
}

// The continuity counter must advance by one from packet to packet (place()
// takes those that do). A packet that breaks the sequence is read with the
// one after it, which tells a packet whose counter was hit by bit errors (the
// next one continues the sequence as if it had not been broken) from two
// swapped packets, a duplicate or missing packets.
void Sequence::inSequence(Arrival& a, Arrival* next)
{
    unsigned counter = a.counter, expected = expected_;
    unsigned after = next_counter(expected), before = counter_plus(expected, repeatSteps);
    Arrival* n = next && next->kind == Arrival::Kind::packet && !next->consumed ? next : nullptr;
    if (n && counter == after && n->counter == expected && !farApart(a.timeUs, n->timeUs)) {
        a.outOfOrder = true;
        take(*n, expected);
        take(a, counter);
        n->consumed = true;
        packets_++;
        expected_ = next_counter(counter);
        return;
    }
    if (n && n->counter == after && !farApart(lastPacketUs_, a.timeUs)) {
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
        if (!oneOff && likelierMissedAround(counter, expected)) {
            // A loss before it and a whole turn less one after it, where the
            // line loses that often: the counter goes on from it.
            missing(counter_steps(expected, counter));
            take(a, counter);
            expected_ = next_counter(counter);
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
    double missed = (double(missed_) + 0.5) / packets;
    double repeated = (double(repeated_) + 0.5) / packets;
    return missed * repeated > hitChance(counter, expected);
}

// The chance, by the run's bit-error ratio so far, that bit errors turned the
// expected counter into this one.
double Sequence::hitChance(unsigned counter, unsigned expected) const
{
    double bitErrorRatio = (double(bitErrors_) + 0.5) / ((double(packets_) + 1.0) * double(bitsPerPacket));
    double hit = 1.0;
    for (unsigned k = bitsSet(counter ^ expected); k > 0; k--)
        hit *= bitErrorRatio;
    return hit;
}

// A packet whose successor continues the sequence from before it has two
// readings more: its counter was hit by bit errors, or steps went missing
// before it and as many less than a whole turn after it, so that the
// successor's counter comes round to where it would be. A line that loses
// many of its frames makes the second likelier.
bool Sequence::likelierMissedAround(unsigned counter, unsigned expected) const
{
    double missed = std::min(0.9, (double(missed_) + 0.5) / (double(packets_) + 1.0));
    double around = 1.0;
    for (unsigned k = 0; k < COUNTER_VALUES - 1; k++)
        around *= missed;
    return around > hitChance(counter, expected);
}

// The packet is compared with the test packet that carries the given counter.
void Sequence::take(Arrival& a, unsigned counter)
{
    takenBatch_ = batchNumber_;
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
    batch_.missing += steps;
    missed_ += steps;
    if (batch_.breakCount < 4)
        batch_.breaks[batch_.breakCount++] = steps;
    else
        batch_.breaks[3] += steps;
}

// A repeat that arrived in the batch of the packet before it may be a copy
// made on the way, which took no slot of its own; one in a slot of its own
// took airtime, so the sender sent it.
void Sequence::duplicate(Arrival& a)
{
    a.duplicate = true;
    repeated_++;
    if (takenBatch_ == batchNumber_)
        batch_.repeatsInBatch++;
    else
        batch_.repeatsInSlots++;
}

void Sequence::count(const Arrivals& arrivals, uint64_t first, uint64_t end)
{
    for (uint64_t i = first; i < end; i++)
        count(arrivals.at(i));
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
