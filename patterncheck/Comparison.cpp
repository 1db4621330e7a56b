#include "Comparison.h"

#include "Checker.h"
#include "LineFit.h"
#include "TestPacketMatch.h"
#include "pattern_packet.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace patterncheck {

namespace {

// Far packets whose counters, four in a row, vote for the offset between the
// records, and how many votes a second place may have against the first
// before the match is called ambiguous.
constexpr size_t votingPackets = 256;
// Live, the far packets that must have come before the first vote.
constexpr size_t liveVoters = 32;
// Places in the far record where a vote is tried, should the near record
// not hold the first one (its capture began later).
constexpr size_t votingPlaces = 8;
// Far packets after one that must follow as the near record has them, and
// what each near frame that a choice would call lost takes from its score.
constexpr unsigned agreementAhead = 3;
constexpr double lossWeight = 0.01;
constexpr double runnerUpShare = 0.5;
// A key of four counters in a row: 16 bits.
constexpr unsigned keyCounters = 4;
// How fast the offset and its stray follow each matched frame.
constexpr double follow = 1.0 / 16;
// Far packets whose times after the first place them by the sender's pace.
constexpr size_t paceFrames = 64;
// Far packets held after the one being matched, so that an alignment that
// stops explaining them is seen; it has, where fewer than a quarter of those
// (and at least this few) find a near frame of their counter in the window.
constexpr size_t lookAhead = 32;
constexpr size_t leastAhead = 8;
// A far frame stamped this much before the one before it: its clock stepped back.
constexpr uint64_t clockStepUs = 1000;
// Live, the far frames held while the alignment is looked for again.
constexpr uint64_t realignHeldUs = 10000000;
// Two clocks drift apart by less than this (a crystal's tolerance is some
// 100 ppm): an offset found again that moved by more was a step.
constexpr double mostDrift = 500e-6;

// The key of four counters in a row from frame i on.
template <typename Frames>
unsigned keyAt(const Frames& frames, size_t i)
{
    unsigned key = 0;
    for (unsigned k = 0; k < keyCounters; k++)
        key = key << 4 | frames[i + k].counter;
    return key;
}

unsigned popcount(unsigned x)
{
    return unsigned(__builtin_popcount(x));
}

}  // namespace

namespace {

// The report's options, with the delay that the two records can tell.
ReportOptions withDelay(ReportOptions options, bool sameClock)
{
    options.delay = sameClock ? DelayKind::oneWay : DelayKind::variation;
    return options;
}

}  // namespace

Comparison::Comparison(ReportOptions options, bool sameClock, Sink sink, Sink records)
    : tally_(withDelay(options, sameClock), std::move(sink), std::move(records)), sameClock_(sameClock)
{
}

void Comparison::start(uint64_t timeUs)
{
    if (started_)
        return;
    started_ = true;
    startUs_ = nowUs_ = timeUs;
    tally_.start(timeUs);
}

void Comparison::near(uint64_t timeUs, const uint8_t* data, size_t length)
{
    if (finished_ || length % packetSize != 0)
        return;
    // The sender's own frames: its packets whole, one or several a frame.
    for (size_t at = 0; at < length; at += packetSize) {
        // A clean packet (nearly every one) is told a word at a time; only
        // the others have their differing bits counted.
        if (!cleanPacket(data + at) && bitsOutsideCounter(data + at) * 4 > bitsPerPacket)
            continue;
        uint64_t last = near_.empty() ? 0 : near_.back().timeUs;
        if (nearEnd() == 0)
            firstNearUs_ = timeUs;
        near_.push_back({std::max(timeUs, last), uint8_t(packet_counter(data + at)), false});
    }
    if (!nearDrops_.spans.empty())
        keptBefore(nearDrops_, timeUs);
    if (!offsetKnown_) {
        // (A near record handed over whole before the far one stays whole.)
        if ((fromFiles_ || started_) && near_.size() >= mostNearForVotes)
            slideNear();
        voteAgain();
        return;
    }
    // Far packets that waited for these near frames (a far frame's own are
    // read ahead of it, so few ever wait).
    if (fromFiles_ && far_.size() > lookAhead)
        matchCovered();
}

void Comparison::nearComplete()
{
    nearComplete_ = true;
    if (offsetKnown_)
        matchCovered();
}

// Before the offset is found, the near record held is a window: where it
// has grown to its bound, the older half goes (a far capture begun long
// after the near one is found in a later stretch).
void Comparison::slideNear()
{
    for (size_t n = near_.size() / 2; n > 0; n--) {
        near_.pop_front();
        nearBase_++;
    }
    cursor_ = std::max(cursor_, nearBase_);
}

// From files, the offset is looked for again as the near record is read on
// (the far record's packets held for the votes wait for their place).
void Comparison::voteAgain()
{
    constexpr uint64_t nearVoteStep = 16384;
    size_t voters = farComplete_ ? keyCounters + 1 : votingPackets + keyCounters;
    if (!fromFiles_ || offsetKnown_ || nearEnd() < nextNearVoteAt_ || far_.size() < voters)
        return;
    nextNearVoteAt_ = nearEnd() + nearVoteStep;
    std::string notYet;
    if (findOffset(notYet))
        matchCovered();
}

bool Comparison::nearWanted(uint64_t aheadUs) const
{
    if (!fromFiles_ || nearComplete_ || finished_)
        return false;
    if (!offsetKnown_) {
        // Read on while the offset is looked for: side by side from the
        // first frame of each, the near record some seconds ahead (and
        // alone once the far packets held for the votes are as many as
        // they may be, or the far record has ended).
        if (!anyFar_)
            return false;
        if (farComplete_ || far_.size() + 1 >= mostFarForVotes || near_.empty())
            return true;
        return near_.back().timeUs - firstNearUs_ < lastFarUs_ - firstFarUs_ + nearLeadForVotesUs + aheadUs;
    }
    return !nearReaches(lastFarUs_, aheadUs);
}

// Whether the near frames read reach far enough past a far frame's
// predicted time for every choice that its matching may look at: the
// widest search for its frame (four windows or four periods on), and the
// frames after that which the far packets after it are looked for in.
bool Comparison::nearReaches(uint64_t farUs, uint64_t aheadUs) const
{
    constexpr size_t lookedAhead = 64;
    if (nearComplete_)
        return true;
    if (near_.size() < lookedAhead)
        return false;
    double reach = double(farUs) - offsetUs_ + reachUs_ + double(aheadUs);
    return double(nearAt(nearEnd() - lookedAhead).timeUs) > reach;
}

void Comparison::farCaptureDrops(uint64_t total, uint64_t readUs, uint64_t readEndedUs)
{
    // Far times run on from a step back of the far clock: so does the span.
    addDrops(farDrops_, total, readUs + farShiftUs_, readEndedUs + farShiftUs_);
}

void Comparison::nearCaptureDrops(uint64_t total, uint64_t readUs, uint64_t readEndedUs)
{
    addDrops(nearDrops_, total, readUs, readEndedUs);
}

void Comparison::addDrops(Drops& drops, uint64_t total, uint64_t readUs, uint64_t readEndedUs)
{
    if (total > drops.seen) {
        // In the report's second when the count was read: by then they had fallen.
        addEvent(Event(readUs, Event::Kind::captureDropped, uint32_t(std::min<uint64_t>(total - drops.seen, UINT32_MAX))));
        uint64_t ended = std::min(std::max(readEndedUs, drops.readUs), readUs);
        drops.spans.push_back({drops.readUs, ended, ended, readUs, total - drops.seen});
        drops.seen = total;
    }
    drops.readUs = readUs;
}

// A frame stamped before a count was read, and read after it, was kept
// while the ring filled: what that count adds fell after it.
void Comparison::keptBefore(Drops& drops, uint64_t timeUs)
{
    for (size_t i = drops.spans.size(); i > 0; i--) {
        DropSpan& span = drops.spans[i - 1];
        if (timeUs >= span.toUs)
            return;
        if (timeUs > span.idleFromUs)
            span.idleFromUs = timeUs;
    }
}

// How far from its frame's stamp a due or predicted time may stray: the
// window, and the wait of a frame that a held-off relay or receiver let
// pass late.
double Comparison::dropMarginUs() const
{
    return windowUs() + periodUs_ + 50000;
}

// The spans that no frame still to come can fall in leave: frames come in
// time order.
void Comparison::forgetDropsBefore(Drops& drops, double timeUs)
{
    // Most runs have no drops: asked for every far frame.
    if (drops.spans.empty())
        return;
    double margin = dropMarginUs();
    while (!drops.spans.empty() && double(drops.spans.front().toUs) + margin < timeUs)
        drops.spans.pop_front();
}

// The first span with drops not yet accounted for whose edges, widened by
// how far a due time strays, hold timeUs; -1 where none does.
long Comparison::spanHolding(const Drops& drops, double timeUs) const
{
    // Most runs have no drops: asked for every far frame.
    if (drops.spans.empty())
        return -1;
    double margin = dropMarginUs();
    for (size_t i = 0; i < drops.spans.size(); i++) {
        const DropSpan& span = drops.spans[i];
        if (double(span.fromUs) - margin > timeUs)
            break;   // in time order: none after it holds timeUs
        bool during = timeUs <= double(span.amongToUs) + margin;
        bool filled = double(span.idleFromUs) - margin <= timeUs && timeUs <= double(span.toUs) + margin;
        if (span.left > 0 && (during || filled))
            return long(i);
    }
    return -1;
}

// Whether a frame due at timeUs may be one that the capture dropped; if
// so, one of the span's drops is taken for it.
bool Comparison::takeDrop(Drops& drops, double timeUs)
{
    forgetDropsBefore(drops, timeUs);
    long i = spanHolding(drops, timeUs);
    if (i < 0)
        return false;
    drops.spans[size_t(i)].left--;
    return true;
}

bool Comparison::withinDrops(const Drops& drops, double timeUs) const
{
    return spanHolding(drops, timeUs) >= 0;
}

void Comparison::far(uint64_t timeUs, const uint8_t* data, size_t length)
{
    if (finished_)
        return;
    if (!started_)
        start(timeUs);
    // Live, the time is the clock's, told by advance: a checker that falls
    // behind reads far frames stamped after the near ones it has read, and
    // deciding by them would match far frames whose near frames are unread.
    if (fromFiles_ || nearComplete_)
        nowUs_ = std::max(nowUs_, timeUs);
    if (length % packetSize != 0) {
        if (resemblesTestPacket(data, length))
            tally_.error(&Counts::framingErrors, timeUs, 1);
        else
            tally_.add(&Counts::foreign, 1);
        return;
    }
    for (size_t at = 0; at < length; at += packetSize)
        farPacket(timeUs, data + at);
}

void Comparison::farPacket(uint64_t timeUs, const uint8_t* packet)
{
    // A clean packet differs in no bit outside the counter: the word-wise
    // test spares the common case the count of bits.
    unsigned bits = cleanPacket(packet) ? 0 : bitsOutsideCounter(packet);
    // Far from the test packet: another stream's frame, not this one damaged.
    if (bits * 4 > bitsPerPacket) {
        tally_.add(&Counts::foreign, 1);
        return;
    }
    uint64_t last = far_.empty() ? lastFarUs_ : far_.back().timeUs;
    timeUs += farShiftUs_;
    // The far clock stepped back (a time server's correction): the times
    // after it follow on from the one before; the alignment, which the step
    // moved, is found again when it no longer explains the frames.
    if (anyFar_ && timeUs + clockStepUs < last) {
        uint64_t followOn = last + uint64_t(std::max(1.0, periodUs_));
        tally_.clockStepped(last, last - timeUs);
        farShiftUs_ += followOn - timeUs;
        timeUs = followOn;
        // Where it follows on is a guess: the alignment is found again there.
        stepBackAtUs_ = followOn;
        steppedBack_ = true;
    }
    timeUs = std::max(timeUs, last);
    if (!anyFar_)
        firstFarUs_ = timeUs;
    anyFar_ = true;
    lastFarUs_ = timeUs;
    farPackets_++;
    far_.push_back({timeUs, uint16_t(bits), uint8_t(packet_counter(packet))});
    if (!farDrops_.spans.empty())
        keptBefore(farDrops_, timeUs);
    if (!offsetKnown_ && far_.size() >= mostFarForVotes) {
        // The far packets held for the votes are a window too: the older
        // half goes, outside the comparison (counted, their seconds not
        // checked), and so do the near frames due before those kept.
        for (size_t n = far_.size() / 2; n > 0; n--) {
            report(Event(far_.front().timeUs, Event::Kind::outside));
            far_.pop_front();
        }
        firstFarUs_ = far_.front().timeUs;
        nextVoteAt_ = far_.size() + far_.size() / 2;
    }
    // Live, far packets are matched as time passes (advance).
    if (!fromFiles_ && !nearComplete_)
        return;
    if (!offsetKnown_ && far_.size() >= std::max(nextVoteAt_, votingPackets + keyCounters)) {
        std::string notYet;
        findOffset(notYet);
        // Tried again once the far packets held are half as many again: a far
        // capture that began long before the near one is not voted on anew
        // for every few packets (each vote indexes the near record held).
        nextVoteAt_ = far_.size() + std::max(votingPackets, far_.size() / 2);
    }
    matchCovered();
}

// Far packets are matched once the packets after them that the choice looks
// at are here, and the near frames it may choose among have been read; then
// what no far frame can change any more leaves the records, and is reported.
void Comparison::matchCovered()
{
    if (!offsetKnown_)
        return;
    // Twice the widest search (the window and the period follow the
    // matches, a little at a time: worked out once a call).
    reachUs_ = 8 * (windowUs() + periodUs_);
    // Matched once the packets after it that the choice, and the check of
    // the alignment, look at are here, with the near frames of each.
    while (offsetKnown_ && far_.size() > lookAhead && nearReaches(far_[lookAhead].timeUs, 0)) {
        if (!matchFar(far_.front()))
            break;
        far_.pop_front();
    }
    releaseDecided();
}

// How far behind the far record a near frame's due time must lie before no
// far frame to come can be matched with it: well beyond the widest search.
double Comparison::retireMarginUs() const
{
    return 1e6 + reachUs_;
}

// Near frames that no far frame to come can match are decided (lost, where
// unmatched: a far frame after them matched them, or they are due so long
// before the far frames to come); all but one before the cursor leave.
void Comparison::retireBehind()
{
    uint64_t next = far_.empty() ? lastFarUs_ : far_.front().timeUs;
    double margin = retireMarginUs();
    // Due long before the far frames to come only where the alignment
    // explains them: after a far clock's step forward, or a far capture
    // begun afresh, the next far frame is far ahead of near frames it may
    // yet match, until the matching finds it out.
    // Asked only once a near frame is due (seldom: a far frame after a loss
    // has passed over it already); retiring near frames changes nothing the
    // answer depends on, so once asked it holds for the rest.
    int explained = -1;
    while (cursor_ < nearEnd() && double(nearAt(cursor_).timeUs) + offsetUs_ + margin < double(next)) {
        if (explained < 0)
            explained = explainsAhead();
        if (!explained)
            break;
        loseNearBefore(cursor_ + 1, !trusted_);
    }
    // One frame before the cursor stays, for a copy of it.
    while (nearBase_ + 1 < cursor_ && !near_.empty()) {
        near_.pop_front();
        nearBase_++;
    }
}

// Every tenth of a second of the far record, the near frames that no far
// frame to come can match leave, and the events that nothing decided later
// can come before are reported; on two clocks, once the drift has been
// fitted over the first stretch, which is held until then.
void Comparison::releaseDecided()
{
    // An alignment lost is looked for again first: until then no near
    // frame is due anywhere.
    if (!offsetKnown_)
        return;
    uint64_t next = far_.empty() ? lastFarUs_ : far_.front().timeUs;
    if (next < nextReleaseUs_)
        return;
    nextReleaseUs_ = next + 100000;
    retireBehind();
    // A near frame left is due no earlier than a margin before the next far
    // frame (retireBehind), and every later far frame comes after it.
    uint64_t lag = uint64_t(2 * retireMarginUs());
    if (next <= lag)
        return;
    if (!sameClock_ && !fitted_) {
        if (heldDelays_ < firstStretchDelays && next < firstFarUs_ + firstStretchUs)
            return;
        fitDrift();
    }
    release(next - lag);
}

// The offset between the records: far packets four in a row vote for every
// place in the near record where the same four counters stand, by the time
// between them; the place that most agree on wins, unless another comes close
// (a line whose counter advances by one repeats every 16 frames: there the
// sender's pace places the far packets instead).
bool Comparison::findOffset(std::string& failure)
{
    if (near_.size() < keyCounters + 1 || far_.size() < keyCounters) {
        failure = near_.empty() ? "the near record holds no packet of the stream"
                                : "too few packets of the stream to match the two records";
        return false;
    }
    // The near record's period: the median of its gaps.
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < near_.size() && gaps.size() < 1001; i++)
        if (near_[i].timeUs > near_[i - 1].timeUs)
            gaps.push_back(near_[i].timeUs - near_[i - 1].timeUs);
    if (gaps.empty()) {
        failure = "the near record's frames all carry one time";
        return false;
    }
    std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
    periodUs_ = double(std::max<uint64_t>(gaps[gaps.size() / 2], 1));

    // The near record's places by key, in one array (counting sort).
    const size_t places = near_.size() - keyCounters + 1;
    std::vector<uint32_t> first(1u << 16 | 1u, 0), place(places);
    for (size_t i = 0; i < places; i++)
        first[keyAt(near_, i) + 1]++;
    for (size_t k = 1; k < first.size(); k++)
        first[k] += first[k - 1];
    std::vector<uint32_t> filled(first.begin(), first.end() - 1);
    for (size_t i = 0; i < places; i++)
        place[filled[keyAt(near_, i)]++] = uint32_t(i);

    // Votes from the far record's first packets, else from further on.
    const size_t farPlaces = far_.size() - keyCounters + 1;
    for (size_t try_ = 0; try_ < votingPlaces; try_++) {
        size_t from = farPlaces * try_ / votingPlaces;
        if (try_ > 0 && from < votingPackets * try_)
            break;
        if (voteFrom(from, std::min(farPlaces - from, votingPackets), first, place, failure) ||
            paceFrom(from, failure))
            return true;
    }
    return false;
}

bool Comparison::voteFrom(size_t from, size_t voters, const std::vector<uint32_t>& first,
                          const std::vector<uint32_t>& place, std::string& failure)
{
    const size_t places = place.size();
    const double bin = periodUs_ / 2;
    // Each vote: the offset from a far packet to a near place of its key.
    size_t eligible = 0;   // far packets whose key votes
    auto eachVote = [&](auto&& take) {
        eligible = 0;
        for (size_t j = from; j < from + voters; j++) {
            unsigned key = keyAt(far_, j);
            // A key found everywhere tells nothing (counters that advance by one).
            uint32_t count = first[key + 1] - first[key];
            if (count > places / 64 + 64)
                continue;
            eligible++;
            for (uint32_t p = first[key]; p < first[key + 1]; p++) {
                // Found again: the far frames come after the near frames matched.
                if (place[p] + nearBase_ + 1 < cursor_)
                    continue;
                double offset = double(far_[j].timeUs) - double(near_[place[p]].timeUs);
                // On one clock nothing arrives before it was sent.
                if (!sameClock_ || offset >= -bin)
                    take(offset);
            }
        }
    };
    // Votes by offset, in bins of half a period.
    std::unordered_map<int64_t, uint32_t> votes;
    eachVote([&](double offset) { votes[int64_t(std::floor(offset / bin))]++; });
    // The best place, counting its neighbours within two periods (an offset
    // at a bin's edge, frames handed over in batches and stamped together).
    constexpr int64_t near = 4;
    auto around = [&](int64_t b) {
        uint32_t n = 0;
        for (int64_t d = -near; d <= near; d++) {
            auto it = votes.find(b + d);
            n += it == votes.end() ? 0 : it->second;
        }
        return n;
    };
    int64_t best = 0;
    uint32_t bestVotes = 0;
    for (const auto& [b, n] : votes)
        if (around(b) > bestVotes) {
            bestVotes = around(b);
            best = b;
        }
    uint32_t runnerUp = 0;
    for (const auto& [b, n] : votes)
        if (b < best - 3 * near || b > best + 3 * near)
            runnerUp = std::max(runnerUp, around(b));
    // A stretch that the near record holds has nearly every far packet's
    // vote in one place; a few that agree by chance (a counter that steps by
    // one or two, over a far stretch the near capture never saw) are no place.
    bool inCommon = bestVotes >= 4 && 8 * size_t(bestVotes) >= eligible;
    if (!inCommon || double(runnerUp) >= runnerUpShare * double(bestVotes)) {
        failure = !inCommon ? "the two records have no stretch of the stream in common"
                            : "too few packets of the stream in common to align the two records (their counter "
                              "repeats every 16 frames, and 64 are needed to align them by their pace)";
        return false;
    }
    // The offset from the votes around the best bin, by their median: a
    // counter that steps by one or two agrees by chance a few slots off, and
    // a mean and its spread would take those in.
    std::vector<double> placed;
    eachVote([&](double offset) {
        int64_t b = int64_t(std::floor(offset / bin));
        if (b >= best - near && b <= best + near)
            placed.push_back(offset);
    });
    alignAt(placed);
    return true;
}

// The records aligned at the median of the offsets that placed them; how
// far those stray from it (their median distance) a start for the window.
void Comparison::alignAt(std::vector<double>& offsets)
{
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    double offset = median(offsets);
    for (double& o : offsets)
        o = std::fabs(o - offset);
    if (realigning_) {
        // Found again: said (a step back was said when it came), and the
        // far frames before the place found are not checked where the
        // offset jumped (their near frames are not where the old one put
        // them). On two clocks a step is kept out of the delays; the drift
        // since the last match, which the line fitted at the end follows,
        // is not.
        double shift = offset - offsetUs_;
        jumped_ = std::fabs(shift) > windowUs();
        uint64_t heldTo = far_.empty() ? lostAtUs_ : far_.back().timeUs;
        double drifted = mostDrift * double(heldTo > lastMatchFarUs_ ? heldTo - lastMatchFarUs_ : 0);
        if (!sameClock_ && (alignAfterStep_ || std::fabs(shift) > drifted))
            stepUs_ += shift;
        if (!alignAfterStep_)
            tally_.realigned(lostAtUs_, true, shift);
        alignAfterStep_ = false;
        realigning_ = false;
        trusted_ = false;
    } else {
        firstOffsetUs_ = offset;
        nearOriginUs_ = near_.front().timeUs;
    }
    offsetUs_ = offset;
    jitterUs_ = std::max(periodUs_ / 8, median(offsets));
    offsetKnown_ = true;
}

// The alignment explains a far frame held when a near frame of its counter
// stands within the window of its predicted time (a wrong one, in one case
// of sixteen). The wider search of the matching is no test of it: where the
// counter advances by one or two, some frame a few slots off always fits,
// and an offset that follows such frames walks off. A far frame sent beyond
// the near record's ends tells nothing of it.
bool Comparison::explains(size_t farIndex) const
{
    const FarFrame& f = far_[farIndex];
    double predicted = double(f.timeUs) - offsetUs_, window = windowUs();
    // Nor does one sent where the near capture dropped frames.
    if (near_.empty() || predicted + window < double(nearOriginUs_) ||
        predicted - window > double(nearAt(nearEnd() - 1).timeUs) || withinDrops(nearDrops_, predicted))
        return true;
    // The first near frame not before the window (the near record is in time order).
    uint64_t lo = nearBase_, hi = nearEnd();
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (double(nearAt(mid).timeUs) < predicted - window)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (uint64_t i = lo; i < nearEnd() && double(nearAt(i).timeUs) <= predicted + window; i++)
        if (nearAt(i).counter == f.counter)
            return true;
    return false;
}

// Whether the alignment explains the far frames held after the one being
// matched: a quarter of them at least (a wrong one explains one in sixteen,
// by chance). Too few held to tell (the end of a run): it holds.
bool Comparison::explainsAhead() const
{
    size_t ahead = std::min(far_.size(), lookAhead + 1) - 1, explained = 0;
    if (ahead < leastAhead)
        return true;
    for (size_t j = 1; j <= ahead; j++)
        explained += explains(j);
    return explained * 4 >= ahead;
}

// The alignment no longer explains the far frames from this one on: the
// far frames are held until it is found again from them.
void Comparison::loseAlignment(uint64_t atUs)
{
    offsetKnown_ = false;
    realigning_ = true;
    lostAtUs_ = atUs;
    nextVoteAt_ = 0;
}

// Matches what is held; an alignment lost on the way is looked for again
// in what follows, and where none is found, the far frames left are not
// checked, nor are the near frames left.
void Comparison::matchHeld()
{
    for (;;) {
        matchReady(UINT64_MAX);
        if (far_.empty())
            return;
        std::string notFound;
        if (!findOffset(notFound)) {
            tally_.realigned(lostAtUs_, false, 0);
            for (; !far_.empty(); far_.pop_front())
                addEvent(Event(far_.front().timeUs, Event::Kind::outside));
            realigning_ = false;
            trusted_ = false;
            jumped_ = true;
            offsetKnown_ = true;
            return;
        }
    }
}

// Where the counter cannot place the far record (it advances by one, and
// repeats every 16 frames), the sender's pace can: the times between its
// frames are irregular, and the line keeps them. The near place of the far
// packets from `from` on is the one of their first counter where most of
// the next ones find a near frame of their counter as long after it as they
// came after the first; it must stand out from every other.
bool Comparison::paceFrom(size_t from, std::string& failure)
{
    if (far_.size() < from + paceFrames || near_.size() < 2)
        return false;
    // Times agree within a share of the period: the least share at which
    // one place stands out (the far stamps' own jitter sets how small).
    for (double share : {1.0 / 40, 1.0 / 20, 1.0 / 10})
        if (paceFrom(from, periodUs_ * share, failure))
            return true;
    return false;
}

bool Comparison::paceFrom(size_t from, double tolerance, std::string& failure)
{
    // The best place, and the best of the others (a pace too even fits 16
    // frames on as well). A place's score: the far packets that find a near
    // frame of their counter as long after the place as they came after the
    // first (a frame lost on the way passes over one near frame).
    auto score = [&](size_t i, std::vector<double>* offsets) {
        size_t found = 0, j = i;
        for (size_t k = 0; k < paceFrames; k++) {
            double after = double(far_[from + k].timeUs) - double(far_[from].timeUs);
            while (j < near_.size() && double(near_[j].timeUs) - double(near_[i].timeUs) < after - tolerance)
                j++;
            if (j < near_.size() && near_[j].counter == far_[from + k].counter &&
                double(near_[j].timeUs) - double(near_[i].timeUs) <= after + tolerance) {
                found++;
                if (offsets)
                    offsets->push_back(double(far_[from + k].timeUs) - double(near_[j].timeUs));
                j++;
            }
        }
        return found;
    };
    size_t best = 0, bestScore = 0, runnerUp = 0;
    for (size_t i = cursor_ > nearBase_ ? size_t(cursor_ - nearBase_ - 1) : 0; i + 1 < near_.size(); i++) {
        // On one clock nothing arrives before it was sent.
        if (sameClock_ && near_[i].timeUs > far_[from].timeUs)
            break;
        if (near_[i].counter != far_[from].counter)
            continue;
        size_t found = score(i, nullptr);
        if (found > bestScore) {
            runnerUp = bestScore;
            best = i;
            bestScore = found;
        } else {
            runnerUp = std::max(runnerUp, found);
        }
    }
    if (bestScore < paceFrames / 2) {
        failure = "the two records have no stretch of the stream in common";
        return false;
    }
    if (runnerUp * 2 >= bestScore) {
        failure = "the stream's pace is too regular to align the two records (its counter advances by one and its "
                  "frames come evenly)";
        return false;
    }
    std::vector<double> offsets;
    score(best, &offsets);
    alignAt(offsets);
    return true;
}

// How far from its predicted time a far frame's near frame is looked for:
// within half a period where the delay keeps steady, so that the slot alone
// tells the frame; wider where it strays, and the counter tells.
double Comparison::windowUs() const
{
    return std::max({0.45 * periodUs_, 8 * jitterUs_, 100.0});
}

// Events come nearly in time order (a loss is due before the frame after it
// arrived): each goes in its place from the end, so that none need be sorted.
void Comparison::addEvent(const Event& e)
{
    events_.push_back(e);
    for (size_t i = events_.size() - 1; i > 0 && events_[i - 1].timeUs > events_[i].timeUs; i--)
        std::swap(events_[i - 1], events_[i]);
    if (e.hasDelay && !sameClock_) {
        if (fitted_)
            addToPieces(e.nearS, e.delayUs, e.kind == Event::Kind::outOfOrder);
        else
            heldDelays_++;
    }
}

// Near frames from the cursor up to index, none matched: lost on the way
// (or, where the far capture dropped frames, not checked).
void Comparison::loseNearBefore(uint64_t index, bool unchecked)
{
    for (; cursor_ < index; cursor_++) {
        NearFrame& n = nearAt(cursor_);
        if (n.matched)
            continue;
        uint64_t due = uint64_t(std::max(0.0, double(n.timeUs) + offsetUs_));
        // Before the far record began, nothing could be seen of it; and
        // before its first frame's own near one, a frame due within that
        // frame's window came before the far capture began, as far as can
        // be told.
        uint64_t window = uint64_t(windowUs());
        if (lastMatchFarUs_ == 0 ? due < firstFarUs_ + window : due + window < firstFarUs_)
            continue;
        // Due where the far capture dropped frames: it may be one of them.
        if (unchecked || takeDrop(farDrops_, double(due))) {
            addEvent(Event(due, Event::Kind::unchecked));
            continue;
        }
        addEvent(Event(due, Event::Kind::lost));
        lossRun_++;
    }
}

bool Comparison::matchFar(const FarFrame& f)
{
    double predicted = double(f.timeUs) - offsetUs_;
    double window = windowUs();
    // Sent before the near capture began, or after it ended (the near record
    // read whole): outside the comparison, neither a near-end miss nor checked.
    if (predicted + window < double(nearOriginUs_) ||
        (nearComplete_ && predicted - window > double(near_.back().timeUs) + periodUs_)) {
        addEvent(Event(f.timeUs, Event::Kind::outside));
        return true;
    }
    // Held to account where the frame is not the next one sent: an
    // alignment that explains neither it nor most of those after it is
    // lost, and found again from here. Just found again, it is trusted once
    // it explains a frame; the far frames before that are not checked where
    // the offset jumped.
    if (steppedBack_ && f.timeUs >= stepBackAtUs_) {
        steppedBack_ = false;
        alignAfterStep_ = true;
        loseAlignment(f.timeUs);
        return false;
    }
    // The near frames passed over now are due about when this frame came,
    // and never a hold before it.
    forgetDropsBefore(nearDrops_, predicted);
    forgetDropsBefore(farDrops_, double(f.timeUs) - double(holdUs));
    bool inTurn = cursor_ < nearEnd() && nearAt(cursor_).counter == f.counter &&
                  std::fabs(double(nearAt(cursor_).timeUs) - predicted) <= window;
    bool explained = inTurn || explains(0);
    bool untrusted = !trusted_;
    if (!explained && trusted_ && !explainsAhead()) {
        loseAlignment(f.timeUs);
        return false;
    }
    if (explained)
        trusted_ = true;
    else if (untrusted && jumped_) {
        addEvent(Event(f.timeUs, Event::Kind::outside));
        return true;
    }
    // A frame in its turn is no swapped one: the frame after the cursor's
    // would need the cursor's counter and a different one at once.
    if (!inTurn && swappedAhead(f, predicted, window))
        return true;
    // Among the near frames of its counter near its predicted time, from the
    // last one matched on (a copy made on the way matches it again), the one
    // after which the next far packets follow as the near record has them;
    // of those that agree as far, the nearest in time.
    // Sent where the near capture dropped frames: its own may be missing,
    // and neither a frame of its counter further off nor the one matched
    // last (sent within its window, out of a burst) is it.
    bool nearDropped = withinDrops(nearDrops_, predicted);
    uint64_t from = cursor_ > nearBase_ && !nearDropped ? cursor_ - 1 : std::max(cursor_, nearBase_);
    uint64_t best = 0;
    double bestScore = -1, bestAgreement = 0;
    bool found = false;
    // The common case first: the next near frame, in time, and the far
    // packets after it follow as sent, where it cannot be a copy's either.
    if (cursor_ < nearEnd() && nearAt(cursor_).counter == f.counter && !sentAfter(nearAt(cursor_), f) &&
        std::fabs(double(nearAt(cursor_).timeUs) - predicted) <= window &&
        (cursor_ == nearBase_ || nearAt(cursor_ - 1).counter != f.counter) && followsAsSent(cursor_)) {
        best = cursor_;
        found = true;
        bestScore = bestAgreement = double(agreementAhead);
        from = nearEnd();   // nothing more to look at
    }
    uint64_t nearestUnmatched = 0;
    double nearestDistance = periodUs_ / 2;
    bool aligned = false;
    // A frame comes late by any amount (a relay or receiver held it), never
    // early: its own near frame may lie a period further back than the
    // window, where the one after it, of the same counter, lies within.
    double lateWindow = window + periodUs_;
    for (uint64_t i = from; i < nearEnd(); i++) {
        const NearFrame& n = nearAt(i);
        double distance = double(n.timeUs) - predicted;
        if (distance > window)
            break;
        if (sentAfter(n, f))
            break;
        bool candidate = distance >= -lateWindow && distance <= window && n.counter == f.counter && (i >= cursor_ || n.matched);
        if (candidate) {
            // The frames it passes over would be lost too; where two
            // choices lose as many, the nearer in time.
            // A copy is a fault on the way too, as a frame passed over is.
            double passed = i > cursor_ ? double(i - cursor_) : i < cursor_ ? 1 : 0;
            double agreement = agreementAfter(i);
            double score = agreement - lossWeight * passed + 0.5 * lossWeight * (1 - std::fabs(distance) / window);
            if (score > bestScore) {
                best = i;
                bestScore = score;
                bestAgreement = agreement;
                found = true;
            }
        }
        if (i >= cursor_ && std::fabs(distance) < nearestDistance) {
            nearestUnmatched = i;
            nearestDistance = std::fabs(distance);
            aligned = true;
        }
    }
    Event e(f.timeUs, Event::Kind::packet, f.bits);
    if (!nearDropped && (!found || bestAgreement < double(agreementAhead) - 0.5)) {
        // Nothing near its time, or nothing after which the frames follow:
        // the frame came late (a receiver or relay held it), or the delay
        // stepped (the line's rate, and with it each frame's airtime,
        // changed). The frame of its counter further off, if the frames
        // after it follow as the near record has them; the smoothed offset
        // follows by itself.
        double wide = std::max(4 * periodUs_, 4 * window), wideScore = -1;
        for (uint64_t i = cursor_; i < nearEnd(); i++) {
            double distance = double(nearAt(i).timeUs) - predicted;
            if (distance > wide || sentAfter(nearAt(i), f))
                break;
            if (distance < -wide || nearAt(i).counter != f.counter || !followsAsSent(i))
                continue;
            double score = agreementAfter(i) - lossWeight * double(i - cursor_) +
                           0.5 * lossWeight * (1 - std::fabs(distance) / wide);
            if (score > wideScore) {
                best = i;
                wideScore = score;
                found = true;
            }
        }
    }
    if (found && best < cursor_) {
        // The frame matched last, again: a copy made on the way.
        e.kind = Event::Kind::duplicate;
        addEvent(e);
        return true;
    }
    if (!found && (!aligned || nearDropped)) {
        // Nothing sent then and there: the near capture missed this frame,
        // unless it was sent beyond the near record's ends.
        if (nearDropped)
            takeDrop(nearDrops_, predicted);
        bool afterNear = cursor_ >= nearEnd() || predicted > double(near_.back().timeUs) + periodUs_ / 2;
        bool beyond = predicted < double(nearOriginUs_) - periodUs_ / 2 || (nearComplete_ && afterNear);
        e.kind = beyond ? Event::Kind::outside : Event::Kind::nearMissed;
        addEvent(e);
        return true;
    }
    uint64_t index = found ? best : nearestUnmatched;
    NearFrame& n = nearAt(index);
    // The near frames passed over would be lost: more than the near end
    // sent in that time, where the alignment is wrong (this far frame may
    // fit a wrong one by chance). So they are counted lost only where the
    // far frames after this one bear the alignment out; else it is found
    // again from here, and they are not checked.
    if (!untrusted && index > cursor_ && !explainsAhead()) {
        loseAlignment(f.timeUs);
        return false;
    }
    // Just found again: the near frames before the first match have no far
    // frames to tell their fate by.
    if (index > cursor_)
        loseNearBefore(index, untrusted);
    if (lossRun_ > 0) {
        addEvent(Event(nearAt(index).timeUs + uint64_t(std::max(0.0, offsetUs_)), Event::Kind::burstEnd,
                       uint32_t(std::min<uint64_t>(lossRun_, UINT32_MAX))));
        lossRun_ = 0;
    }
    n.matched = true;
    lastMatchFarUs_ = f.timeUs;
    cursor_ = index + 1;
    // Past the frame that came ahead of its turn, matched already.
    while (cursor_ < nearEnd() && nearAt(cursor_).matched)
        cursor_++;
    // A counter that differs from the frame sent in its slot was damaged on
    // the way, as are the other bits.
    if (n.counter != f.counter)
        e.bits += popcount(unsigned(n.counter ^ f.counter));
    if (e.bits > 0)
        e.kind = Event::Kind::corrupted;
    double observed = double(f.timeUs) - double(n.timeUs);
    e.delayUs = observed - firstOffsetUs_ - stepUs_;
    e.nearS = double(n.timeUs - nearOriginUs_) / 1e6;
    e.hasDelay = true;
    addEvent(e);
    jitterUs_ += (std::fabs(observed - offsetUs_) - jitterUs_) * follow;
    // A delay that keeps exactly steady lets the stray decay into the
    // subnormal doubles, where it would stay (a sixteenth of the least
    // rounds to nothing) and make every use of it, several a frame, many
    // times slower. So small a stray is none: the window cannot tell it,
    // and the next stray that is not rounds it away.
    if (jitterUs_ < std::numeric_limits<double>::min())
        jitterUs_ = 0;
    offsetUs_ += (observed - offsetUs_) * follow;
    return true;
}

// Two frames swapped on the way: this one is the near frame after the
// cursor's, and the far frame after it is the cursor's. It is that frame,
// come ahead of its turn (out of order), not the cursor's frame corrupted;
// the cursor stays for the frame that comes next.
bool Comparison::swappedAhead(const FarFrame& f, double predicted, double window)
{
    if (far_.size() < 2 || cursor_ + 1 >= nearEnd())
        return false;
    const NearFrame& turn = nearAt(cursor_);
    NearFrame& ahead = nearAt(cursor_ + 1);
    if (turn.matched || ahead.matched || turn.counter == ahead.counter || ahead.counter != f.counter ||
        far_[1].counter != turn.counter || sentAfter(ahead, f) ||
        std::fabs(double(ahead.timeUs) - predicted) > window + periodUs_)
        return false;
    // It came in the cursor's slot (else the cursor's frame was lost, and the
    // next one's counter only happens to be its), and the frames after the
    // pair follow as sent.
    if (std::fabs(double(turn.timeUs) - predicted) >= std::fabs(double(ahead.timeUs) - predicted) ||
        (far_.size() > 2 && cursor_ + 2 < nearEnd() && nearAt(cursor_ + 2).counter != far_[2].counter))
        return false;
    ahead.matched = true;
    Event e(f.timeUs, Event::Kind::outOfOrder, f.bits);
    double observed = double(f.timeUs) - double(ahead.timeUs);
    e.delayUs = observed - firstOffsetUs_ - stepUs_;
    e.nearS = double(ahead.timeUs - nearOriginUs_) / 1e6;
    e.hasDelay = true;
    addEvent(e);
    return true;
}

// On one clock a frame arrives after it was sent: a near frame stamped after
// the far one is not its frame, however its counter agrees.
bool Comparison::sentAfter(const NearFrame& n, const FarFrame& f) const
{
    return sameClock_ && n.timeUs > f.timeUs;
}

// How well the far packets after the one being matched follow the near
// frames after this one: one for each found in order, less a little for each
// near frame passed over (lost, if this is the match).
double Comparison::agreementAfter(uint64_t index) const
{
    constexpr uint64_t mostSkipped = 16;
    double agreement = 0;
    uint64_t next = index + 1;
    for (size_t k = 1; k <= agreementAhead && k < far_.size(); k++) {
        uint64_t skipped = 0;
        while (next < nearEnd() && skipped <= mostSkipped && nearAt(next).counter != far_[k].counter) {
            next++;
            skipped++;
        }
        if (next >= nearEnd() || skipped > mostSkipped)
            break;
        agreement += 1 - lossWeight * double(skipped);
        next++;
    }
    return agreement;
}

bool Comparison::followsAsSent(uint64_t index) const
{
    // The common case: the next far packets are the next near frames, none
    // passed over, which agreementAfter would score agreementAhead exactly.
    if (far_.size() > agreementAhead && index + agreementAhead < nearEnd()) {
        bool inStep = true;
        for (size_t k = 1; k <= agreementAhead; k++)
            inStep &= nearAt(index + k).counter == far_[k].counter;
        if (inStep)
            return true;
    }
    return agreementAfter(index) >= double(agreementAhead) - 2 * lossWeight;
}

void Comparison::matchReady(uint64_t beforeUs)
{
    while (offsetKnown_ && !far_.empty() && far_.front().timeUs < beforeUs) {
        if (!matchFar(far_.front()))
            return;
        far_.pop_front();
    }
}

// Near frames that no far frame can match any more leave the record: those
// before the cursor, and unmatched ones due before dueBeforeUs.
void Comparison::retireNear(uint64_t dueBeforeUs)
{
    while (cursor_ < nearEnd() && double(nearAt(cursor_).timeUs) + offsetUs_ + windowUs() < double(dueBeforeUs))
        loseNearBefore(cursor_ + 1, !trusted_);
    // One frame before the cursor stays, for a copy of it.
    while (nearBase_ + 1 < cursor_ && !near_.empty()) {
        near_.pop_front();
        nearBase_++;
    }
}

// Two clocks: a straight line along the least delays, against the near
// time, whose slope is the clocks' drift (the least delay of each sixteenth
// of the first stretch, so that late stamps and batches do not tilt it);
// each delay is then told above it, raised so that the stretch's least is 0.
// The stretch's sixteenths are the first pieces that the run's line is
// updated from (fitPieces).
void Comparison::fitDrift()
{
    constexpr size_t pieces = 16;
    fitted_ = true;
    bool any = false;
    double first = 0, last = 0;
    for (size_t i = 0; i < events_.size(); i++) {
        const Event& e = events_[i];
        if (e.hasDelay) {
            first = any ? std::min(first, e.nearS) : e.nearS;
            last = any ? std::max(last, e.nearS) : e.nearS;
            any = true;
        }
    }
    if (!any)
        return;
    double span = last - first + 1e-6;
    double leastX[pieces], leastY[pieces];
    bool seen[pieces] = {};
    for (size_t i = 0; i < events_.size(); i++) {
        const Event& e = events_[i];
        // A frame that came ahead of its turn is early by a slot: no floor for the line.
        if (!e.hasDelay || e.kind == Event::Kind::outOfOrder)
            continue;
        double x = e.nearS - first, y = e.delayUs;
        size_t k = std::min(pieces - 1, size_t(x / span * pieces));
        if (!seen[k] || y < leastY[k]) {
            leastX[k] = x;
            leastY[k] = y;
            seen[k] = true;
        }
    }
    LineFit fit;
    for (size_t k = 0; k < pieces; k++)
        if (seen[k]) {
            fit.add(leastX[k], leastY[k]);
            pieces_[k].leastS = first + leastX[k];
            pieces_[k].leastUs = leastY[k];
            pieces_[k].seen = true;
        }
    slope_ = fit.slope();
    lineFromS_ = first + fit.meanX();
    lineAtUs_ = fit.meanY();
    bool none = true;
    double least = 0;
    for (size_t i = 0; i < events_.size(); i++) {
        const Event& e = events_[i];
        if (e.hasDelay) {
            double above = aboveLine(e.nearS, e.delayUs);
            least = none ? above : std::min(least, above);
            none = false;
            Piece& p = pieces_[std::min(pieces - 1, size_t((e.nearS - first) / span * pieces))];
            if (!p.lowSeen || above < aboveLine(p.lowS, p.lowUs)) {
                p.lowS = e.nearS;
                p.lowUs = e.delayUs;
                p.lowSeen = true;
            }
        }
    }
    lineAtUs_ += least;
    piecesFromS_ = first;
    pieceS_ = span / pieces;
    piecesUsed_ = pieces;
    lastPieceFromS_ = first + double(pieces - 1) * pieceS_;
}

// A delay after the first stretch, in its piece; where the run has
// outgrown the pieces, two become one (each piece twice as long). The line
// is fitted again as each piece begins, over those before it.
void Comparison::addToPieces(double s, double delayUs, bool ahead)
{
    if (pieceS_ <= 0) {
        // No delay in the first stretch: the pieces start here.
        piecesFromS_ = s;
        pieceS_ = double(firstStretchUs) / 1e6 / 16;
    }
    auto pieceOf = [&](double at) { return at > piecesFromS_ ? size_t((at - piecesFromS_) / pieceS_) : 0; };
    // Most delays fall in the last piece begun.
    size_t k = piecesUsed_ - 1;
    if (piecesUsed_ == 0 || s < lastPieceFromS_ || s >= lastPieceFromS_ + pieceS_)
        k = pieceOf(s);
    while (k >= mostPieces) {
        for (size_t j = 0; j < mostPieces / 2; j++) {
            Piece a = pieces_[2 * j], b = pieces_[2 * j + 1], merged = a;
            if (b.seen && (!a.seen || b.leastUs < a.leastUs)) {
                merged.leastS = b.leastS;
                merged.leastUs = b.leastUs;
                merged.seen = true;
            }
            if (b.lowSeen && (!a.lowSeen || aboveLine(b.lowS, b.lowUs) < aboveLine(a.lowS, a.lowUs))) {
                merged.lowS = b.lowS;
                merged.lowUs = b.lowUs;
                merged.lowSeen = true;
            }
            pieces_[j] = merged;
        }
        for (size_t j = mostPieces / 2; j < mostPieces; j++)
            pieces_[j] = Piece();
        pieceS_ *= 2;
        piecesUsed_ = (piecesUsed_ + 1) / 2;
        k = pieceOf(s);
    }
    if (k >= piecesUsed_) {
        fitPieces();
        piecesUsed_ = k + 1;
    }
    lastPieceFromS_ = piecesFromS_ + double(piecesUsed_ - 1) * pieceS_;
    Piece& p = pieces_[k];
    if (!ahead && (!p.seen || delayUs < p.leastUs)) {
        p.leastS = s;
        p.leastUs = delayUs;
        p.seen = true;
    }
    if (!p.lowSeen || aboveLine(s, delayUs) < aboveLine(p.lowS, p.lowUs)) {
        p.lowS = s;
        p.lowUs = delayUs;
        p.lowSeen = true;
    }
}

// The line by least squares through the pieces' least delays, raised so that
// the lowest delay above it is 0: running sums over at most 32 points.
void Comparison::fitPieces()
{
    LineFit fit;
    for (const Piece& p : pieces_)
        if (p.seen)
            fit.add(p.leastS - piecesFromS_, p.leastUs);
    if (fit.n == 0)
        return;
    slope_ = fit.slope();
    lineFromS_ = piecesFromS_ + fit.meanX();
    lineAtUs_ = fit.meanY();
    bool none = true;
    double least = 0;
    for (const Piece& p : pieces_)
        if (p.lowSeen) {
            double above = aboveLine(p.lowS, p.lowUs);
            least = none ? above : std::min(least, above);
            none = false;
        }
    lineAtUs_ += least;
}

void Comparison::report(const Event& e)
{
    switch (e.kind) {
    case Event::Kind::packet:
    case Event::Kind::corrupted:
    case Event::Kind::outOfOrder:
        tally_.packet(e.timeUs);
        if (e.kind == Event::Kind::outOfOrder)
            tally_.error(&Counts::outOfOrder, e.timeUs, 1);
        if (e.kind == Event::Kind::corrupted || (e.kind == Event::Kind::outOfOrder && e.bits > 0)) {
            tally_.error(&Counts::corrupted, e.timeUs, 1);
            tally_.count(&Counts::bitErrors, e.timeUs, e.bits);
        }
        if (e.hasDelay) {
            double delay = firstOffsetUs_ + e.delayUs;
            // Two clocks: the delay above the line fitted so far.
            if (!sameClock_)
                delay = aboveLine(e.nearS, e.delayUs);
            tally_.delay(e.timeUs, delay);
        }
        break;
    case Event::Kind::duplicate:
        tally_.packet(e.timeUs);
        tally_.error(&Counts::duplicates, e.timeUs, 1);
        if (e.bits) {
            tally_.error(&Counts::corrupted, e.timeUs, 1);
            tally_.count(&Counts::bitErrors, e.timeUs, e.bits);
        }
        break;
    case Event::Kind::lost:
        tally_.error(&Counts::lost, e.timeUs, 1);
        break;
    case Event::Kind::captureDropped:
        tally_.count(&Counts::captureDropped, e.timeUs, e.bits);
        break;
    case Event::Kind::unchecked:
        tally_.count(&Counts::unchecked, e.timeUs, 1);
        tally_.uncheckedAt(e.timeUs);
        break;
    case Event::Kind::outside:
        tally_.packet(e.timeUs);
        tally_.uncheckedAt(e.timeUs);
        break;
    case Event::Kind::nearMissed:
        tally_.packet(e.timeUs);
        tally_.count(&Counts::nearMissed, e.timeUs, 1);
        tally_.uncheckedAt(e.timeUs);
        if (e.bits) {
            tally_.error(&Counts::corrupted, e.timeUs, 1);
            tally_.count(&Counts::bitErrors, e.timeUs, e.bits);
        }
        break;
    case Event::Kind::burstEnd:
        tally_.burst(e.bits);
        break;
    }
}

// Reports the events before a time, in time order.
void Comparison::release(uint64_t beforeUs)
{
    while (!events_.empty() && events_.front().timeUs < beforeUs) {
        report(events_.front());
        events_.pop_front();
    }
    if (beforeUs != UINT64_MAX)
        tally_.closeBefore(beforeUs);
}

void Comparison::advance(uint64_t nowUs)
{
    if (finished_ || !started_)
        return;
    nowUs_ = std::max(nowUs_, nowUs);
    if (!offsetKnown_) {
        // Enough far packets to vote, held long enough for their near frames.
        if (far_.size() < liveVoters || nowUs_ < far_[liveVoters - 1].timeUs + holdUs)
            return;
        std::string failure;
        if (!findOffset(failure)) {
            // Found again from the last seconds held: those before are not checked.
            while (realigning_ && !far_.empty() && far_.back().timeUs - far_.front().timeUs > realignHeldUs) {
                addEvent(Event(far_.front().timeUs, Event::Kind::outside));
                far_.pop_front();
            }
            return;   // tried again as more come; finish says why if never
        }
    }
    uint64_t decided = nowUs_ > holdUs ? nowUs_ - holdUs : 0;
    matchReady(decided);
    // A near frame is lost once a far frame after it has matched (the
    // cursor has passed it), or, where nothing comes, once even a frame
    // delayed by as much as the hold would have been matched.
    uint64_t quiet = decided > holdUs ? decided - holdUs : 0;
    retireNear(quiet);
    uint64_t margin = uint64_t(windowUs() + periodUs_);
    release(quiet > margin ? quiet - margin : 0);
}

bool Comparison::finish(uint64_t endUs, bool damaged, std::string& failure)
{
    if (finished_)
        return true;
    if (!anyFar_) {
        // No packet arrived: nothing to match; the report says no stream.
        start(endUs);
        tally_.finish(std::max(endUs, startUs_), 0, damaged);
        finished_ = true;
        return true;
    }
    if (!offsetKnown_ && !realigning_ && !findOffset(failure))
        return false;
    if (!started_)
        start(firstFarUs_);
    // The near record is whole now: live, a far frame whose near frame the
    // near capture had not yet handed over when the run ended lies after it.
    nearComplete_ = true;
    matchHeld();
    // Near frames due after the far record's last frame were still on the
    // way when it ended: left out, as are those before it began.
    retireNear(lastFarUs_);
    if (!sameClock_ && !fitted_)
        fitDrift();
    release(UINT64_MAX);
    uint64_t end = std::max(endUs, lastFarUs_);
    tally_.finish(end, lastFarUs_, damaged);
    finished_ = true;
    return true;
}

}  // namespace patterncheck
