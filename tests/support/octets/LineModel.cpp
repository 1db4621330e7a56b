#include "LineModel.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace {

// What each draw is for.
enum Stream : uint64_t {
    attemptRates = 0, attemptTimes = 1, stampLateness = 2, flippedBits = 3, stallLengths = 4,
    busyStarts = 5, busyLengths = 6, losses = 7,
};

// A draw in [0, 1) for one thing of the run (an attempt, a frame's stamp),
// from the seed alone: a row gives the same capture on every machine, and no
// draw depends on how many others came before it, so the model can jump over
// the attempts that a full queue refuses instead of making each one.
double draw(uint64_t seed, Stream stream, uint64_t index)
{
    // splitmix64's mixing function, twice: once for the row, once for the thing.
    auto mix = [](uint64_t z) {
        z += 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    };
    // (The first streams' keys overlap the next seed's; the later ones keep apart.)
    uint64_t key = stream < busyStarts ? seed * 4 + stream : (seed << 8) + stream + (1ull << 48);
    return double(mix(mix(key) + index) >> 11) * 0x1.0p-53;
}

uint64_t micros(double s)
{
    return uint64_t(std::llround(s * 1e6));
}

bool listed(const std::vector<size_t>& frames, size_t i)
{
    return std::find(frames.begin(), frames.end(), i) != frames.end();
}

struct LineFrame {
    double endS;      // when its last bit left the line
    double periodS;   // its airtime
    unsigned counter;
};

// patterngen's attempts: its rate wanders from one stretch of attempts to the
// next (the machine's other work, the scheduler), so that the counter on the
// wire steps by varying amounts from frame to frame, and each attempt is off
// its slot by a little jitter, never past its neighbours; or its attempts
// come at random times. On a busy machine it is held off the processor
// between stretches now and then. Attempt times are made a stretch at a time,
// so the model can jump over the attempts that a full queue refuses instead
// of making each one.
class Attempts {
public:
    static constexpr uint64_t stretch = 256;

    explicit Attempts(const LineConditions& c) : c_(c) { add(0); }
    double at(uint64_t n)
    {
        size_t s = size_t(n / stretch);
        while (stretches_.size() <= s)
            add(stretches_.back().endS);
        return stretches_[s].startS + stretches_[s].offsetsS[n % stretch];
    }
    // The first attempt at or after t.
    uint64_t firstFrom(double t)
    {
        while (stretches_.back().endS <= t)
            add(stretches_.back().endS);
        auto after = std::upper_bound(stretches_.begin(), stretches_.end(), t,
                                      [](double v, const Stretch& s) { return v < s.startS; });
        size_t s = after == stretches_.begin() ? 0 : size_t(after - stretches_.begin()) - 1;
        const std::vector<double>& offsets = stretches_[s].offsetsS;
        size_t k = size_t(std::lower_bound(offsets.begin(), offsets.end(), t - stretches_[s].startS) - offsets.begin());
        uint64_t n = s * stretch + k;
        while (at(n) < t)
            n++;
        return n;
    }

private:
    struct Stretch {
        double startS, endS;
        std::vector<double> offsetsS;   // each attempt's time from the stretch's start, rising
    };
    void add(double fromS)
    {
        uint64_t s = stretches_.size();
        double gap = 1 / (c_.attemptsPerSecond * (1 + c_.attemptRateWander * (2 * draw(c_.seed, attemptRates, s) - 1)));
        Stretch next{fromS, 0, std::vector<double>(stretch)};
        double t = 0;
        for (uint64_t k = 0; k < stretch; k++) {
            uint64_t n = s * stretch + k;
            if (c_.randomAttempts) {
                next.offsetsS[k] = t;
                t += -std::log(1 - draw(c_.seed, attemptTimes, n)) * gap;
            } else {
                next.offsetsS[k] = (double(k) + c_.attemptJitter * (2 * draw(c_.seed, attemptTimes, n) - 1)) * gap;
            }
        }
        next.endS = fromS + (c_.randomAttempts ? t : double(stretch) * gap);
        if (c_.busyEveryS > 0 && draw(c_.seed, busyStarts, s) < double(stretch) * gap / c_.busyEveryS)
            next.endS += draw(c_.seed, busyLengths, s) * c_.busyMostS;
        stretches_.push_back(std::move(next));
    }

    const LineConditions& c_;
    std::vector<Stretch> stretches_;
};

// The sender, the queue and the line: each frame the line carried, in order.
std::vector<LineFrame> carry(const LineConditions& c, LineTruth& truth)
{
    std::vector<LineFrame> line;
    std::deque<unsigned> queue;
    double freeS = 0;   // when the line can start its next frame
    // tbf's bucket: its octets at tokensS.
    double tokens = c.bucketOctets, tokensS = 0;
    // With a bucket, the head leaves as soon as the bucket holds a frame's
    // worth, on a device far faster than the line.
    auto drain = [&](double untilS) {
        while (!queue.empty()) {
            double startS = std::max(freeS, tokensS);
            double periodS = linePeriodAt(c, startS), octetsPerS = TEST_PACKET_SIZE / periodS;
            double held = std::min(double(c.bucketOctets), tokens + (startS - tokensS) * octetsPerS);
            double leaveS = held >= TEST_PACKET_SIZE ? startS : startS + (TEST_PACKET_SIZE - held) / octetsPerS;
            if (leaveS > untilS)
                return;
            if (!line.empty() && periodS != line.back().periodS)
                truth.rateChanges.push_back(line.size());
            tokens = std::min(double(c.bucketOctets), tokens + (leaveS - tokensS) * octetsPerS) - TEST_PACKET_SIZE;
            tokensS = freeS = leaveS;
            line.push_back({leaveS, periodS, queue.front()});
            queue.pop_front();
        }
    };
    // The line takes the queue's head whenever it is free, back to back.
    auto serve = [&](double untilS) {
        if (c.bucketOctets > 0)
            return drain(untilS);
        while (!queue.empty() && freeS <= untilS) {
            double airtime = linePeriodAt(c, freeS);
            if (!line.empty() && airtime != line.back().periodS)
                truth.rateChanges.push_back(line.size());
            freeS += airtime;
            line.push_back({freeS, airtime, queue.front()});
            queue.pop_front();
        }
    };
    Attempts attempts(c);
    uint64_t stop = attempts.firstFrom(c.durationS);
    uint64_t pause = stop, resume = stop;
    if (c.pause.lengthS > 0) {
        pause = std::min(stop, attempts.firstFrom(c.pause.startS));
        resume = attempts.firstFrom(c.pause.startS + c.pause.lengthS);
    }
    uint64_t counterOrigin = 0;   // the attempt that had counter 0
    for (uint64_t n = 0; n < stop;) {
        if (n == pause) {
            // A restarted patterngen starts its counter afresh.
            n = counterOrigin = resume;
            continue;
        }
        double t = attempts.at(n);
        auto starving = [&](const TimeWindow& w) { return w.contains(t); };
        auto starved = std::find_if(c.starved.begin(), c.starved.end(), starving);
        if (starved != c.starved.end()) {
            // No attempts until the sender runs again: its counter stands.
            uint64_t next = std::max(n + 1, std::min(attempts.firstFrom(starved->startS + starved->lengthS), n < pause ? pause : stop));
            counterOrigin += next - n;
            n = next;
            continue;
        }
        serve(t);
        if (queue.size() < c.queueFrames) {
            if (queue.empty() && freeS < t) {
                // An idle line starts the frame at once.
                if (!line.empty())
                    truth.idleSlots += uint64_t(std::round((t - freeS) / linePeriodAt(c, t)));
                freeS = t;
            }
            // The counter advances after every attempt, refused or not.
            queue.push_back(counter_plus(0, unsigned(n - counterOrigin)));
            serve(t);
            truth.attempts++;
            n++;
        } else {
            // Refused until the line takes the queue's head.
            uint64_t next = std::min(std::max(attempts.firstFrom(freeS), n + 1), n < pause ? pause : stop);
            truth.attempts += next - n;
            truth.refused += next - n;
            n = next;
        }
    }
    serve(std::numeric_limits<double>::infinity());
    truth.onLine = line.size();
    return line;
}

struct Arrival {
    double atS, lateS;   // when it reached the receiver; how late its stamp would be
    double periodS;      // its airtime
    std::vector<uint8_t> octets;
    bool duplicate;
    uint64_t slot;       // its index on the line
};

// Flips distinct bits of the payload, where the test packet is known:
// the header and its counter stay, so the frame is still the stream's.
void flip(std::vector<uint8_t>& octets, unsigned bits, uint64_t seed, size_t frame)
{
    std::vector<unsigned> done;
    for (uint64_t k = 0; done.size() < bits; k++) {
        double payloadOctet = draw(seed, flippedBits, uint64_t(frame) * 1024 + k) *
                              double(octets.size() - TEST_PACKET_HEADER_SIZE);
        unsigned bit = TEST_PACKET_HEADER_SIZE * 8 + unsigned(payloadOctet * 8);
        if (std::find(done.begin(), done.end(), bit) != done.end())
            continue;
        done.push_back(bit);
        octets[bit / 8] ^= uint8_t(1u << (bit % 8));
    }
}

// What happens after the line: the delay, drops, fades, duplicates, flips.
std::vector<Arrival> deliver(const LineConditions& c, const std::vector<LineFrame>& line, LineTruth& truth)
{
    std::vector<Arrival> arrivals;
    for (size_t i = 0; i < line.size(); i++) {
        double atS = line[i].endS + c.delayS;
        double lateS = c.lateShare * draw(c.seed, stampLateness, i) * line[i].periodS;
        bool policed = c.lossEvery > 0 && i % c.lossEvery == c.lossEvery - 1;
        if (listed(c.drops, i) || policed || draw(c.seed, losses, i) < c.lossShare) {
            truth.droppedDueUs.push_back(micros(atS + lateS));
            truth.droppedSlots.push_back(i);
            truth.lostAfterLine++;
            continue;
        }
        auto crossing = [&](const TimeWindow& fade) { return fade.contains(line[i].endS); };
        if (std::any_of(c.fades.begin(), c.fades.end(), crossing)) {
            truth.fadedDueUs.push_back(micros(atS + lateS));
            continue;
        }
        Arrival arrival{atS, lateS, line[i].periodS, testPacketWithCounter(line[i].counter), false, i};
        unsigned copies = listed(c.duplicates, i) ? 2 : 1;
        for (const BitFlips& f : c.flips)
            if (f.frame == i && f.bits > 0) {
                flip(arrival.octets, f.bits, c.seed, i);
                truth.corrupted += copies;
                truth.bitsFlipped += copies * f.bits;
            }
        arrivals.push_back(arrival);
        if (copies == 2) {
            // Right behind its original: a microsecond later, in the same batch.
            arrival.atS += 1e-6;
            arrival.duplicate = true;
            arrivals.push_back(arrival);
            truth.duplicates++;
        }
    }
    // Swapped on the way: each frame arrives when the other would have.
    for (size_t k = 0; c.swapEvery > 0 && k + 1 < arrivals.size(); k++) {
        Arrival& a = arrivals[k];
        Arrival& b = arrivals[k + 1];
        if (a.slot % c.swapEvery == c.swapEvery - 1 && b.slot == a.slot + 1 && !a.duplicate && !b.duplicate &&
            (k + 2 == arrivals.size() || !arrivals[k + 2].duplicate)) {
            std::swap(a.octets, b.octets);
            std::swap(a.slot, b.slot);
            truth.swaps++;
            k++;
        }
    }
    return arrivals;
}

// The receiver: frames handed over `batch` at a time (a duplicate goes with its
// original), all stamped when the last of them arrived, late by its draw,
// a microsecond apart.
// A receiver that wakes late now and then: at every stallEvery-th frame of
// the line it sleeps for up to stallMost of a period, and whatever arrives
// meanwhile is stamped when it wakes.
void stall(const LineConditions& c, std::vector<Arrival>& arrivals)
{
    if (c.stallEvery == 0)
        return;
    double wakeS = 0;
    for (Arrival& a : arrivals) {
        double dueS = a.atS + a.lateS;
        if (dueS < wakeS)
            a.lateS = wakeS - a.atS;
        else if (!a.duplicate && a.slot % c.stallEvery == c.stallEvery / 2)
            wakeS = dueS + draw(c.seed, stallLengths, a.slot) * c.stallMost * a.periodS;
        if (dueS < wakeS)
            a.lateS = wakeS - a.atS;
    }
}

std::vector<CapturedFrame> stamp(const LineConditions& c, std::vector<Arrival>& arrivals, LineTruth& truth)
{
    stall(c, arrivals);
    std::vector<CapturedFrame> frames;
    unsigned batch = std::max(c.batch, 1u);
    uint64_t lastUs = 0;
    size_t first = 0, originals = 0;
    for (size_t i = 0; i < arrivals.size(); i++) {
        originals += arrivals[i].duplicate ? 0 : 1;
        bool last = i + 1 == arrivals.size();
        if (!last && (originals < batch || arrivals[i + 1].duplicate))
            continue;
        uint64_t atUs = micros(arrivals[i].atS + arrivals[i].lateS);
        for (size_t k = first; k <= i; k++) {
            // A capture's stamps never go back.
            lastUs = std::max(lastUs, atUs + (k - first));
            frames.push_back({lastUs, std::move(arrivals[k].octets)});
            truth.slots.push_back(arrivals[k].slot);
        }
        first = i + 1;
        originals = 0;
    }
    return frames;
}

}  // namespace

LineConditions lineAt(double bitsPerSecond, unsigned queueFrames, double durationS)
{
    LineConditions c;
    c.rates = {{0, bitsPerSecond}};
    c.queueFrames = queueFrames;
    c.durationS = durationS > 0 ? durationS : bitsPerSecond < 20000 ? 12 : bitsPerSecond < 1e6 ? 6 : 3;
    return c;
}

LineConditions lineWithSenderAt(double bitsPerSecond, double ratio, unsigned queueFrames)
{
    double framesPerSecond = bitsPerSecond / bitsPerFrame;
    double attemptsPerSecond = ratio * framesPerSecond;
    LineConditions c = lineAt(bitsPerSecond, queueFrames, std::max(3.0, 3000 / std::min(framesPerSecond, attemptsPerSecond)));
    c.attemptsPerSecond = attemptsPerSecond;
    return c;
}

double linePeriodAt(const LineConditions& c, double timeS)
{
    double rate = c.rates.front().bitsPerSecond;
    for (const RateStep& step : c.rates)
        if (step.atS <= timeS)
            rate = step.bitsPerSecond;
    return bitsPerFrame / rate;
}

LineRun runLine(const LineConditions& conditions)
{
    LineRun run;
    std::vector<LineFrame> line = carry(conditions, run.truth);
    std::vector<Arrival> arrivals = deliver(conditions, line, run.truth);
    run.frames = stamp(conditions, arrivals, run.truth);
    auto nearHolds = [&](size_t i) {
        const TimeWindow& w = conditions.nearCapture;
        return w.lengthS == 0 || w.contains(line[i].endS - line[i].periodS);
    };
    for (size_t i = 0; i < line.size(); i++)
        if (!listed(conditions.nearMissed, i) && nearHolds(i))
            run.near.push_back({micros(line[i].endS - line[i].periodS), testPacketWithCounter(line[i].counter)});
    // Outside the near capture nothing is compared: its losses are no truth of the comparison.
    LineTruth& truth = run.truth;
    for (size_t k = truth.droppedSlots.size(); k-- > 0;)
        if (!nearHolds(truth.droppedSlots[k])) {
            truth.droppedSlots.erase(truth.droppedSlots.begin() + long(k));
            truth.droppedDueUs.erase(truth.droppedDueUs.begin() + long(k));
        }
    for (uint64_t slot : truth.slots)
        truth.outsideNear += !nearHolds(size_t(slot));
    if (conditions.farGap.lengthS > 0) {
        auto inGap = [&](uint64_t us) { return conditions.farGap.contains(double(us) / 1e6); };
        for (size_t k = run.frames.size(); k-- > 0;)
            if (inGap(run.frames[k].timeUs)) {
                run.frames.erase(run.frames.begin() + long(k));
                truth.slots.erase(truth.slots.begin() + long(k));
            }
        for (size_t k = truth.droppedDueUs.size(); k-- > 0;)
            if (inGap(truth.droppedDueUs[k])) {
                truth.droppedDueUs.erase(truth.droppedDueUs.begin() + long(k));
                truth.droppedSlots.erase(truth.droppedSlots.begin() + long(k));
            }
        truth.fadedDueUs.erase(std::remove_if(truth.fadedDueUs.begin(), truth.fadedDueUs.end(), inGap),
                               truth.fadedDueUs.end());
    }
    // The far end's own clock.
    if (conditions.farClockOffsetS != 0 || conditions.farClockDriftPpm != 0) {
        auto farClock = [&](uint64_t us) {
            return micros(double(us) / 1e6 * (1 + conditions.farClockDriftPpm * 1e-6) + conditions.farClockOffsetS);
        };
        for (CapturedFrame& f : run.frames)
            f.timeUs = farClock(f.timeUs);
        for (auto* due : {&run.truth.droppedDueUs, &run.truth.fadedDueUs})
            for (uint64_t& us : *due)
                us = farClock(us);
    }
    // The receiver's clock stepped.
    if (conditions.clockStepS != 0) {
        auto stepped = [&](uint64_t us) {
            return us < micros(conditions.clockStepAtS) ? us : uint64_t(std::llround(double(us) + conditions.clockStepS * 1e6));
        };
        for (CapturedFrame& f : run.frames)
            f.timeUs = stepped(f.timeUs);
        for (auto* due : {&run.truth.droppedDueUs, &run.truth.fadedDueUs})
            for (uint64_t& us : *due)
                us = stepped(us);
    }
    return run;
}
