// The checker, in-process, over captures of a modelled line whose truth is
// known (tests/support/octets/LineModel.h): the field's line rates and queue
// depths, rate changes mid-run, late and batched time stamps, a satellite
// hop, fades, a restarted sender and short runs, each with what the line
// really lost, duplicated and corrupted. First, tests of the model itself, so
// that a fault of the model is not taken for one of the checker.

#include "Checker.h"
#include "LineModel.h"
#include "Legend.h"
#include "Report.h"
#include "pattern_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using patterncheck::Checker;

unsigned counterOf(const CapturedFrame& frame)
{
    return packet_counter(frame.octets.data());
}

unsigned differingBits(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    unsigned bits = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        bits += unsigned(__builtin_popcount(unsigned(a[i] ^ b[i])));
    return bits;
}

// The model ----------------------------------------------------------------

// A clean line kept full: frames leave back to back, one per period
// (26.6 a second at 40 kbit/s), and the queue refuses the other attempts.
TEST(LineModel, CleanLineCarriesOneFramePerPeriod)
{
    LineConditions c = lineAt(40000, 15);
    LineRun run = runLine(c);
    const double periodUs = bitsPerFrame / 40000.0 * 1e6;
    ASSERT_GT(run.frames.size(), 100u);
    EXPECT_EQ(run.truth.onLine, run.frames.size());
    EXPECT_EQ(run.truth.attempts, run.truth.onLine + run.truth.refused);
    EXPECT_NEAR(double(run.truth.attempts), 23000 * c.durationS, 23000 * c.durationS * 0.01);
    for (size_t i = 1; i < run.frames.size(); i++)
        ASSERT_NEAR(double(run.frames[i].timeUs - run.frames[i - 1].timeUs), periodUs, 1) << "frame " << i;
    size_t inSecondTwo = size_t(std::count_if(run.frames.begin(), run.frames.end(), [&](const CapturedFrame& f) {
        return f.timeUs >= 2000000 && f.timeUs < 3000000;
    }));
    EXPECT_TRUE(inSecondTwo == 26 || inSecondTwo == 27) << inSecondTwo;
    EXPECT_TRUE(run.truth.droppedDueUs.empty() && run.truth.fadedDueUs.empty());
    EXPECT_EQ(run.truth.duplicates + run.truth.corrupted + run.truth.bitsFlipped, 0u);
}

// Started into an empty queue, the first frame goes at once and the next
// ones fill the queue: their counters follow one another; then the counter
// on the wire skips the attempts refused in a period (about 865 at 40 kbit/s),
// by every amount as the sender's rate wanders, 0 too: a counter repeated by
// a new frame when the sender made a multiple of 16 attempts in a period.
TEST(LineModel, CountersOnTheWireSkipOnceTheQueueIsFull)
{
    for (unsigned queue : {3u, 15u}) {
        LineRun run = runLine(lineAt(40000, queue));
        for (unsigned i = 0; i <= queue; i++)
            EXPECT_EQ(counterOf(run.frames[i]), i) << "queue " << queue << " frame " << i;
        size_t steps = 0, bySteps[16] = {};
        for (size_t i = queue + 2; i < run.frames.size() - queue - 1; i++, steps++)
            bySteps[counter_steps(counterOf(run.frames[i - 1]), counterOf(run.frames[i]))]++;
        EXPECT_LT(bySteps[1], steps / 5) << "queue " << queue;
        for (unsigned step = 0; step < 16; step++)
            EXPECT_GT(bySteps[step], 0u) << "queue " << queue << ", step " << step;
    }
}

TEST(LineModel, RateFollowsItsSchedule)
{
    LineConditions c = lineAt(40000, 15);
    c.durationS = 12;
    c.rates = {{0, 40000}, {4, 80000}, {8, 20000}};
    LineRun run = runLine(c);
    struct Stretch {
        double fromS, toS, gapUs;
    };
    const Stretch stretches[] = {{0.2, 3.9, 37600}, {4.1, 7.9, 18800}, {8.1, 11.9, 75200}};
    for (const Stretch& stretch : stretches) {
        size_t seen = 0;
        for (size_t i = 1; i < run.frames.size(); i++) {
            double leftS = run.frames[i].timeUs / 1e6;   // no delay: the stamp is when it left the line
            if (leftS < stretch.fromS || leftS > stretch.toS)
                continue;
            seen++;
            ASSERT_NEAR(double(run.frames[i].timeUs - run.frames[i - 1].timeUs), stretch.gapUs, 1) << leftS;
        }
        EXPECT_GT(seen, 3.7e6 / stretch.gapUs - 2);
    }
}

// The receiver's side: the same seed gives the same line, so each stamp
// compares with the plain receiver's.
TEST(LineModel, LateStampsAndBatchesAgainstThePlainReceiver)
{
    LineConditions c = lineAt(40000, 15);
    std::vector<CapturedFrame> plain = runLine(c).frames;

    LineConditions late = c;
    late.lateShare = 0.4;
    std::vector<CapturedFrame> lateFrames = runLine(late).frames;
    ASSERT_EQ(lateFrames.size(), plain.size());
    double latest = 0;
    for (size_t i = 0; i < plain.size(); i++) {
        double lateness = double(lateFrames[i].timeUs) - double(plain[i].timeUs);
        ASSERT_GE(lateness, 0) << i;
        ASSERT_LE(lateness, 0.4 * 37600 + 1) << i;
        ASSERT_EQ(lateFrames[i].octets, plain[i].octets) << i;
        latest = std::max(latest, lateness);
    }
    EXPECT_GT(latest, 0.3 * 37600);

    for (unsigned k : {2u, 4u, 8u}) {
        LineConditions batched = c;
        batched.batch = k;
        std::vector<CapturedFrame> frames = runLine(batched).frames;
        ASSERT_EQ(frames.size(), plain.size());
        for (size_t i = 0; i < plain.size(); i++) {
            ASSERT_EQ(frames[i].octets, plain[i].octets) << i;
            // Handed over when the batch's last frame arrived.
            size_t last = std::min((i / k + 1) * k, plain.size()) - 1;
            ASSERT_EQ(frames[i].timeUs, plain[last].timeUs + i % k) << "batch of " << k << ", frame " << i;
        }
    }
}

// Drops and fades take frames away and say when they were due; a delay
// shifts every stamp; a duplicate follows its original; flips hit bits of
// the payload only.
TEST(LineModel, ImpairmentsAfterTheLine)
{
    LineConditions c = lineAt(40000, 15);
    std::vector<CapturedFrame> plain = runLine(c).frames;

    LineConditions hop = c;
    hop.delayS = 0.25;
    std::vector<CapturedFrame> delayed = runLine(hop).frames;
    ASSERT_EQ(delayed.size(), plain.size());
    for (size_t i = 0; i < plain.size(); i++)
        ASSERT_EQ(delayed[i].timeUs, plain[i].timeUs + 250000) << i;

    LineConditions impaired = c;
    impaired.drops = {40, 41, 42, 100};
    impaired.fades = {{2.0, 1.0}};
    impaired.duplicates = {30};
    impaired.flips = {{20, 3}, {30, 1}};
    LineRun run = runLine(impaired);
    const LineTruth& t = run.truth;
    EXPECT_EQ(t.droppedDueUs, (std::vector<uint64_t>{plain[40].timeUs, plain[41].timeUs, plain[42].timeUs,
                                                      plain[100].timeUs}));
    std::vector<uint64_t> faded;
    for (const CapturedFrame& f : plain)
        if (f.timeUs >= 2000000 && f.timeUs < 3000000)
            faded.push_back(f.timeUs);
    EXPECT_EQ(t.fadedDueUs, faded);
    EXPECT_EQ(t.duplicates, 1u);
    EXPECT_EQ(t.corrupted, 3u);     // frame 20, and frame 30 delivered twice
    EXPECT_EQ(t.bitsFlipped, 5u);
    ASSERT_EQ(run.frames.size(), plain.size() - 4 - faded.size() + 1);
    // Frames 0..39 as they were, with one duplicate behind frame 30.
    EXPECT_EQ(differingBits(run.frames[20].octets, plain[20].octets), 3u);
    EXPECT_EQ(run.frames[20].octets[3], plain[20].octets[3]);
    EXPECT_EQ(differingBits(run.frames[30].octets, plain[30].octets), 1u);
    EXPECT_EQ(run.frames[31].octets, run.frames[30].octets);
    EXPECT_EQ(run.frames[31].timeUs, run.frames[30].timeUs + 1);
    EXPECT_EQ(run.frames[40].octets, plain[39].octets);
    EXPECT_EQ(run.frames[41].octets, plain[43].octets);
}

// tbf's bucket, full at the start: its four frames leave as the sender
// attempts them (here 1.4 a period, steady), faster than the line; then one
// a period, the bucket refilled at the line's rate.
TEST(LineModel, ABucketLetsItsFramesOutAtTheSendersPace)
{
    LineConditions c = lineWithSenderAt(40000, 1.4);
    c.attemptJitter = 0;
    c.attemptRateWander = 0;
    c.bucketOctets = 4 * TEST_PACKET_SIZE;
    LineRun run = runLine(c);
    const double periodUs = bitsPerFrame / 40000.0 * 1e6, attemptUs = periodUs / 1.4;
    for (size_t i = 1; i < 4; i++)
        EXPECT_NEAR(double(run.frames[i].timeUs - run.frames[i - 1].timeUs), attemptUs, 1) << "frame " << i;
    for (size_t i = 20; i < 40; i++)
        EXPECT_NEAR(double(run.frames[i].timeUs - run.frames[i - 1].timeUs), periodUs, 1) << "frame " << i;
}

// A restarted sender: silence once the queue has drained, then the counter
// from 0, the first frames in a row as the empty queue fills.
TEST(LineModel, RestartedSenderStartsItsCounterAfresh)
{
    LineConditions c = lineAt(40000, 3);
    c.pause = {3.0, 1.5};
    LineRun run = runLine(c);
    EXPECT_NEAR(double(run.truth.attempts), 23000 * (c.durationS - 1.5), 23000 * 0.05);
    size_t after = 1;
    while (after < run.frames.size() && run.frames[after].timeUs - run.frames[after - 1].timeUs < 1000000)
        after++;
    ASSERT_LT(after, run.frames.size()) << "no silence";
    // The queue drains 3 frames after the sender stops; it restarts 1.5 s later.
    EXPECT_NEAR(double(run.frames[after].timeUs - run.frames[after - 1].timeUs), 1.5e6 - 3 * 37600, 37600);
    for (unsigned i = 0; i <= 3; i++)
        EXPECT_EQ(counterOf(run.frames[after + i]), i);
}

// The field ------------------------------------------------------------------

// Impairments placed by time, on frames of the line found when the row runs:
// finding them runs the model, too dear for building the table, which every
// test of this program pays for.
using Placing = std::function<void(LineConditions&)>;

struct FieldRow {
    std::string legend;
    LineConditions line;
    Placing place = nullptr;
    size_t firstFrames = 0;   // the capture cut to its first frames; 0: the whole run
};

std::ostream& operator<<(std::ostream& out, const FieldRow& row)
{
    return out << row.legend;
}

// The index on the line of the first frame due at or after `s` seconds from
// the capture's first frame, on the same line without its impairments. A
// batch stamps the first frame late, and the time grid with it.
size_t frameDueAt(const LineConditions& c, double s)
{
    LineConditions received = c;
    received.drops.clear();
    received.fades.clear();
    received.duplicates.clear();
    received.flips.clear();
    LineConditions plain = received;
    plain.lateShare = 0;
    plain.batch = 1;
    std::vector<CapturedFrame> frames = runLine(plain).frames;
    uint64_t firstUs = runLine(received).frames.front().timeUs;
    for (size_t i = 0; i < frames.size(); i++)
        if (double(frames[i].timeUs) - double(firstUs) >= s * 1e6)
            return i;
    throw std::runtime_error("no frame due at " + std::to_string(s) + " s");
}

// Single frames dropped at the given times and `burst` frames in a row from burstS on.
Placing dropping(std::vector<double> singlesS, double burstS = 0, unsigned burst = 0)
{
    return [=](LineConditions& c) {
        LineConditions plain = c;
        for (double s : singlesS)
            c.drops.push_back(frameDueAt(plain, s));
        size_t first = burst ? frameDueAt(plain, burstS) : 0;
        for (unsigned i = 0; i < burst; i++)
            c.drops.push_back(first + i);
    };
}

// The impairing relay's burst (link-relay): for lengthS from startS on, every
// 8th frame of the line dropped, every 3rd with a bit flipped and every 20th
// duplicated, counted from the burst's first frame; a frame both dropped and
// duplicated is dropped.
Placing spoiling(double startS, double lengthS)
{
    return [=](LineConditions& c) {
        LineConditions plain = c;
        size_t first = frameDueAt(plain, startS), end = frameDueAt(plain, startS + lengthS);
        for (size_t i = first; i < end; i++) {
            if ((i - first) % 8 == 0)
                c.drops.push_back(i);
            if ((i - first) % 3 == 0)
                c.flips.push_back({i, 1});
            if ((i - first) % 20 == 0)
                c.duplicates.push_back(i);
        }
    };
}

// Each of the field's line rates, with where its rows drop frames: after the
// first seconds (the checker has learnt the line) and clear of the seconds'
// boundaries by more than a late stamp or a batch's wait, unless a row means
// to straddle one.
struct RatePlan {
    const char* name;
    double bitsPerSecond;
    std::vector<double> singlesS;   // single frames dropped, due then
    double burstS;                  // 20 frames dropped from then on: across a boundary at 40 kbit/s, a
                                    // silence of 3 s at 9.6 kbit/s
    double shortBurstS;             // `shortBurst` frames dropped within one second
    unsigned shortBurst;
};

const RatePlan ratePlans[] = {
    {"9.6 kbit/s", 9600, {2.45, 3.55, 4.45, 5.55, 10.45}, 6.3, 8.1, 4},
    {"40 kbit/s", 40000, {1.45, 2.2, 2.55, 4.45, 5.55}, 3.3, 3.3, 10},
    {"2 Mbit/s", 2000000, {0.45, 0.8, 1.55, 2.2, 2.55}, 1.3, 1.3, 20},
};

std::string queueName(unsigned queueFrames)
{
    return std::to_string(queueFrames) + "-frame queue";
}

std::vector<FieldRow> fieldRows()
{
    std::vector<FieldRow> rows;
    for (const RatePlan& p : ratePlans)
        for (unsigned queue : {3u, 15u, 100u}) {
            std::string line = std::string(p.name) + ", " + queueName(queue);
            LineConditions c = lineAt(p.bitsPerSecond, queue);
            rows.push_back({line + ", clean", c});
            rows.push_back({line + ", 5 single drops and a burst of 20", c, dropping(p.singlesS, p.burstS, 20)});
        }

    LineConditions base = lineAt(40000, 15);
    for (uint64_t seed : {2u, 3u, 4u, 5u}) {
        LineConditions c = base;
        c.seed = seed;
        rows.push_back({"40 kbit/s, started into an empty 15-frame queue, seed " + std::to_string(seed), c});
    }
    for (size_t first : {5u, 10u, 20u})
        rows.push_back(
            {"40 kbit/s, 15-frame queue, its first " + std::to_string(first) + " frames alone", base, nullptr, first});

    // Adaptive coding changes the rate mid-run, up and down.
    struct Change {
        const char* name;
        std::vector<RateStep> rates;
        double durationS;
    };
    const Change changes[] = {
        {"40 -> 80 -> 20 kbit/s", {{0, 40000}, {4, 80000}, {8, 20000}}, 12},
        {"20 -> 80 -> 40 kbit/s", {{0, 20000}, {4, 80000}, {8, 40000}}, 12},
        {"9.6 -> 19.2 -> 4.8 kbit/s", {{0, 9600}, {6, 19200}, {12, 4800}}, 20},
        {"2 -> 4 -> 1 Mbit/s", {{0, 2000000}, {1, 4000000}, {2, 1000000}}, 3},
        {"1 -> 4 -> 2 Mbit/s", {{0, 1000000}, {1, 4000000}, {2, 2000000}}, 3},
    };
    auto changing = [&](const Change& change) {
        LineConditions c = base;
        c.rates = change.rates;
        c.durationS = change.durationS;
        return c;
    };
    for (const Change& change : changes)
        rows.push_back({std::string(change.name) + ", 15-frame queue, clean", changing(change)});
    rows.push_back({"40 -> 80 -> 20 kbit/s, 15-frame queue, drops at each rate",
                    changing(changes[0]), dropping({2.45, 3.55, 5.45, 6.55, 9.45, 10.55}, 7.1, 20)});

    // Time stamps late by a share of the period, each frame its own.
    for (const RatePlan& p : ratePlans)
        for (int percent : {20, 40}) {
            LineConditions c = lineAt(p.bitsPerSecond, 15);
            c.lateShare = percent / 100.0;
            std::string name = std::string(p.name) + ", 15-frame queue, stamps late by up to " +
                               std::to_string(percent) + " % of a period";
            rows.push_back({name + ", clean", c});
            rows.push_back({name + ", 5 single drops and a burst of " + std::to_string(p.shortBurst),
                            c, dropping(p.singlesS, p.shortBurstS, p.shortBurst)});
        }
    {
        LineConditions c = changing(changes[0]);
        c.lateShare = 0.4;
        rows.push_back({"40 -> 80 -> 20 kbit/s, 15-frame queue, stamps late by up to 40 %", c});
    }

    // Frames handed over in batches, stamped together.
    for (const RatePlan& p : ratePlans)
        for (unsigned k : {2u, 4u, 8u}) {
            LineConditions c = lineAt(p.bitsPerSecond, 15);
            c.batch = k;
            std::string name = std::string(p.name) + ", 15-frame queue, batches of " + std::to_string(k);
            rows.push_back({name + ", clean", c});
            // A batch that waits a third of a second and more leaves no slot clear of a boundary.
            if ((k - 1) * linePeriodAt(c, 0) < 0.3)
                rows.push_back({name + ", 3 single drops",
                                c, dropping({p.singlesS[0], p.singlesS[2], p.singlesS[3]})});
        }
    {
        LineConditions c = base;
        c.batch = 4;
        c.lateShare = 0.2;
        rows.push_back({"40 kbit/s, 15-frame queue, batches of 4 late by up to 20 %, clean", c});
        rows.push_back({"40 kbit/s, 15-frame queue, batches of 4 late by up to 20 %, 3 single drops",
                        c, dropping({1.45, 2.55, 4.45})});
        LineConditions changed = changing(changes[0]);
        changed.batch = 4;
        changed.lateShare = 0.2;
        rows.push_back({"40 -> 80 -> 20 kbit/s, 15-frame queue, batches of 4 late by up to 20 %", changed});
    }

    // A satellite hop: every frame 250 ms later.
    for (const RatePlan& p : ratePlans) {
        LineConditions c = lineAt(p.bitsPerSecond, 15);
        c.delayS = 0.25;
        rows.push_back({std::string(p.name) + ", 15-frame queue, 250 ms hop, clean", c});
        rows.push_back({std::string(p.name) + ", 15-frame queue, 250 ms hop, 5 dropped", c, dropping(p.singlesS)});
    }

    // A fade of 3 s: every frame that crosses the line then vanishes; the sender goes on.
    for (const RatePlan& p : ratePlans) {
        LineConditions c = lineAt(p.bitsPerSecond, 15);
        c.durationS += 3;
        c.fades = {{c.durationS / 2 - 1.5, 3}};
        rows.push_back({std::string(p.name) + ", 15-frame queue, a 3 s fade", c});
    }

    // patterngen stopped and started again: its counter restarts at 0. The
    // queue drains first, so the line is silent for less than the pause: at
    // 40 kbit/s behind 15 frames 0.94 s, at 9.6 kbit/s behind 15 not at all.
    for (const RatePlan& p : ratePlans)
        for (unsigned queue : {3u, 15u}) {
            LineConditions c = lineAt(p.bitsPerSecond, queue);
            c.durationS += 1.5;
            c.pause = {c.durationS / 2 - 0.75, 1.5};
            std::string name = std::string(p.name) + ", " + queueName(queue);
            rows.push_back({name + ", the sender restarted after a 1.5 s pause", c});
        }

    // patterngen now and then gets no processor for longer than its queue
    // lasts: the line stands idle, then the queue fills from empty with
    // counters in a row. The idle slots are undecided, the drops lost (clear
    // of the refills: a frame lost among them leaves too few in a row). At
    // 2 Mbit/s patterngen makes about 17 attempts a period, so its counters
    // come in a row anyway and an idle line cannot be told from losses.
    struct Starving {
        const RatePlan& plan;
        std::vector<double> startsS;
    };
    for (const Starving& s : {Starving{ratePlans[0], {6.0}}, Starving{ratePlans[1], {0.6, 3.0, 4.9}}}) {
        LineConditions c = lineAt(s.plan.bitsPerSecond, 3);
        double periodS = bitsPerFrame / s.plan.bitsPerSecond;
        for (double startS : s.startsS)
            c.starved.push_back({startS, 10 * periodS});
        std::string name = std::string(s.plan.name) + ", 3-frame queue, the sender without a processor for 10 periods";
        rows.push_back({name, c});
        rows.push_back({name + ", 5 dropped", c, dropping(s.plan.singlesS)});
    }

    // A burst whose slots straddle a second: 14 due in one interval, 6 in the next.
    rows.push_back({"40 kbit/s, 15-frame queue, 20 lost due 1.50-2.22 s", base, dropping({}, 1.50, 20)});

    // Duplicates and corruption made on the way, alone and with drops.
    for (const RatePlan& p : ratePlans) {
        LineConditions c = lineAt(p.bitsPerSecond, p.bitsPerSecond == 40000 ? 15 : p.bitsPerSecond == 9600 ? 3 : 100);
        std::string line = std::string(p.name) + ", " + queueName(c.queueFrames) + ", ";
        const std::vector<double>& at = p.singlesS;
        rows.push_back({line + "3 duplicates", c, [at](LineConditions& l) {
                            l.duplicates = {frameDueAt(l, at[1]), frameDueAt(l, at[2]), frameDueAt(l, at[3])};
                        }});
        rows.push_back({line + "2 frames corrupted, 1 and 5 bits", c, [at](LineConditions& l) {
                            l.flips = {{frameDueAt(l, at[1]), 1}, {frameDueAt(l, at[2]), 5}};
                        }});
        Placing drops = dropping({at[0]}, p.shortBurstS, p.shortBurst);
        rows.push_back({line + "drops, a corrupted duplicate and a corrupted frame", c, [at, drops](LineConditions& l) {
                            size_t a = frameDueAt(l, at[1]);
                            l.duplicates = {a};
                            l.flips = {{a, 2}, {frameDueAt(l, at[3]), 1}};
                            drops(l);
                        }});
    }
    {
        LineConditions c = base;
        c.batch = 8;
        rows.push_back({"40 kbit/s, 15-frame queue, batches of 8, a duplicate and a corrupted frame", c,
                        [](LineConditions& l) {
                            l.duplicates = {frameDueAt(l, 2.5)};
                            l.flips = {{frameDueAt(l, 3.5), 2}};
                        }});
    }
    // The relay's burst of a second, across a second's boundary, within a
    // clean run. On a line far faster than patterngen (about 14,000 attempts
    // a second, none refused) the counter advances by one from frame to
    // frame but for the burst's drops and duplicates; the frames come about
    // 70 us apart, faster than any line's period, so the counter alone
    // decides, and the drops are no steps refused. Behind a queue at
    // 40 kbit/s the counter skips.
    {
        LineConditions fast = lineAt(100e6, 15);
        fast.attemptsPerSecond = 14000;
        fast.durationS = 4;
        rows.push_back({"100 Mbit/s, patterngen's 14,000 a second never refused, a second of drops (1 in 8), "
                        "flips (1 in 3) and duplicates (1 in 20)",
                        fast, spoiling(1.3, 1)});
        rows.push_back({"40 kbit/s, 15-frame queue, a second of drops (1 in 8), flips (1 in 3) and duplicates (1 in 20)",
                        base, spoiling(3.3, 1)});
    }
    return rows;
}

// What the checker reported, from its JSON objects.
struct Report {
    std::vector<std::string> intervals;
    std::string summary;
    int status;
};

Report check(const std::vector<CapturedFrame>& frames)
{
    std::string objects;
    Checker::Options options;
    options.json = true;
    Checker checker(options, [&](const std::string& line) { objects += line + "\n"; });
    for (const CapturedFrame& frame : frames)
        checker.frame(frame.timeUs, frame.octets.data(), frame.octets.size());
    checker.finish(frames.back().timeUs);
    std::vector<std::string> summaries = objectsOfType(objects, "summary");
    if (summaries.size() != 1)
        throw std::runtime_error("no summary in: " + objects);
    return {objectsOfType(objects, "interval"), summaries[0], checker.exitStatus()};
}

// A count of a report's object; -1 when it has no such key, so that a missing
// key fails as a wrong count.
long long countIn(const std::string& object, const std::string& key)
{
    if (object.find("\"" + key + "\":") == std::string::npos)
        return -1;
    return (long long)jsonNumber(object, key);
}

// Microseconds from the capture's first frame.
long long fromFirst(const std::vector<CapturedFrame>& frames, uint64_t timeUs)
{
    return (long long)timeUs - (long long)frames.front().timeUs;
}

// A row must say what it means: each loss due clear of an interval's
// boundary by more than the stamps' own spread (a late stamp, a batch's
// wait), so that its interval is the truth rather than a matter of rounding.
void expectDropsClearOfBoundaries(const LineConditions& c, const std::vector<CapturedFrame>& frames,
                                  const std::vector<uint64_t>& dueUs)
{
    for (uint64_t due : dueUs) {
        long long us = fromFirst(frames, due);
        double period = linePeriodAt(c, due / 1e6 - c.delayS);
        double spread = (c.lateShare + (c.batch - 1) + 0.05) * period * 1e6;
        long long toBoundary = std::min(us % 1000000, 1000000 - us % 1000000);
        EXPECT_GT(double(toBoundary), spread)
            << "the row is ill-posed: a loss due " << us << " us from the first frame";
    }
}

// What the far end can know of the drops: a run of dropped frames that leaves
// the line silent for a second and 16 periods or more (from the frame before
// it to the frame after it) is a fade to it, its frames undecided; the others
// are lost, each where it was due.
struct Loss {
    std::vector<uint64_t> lostDueUs;
    uint64_t undecided = 0;
};

Loss lossOf(const LineConditions& c, const LineTruth& truth)
{
    const std::vector<uint64_t>& drops = truth.droppedSlots;   // one due time each, in the line's order
    Loss loss;
    for (size_t first = 0, end = 0; first < drops.size(); first = end) {
        for (end = first + 1; end < drops.size() && drops[end] == drops[end - 1] + 1; end++) {
        }
        double silentPeriods = double(end - first + 1);
        double periodS = linePeriodAt(c, truth.droppedDueUs[first] / 1e6 - c.delayS);
        if (silentPeriods >= 16 && silentPeriods * periodS >= 1)
            loss.undecided += end - first;
        else
            loss.lostDueUs.insert(loss.lostDueUs.end(), truth.droppedDueUs.begin() + long(first),
                                  truth.droppedDueUs.begin() + long(end));
    }
    return loss;
}

// A row's line with its impairments placed, run, and its capture cut to its
// first frames where the row says so.
LineRun runRow(LineConditions& line, const Placing& place, size_t firstFrames)
{
    if (place)
        place(line);
    LineRun run = runLine(line);
    if (firstFrames)
        run.frames.resize(std::min(run.frames.size(), firstFrames));
    if (run.frames.empty())
        throw std::runtime_error("the row's line carried no frame");
    return run;
}

class FieldCondition : public testing::TestWithParam<FieldRow> {};

TEST_P(FieldCondition, CountsWhatTheLineDid)
{
    const FieldRow& row = GetParam();
    LineConditions line = row.line;
    LineRun run = runRow(line, row.place, row.firstFrames);
    const LineTruth& truth = run.truth;
    Loss loss = lossOf(line, truth);
    expectDropsClearOfBoundaries(line, run.frames, loss.lostDueUs);

    Report report = check(run.frames);
    const std::string& s = report.summary;
    SCOPED_TRACE(s);
    uint64_t undecided = loss.undecided + truth.fadedDueUs.size();
    bool silence = undecided > 0 || line.pause.lengthS > 0;
    // Where the sender got no processor, the line's idle slots (each time
    // rounded on its own).
    uint64_t idle = line.starved.empty() ? 0 : truth.idleSlots;
    undecided += idle;
    bool damaged = !loss.lostDueUs.empty() || truth.duplicates || truth.corrupted;

    EXPECT_EQ(countIn(s, "packets"), (long long)run.frames.size());
    EXPECT_EQ(countIn(s, "lost"), (long long)loss.lostDueUs.size());
    EXPECT_EQ(countIn(s, "duplicates"), (long long)truth.duplicates);
    EXPECT_EQ(countIn(s, "out_of_order"), 0);
    EXPECT_EQ(countIn(s, "corrupted"), (long long)truth.corrupted);
    EXPECT_EQ(countIn(s, "bit_errors"), (long long)truth.bitsFlipped);
    if (undecided > 0) {
        // The silence's slots less the frames in it: the frames it swallowed.
        EXPECT_NEAR(double(countIn(s, "undecided")), double(undecided), 1 + double(line.starved.size()));
    } else if (!silence) {
        EXPECT_EQ(countIn(s, "undecided"), 0);
    }
    // A silence of seconds makes severely errored seconds whatever it was;
    // undecided steps leave the run incomplete.
    if (!silence) {
        EXPECT_EQ(report.status, damaged || countIn(s, "undecided") > 0 ? 1 : 0);
    }

    // Each loss in the interval where its slot was due.
    EXPECT_FALSE(report.intervals.empty());
    long long placed = 0;
    for (const std::string& interval : report.intervals) {
        long long start = std::llround(jsonNumber(interval, "start") * 1e6);
        long long end = std::llround(jsonNumber(interval, "end") * 1e6);
        long long due = std::count_if(loss.lostDueUs.begin(), loss.lostDueUs.end(), [&](uint64_t d) {
            return fromFirst(run.frames, d) >= start && fromFirst(run.frames, d) < end;
        });
        EXPECT_EQ(countIn(interval, "lost"), due) << interval;
        placed += due;
    }
    EXPECT_EQ(placed, (long long)loss.lostDueUs.size()) << "losses due outside every interval";
}

INSTANTIATE_TEST_SUITE_P(Table, FieldCondition, testing::ValuesIn(fieldRows()), ByLegend());

}  // namespace

// The sender and the line together --------------------------------------------

// Rows whose sender is modelled against its line: the sender's attempts a
// multiple of the line's frame rate (below 1 the line is faster than the
// sender and carries every attempt; near 1 its queue empties and fills; far
// above it stays full), steady, at random times, or on a busy machine that
// holds the sender off the processor for milliseconds now and then; losses
// single, in bursts, at random or regular. The truth is the line's; the
// checker's counts must stay within each row's tolerance of it, and a run
// that lost frames is never called clean.
struct SenderRow {
    std::string legend;
    LineConditions line;
    Placing place = nullptr;
    double tolerance = 0;      // lost within this many frames of the truth, or
    double share = 0;          // within this share of the truth's lost frames
    bool undecidedAllowed = false;   // the run cannot be told and says so
    size_t firstFrames = 0;
    bool notCleanOnly = false;       // of the losses, only that some are seen: never more than the truth
};

std::ostream& operator<<(std::ostream& out, const SenderRow& row)
{
    return out << row.legend;
}

struct LinePlan {
    const char* name;
    double bitsPerSecond;
};

const LinePlan linePlans[] = {
    {"9.6 kbit/s", 9600}, {"40 kbit/s", 40000}, {"1 Mbit/s", 1e6}, {"2 Mbit/s", 2e6}, {"8 Mbit/s", 8e6},
};

// A busy machine: held off for up to 7 ms, about every 50 ms; on a slow line
// in proportion to its period.
void busy(LineConditions& c, const LinePlan& p)
{
    double periodS = bitsPerFrame / p.bitsPerSecond;
    c.busyEveryS = std::max(0.05, 40 * periodS);
    c.busyMostS = std::max(0.007, 5 * periodS);
}

std::string ratioName(double ratio)
{
    char text[64];
    std::snprintf(text, sizeof text, "a sender at %.1fx", ratio);
    return text;
}

std::vector<SenderRow> senderRows()
{
    std::vector<SenderRow> rows;
    for (const LinePlan& p : linePlans) {
        std::string line = std::string(p.name) + ", ";
        // A line faster than its sender (the counter advances by one).
        {
            LineConditions c = lineWithSenderAt(p.bitsPerSecond, 0.6);
            rows.push_back({line + "faster than its sender, clean", c});
            LineConditions b = c;
            busy(b, p);
            rows.push_back({line + "faster than its sender on a busy machine, clean", b});
            LineConditions r = c;
            r.randomAttempts = true;
            rows.push_back({line + "faster than its sender at random times, clean", r});
            // Three draws each: a pace learnt a few per cent off, and runs of
            // 15 lost that repeat the counter, come with some draws only.
            for (double share : {0.1, 0.3, 0.5})
                for (uint64_t seed : {1u, 2u, 8u}) {
                    LineConditions l = b;
                    l.lossShare = share;
                    l.seed = seed;
                    rows.push_back({line + "faster than its sender on a busy machine, " +
                                        std::to_string(int(share * 100)) + " % lost at random" +
                                        (seed == 1 ? "" : ", seed " + std::to_string(seed)),
                                    l, nullptr, 0, 0.005});
                }
            for (unsigned every : {2u, 4u, 10u}) {
                LineConditions l = c;
                l.lossEvery = every;
                rows.push_back({line + "faster than its sender, every " + std::to_string(every) + "th frame lost", l,
                                nullptr, 0, 0, every == 2});
            }
        }
        // A line nearly full: its queue now empty, now full.
        for (double ratio : {1.0, 1.5, 3.0}) {
            std::string name = line + ratioName(ratio);
            LineConditions c = lineWithSenderAt(p.bitsPerSecond, ratio);
            LineConditions r = c;
            r.randomAttempts = true;
            LineConditions b = c;
            busy(b, p);
            // Other draws of the busy machine's pauses: frames lost while the
            // queue refills after one.
            LineConditions b3 = b, b7 = b;
            b3.seed = 3;
            b7.seed = 7;
            // And of the random times: a queue that runs empty for a few
            // slots, with the counter stepping by one across them.
            LineConditions r12 = r;
            r12.seed = 12;
            std::vector<std::pair<std::string, LineConditions>> hows = {{"", c}, {" at random times", r},
                                         {" at random times, seed 12", r12}, {" on a busy machine", b},
                                         {" on a busy machine, seed 3", b3}, {" on a busy machine, seed 7", b7}};
            // More draws of the random times at 1 Mbit/s: the burst falls
            // where the queue refuses attempts close by, so that a turn of
            // refused steps hides it from the counter (seeds 6, 7 and 9).
            for (uint64_t seed : {6u, 7u, 9u, 10u, 11u, 13u})
                if (p.bitsPerSecond == 1e6) {
                    LineConditions rs = r;
                    rs.seed = seed;
                    hows.push_back({" at random times, seed " + std::to_string(seed), rs});
                }
            // More draws at the line's own rate: a queue that runs empty for
            // four slots while the counter steps by one, which a sender at
            // about one attempt a slot makes far likelier than a turn of 16
            // (seed 14 at 9.6 and 40 kbit/s, seed 16 at 1 Mbit/s); a burst
            // of 12 beside refused attempts whose counter comes back to the
            // one before it (seed 8 at 2 Mbit/s, seed 7 at 8 Mbit/s); a
            // burst beside refused attempts (the others), at 8 Mbit/s seed 17
            // beside only three of them, one right after the burst.
            struct Draw {
                double bitsPerSecond;
                uint64_t seed;
            };
            for (const Draw& d : {Draw{9600, 14}, Draw{40000, 14}, Draw{1e6, 16}, Draw{1e6, 27}, Draw{2e6, 8},
                                  Draw{2e6, 16}, Draw{2e6, 23}, Draw{8e6, 7}, Draw{8e6, 17}})
                if (ratio == 1.0 && p.bitsPerSecond == d.bitsPerSecond) {
                    LineConditions rs = r;
                    rs.seed = d.seed;
                    hows.push_back({" at random times, seed " + std::to_string(d.seed), rs});
                }
            // And of the busy machine's pauses at 8 Mbit/s: a sender whose
            // queue never ran empty, its arrivals as even as the line, held
            // off for 33 slots while its counter steps by one, which fits two
            // whole turns (seeds 24 and 30).
            for (uint64_t seed : {24u, 30u})
                if (ratio == 1.0 && p.bitsPerSecond == 8e6) {
                    LineConditions bs = b;
                    bs.seed = seed;
                    hows.push_back({" on a busy machine, seed " + std::to_string(seed), bs});
                }
            for (const auto& [how, l] : hows) {
                // A sender at the line's own rate at random times leaves idle
                // slots after refused attempts, each like a hole: within 2.
                double within = ratio == 1.0 && l.randomAttempts ? 2 : 1;
                rows.push_back({name + how + ", clean", l, nullptr, within, 0, true});
                double len = l.durationS;
                std::vector<double> singles;
                for (int i = 0; i < 10; i++)
                    singles.push_back(len * (0.15 + 0.07 * i) + 0.013);
                rows.push_back({name + how + ", 10 single frames and a burst of 12 dropped", l,
                                dropping(singles, len * 0.9, 12), within, 0, true});
            }
            // A whole turn of 16 lost at the line's own rate, which the
            // counter cannot show: where the queue never ran empty across it,
            // the arrivals keep their phase and the holes show the turn
            // exactly; where the frame after it left at the sender's pace
            // instead (its queue empty then), it is undecided, never clean.
            // Which of the two comes with the draw at each rate (at 9.6 kbit/s
            // 16 slots are a silence).
            struct Turn {
                double bitsPerSecond;
                uint64_t seed;
                bool phaseRunsOn;
            };
            for (const Turn& t : {Turn{40000, 1, true}, Turn{40000, 6, false}, Turn{1e6, 1, true}, Turn{1e6, 12, false},
                                  Turn{2e6, 2, true}, Turn{2e6, 1, false}, Turn{8e6, 1, true}, Turn{8e6, 10, false}})
                if (ratio == 1.0 && p.bitsPerSecond == t.bitsPerSecond) {
                    LineConditions l = c;
                    l.seed = t.seed;
                    rows.push_back({name + ", seed " + std::to_string(t.seed) + ", a whole turn of 16 dropped", l,
                                    dropping({}, l.durationS * 0.5 + 0.013, 16), 0, 0, !t.phaseRunsOn});
                }
        }
        // tbf's bucket of four frames (the live tests' burst of 752 octets)
        // lets frames out at the sender's pace at the start and after every
        // idle stretch, faster than the line's rate: no loss, and the losses
        // after such a burst counted, one lost within the burst too (8 Mbit/s
        // at 1.4x on a busy machine).
        for (double ratio : {1.0, 1.4, 3.0}) {
            LineConditions c = lineWithSenderAt(p.bitsPerSecond, ratio);
            c.bucketOctets = 4 * TEST_PACKET_SIZE;
            LineConditions b = c;
            busy(b, p);
            std::vector<std::pair<std::string, LineConditions>> hows = {{"", c}, {" on a busy machine", b}};
            // More draws of the pauses at 8 Mbit/s: a frame lost as the
            // fourth of the burst after one (seed 9 at 1.4x), or as the third,
            // the two before it handed over together (seed 23 at 3x).
            struct BucketDraw {
                double ratio;
                uint64_t seed;
            };
            for (const BucketDraw& d : {BucketDraw{1.4, 9}, BucketDraw{3.0, 23}})
                if (p.bitsPerSecond == 8e6 && ratio == d.ratio) {
                    LineConditions bs = b;
                    bs.seed = d.seed;
                    hows.push_back({" on a busy machine, seed " + std::to_string(d.seed), bs});
                }
            for (const auto& [how, l] : hows) {
                std::string name = line + ratioName(ratio) + how + ", a bucket of 4 frames";
                rows.push_back({name + ", clean", l, nullptr, 1, 0, true});
                double len = l.durationS;
                std::vector<double> singles;
                for (int i = 0; i < 10; i++)
                    singles.push_back(len * (0.15 + 0.07 * i) + 0.013);
                rows.push_back({name + ", 10 single frames and a burst of 12 dropped", l,
                                dropping(singles, len * 0.9, 12), 1, 0, true});
            }
        }
        // A saturated line losing frames at random: within 1 % at 10 %, 3 %
        // at 30 %; at half of them lost it has too few slots in a row to
        // count every hole by, but is never called clean.
        for (double share : {0.1, 0.3, 0.5}) {
            LineConditions c = lineWithSenderAt(p.bitsPerSecond, 20);
            c.lossShare = share;
            SenderRow row{line + "saturated, " + std::to_string(int(share * 100)) + " % lost at random", c, nullptr, 0,
                          share < 0.2 ? 0.01 : 0.03};
            row.notCleanOnly = share > 0.4;
            rows.push_back(row);
        }
        // A receiver's clock stepped back 2 s mid-run.
        {
            // The capture's clock reads 100 s at the sender's start.
            LineConditions c = lineWithSenderAt(p.bitsPerSecond, 20);
            c.farClockOffsetS = 100;
            c.clockStepAtS = 100 + c.durationS / 2;
            c.clockStepS = -2;
            rows.push_back({line + "saturated, the capture's clock stepped back 2 s", c});
            LineConditions f = lineWithSenderAt(p.bitsPerSecond, 0.6);
            f.farClockOffsetS = 100;
            f.clockStepAtS = 100 + f.durationS / 2;
            f.clockStepS = -2;
            rows.push_back({line + "faster than its sender, the capture's clock stepped back 2 s", f});
        }
        // Too short to learn the line.
        for (size_t n : {2u, 3u})
            rows.push_back({line + "saturated, " + std::to_string(n) + " frames alone", lineWithSenderAt(p.bitsPerSecond, 20), nullptr, 0, 0,
                            true, n});
    }
    return rows;
}

class SenderAndLine : public testing::TestWithParam<SenderRow> {};

TEST_P(SenderAndLine, CountsWhatTheLineDid)
{
    const SenderRow& row = GetParam();
    LineConditions line = row.line;
    LineRun run = runRow(line, row.place, row.firstFrames);
    // Frames lost after the last one that arrived leave no trace.
    uint64_t lastSlot = run.truth.slots.at(run.frames.size() - 1);
    uint64_t lostTruth = row.firstFrames ? 0 : uint64_t(std::count_if(run.truth.droppedSlots.begin(),
        run.truth.droppedSlots.end(), [&](uint64_t slot) { return slot < lastSlot; }));
    Report report = check(run.frames);
    const std::string& s = report.summary;
    SCOPED_TRACE(s);
    double lost = double(countIn(s, "lost")), undecided = double(countIn(s, "undecided"));
    double within = std::max(row.tolerance, row.share * double(lostTruth));
    // Never more than the line lost; never less, but for what is said to be undecided.
    EXPECT_LE(lost, double(lostTruth) + within);
    if (row.notCleanOnly) {
        EXPECT_GT(lost, 0);
    } else {
        EXPECT_GE(lost + (row.undecidedAllowed ? undecided : 0), double(lostTruth) - within);
    }
    if (!row.undecidedAllowed) {
        EXPECT_LE(undecided, within);
    }
    EXPECT_EQ(countIn(s, "duplicates"), 0);
    EXPECT_EQ(countIn(s, "out_of_order"), 0);
    EXPECT_EQ(countIn(s, "corrupted"), 0);
    if (lostTruth > 0) {
        EXPECT_NE(report.status, 0) << "a run that lost frames called clean";
    } else if (undecided == 0 && lost == 0) {
        EXPECT_EQ(report.status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SenderAndLine, testing::ValuesIn(senderRows()), ByLegend());

