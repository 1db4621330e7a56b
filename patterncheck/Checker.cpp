#include "Checker.h"

#include "TestPacketMatch.h"

#include "pattern_packet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace patterncheck {

namespace {

// A frame stamped this much before the one before it: the clock stepped back.
constexpr uint64_t clockStepUs = 1000;
// Arrivals are decided without the batches after them once the line has been
// quiet this long.
constexpr uint64_t longestWaitUs = 2000000;

}  // namespace

Checker::Checker(Options options, Sink sink, Sink records)
    : tally_(options, std::move(sink), std::move(records)), clock_(!options.airtime),
      account_(tally_, arrivals_, clock_, !options.airtime), sequence_(tally_), durationUs_(options.durationUs),
      blind_(!options.airtime)
{
}

void Checker::start(uint64_t timeUs)
{
    if (started_)
        return;
    started_ = true;
    now_ = lastFrameUs_ = timeUs;
    tally_.start(timeUs);
}

inline void Checker::pushPacket(uint64_t timeUs, uint64_t batch, const uint8_t* packet, unsigned bits)
{
    unsigned counter = packet_counter(packet);
    account_.packet(counter, batch);
    packets_++;
    // Clean and following the arrival before it: what a batch taken in one
    // pass (Sequence::takeInSequence) needs of all its arrivals but the first.
    bool follows = false;
    if (bits == 0 && pushed() > 0) {
        const Arrival& before = at(pushed() - 1);
        follows = before.kind == Arrival::Kind::packet && counter == next_counter(before.counter);
    }
    Arrival& a = push(timeUs, batch, Arrival::Kind::packet, !follows);
    a.counter = uint8_t(counter);
    a.bitsOutside = uint16_t(bits);
}

inline Arrival& Checker::push(uint64_t timeUs, uint64_t batch, Arrival::Kind kind, bool irregular)
{
    // The ring is full: the oldest arrivals are decided as they stand.
    if (arrivals_.pushed() - decided_ >= arrivals_.size() - LineAccount::regimePast - LineAccount::regimeReach)
        decideBatch(decided_);
    Arrival& a = arrivals_.push();
    a.timeUs = timeUs;
    a.batch = batch;
    a.kind = kind;
    account_.stamp(a);
    if (dropsShowing_) {
        // The drops lie among the frames up to the end of the read before
        // the count and in the gap after them, or in the gap before the
        // first frame stamped after the count was read.
        bool among = timeUs <= dropsAmongUs_ || !afterAmong_;
        afterAmong_ = afterAmong_ || timeUs > dropsAmongUs_;
        bool after = timeUs > dropsReadUs_;
        if (among || after) {
            a.uncheckedGap = true;
            irregular = true;
        }
        dropsShowing_ = !after;
    }
    irregular_ += irregular;
    a.irregular = irregular_;
    return a;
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
    // One clean packet a frame is the common case: tested inline, on a path of its own.
    bool clean = length == packetSize && cleanPacket(data);
    unsigned bits = clean || length != packetSize ? 0 : bitsOutsideCounter(data);
    bool resembles = length == packetSize ? bits * 4 <= bitsPerPacket : resemblesTestPacket(data, length);
    if (clean) {
        pushPacket(timeUs, clock_.arrival(timeUs, 1), data, 0);
    } else if (!resembles) {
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
        if (dropsToReport_ == 0)
            dropsToReportUs_ = timeUs;
        dropsToReport_ += total > lastCaptureDrops_ ? total - lastCaptureDrops_ : total;
        lastCaptureDrops_ = total;
        // Each one marked counts as irregular, in the running totals from it on.
        uint32_t marked = 0;
        for (uint64_t i = firstSinceRead_; i < pushed(); i++) {
            at(i).uncheckedGap = true;
            at(i).irregular += ++marked;
        }
        irregular_ += marked;
        dropsShowing_ = true;
        dropsReadUs_ = timeUs;
        dropsAmongUs_ = readEndedUs_ > 0 ? std::min(readEndedUs_, timeUs) : timeUs;
        afterAmong_ = pushed() > 0 && at(pushed() - 1).timeUs > dropsAmongUs_;
    }
    firstSinceRead_ = pushed();
    readEndedUs_ = 0;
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
    readEndedUs_ = timeUs;
    decideReady(false);
}

void Checker::finish(uint64_t timeUs, bool damaged)
{
    if (finished_)
        return;
    advance(timeUs);
    clock_.closeAll();
    account_.ended();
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
    bool judged = a.batch + FrameClock::reach <= closed && pushed() - decided_ > LineAccount::regimeReach;
    // Or the stream has stopped: no more batches are coming to judge it by.
    return judged || (a.batch <= closed && now_ >= at(pushed() - 1).timeUs + longestWaitUs);
}

void Checker::decideReady(bool all)
{
    // A batch is over once no frame stamped from now on can join it; the
    // last one before a silence too.
    if (decided_ < pushed() && now_ >= at(pushed() - 1).timeUs + longestWaitUs)
        clock_.closeBefore(now_);
    while (decided_ < pushed() && (all || readyToDecide(at(decided_))))
        decideBatch(decided_);
    // The report can go as far as the decisions have; past the last arrival
    // only once the line has been quiet long enough that nothing can fall in
    // the gap (a silence, whose steps are undecided), or before the stream.
    uint64_t known = decidedUpToUs_;
    if (decided_ == pushed() && (!sequence_.synced() || clock_.silentSince(now_) || all))
        known = now_;
    if (started_ && dropsToReport_ > 0 && (all || dropsToReportUs_ <= known)) {
        tally_.count(&Counts::captureDropped, dropsToReportUs_, dropsToReport_);
        dropsToReport_ = 0;
    }
    if (started_)
        tally_.closeBefore(known);
}

// Decides the batch of arrival `first`: all its arrivals, or as many as the
// ring holds of a batch still growing.
void Checker::decideBatch(uint64_t first)
{
    uint64_t batch = at(first).batch;
    uint64_t end = first;
    while (end < pushed() && at(end).batch == batch)
        end++;
    bool begins = batch != lastBegunBatch_;
    // A batch of packets that all continue the sequence, with no room for a
    // frame lost before it, needs neither the regime nor the clock: the
    // common case, kept cheap.
    uint64_t breaksBefore = first > 0 ? at(first - 1).breaks : 0;
    bool quiet = at(end - 1).breaks == breaksBefore && at(end - 1).kind == Arrival::Kind::packet &&
                 at(first).kind == Arrival::Kind::packet && !at(first).uncheckedGap && begins &&
                 !clock_.roomForHoles(batch);
    Regime regime = quiet ? Regime::fast : account_.regimeAt(first);
    bool refilled = !quiet && account_.refilledAfter(first);
    sequence_.beginBatch(begins ? clock_.frames(batch) : 0, regime != Regime::fast && !blind_,
                         blind_ ? 0 : clock_.recentPeriodUs());
    lastBegunBatch_ = batch;
    // Clean packets in sequence, nothing carried into the batch from the one
    // before: no gap to split, the packets are taken as they stand.
    if (quiet && !account_.carriesBroken() && sequence_.takeInSequence(arrivals_, first, end)) {
        account_.noGap();
    } else {
        sequence_.place(arrivals_, first, end);
        // The clock is asked only where the counter shows something to split, or
        // the gap may hold frames that the counter cannot show (16 in a row).
        if (!sequence_.synced()) {
        } else if (!begins) {
            FrameClock::Gap piece;
            piece.fromUs = piece.toUs = at(first).timeUs;
            sequence_.undo(account_.split(sequence_.batch(), piece, regime, refilled));
        } else if (sequence_.gapToSplit() || account_.carriesBroken() || clock_.roomForHoles(batch)) {
            sequence_.undo(account_.split(sequence_.batch(), clock_.gapBefore(batch), regime, refilled));
        } else {
            account_.noGap();
        }
        sequence_.count(arrivals_, first, end);
    }
    decided_ = end;
    decidedUpToUs_ = at(end - 1).timeUs;
}

}  // namespace patterncheck
