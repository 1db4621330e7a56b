// The frame clock alone (patterncheck/FrameClock.h), over a modelled line
// whose truth is known (tests/support/octets/LineModel.h): for every batch of
// arrivals, the slots since the batch before are the line's, at the field's
// rates, across rate changes, with late and batched time stamps, drops and
// bursts after the queue and a satellite hop. And where the arrivals cannot
// be a line's (too few, or a plain stream's reads), the clock says it does
// not know.

#include "FrameClock.h"
#include "LineModel.h"
#include "Legend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using patterncheck::FrameClock;

// Batches the clock may take to learn the line: it judges a gap from three
// per-frame periods at least, so from the fifth batch on it must know.
constexpr uint64_t learning = 4;
// Batches on each side of a rate change where the clock may judge by the
// longer period: it may then miss a hole, never make one up.
constexpr uint64_t nearChange = 8;
// A silence: at least a second and this many periods without a frame.
constexpr uint64_t silenceSlots = 16;
// Wrong batches spelt out in a failure message; the rest are counted.
constexpr unsigned shownWrong = 6;

// Frames dropped after the queue, `frames` in a row from `at` on.
struct Burst {
    double at;
    unsigned frames;
};

struct LineRow {
    std::string legend;
    LineConditions line;
    std::vector<Burst> drops;         // at: a share of the frames the line carried
    std::vector<Burst> nearChanges;   // at: frames from each rate change's first frame (before it, negative)
    size_t firstFrames = 0;           // the run cut to its first frames; 0: the whole run
};

std::ostream& operator<<(std::ostream& out, const LineRow& row)
{
    return out << row.legend;
}

// About 640 frames at each rate: 80 batches of 8, a drop every few of them.
LineConditions framesAt(double bitsPerSecond)
{
    return lineAt(bitsPerSecond, 15, 640 * bitsPerFrame / bitsPerSecond);
}

// Singles and bursts of 2 to 32 across the run; at 9.6 and 40 kbit/s the
// longer bursts are silences. None leaves a gap of 16 periods with a batch
// of up to 8 behind it: that is a silence or not by a late stamp.
const std::vector<Burst> spread = {{0.08, 1}, {0.16, 1}, {0.24, 2}, {0.33, 1}, {0.42, 3},
                                   {0.5, 5},  {0.58, 1}, {0.66, 7}, {0.75, 16}, {0.9, 32}};
// Around each rate change: before it, in the batches judged by the longer
// period, and after them.
const std::vector<Burst> aroundChanges = {{-20, 1}, {-3, 1}, {1, 1}, {6, 2}, {14, 1}, {30, 1}, {60, 3}};
// Singles and bursts at each of three rates, clear of the frames around the
// changes (a third and two thirds into the run) so that none joins the drops
// there; the 32 a silence at the last rate.
const std::vector<Burst> betweenChanges = {{0.08, 1}, {0.16, 2}, {0.22, 5}, {0.27, 1}, {0.45, 16},
                                           {0.52, 1}, {0.58, 7}, {0.8, 32},  {0.9, 3},  {0.95, 1}};

struct Stamps {
    const char* name;
    double lateShare;
    unsigned batch;
    double delayS;
    unsigned stallEvery = 0;
    double stallMost = 0;
};

const Stamps stampings[] = {
    {"on time", 0, 1, 0},
    {"late by up to 20 %", 0.2, 1, 0},
    {"late by up to 40 %", 0.4, 1, 0},
    {"batches of 2", 0, 2, 0},
    {"batches of 4", 0, 4, 0},
    {"batches of 8", 0, 8, 0},
    {"batches of 4 late by up to 20 %", 0.2, 4, 0},
    // Late stamps and whole batches of eight together: held to 30 % (at 40 %
    // a hole is now and then made up or missed next to a drop).
    {"batches of 8 late by up to 30 %", 0.3, 8, 0},
    {"behind a 250 ms hop", 0, 1, 0.25},
    // A receiver, or a relay before it, that now and then wakes late and
    // hands over at once what came meanwhile: the batch's last frame is late
    // by any share of a period, the next one on time.
    {"of a receiver that wakes up to 2.5 periods late every 20 frames", 0, 1, 0, 20, 2.5},
    {"of a receiver that wakes up to 0.6 periods late every 7 frames", 0, 1, 0, 7, 0.6},
    {"late by up to 20 % and a receiver that wakes up to 2.5 periods late every 20 frames", 0.2, 1, 0, 20, 2.5},
};

// The stamps late by 30 % and more are the hardest: their drops are placed on
// three lines, each its own draws of the sender and of the stamps.
std::vector<uint64_t> seedsFor(const Stamps& s)
{
    if (s.lateShare < 0.3 && s.stallEvery == 0)
        return {1};
    return {1, 2, 3};
}

std::string seedName(uint64_t seed)
{
    return seed == 1 ? "" : ", seed " + std::to_string(seed);
}

std::vector<LineRow> lineRows()
{
    struct Rate {
        const char* name;
        double bitsPerSecond;
    };
    const Rate rates[] = {{"9.6 kbit/s", 9600}, {"40 kbit/s", 40000}, {"2 Mbit/s", 2000000}};
    std::vector<LineRow> rows;
    for (const Rate& r : rates)
        for (const Stamps& s : stampings) {
            LineConditions c = framesAt(r.bitsPerSecond);
            c.lateShare = s.lateShare;
            c.batch = s.batch;
            c.delayS = s.delayS;
            c.stallEvery = s.stallEvery;
            c.stallMost = s.stallMost;
            std::string name = std::string(r.name) + ", stamps " + s.name;
            rows.push_back({name + ", clean", c, {}, {}});
            for (uint64_t seed : seedsFor(s)) {
                c.seed = seed;
                rows.push_back({name + ", drops and bursts up to 32" + seedName(seed), c, spread, {}});
            }
        }

    // Adaptive coding changes the rate mid-run, up and down: each rate for
    // 300 frames.
    struct Change {
        const char* name;
        double bitsPerSecond[3];
    };
    const Change changes[] = {
        {"40 -> 80 -> 20 kbit/s", {40000, 80000, 20000}},
        {"20 -> 80 -> 40 kbit/s", {20000, 80000, 40000}},
    };
    // Across a rate change, late stamps are held to 30 % and the receiver
    // wakes on time: the fitted line on each side has fewer frames of its
    // rate to go by near the change.
    for (const Change& change : changes)
        for (const Stamps& s : stampings) {
            if (s.delayS > 0 || s.lateShare > 0.3 || s.stallEvery > 0)
                continue;
            LineConditions c;
            c.rates.clear();
            c.durationS = 0;
            for (double bitsPerSecond : change.bitsPerSecond) {
                c.rates.push_back({c.durationS, bitsPerSecond});
                c.durationS += 300 * bitsPerFrame / bitsPerSecond;
            }
            c.lateShare = s.lateShare;
            c.batch = s.batch;
            std::string name = std::string(change.name) + ", stamps " + s.name;
            rows.push_back({name + ", clean", c, {}, {}});
            for (uint64_t seed : seedsFor(s)) {
                c.seed = seed;
                rows.push_back({name + ", drops and bursts up to 32, drops around each change" + seedName(seed), c,
                                betweenChanges, aroundChanges});
            }
        }

    // Short runs: the clock learns the line from its first frames.
    for (size_t first : {5u, 8u, 20u}) {
        LineConditions c = framesAt(40000);
        c.durationS = 2;
        rows.push_back({"40 kbit/s, its first " + std::to_string(first) + " frames alone", c, {}, {}, first});
    }
    return rows;
}

// The row's line with its drops placed on the frames it carries.
LineConditions placed(const LineRow& row)
{
    LineConditions c = row.line;
    if (row.drops.empty() && row.nearChanges.empty())
        return c;
    const LineTruth plain = runLine(c).truth;
    auto drop = [&](long first, unsigned frames) {
        for (long slot = first; slot < first + long(frames); slot++)
            if (slot >= 0 && uint64_t(slot) < plain.onLine)
                c.drops.push_back(size_t(slot));
    };
    for (const Burst& b : row.drops)
        drop(long(b.at * double(plain.onLine)), b.frames);
    for (uint64_t change : plain.rateChanges)
        for (const Burst& b : row.nearChanges)
            drop(long(change) + long(b.at), b.frames);
    return c;
}

// Each batch of the clock, by number from 1: its last frame's slot on the
// line and its stamp.
struct Batches {
    std::vector<uint64_t> lastSlot = {0}, lastUs = {0};
};

Batches feed(FrameClock& clock, const std::vector<CapturedFrame>& frames, const std::vector<uint64_t>& slots)
{
    Batches batches;
    for (size_t i = 0; i < frames.size(); i++) {
        uint64_t b = clock.arrival(frames[i].timeUs, 1);
        batches.lastSlot.resize(b + 1);
        batches.lastUs.resize(b + 1);
        batches.lastSlot[b] = slots.at(i);
        batches.lastUs[b] = frames[i].timeUs;
    }
    clock.closeAll();
    return batches;
}

class FrameClockOnALine : public testing::TestWithParam<LineRow> {};

TEST_P(FrameClockOnALine, GivesTheLinesSlotsBetweenBatches)
{
    const LineRow& row = GetParam();
    LineConditions line = placed(row);
    LineRun run = runLine(line);
    ASSERT_EQ(run.truth.slots.size(), run.frames.size());
    if (row.firstFrames)
        run.frames.resize(std::min(run.frames.size(), row.firstFrames));

    FrameClock clock(false);
    Batches batches = feed(clock, run.frames, run.truth.slots);
    // The batch whose gap holds each rate change's first frame.
    std::vector<uint64_t> changeBatches;
    for (uint64_t change : run.truth.rateChanges)
        for (uint64_t b = 2; b < batches.lastSlot.size(); b++)
            if (batches.lastSlot[b] >= change) {
                changeBatches.push_back(b);
                break;
            }

    // Beside a receiver that woke late, a batch stamped late by over half a
    // period next to a hole is one that the stamps cannot place: the hole may
    // be told in the gap beside the one it was in, never made up or missed.
    auto lineSlots = [&](uint64_t b) { return batches.lastSlot[b] - batches.lastSlot[b - 1]; };
    auto movedByOne = [&](uint64_t b, uint64_t slots) {
        if (line.stallEvery == 0)
            return false;
        auto pairs = [&](uint64_t first) {
            return first >= 2 && first + 1 < batches.lastSlot.size() &&
                   clock.gapBefore(first).slots + clock.gapBefore(first + 1).slots ==
                       lineSlots(first) + lineSlots(first + 1);
        };
        return slots != lineSlots(b) && (pairs(b) || pairs(b - 1));
    };

    uint64_t checked = 0, wrong = 0;
    std::ostringstream shown;
    for (uint64_t b = 2; b < batches.lastSlot.size(); b++) {
        FrameClock::Gap g = clock.gapBefore(b);
        checked++;
        uint64_t slots = lineSlots(b);
        double gapUs = double(batches.lastUs[b] - batches.lastUs[b - 1]);
        double periodUs = linePeriodAt(line, batches.lastUs[b] / 1e6 - line.delayS) * 1e6;
        double silenceUs = std::max(1e6, double(silenceSlots) * periodUs);
        bool silence = gapUs >= silenceUs;
        EXPECT_GT(std::fabs(gapUs - silenceUs), (line.lateShare + 0.05) * periodUs)
            << "the row is ill-posed: batch " << b << " (" << slots << " slots to slot " << batches.lastSlot[b]
            << ") is a silence or not by a late stamp";
        bool changing = false;
        for (uint64_t c : changeBatches)
            changing = changing || (b + nearChange >= c && b <= c + nearChange);

        const char* fault = nullptr;
        if (!g.known && b > learning)
            fault = "not known";
        else if (g.known && changing && g.slots > slots)
            fault = "more slots than the line's at a rate change";
        else if (g.known && !changing && g.slots != slots && !movedByOne(b, g.slots))
            fault = "slots";
        else if (g.known && g.silence != silence)
            fault = silence ? "a silence not told" : "a silence made up";
        if (!fault)
            continue;
        if (wrong++ < shownWrong)
            shown << "\n  batch " << b << " (slot " << batches.lastSlot[b] << ", " << batches.lastUs[b] / 1e6
                  << " s): " << fault << ": slots " << g.slots << ", the line's " << slots
                  << (changing ? " (near a rate change)" : "") << ", silence " << g.silence << ", the line's "
                  << silence << ", known " << g.known << ", period " << g.periodUs << " us";
    }
    ASSERT_GT(checked, 0u);
    EXPECT_EQ(wrong, 0u) << wrong << " of " << checked << " batches checked wrong (" << run.frames.size()
                         << " frames):" << shown.str();
}

INSTANTIATE_TEST_SUITE_P(Table, FrameClockOnALine, testing::ValuesIn(lineRows()), ByLegend());

// Arrivals that are not a line's: the clock must not claim to know its clock.
struct BlindRow {
    std::string legend;
    std::function<std::vector<uint64_t>()> arrivals;   // their times, in microseconds
};

std::ostream& operator<<(std::ostream& out, const BlindRow& row)
{
    return out << row.legend;
}

// The first frames of a clean line.
std::function<std::vector<uint64_t>()> firstOf(double bitsPerSecond, size_t frames, unsigned batch = 1)
{
    return [=] {
        LineConditions c = lineAt(bitsPerSecond, 15, 1);
        c.batch = batch;
        std::vector<uint64_t> times;
        for (const CapturedFrame& f : runLine(c).frames)
            if (times.size() < frames)
                times.push_back(f.timeUs);
        return times;
    };
}

// A plain stream read `perRead` packets at a time (stamped a microsecond
// apart, as a capture's are), a read every stepUs.
std::function<std::vector<uint64_t>()> reads(unsigned perRead, uint64_t stepUs)
{
    return [=] {
        std::vector<uint64_t> times;
        for (unsigned i = 0; i < 500; i++)
            times.push_back(i / perRead * stepUs + i % perRead);
        return times;
    };
}

std::vector<BlindRow> blindRows()
{
    return {
        {"9.6 kbit/s, 2 frames in all", firstOf(9600, 2)},
        {"9.6 kbit/s, 3 frames in all", firstOf(9600, 3)},
        {"40 kbit/s, 2 frames in all", firstOf(40000, 2)},
        {"40 kbit/s, 3 frames in all", firstOf(40000, 3)},
        {"2 Mbit/s, 3 frames in all", firstOf(2000000, 3)},
        {"40 kbit/s, 3 frames in all in batches of 2", firstOf(40000, 3, 2)},
        {"a plain stream, a packet every microsecond", reads(1, 1)},
        {"a plain stream, a packet every 50 us", reads(1, 50)},
        {"a plain stream, a packet every 99 us", reads(1, 99)},
        {"a plain stream, 7 packets a read, a read every 300 us", reads(7, 300)},
        {"a plain stream, 7 packets a read, a read every 690 us", reads(7, 690)},
    };
}

class FrameClockBlind : public testing::TestWithParam<BlindRow> {};

TEST_P(FrameClockBlind, DoesNotKnowTheLine)
{
    FrameClock clock(false);
    for (uint64_t timeUs : GetParam().arrivals())
        clock.arrival(timeUs, 1);
    clock.closeAll();
    uint64_t checked = 0, known = 0;
    for (uint64_t b = 2; b <= clock.currentBatch(); b++, checked++)
        known += clock.gapBefore(b).known;
    ASSERT_GT(checked, 0u);
    EXPECT_EQ(known, 0u) << known << " of " << checked << " batches checked known";
}

INSTANTIATE_TEST_SUITE_P(Table, FrameClockBlind, testing::ValuesIn(blindRows()), ByLegend());

}  // namespace
