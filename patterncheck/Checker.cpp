#include "Checker.h"

#include "pattern_packet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace patterncheck {

namespace {

// Packets after one, and before it (or the second before it, when that holds
// more), whose counters show whether the sender keeps the line full there:
// the past counts more, as the sender's pace changes slowly, and keeps a
// sender that makes close to 16 attempts a frame period (it skips less often)
// from being read as not full now and then.
constexpr uint64_t regimeReach = 32, regimePast = 128;
// A frame stamped this much before the one before it: the clock stepped back.
constexpr uint64_t clockStepUs = 1000;
// Arrivals are decided without the batches after them once the line has been
// quiet this long.
constexpr uint64_t longestWaitUs = 2000000;

unsigned bitsSet(unsigned octet)
{
    return unsigned(__builtin_popcount(octet));
}

// The test packet, its counter aside.
const uint8_t* referencePacket()
{
    static const struct Reference {
        uint8_t octets[TEST_PACKET_SIZE];
        Reference() { build_test_packet(octets, 0); }
    } reference;
    return reference.octets;
}

// The bits of octet i that are compared with the test packet's: all but the counter's.
unsigned comparedBits(size_t i)
{
    return i == COUNTER_BYTE ? 0xFFu & ~unsigned(COUNTER_BITS) : 0xFFu;
}

}  // namespace

unsigned Checker::bitsOutsideCounter(const uint8_t* data)
{
    const uint8_t* expected = referencePacket();
    // A clean packet, whatever its counter: the common case, at the cost of a comparison.
    if (std::memcmp(data, expected, COUNTER_BYTE) == 0 &&
        ((data[COUNTER_BYTE] ^ expected[COUNTER_BYTE]) & comparedBits(COUNTER_BYTE)) == 0 &&
        std::memcmp(data + COUNTER_BYTE + 1, expected + COUNTER_BYTE + 1, packetSize - COUNTER_BYTE - 1) == 0)
        return 0;
    unsigned bits = 0;
    for (size_t i = 0; i < packetSize; i++)
        bits += bitsSet((data[i] ^ expected[i]) & comparedBits(i));
    return bits;
}

Checker::Checker(Options options, Sink sink, Sink records)
    : tally_(options, std::move(sink), std::move(records)), clock_(!options.airtime),
      sequence_(tally_, pace_, !options.airtime), durationUs_(options.durationUs), blind_(!options.airtime)
{
}

bool Checker::resemblesTestPacket(const uint8_t* data, size_t length)
{
    const uint8_t* expected = referencePacket();
    size_t n = length < packetSize ? length : packetSize;
    if (n == packetSize && bitsOutsideCounter(data) == 0)
        return true;
    uint64_t differing = 0;
    for (size_t i = 0; i < n; i++)
        differing += bitsSet((data[i] ^ expected[i]) & comparedBits(i));
    return differing * 4 <= n * 8;
}

void Checker::start(uint64_t timeUs)
{
    if (started_)
        return;
    started_ = true;
    now_ = lastFrameUs_ = timeUs;
    tally_.start(timeUs);
}

void Checker::frame(uint64_t timeUs, const uint8_t* data, size_t length)
{
    if (finished_)
        return;
    if (!started_)
        start(timeUs);
    timeUs = onFramesClock(timeUs);
    lastFrameUs_ = timeUs;
    if (timeUs > now_)
        now_ = timeUs;
    // A run of a given length takes nothing stamped at or after its end.
    if (durationUs_ && timeUs >= tally_.originUs() + durationUs_)
        return;
    // One packet a frame is the common case: its bits are counted once.
    unsigned bits = length == packetSize ? bitsOutsideCounter(data) : 0;
    bool resembles = length == packetSize ? bits * 4 <= bitsPerPacket : resemblesTestPacket(data, length);
    if (!resembles) {
        tally_.add(&Counts::foreign, 1);
        // A frame of one packet's length that is far from the test packet
        // is most likely one damaged beyond recognition: it took its slot.
        if (length == packetSize)
            push(timeUs, clock_.arrival(timeUs, 1), Arrival::Kind::broken);
    } else if (length == packetSize) {
        pushPacket(timeUs, clock_.arrival(timeUs, 1), data, bits);
    } else if (length % packetSize != 0) {
        // A frame of the stream that is not whole packets: its octets cannot
        // be trusted as packets, so none is checked; it took a slot.
        push(timeUs, clock_.arrival(timeUs, 1), Arrival::Kind::broken).framingError = true;
    } else {
        // Several packets in one frame: a slot for each.
        uint64_t batch = clock_.arrival(timeUs, length / packetSize);
        for (size_t offset = 0; offset < length; offset += packetSize)
            pushPacket(timeUs, batch, data + offset, bitsOutsideCounter(data + offset));
    }
    // Only a batch that closed can make one ready, or time that passed (advance).
    if (clock_.closedBatches() != closedSeen_) {
        closedSeen_ = clock_.closedBatches();
        decideReady(false);
    }
}

void Checker::pushPacket(uint64_t timeUs, uint64_t batch, const uint8_t* packet, unsigned bits)
{
    unsigned counter = packet_counter(packet);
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
        sameSteps_ += step >= 2 && step == lastStep_;
        lastStep_ = step;
    }
    framesInBatch_++;
    lastCounter_ = counter;
    packets_++;
    Arrival& a = push(timeUs, batch, Arrival::Kind::packet);
    a.counter = uint8_t(counter);
    a.bitsOutside = uint16_t(bits);
}

// The breaks of the batch before are steps the queue refused where its
// counter advanced further than the sender could have stepped in its gap:
// on a full line most are; on a line faster than the sender a lost frame
// takes the time of its step, and its break is none.
void Checker::batchClosed(uint64_t batch)
{
    if (batchOfBreaks_ > 1 && !blind_) {
        double gapUs = clock_.spanUs(batchOfBreaks_);
        uint64_t atUs = uint64_t(clock_.lastUs(batchOfBreaks_));
        pace_.batch(gapUs, framesInBatch_, stepsInBatch_, atUs);
        if (breaksInBatch_ > 0 && pace_.refused(gapUs, stepsInBatch_))
            skips_ += breaksInBatch_;
        else if (breaksInBatch_ > 0)
            pace_.lossAt(atUs);
    }
    batchOfBreaks_ = batch;
    breaksInBatch_ = stepsInBatch_ = framesInBatch_ = 0;
}

Arrival& Checker::push(uint64_t timeUs, uint64_t batch, Arrival::Kind kind)
{
    // The ring is full: the oldest arrivals are decided as they stand.
    if (pushed_ - decided_ >= ring_.size() - regimePast - regimeReach)
        decideBatch(decided_);
    Arrival& a = at(pushed_++);
    a = Arrival{};
    a.timeUs = timeUs;
    a.batch = batch;
    a.kind = kind;
    a.packets = packets_;
    a.breaks = breaks_;
    a.skips = skips_;
    a.sameSteps = sameSteps_;
    if (dropsShowing_) {
        // The drops lie before the first frame stamped after the read, or
        // among the frames before it.
        a.uncheckedGap = true;
        dropsShowing_ = timeUs <= dropsReadUs_;
    }
    return a;
}

// A frame's time on the run's clock. Frames keep the times they were stamped
// with, whenever they are read, and one stamped a little before the frame
// before counts as stamped with it; a clock that stepped back (a time
// server's correction) moves every later time up, so that the frames after
// the step follow on from the one before it, a period apart, and says so.
uint64_t Checker::onFramesClock(uint64_t timeUs)
{
    timeUs += shiftUs_;
    if (timeUs >= lastFrameUs_)
        return timeUs;
    uint64_t back = lastFrameUs_ - timeUs;
    if (back < clockStepUs)
        return lastFrameUs_;
    uint64_t followOn = lastFrameUs_ + uint64_t(std::max(1.0, clock_.recentPeriodUs()));
    shiftUs_ += followOn - timeUs;
    tally_.clockStepped(lastFrameUs_, back);
    return followOn;
}

void Checker::framingError(uint64_t timeUs)
{
    if (finished_)
        return;
    if (!started_)
        start(timeUs);
    timeUs = onFramesClock(timeUs);
    push(timeUs, clock_.currentBatch(), Arrival::Kind::framing);
    decideReady(false);
}

void Checker::captureDrops(uint64_t total, uint64_t timeUs)
{
    if (finished_)
        return;
    timeUs += shiftUs_;
    live_ = true;
    // libpcap's count is 32 bits on some systems and wraps.
    if (total != lastCaptureDrops_) {
        tally_.add(&Counts::captureDropped, total > lastCaptureDrops_ ? total - lastCaptureDrops_ : total);
        lastCaptureDrops_ = total;
        for (uint64_t i = firstSinceRead_; i < pushed_; i++)
            at(i).uncheckedGap = true;
        dropsShowing_ = true;
        dropsReadUs_ = timeUs;
    }
    firstSinceRead_ = pushed_;
    decideReady(false);
}

void Checker::advance(uint64_t timeUs)
{
    if (finished_)
        return;
    timeUs += shiftUs_;
    if (!started_)
        start(timeUs);
    if (timeUs > now_)
        now_ = timeUs;
    decideReady(false);
}

void Checker::finish(uint64_t timeUs, bool damaged)
{
    if (finished_)
        return;
    advance(timeUs);
    clock_.closeAll();
    decideReady(true);
    tally_.finish(now_, sequence_.synced() ? sequence_.streamEndUs(clock_.recentPeriodUs()) : 0, damaged);
    finished_ = true;
}

// An arrival's batch is decided once the batches after it that judge its
// gap have come, or once the line has been quiet after it for long; live,
// only once no read of the drop count can still mark it.
bool Checker::readyToDecide(const Arrival& a) const
{
    if (live_ && decided_ >= firstSinceRead_)
        return false;
    uint64_t closed = clock_.closedBatches();
    bool judged = a.batch + FrameClock::reach <= closed && pushed_ - decided_ > regimeReach;
    // Or the stream has stopped: no more batches are coming to judge it by.
    return judged || (a.batch <= closed && now_ >= at(pushed_ - 1).timeUs + longestWaitUs);
}

void Checker::decideReady(bool all)
{
    // A batch is over once no frame stamped from now on can join it; the
    // last one before a silence too.
    if (decided_ < pushed_ && now_ >= at(pushed_ - 1).timeUs + longestWaitUs)
        clock_.closeBefore(now_);
    while (decided_ < pushed_ && (all || readyToDecide(at(decided_))))
        decideBatch(decided_);
    // The report can go as far as the decisions have; past the last arrival
    // only once the line has been quiet long enough that nothing can fall in
    // the gap (a silence, whose steps are undecided), or before the stream.
    uint64_t known = decidedUpToUs_;
    if (decided_ == pushed_ && (!sequence_.synced() || clock_.silentSince(now_) || all))
        known = now_;
    if (started_)
        tally_.closeBefore(known);
}

// Decides the batch of arrival `first`: all its arrivals, or as many as the
// ring holds of a batch still growing.
void Checker::decideBatch(uint64_t first)
{
    uint64_t batch = at(first).batch;
    uint64_t end = first;
    while (end < pushed_ && at(end).batch == batch)
        end++;
    bool begins = batch != lastBegunBatch_;
    // A batch of packets that all continue the sequence, with no room for a
    // frame lost before it, needs neither the regime nor the clock: the
    // common case, kept cheap.
    uint64_t breaksBefore = first > 0 ? at(first - 1).breaks : 0;
    bool quiet = at(end - 1).breaks == breaksBefore && at(end - 1).kind == Arrival::Kind::packet &&
                 at(first).kind == Arrival::Kind::packet && !at(first).uncheckedGap && begins &&
                 !clock_.roomForHoles(batch);
    if (quiet) {
        sequence_.beginBatch(clock_.frames(batch), Regime::fast, false);
    } else {
        sequence_.beginBatch(begins ? clock_.frames(batch) : 0, regimeAt(first), refilledAfter(first));
    }
    lastBegunBatch_ = batch;
    for (uint64_t i = first; i < end; i++)
        sequence_.place(at(i), i + 1 < pushed_ ? &at(i + 1) : nullptr);
    // The clock is asked only where the counter shows something to split, or
    // the gap may hold frames that the counter cannot show (16 in a row).
    if (!begins) {
        FrameClock::Gap piece;
        piece.fromUs = piece.toUs = at(first).timeUs;
        sequence_.splitGap(piece);
    } else if (sequence_.gapToSplit() || clock_.roomForHoles(batch)) {
        sequence_.splitGap(clock_.gapBefore(batch));
    } else {
        sequence_.noGap();
    }
    for (uint64_t i = first; i < end; i++)
        sequence_.count(at(i));
    decided_ = end;
    decidedUpToUs_ = at(end - 1).timeUs;
}

// Counters in a row from this arrival on: a sender that started afresh
// (0, 1, 2), or ran again after it got no processor (any four in a row), into
// an empty queue, every attempt accepted until the queue fills. The line
// stood idle before it.
bool Checker::refilledAfter(uint64_t index)
{
    // Four in a row where counters seldom advance by one; where they often do
    // (a sender that makes close to 16 attempts a period, or one near the
    // line's rate), as many as the full line before shows by chance one time
    // in a thousand at most; where they nearly always do, none can tell.
    uint64_t from = index > regimeReach ? index - regimeReach : 0;
    uint64_t pairs = at(index).packets - at(from).packets, breaks = at(index).breaks - at(from).breaks;
    if (pairs == 0 || (pairs - breaks) * 4 >= pairs * 3)
        return false;
    double byOne = double(pairs - breaks) / double(pairs);
    unsigned inARow = 0, expected = 0;
    unsigned needed = byOne * 3 < 1 ? 4 : unsigned(std::ceil(std::log(0.001) / std::log(byOne)));
    for (uint64_t i = index; i < pushed_ && inARow < needed; i++) {
        const Arrival& a = at(i);
        if (a.kind != Arrival::Kind::packet)
            continue;
        if (inARow == 0 && a.counter == 0)
            needed = std::max(3u, needed - 1);
        if (inARow > 0 && a.counter != expected)
            return false;
        expected = next_counter(a.counter);
        inARow++;
    }
    return inARow == needed;
}

// The sender keeps the line full where its queue refuses attempts: one in 16
// or more of the packets around, and at least four, skip steps further than
// the sender's pace allows in their gap (two swapped packets make three). Where nothing refuses it, its counter advances by one from
// frame to frame, and breaks only where frames went missing, with room for
// them. (A sender that makes close to 16 attempts a frame period skips seldom
// by the counter; a second of the past keeps it read as full.)
Regime Checker::regimeAt(uint64_t index)
{
    // The past: regimePast packets, or a second's worth when that is more.
    uint64_t oldest = pushed_ > ring_.size() - regimePast ? pushed_ - (ring_.size() - regimePast) : 0;
    uint64_t from = index > oldest + regimePast ? index - regimePast : oldest;
    uint64_t secondAgo = at(index).timeUs > 1000000 ? at(index).timeUs - 1000000 : 0;
    for (uint64_t low = oldest, high = from; low < high;) {
        uint64_t middle = low + (high - low) / 2;
        if (at(middle).timeUs < secondAgo)
            low = middle + 1;
        else
            high = from = middle;
    }
    uint64_t to = std::min(index + regimeReach, pushed_ - 1);
    const Arrival& a = at(from);
    const Arrival& b = at(to);
    uint64_t pairs = b.packets - a.packets, skips = b.skips - a.skips;
    if (skips >= 4 && skips * 16 >= pairs)
        return Regime::full;
    // Nearly every counter stepping by the same two or more, where the
    // sender's pace shows no refusal: a sender locked to a line at a
    // fraction of its rate, or a line losing all but every so many frames,
    // explain it alike.
    uint64_t near = std::min(index + regimeReach, pushed_ - 1), back = index > regimeReach ? index - regimeReach : 0;
    uint64_t closePairs = at(near).packets - at(back).packets;
    uint64_t closeSkips = at(near).skips - at(back).skips;
    if (closePairs >= 16 && (at(near).sameSteps - at(back).sameSteps) * 10 >= closePairs * 9 && closeSkips * 4 < closePairs)
        return Regime::locked;
    return Regime::fast;
}

void TsSplitter::feed(uint64_t timeUs, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        if (!synced_) {
            if (data[i] != TEST_PACKET_SYNC) {
                skipping_ = true;
                continue;
            }
            if (skipping_)
                checker_.framingError(timeUs);
            skipping_ = false;
            synced_ = true;
            filled_ = 0;
        }
        unit_[filled_++] = data[i];
        if (filled_ < packetSize)
            continue;
        filled_ = 0;
        missedSyncs_ = unit_[0] == TEST_PACKET_SYNC ? 0 : missedSyncs_ + 1;
        if (missedSyncs_ == 3) {
            synced_ = false;
            missedSyncs_ = 0;
        }
        checker_.frame(timeUs, unit_, packetSize);
    }
}

void TsSplitter::finish(uint64_t timeUs)
{
    if (filled_ > 0 || skipping_)
        checker_.framingError(timeUs);
    filled_ = 0;
    skipping_ = false;
}

}  // namespace patterncheck
