#include "LineAccount.h"

#include "pattern_packet.h"

#include <algorithm>
#include <cmath>

namespace patterncheck {

namespace {

// A repeated counter read as steps missing: a whole turn less one.
constexpr unsigned repeatSteps = COUNTER_VALUES - 1;

}  // namespace

// The breaks of the batch before are steps the queue refused where its
// counter advanced further than the sender could have stepped in its gap:
// on a full line most are; on a line faster than the sender a lost frame
// takes the time of its step, and its break is none.
void LineAccount::batchClosed(uint64_t next)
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
    batchOfBreaks_ = next;
    breaksInBatch_ = stepsInBatch_ = framesInBatch_ = 0;
}

// Counters in a row from this arrival on: a sender that started afresh
// (0, 1, 2), or ran again after it got no processor (any four in a row), into
// an empty queue, every attempt accepted until the queue fills. The line
// stood idle before it. A frame lost on the line while the queue refills
// leaves its slot empty and its step in the counter: a step as long as the
// slots since the frame before keeps the row going. Behind tbf's bucket the
// row's first frames leave at the sender's pace, faster than the line's
// rate, as long as the bucket holds what it saved while the line stood
// idle: there a step is as long as the row's own pace takes.
bool LineAccount::refilledAfter(uint64_t index)
{
    rowEndUs_ = 0;
    // Four in a row where counters seldom advance by one; where they often do
    // (a sender that makes close to 16 attempts a period, or one near the
    // line's rate), as many as the full line before shows by chance one time
    // in a thousand at most; where they nearly always do, none can tell.
    uint64_t from = index > regimeReach ? index - regimeReach : 0;
    const Arrival& first = arrivals_.at(from);
    const Arrival& last = arrivals_.at(index);
    uint64_t pairs = last.packets - first.packets, breaks = last.breaks - first.breaks;
    if (pairs == 0 || (pairs - breaks) * 4 >= pairs * 3)
        return false;
    double byOne = double(pairs - breaks) / double(pairs);
    unsigned inARow = 0;
    const Arrival* before = nullptr;
    const Arrival* rowStart = nullptr;
    uint64_t rowSteps = 0;
    double periodUs = clock_.recentPeriodUs();
    unsigned needed = byOne * 3 < 1 ? 4 : unsigned(std::ceil(std::log(0.001) / std::log(byOne)));
    for (uint64_t i = index; i < arrivals_.pushed() && inARow < needed; i++) {
        const Arrival& a = arrivals_.at(i);
        if (a.kind != Arrival::Kind::packet)
            continue;
        if (inARow == 0 && a.counter == 0)
            needed = std::max(3u, needed - 1);
        if (inARow > 0 && a.counter != next_counter(before->counter)) {
            // A row of k steps at the line's rate, its stamps late by up to
            // 40 % of a period, spans k - 0.4 periods at least: one that
            // spans less than k - 1/2 left faster than the line's rate. The
            // bucket may have run dry by the lost frame's turn: either pace
            // holds.
            double spanUs = rowSteps > 0 ? double(before->timeUs - rowStart->timeUs) : 0;
            bool fasterThanLine = spanUs < (double(rowSteps) - 0.5) * periodUs;
            unsigned step = counter_steps(before->counter, a.counter);
            auto holds = [&](double stepUs) {
                double slots = stepUs > 0 ? std::round(double(a.timeUs - before->timeUs) / stepUs) : 0;
                return slots >= 2 && slots < COUNTER_VALUES && step == unsigned(slots);
            };
            if (!holds(periodUs) && !(fasterThanLine && holds(spanUs / double(rowSteps))))
                return false;
        }
        if (inARow == 0)
            rowStart = &a;
        else
            rowSteps += counter_steps(before->counter, a.counter);
        before = &a;
        inARow++;
    }
    // The stream ended before it could show as many: it cannot be told.
    bool refilled = inARow == needed || (ended_ && inARow > 0);
    if (refilled)
        rowEndUs_ = before->timeUs;
    return refilled;
}

// The sender keeps the line full where its queue refuses attempts: one in 16
// or more of the packets around, and at least four, skip steps further than
// the sender's pace allows in their gap (two swapped packets make three).
// Where nothing refuses it, its counter advances by one from frame to frame,
// and breaks only where frames went missing, each taking its step's time. (A sender that makes close to 16 attempts a frame period skips seldom
// by the counter; a second of the past keeps it read as full.)
Regime LineAccount::regimeAt(uint64_t index) const
{
    // The past: regimePast packets, or a second's worth when that is more.
    uint64_t held = arrivals_.size() - regimePast;
    uint64_t oldest = arrivals_.pushed() > held ? arrivals_.pushed() - held : 0;
    uint64_t from = index > oldest + regimePast ? index - regimePast : oldest;
    uint64_t secondAgo = arrivals_.at(index).timeUs > 1000000 ? arrivals_.at(index).timeUs - 1000000 : 0;
    for (uint64_t low = oldest, high = from; low < high;) {
        uint64_t middle = low + (high - low) / 2;
        if (arrivals_.at(middle).timeUs < secondAgo)
            low = middle + 1;
        else
            high = from = middle;
    }
    uint64_t to = std::min(index + regimeReach, arrivals_.pushed() - 1);
    const Arrival& a = arrivals_.at(from);
    const Arrival& b = arrivals_.at(to);
    uint64_t pairs = b.packets - a.packets, skips = b.skips - a.skips;
    if (skips >= 4 && skips * 16 >= pairs)
        return Regime::full;
    // Nearly every counter stepping by the same two or more, where the
    // sender's pace shows no refusal: a sender locked to a line at a
    // fraction of its rate, or a line losing all but every so many frames,
    // explain it alike.
    uint64_t near = std::min(index + regimeReach, arrivals_.pushed() - 1), back = index > regimeReach ? index - regimeReach : 0;
    uint64_t closePairs = arrivals_.at(near).packets - arrivals_.at(back).packets;
    uint64_t closeSkips = arrivals_.at(near).skips - arrivals_.at(back).skips;
    if (closePairs >= 16 && (arrivals_.at(near).sameSteps - arrivals_.at(back).sameSteps) * 10 >= closePairs * 9 && closeSkips * 4 < closePairs)
        return Regime::locked;
    // Refused attempts close by, though too few for a full line: the sender
    // meets the line's rate there, its queue now full, now empty. So does an
    // attempt refused within the few packets after a gap that can hold
    // holes: a queue full just after it held frames all through it, unless
    // it ran empty there and filled again at once; its holes may be frames
    // lost beside a turn of refused steps. (Two swapped packets, whose three
    // breaks read as refusals, leave no such gap.)
    if (closeSkips >= fewestRefusals)
        return Regime::filling;
    uint64_t soon = std::min(index + 3, arrivals_.pushed() - 1);
    if (arrivals_.at(soon).skips > arrivals_.at(index).skips && clock_.roomForHoles(arrivals_.at(index).batch))
        return Regime::filling;
    return Regime::fast;
}

// Frames lost in the empty slots after the batch before: each counted when
// its slot was due.
void LineAccount::loseInSlots(uint64_t holes)
{
    for (uint64_t i = 1; i <= holes; i++) {
        uint64_t due = gap_.fromUs + uint64_t(double(i) * gap_.periodUs);
        tally_.error(&Counts::lost, std::min(due, gap_.toUs), 1);
    }
}

// Where the counter decides: the steps it shows missing were lost, spread
// over the gap, one burst for each break of the sequence; but no more than
// `most`, the rest not sent.
void LineAccount::loseAcross(uint64_t most)
{
    uint64_t lost = std::min(steps_.missing, most);
    uint64_t span = gap_.toUs - gap_.fromUs;
    for (uint64_t i = 1; i <= lost; i++)
        tally_.error(&Counts::lost, gap_.fromUs + span * i / (lost + 1), 1);
    uint64_t left = lost;
    for (unsigned i = 0; i < steps_.breakCount && left > 0; i++) {
        tally_.burst(std::min(steps_.breaks[i], left));
        left -= std::min(steps_.breaks[i], left);
    }
    tally_.count(&Counts::notSent, gap_.toUs, steps_.missing - lost);
}

// The steps beyond the batch's frames that the sender's pace can have made in
// the gap (any, while the pace is unknown).
uint64_t LineAccount::paceRoom() const
{
    double stepUs = pace_.stepUs();
    if (stepUs <= 0)
        return UINT64_MAX;
    double steps = std::floor(double(gap_.toUs - gap_.fromUs) / stepUs + 0.75);
    return steps > double(steps_.frames) ? uint64_t(steps) - steps_.frames : 0;
}

// Which account of a gap's holes beyond its counter's steps the sender's
// attempts a slot that its counter shows here bear out: a whole turn more of
// steps (the holes frames lost, the turn's other steps refused), or the
// steps as the counter shows them (the holes idle slots of a queue that ran
// empty). The attempts in the gap are its frames' and its steps'; at that
// rate they come about as often as a Poisson count says, and one account is
// taken where it is clearly likelier than the other. Where the sender makes
// several attempts a slot its steps are spread over every value, and any
// count fits.
LineAccount::Holes LineAccount::holesBorneOut(uint64_t steps, uint64_t turned, uint64_t frames, uint64_t slots) const
{
    if (stepsPerPacket_ >= spreadSteps)
        return Holes::lost;
    double mean = std::max(stepsPerPacket_ * double(slots), 1e-9);
    double shown = double(steps + frames), more = double(turned + frames);
    // The logarithm of how much likelier the turn is than the steps shown.
    double odds = (more - shown) * std::log(mean) - std::lgamma(more + 1) + std::lgamma(shown + 1);
    if (odds >= clearOdds)
        return Holes::lost;
    return odds <= -clearOdds ? Holes::idle : Holes::either;
}

// Whether `steps` lie within the spread of a count of attempts at random
// times whose mean is `mean` (a Poisson count: four deviations and two).
bool LineAccount::withinSpread(uint64_t steps, uint64_t mean)
{
    return mean != UINT64_MAX && double(steps) <= double(mean) + 4 * std::sqrt(double(mean)) + 2;
}

// Where the sender does not skip, holes beyond the counter's steps are whole
// turns of 16 lost only where the sender's pace tells them, undecided where
// it cannot tell them from the sender held up; otherwise it was held up (a
// busy machine), and the arrivals' jitter made the rest. In steps.
SenderPace::Turns LineAccount::wholeTurns(uint64_t steps)
{
    double spanUs = double(gap_.toUs - gap_.fromUs);
    uint64_t frames = steps_.frames - std::min(steps_.frames, steps_.broken);
    SenderPace::Turns turns = pace_.turnsIn(spanUs, steps + frames, gap_.toUs);
    return {COUNTER_VALUES * turns.lost, COUNTER_VALUES * turns.undecided};
}

uint64_t LineAccount::split(const BatchSteps& batch, const FrameClock::Gap& gap, Regime regime, bool refilled)
{
    steps_ = batch;
    gap_ = gap;
    fullLine_ = (regime == Regime::full || regime == Regime::locked) && !blind_;
    filling_ = regime == Regime::filling && !blind_;
    locked_ = regime == Regime::locked && !blind_;
    uint64_t at = gap_.toUs, undone = 0;
    if (steps_.uncheckedGap) {
        // The capture dropped frames here: the gap is the capture's.
        tally_.count(&Counts::unchecked, at, steps_.missing);
        tally_.uncheckedAt(gap_.fromUs);
        tally_.uncheckedAt(at);
        surplus_ = brokenCarried_ = 0;
        return undone;
    }
    if (!gap_.known) {
        // No line to go by (too short a run to learn it, a stream faster than
        // any line, a plain stream's reads): on a full line nothing tells
        // the steps apart; otherwise the counter decides.
        surplus_ = brokenCarried_ = 0;
        if (fullLine_)
            tally_.undecided(gap_.periodUs > 0 ? UndecidedCause::tooClose : UndecidedCause::shortRun, at, steps_.missing);
        else
            loseAcross(UINT64_MAX);
        return undone;
    }
    // Repeats beside the packet before: copies made on the way, but on a full
    // line only as many as the batch has frames beyond its slots; the others
    // are the sender's sixteen steps (on a full line a repeat in a slot of
    // its own is read as steps missing from the start).
    uint64_t slots = gap_.slots;
    uint64_t beyond = steps_.frames > slots + surplus_ ? steps_.frames - slots - surplus_ : 0;
    uint64_t copies = fullLine_ ? std::min(steps_.repeatsInBatch, beyond) : steps_.repeatsInBatch;
    uint64_t frames = steps_.frames - std::min(steps_.frames, copies);
    uint64_t holes = slots > frames + surplus_ ? slots - frames - surplus_ : 0;
    surplus_ = frames > slots ? frames - slots : 0;
    if (gap_.silence) {
        // A faded line and a stopped sender look alike from here. Where the
        // sender does not skip, the counter shows the steps but for whole
        // turns of 16, which the holes may show.
        brokenCarried_ = 0;
        // A repeat after it is no duplicate: the counter may have come round
        // or started afresh.
        undone = steps_.repeatsInSlots;
        steps_.missing += repeatSteps * undone;
        if (!fullLine_ && gap_.steady && holes > steps_.missing && (holes - steps_.missing) % COUNTER_VALUES == 0)
            steps_.missing = holes;
        uint64_t undecided = fullLine_ ? holes : steps_.missing;
        tally_.undecided(UndecidedCause::silence, at, undecided);
        tally_.count(&Counts::notSent, at, steps_.missing > undecided ? steps_.missing - undecided : 0);
        return undone;
    }
    if (!fullLine_ && !gap_.steady) {
        // A sender slower than the line, at its own pace: the counter decides.
        // A repeat after a gap that the pace fills with a turn or more is the
        // counter come round, 15 lost: a copy made on the way follows its
        // original closely, and a sender held up steps on by one.
        brokenCarried_ = 0;
        uint64_t room = paceRoom();
        if (room != UINT64_MAX && room >= repeatSteps) {
            undone = std::min(steps_.repeatsInSlots, room / repeatSteps);
            steps_.missing += repeatSteps * undone;
            // Its turn is a burst of its own.
            unsigned last = std::min(steps_.breakCount, 3u);
            steps_.breaks[last] += repeatSteps * undone;
            steps_.breakCount = undone ? last + 1 : steps_.breakCount;
        }
        loseAcross(UINT64_MAX);
        return undone;
    }
    // Where the sender does not skip, a repeat in a slot of its own is a
    // duplicate, as the stream's rule has it, unless 15 holes came before
    // it: then the counter came round, and it was 15 packets lost. So it is
    // after fewer holes where the sender's pace, at random times, can have
    // made the turn in the gap: a copy made on the way follows its original
    // closely, not after empty slots.
    undone = steps_.repeatsInBatch - copies;
    if (!fullLine_ && holes >= repeatSteps)
        undone += std::min(steps_.repeatsInSlots, holes / repeatSteps);
    else if (!fullLine_ && holes > 0 && steps_.repeatsInSlots > 0 && withinSpread(repeatSteps, paceRoom()))
        undone++;
    uint64_t steps = steps_.missing + repeatSteps * undone;
    if (fullLine_ && refilled && holes > 0) {
        // The queue filled up again from empty: the line was idle, the sender
        // stopped or started afresh. Its slots are no frames lost.
        brokenCarried_ = 0;
        refillUntilUs_ = rowEndUs_;
        tally_.undecided(UndecidedCause::restart, at, holes);
        tally_.count(&Counts::notSent, at, steps > holes ? steps - holes : 0);
        return undone;
    }
    // Frames that took their slot but could not be read explain as many
    // missing steps: those packets were lost to damage on the line. The
    // counter shows such a frame's step at the packet after it, which may
    // come in the next batch: what a batch's broken frames do not explain
    // passes to the next one, and no further.
    uint64_t broken = steps_.broken + brokenCarried_;
    uint64_t damaged = std::min(broken, steps > holes ? steps - holes : 0);
    brokenCarried_ = std::min(steps_.broken, broken - damaged);
    // A queue refilling from empty refuses nothing: within the row that
    // showed it, the steps missing were frames lost on the line (behind a
    // bucket, frames faster than the line's rate, whose holes the clock
    // cannot show).
    if (fullLine_ && gap_.toUs <= refillUntilUs_)
        holes = std::max(holes, steps - damaged);
    // More holes than the counter shows: it shows the steps missing modulo
    // 16. On a full line the steps are at least the holes, unless the sender
    // makes too few attempts for a whole turn more in the gap to be the
    // likelier account: then the line stood idle there (its queue ran
    // empty), and the steps the counter shows are a loss or a refused
    // attempt beside idle slots, not told apart; where neither account is
    // clearly the likelier, the holes are undecided. Otherwise holes that
    // whole turns cannot account for are the arrivals' jitter, not losses,
    // and the counter's count stands.
    if (holes > steps) {
        uint64_t turned = steps + (holes - steps + COUNTER_VALUES - 1) / COUNTER_VALUES * COUNTER_VALUES;
        Holes borne = fullLine_ ? holesBorneOut(steps, turned, frames, slots) : Holes::lost;
        if (borne == Holes::idle) {
            brokenCarried_ = 0;
            tally_.undecided(UndecidedCause::restart, at, steps);
            return undone;
        }
        SenderPace::Turns turns = fullLine_ ? SenderPace::Turns{} : wholeTurns(steps);
        if ((filling_ && holes > steps + turns.lost) || borne == Holes::either) {
            // A queue that refuses attempts close by was full: the holes are
            // frames lost, with a turn of refused steps that the counter
            // cannot show; or it ran empty, and they are idle slots. Both
            // explain the gap: its holes are undecided, never not sent.
            brokenCarried_ = 0;
            tally_.undecided(UndecidedCause::filling, at, holes);
            return undone;
        }
        // The line stood idle while the sender was held up, or the turns
        // were lost: undecided, as where a full line's queue ran empty.
        if (turns.undecided > 0)
            tally_.undecided(UndecidedCause::restart, at, turns.undecided);
        if (fullLine_)
            steps = turned;
        else
            holes = steps + turns.lost;
        steps = std::max(steps, holes);
    } else if (!fullLine_) {
        // Every step reached the line: as many as the sender's pace can
        // have made in the gap were lost, whatever the arrivals' jitter.
        holes = std::max(holes, std::min(steps - damaged, paceRoom()));
    }
    loseInSlots(holes);
    if (damaged)
        tally_.error(&Counts::lost, steps_.brokenUs, damaged);
    tally_.burst(holes + damaged);
    // Locked, the steps beyond the holes may as well have been lost.
    if (locked_)
        tally_.undecided(UndecidedCause::locked, at, steps - holes - damaged);
    else
        tally_.count(&Counts::notSent, at, steps - holes - damaged);
    return undone;
}

}  // namespace patterncheck
