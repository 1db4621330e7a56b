// Both ends compared, in-process, over pairs of records of a modelled line
// whose truth is known (tests/support/octets/LineModel.h): the near end's,
// stamped as the line took each frame, and the far end's, on a clock off by
// hours and drifting by up to 100 ppm, behind a satellite hop. Every frame
// the line lost, duplicated or corrupted is counted where it was due, the
// frames the near capture missed are told apart, and nothing is undecided.
// Where the records cannot be matched, the comparison says so.

#include "Comparison.h"
#include "LineModel.h"
#include "Legend.h"
#include "Report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using patterncheck::Comparison;

// How the two records come to the comparison: read side by side from files
// as the program reads them (the near one only as far ahead as the
// comparison asks, so that it holds a window of each), the near one read
// whole before the far one, or live, as time passes, read at once or by a
// checker that falls seconds behind.
// Behind, the checker is slower than the stream: each read takes up to 2 s.
enum class Reading { sideBySide, nearWhole, live, behind };
constexpr uint64_t behindReadMostUs = 2000000;

struct PairRow {
    std::string legend;
    LineConditions line;
    bool sameClock = false;
    Reading reading = Reading::sideBySide;
    unsigned realigns = 0;   // times the alignment may be found again (the delay stepped by more than its window)
};

std::ostream& operator<<(std::ostream& out, const PairRow& row)
{
    return out << row.legend;
}

struct Compared {
    bool matched;
    std::string failure;
    std::vector<std::string> intervals;
    std::string summary;
    int status;
    size_t mostHeld = 0;              // the most the comparison held at once
    std::vector<std::string> notes;   // what was said on the way (stderr)
    // Live, each capture's drop counts as read: when, the end of the read
    // before (told with it), and the total; and the stamps of what it dropped.
    struct Count {
        uint64_t atUs, readEndedUs, total;
    };
    std::vector<Count> nearCounts, farCounts;
    std::vector<uint64_t> nearDroppedUs, farDroppedUs;
};

// What live captures dropped, by the times the frames would have been
// stamped (they are taken out of the records). A checker behind the stream
// drops what its rings' model says instead; it may be held off for a while
// once a pass has ended.
struct CaptureDrops {
    std::vector<uint64_t> farUs, nearUs;
    uint64_t heldFromUs = 0, heldForUs = 0;
};

// A capture's ring holds 3.2 s of frames (64 blocks handed over every 50 ms).
constexpr uint64_t ringUs = 3200000;

// Two records compared as files are (read side by side, or the near one
// whole first). Live (one clock), the frames of both come as time passes,
// and the comparison decides as it goes, time told every 50 ms, and with it
// each capture's drops so far, as the kernel counts them: those stamped
// before then, whatever frames after them have been read.
Compared compare(const LineRun& run, bool sameClock, Reading reading = Reading::sideBySide,
                 const CaptureDrops& dropped = {})
{
    std::string objects;
    Compared c;
    patterncheck::ReportOptions options;
    options.json = true;
    options.notice = [&](const std::string& line) { c.notes.push_back(line); };
    Comparison comparison(options, sameClock, [&](const std::string& line) { objects += line + "\n"; });
    auto feed = [&](bool nearEnd, const CapturedFrame& f) {
        if (nearEnd)
            comparison.near(f.timeUs, f.octets.data(), f.octets.size());
        else
            comparison.far(f.timeUs, f.octets.data(), f.octets.size());
        c.mostHeld = std::max(c.mostHeld, comparison.held());
    };
    if (reading == Reading::nearWhole) {
        for (const CapturedFrame& f : run.near)
            feed(true, f);
        comparison.nearComplete();
        for (const CapturedFrame& f : run.frames)
            feed(false, f);
        c.matched = comparison.finish(0, false, c.failure);
    } else if (reading == Reading::sideBySide) {
        // As patterncheck reads two files, but not a frame further ahead
        // than the comparison asks.
        comparison.fromFiles();
        size_t n = 0, f = 0;
        auto nearOn = [&] {
            feed(true, run.near[n++]);
            if (n == run.near.size())
                comparison.nearComplete();
        };
        if (run.near.empty())
            comparison.nearComplete();
        while (f < run.frames.size()) {
            if (n < run.near.size() && comparison.nearWanted())
                nearOn();
            else
                feed(false, run.frames[f++]);
        }
        comparison.farComplete();
        while (n < run.near.size() && comparison.nearWanted())
            nearOn();
        c.matched = comparison.finish(0, false, c.failure);
    } else if (reading == Reading::behind) {
        // A checker slower than the stream: each pass reads the near ring,
        // then the far one, to their ends, each read taking up to 2 s while
        // the rings fill, so that far frames stamped seconds after the last
        // near frame read come with them. A frame is read once its block of
        // the ring is handed over, up to 50 ms after its stamp. The
        // comparison is told the time the pass began. A ring not read for
        // 3.2 s since a read ended is full: what comes until the next read
        // begins is dropped, and counted before that read.
        uint64_t now = std::min(run.near.front().timeUs, run.frames.front().timeUs);
        comparison.start(now);
        std::mt19937_64 draw(7);
        std::uniform_int_distribution<uint64_t> readUs(1000, behindReadMostUs);
        const uint64_t blockUs = 50000;
        struct Ring {
            const std::vector<CapturedFrame>& frames;
            bool nearEnd;
            std::vector<Compared::Count>& counts;
            std::vector<uint64_t>& droppedUs;
            size_t next = 0;
            uint64_t endedUs, total = 0;
            std::vector<bool> gone = std::vector<bool>(frames.size());
        };
        Ring near{run.near, true, c.nearCounts, c.nearDroppedUs, 0, now};
        Ring far{run.frames, false, c.farCounts, c.farDroppedUs, 0, now};
        auto readRing = [&](Ring& ring) {
            for (size_t k = ring.next; k < ring.frames.size() && ring.frames[k].timeUs < now; k++)
                if (ring.frames[k].timeUs >= ring.endedUs + ringUs && !ring.gone[k]) {
                    ring.gone[k] = true;
                    ring.total++;
                    ring.droppedUs.push_back(ring.frames[k].timeUs);
                }
            ring.counts.push_back({now, ring.endedUs, ring.total});
            if (ring.nearEnd)
                comparison.nearCaptureDrops(ring.total, now, ring.endedUs);
            else
                comparison.farCaptureDrops(ring.total, now, ring.endedUs);
            now += readUs(draw);
            for (; ring.next < ring.frames.size() && ring.frames[ring.next].timeUs + blockUs <= now; ring.next++)
                if (!ring.gone[ring.next])
                    feed(ring.nearEnd, ring.frames[ring.next]);
            ring.endedUs = now;
        };
        bool held = false;
        while (near.next < run.near.size() || far.next < run.frames.size()) {
            if (!held && dropped.heldForUs > 0 && now >= dropped.heldFromUs) {
                now += dropped.heldForUs;
                held = true;
            }
            uint64_t passUs = now;
            readRing(near);
            readRing(far);
            comparison.advance(passUs);
        }
        c.matched = comparison.finish(now + 1000000, false, c.failure);
    } else {
        uint64_t now = std::min(run.near.front().timeUs, run.frames.front().timeUs);
        comparison.start(now);
        size_t n = 0, f = 0;
        while (n < run.near.size() || f < run.frames.size()) {
            bool nearFirst = f == run.frames.size() || (n < run.near.size() && run.near[n].timeUs <= run.frames[f].timeUs);
            const CapturedFrame& frame = nearFirst ? run.near[n++] : run.frames[f++];
            auto before = [&](const std::vector<uint64_t>& times) {
                return uint64_t(std::count_if(times.begin(), times.end(), [&](uint64_t at) { return at < now; }));
            };
            // Read as they come: where each read ended is not told.
            for (; now + 50000 <= frame.timeUs; now += 50000) {
                comparison.nearCaptureDrops(before(dropped.nearUs), now, now);
                comparison.farCaptureDrops(before(dropped.farUs), now, now);
                c.nearCounts.push_back({now, now, before(dropped.nearUs)});
                c.farCounts.push_back({now, now, before(dropped.farUs)});
                comparison.advance(now);
            }
            feed(nearFirst, frame);
        }
        c.matched = comparison.finish(now + 1000000, false, c.failure);
        c.nearDroppedUs = dropped.nearUs;
        c.farDroppedUs = dropped.farUs;
    }
    c.intervals = objectsOfType(objects, "interval");
    std::vector<std::string> summaries = objectsOfType(objects, "summary");
    c.summary = summaries.empty() ? "" : summaries[0];
    c.status = comparison.exitStatus();
    return c;
}

// A line whose far end is a satellite hop away, on a clock hours off and drifting.
LineConditions twoEndsAt(double bitsPerSecond, double durationS)
{
    LineConditions c = lineAt(bitsPerSecond, 15, durationS);
    c.delayS = 0.25;
    c.farClockOffsetS = 5 * 3600 + 0.123;
    c.farClockDriftPpm = 100;
    return c;
}

// Frames of the line by index, spread mid-second at 40 kbit/s (26.6 a second).
std::vector<PairRow> pairRows()
{
    std::vector<PairRow> rows;
    LineConditions clean40 = twoEndsAt(40000, 8);
    rows.push_back({"40 kbit/s, clean, far clock 5 h ahead drifting +100 ppm", clean40});
    LineConditions slow = clean40;
    slow.farClockOffsetS = 2.5 * 3600;
    slow.farClockDriftPpm = -100;
    rows.push_back({"40 kbit/s, clean, far clock 2.5 h ahead drifting -100 ppm", slow});
    LineConditions clean2M = twoEndsAt(2000000, 4);
    rows.push_back({"2 Mbit/s, clean, far clock drifting +100 ppm", clean2M});

    LineConditions singles = twoEndsAt(9600, 20);
    singles.drops = {13, 40, 77, 100};
    rows.push_back({"9.6 kbit/s, 4 single losses", singles});

    LineConditions fade = twoEndsAt(40000, 10);
    fade.fades = {{3.0, 3.0}};
    rows.push_back({"40 kbit/s, a 3 s fade", fade});

    LineConditions burst = twoEndsAt(2000000, 4);
    for (size_t i = 2000; i < 2040; i++)
        burst.drops.push_back(i);
    rows.push_back({"2 Mbit/s, a burst of 40", burst});

    LineConditions damaged = twoEndsAt(40000, 8);
    damaged.drops = {40, 90, 91};
    damaged.duplicates = {60, 150};
    damaged.flips = {{70, 1}, {120, 5}, {150, 2}};
    rows.push_back({"40 kbit/s, losses, duplicates and corruption made on the way", damaged});

    // Swapped on the way, every 500th pair: each frame is its own, out of order.
    LineConditions swapped40 = twoEndsAt(40000, 40);
    swapped40.swapEvery = 500;
    rows.push_back({"40 kbit/s, every 500th pair swapped", swapped40});
    LineConditions swapped2M = twoEndsAt(2000000, 4);
    swapped2M.swapEvery = 500;
    swapped2M.drops = {3000};
    rows.push_back({"2 Mbit/s, every 500th pair swapped, 1 lost", swapped2M});

    // The far capture began 20 s before the near one and ended 20 s after
    // it, on clocks a day apart drifting 200 ppm: the far frames outside the
    // near record are outside the comparison, neither lost nor near-missed.
    LineConditions windows = twoEndsAt(2000000, 60);
    windows.farClockOffsetS = 86400.5;
    windows.farClockDriftPpm = 200;
    windows.lossShare = 0.05;
    windows.nearCapture = {20, 20};
    rows.push_back({"2 Mbit/s, the far capture 20 s longer at each end, clocks a day apart, 200 ppm, 5 % lost", windows});
    windows.seed = 2;
    rows.push_back({"2 Mbit/s, the far capture 20 s longer at each end, clocks a day apart, 200 ppm, 5 % lost, seed 2",
                    windows});
    LineConditions equal = windows;
    equal.nearCapture = {};
    rows.push_back({"2 Mbit/s, clocks a day apart, 200 ppm, 5 % lost", equal});

    // Lines faster than the sender: the counter advances by one, and the
    // sender's irregular pace places the far record in the near one.
    struct Fast {
        double bitsPerSecond, attemptsPerSecond, durationS;
    };
    for (Fast f : {Fast{40000, 20, 20}, Fast{2000000, 1000, 4}, Fast{8000000, 4000, 2}}) {
        std::string rate = f.bitsPerSecond >= 1e6 ? std::to_string(int(f.bitsPerSecond / 1e6)) + " Mbit/s"
                                                  : std::to_string(int(f.bitsPerSecond / 1e3)) + " kbit/s";
        LineConditions steady = twoEndsAt(f.bitsPerSecond, f.durationS);
        steady.attemptsPerSecond = f.attemptsPerSecond;
        steady.drops = {30, 31, 200};
        rows.push_back({rate + ", faster than the sender, 3 lost", steady});
        LineConditions random = steady;
        random.randomAttempts = true;
        rows.push_back({rate + ", faster than a sender at random times, 3 lost", random});
        LineConditions busy = steady;
        busy.busyEveryS = 0.5;
        busy.busyMostS = 0.02;
        rows.push_back({rate + ", faster than a sender on a busy machine, 3 lost", busy});
    }

    // Lines the sender nearly fills: its queue now empty, now full, so that
    // the counter steps by one for a while and then at random.
    for (double rate : {40000.0, 2000000.0, 8000000.0}) {
        double framesPerSecond = rate / bitsPerFrame;
        std::string name = rate >= 1e6 ? std::to_string(int(rate / 1e6)) + " Mbit/s" : std::to_string(int(rate / 1e3)) + " kbit/s";
        for (double ratio : {1.0, 1.5}) {
            LineConditions nearly = twoEndsAt(rate, std::max(3.0, 2000 / framesPerSecond));
            nearly.attemptsPerSecond = ratio * framesPerSecond;
            nearly.randomAttempts = ratio == 1.0;
            nearly.drops = {30, 31, 200, 1500};
            rows.push_back({name + (ratio == 1.0 ? ", a sender at the line's rate at random times" : ", a sender at 1.5x the line's rate") +
                                ", 4 lost",
                            nearly});
        }
    }

    LineConditions missed = twoEndsAt(40000, 8);
    missed.nearMissed = {50, 51, 52, 130};
    rows.push_back({"40 kbit/s, clean, the near capture missed 4 frames", missed});
    LineConditions missedAndLost = missed;
    missedAndLost.drops = {80, 170};
    rows.push_back({"40 kbit/s, the near capture missed 4 frames, 2 lost", missedAndLost});

    LineConditions late = twoEndsAt(40000, 8);
    late.lateShare = 0.3;
    late.drops = {33, 99, 160};
    rows.push_back({"40 kbit/s, stamps late by up to 30 %, 3 lost", late});

    LineConditions batches = twoEndsAt(40000, 8);
    batches.batch = 4;
    batches.drops = {33, 99, 160};
    rows.push_back({"40 kbit/s, frames handed over 4 at a time, 3 lost", batches});

    LineConditions changes = twoEndsAt(40000, 12);
    changes.rates = {{0, 40000}, {4, 80000}, {8, 20000}};
    changes.drops = {50, 200, 420};
    // Each rate change moves every frame's airtime, and with it the delay.
    rows.push_back({"40 -> 80 -> 20 kbit/s, 3 lost", changes, false, Reading::sideBySide, 2});

    // Both ends on one clock, compared as files and live.
    // A checker slower than the stream reads seconds behind it.
    for (Reading live : {Reading::sideBySide, Reading::live, Reading::behind}) {
        std::string how = live == Reading::behind ? ", live, the checker seconds behind"
                          : live == Reading::live ? ", live"
                                                  : ", files";
        LineConditions oneClock = twoEndsAt(40000, 8);
        oneClock.farClockOffsetS = 0;
        oneClock.farClockDriftPpm = 0;
        oneClock.drops = {40, 41, 42};
        rows.push_back({"40 kbit/s, one clock, 3 lost" + how, oneClock, true, live});
        LineConditions faded = oneClock;
        faded.fades = {{3.0, 1.5}};
        faded.duplicates = {150};
        rows.push_back({"40 kbit/s, one clock, 3 lost, a 1.5 s fade, a duplicate" + how, faded, true, live});
        LineConditions late = oneClock;
        late.lateShare = 0.9;
        rows.push_back({"40 kbit/s, one clock, stamps late by up to 90 %, 3 lost" + how, late, true, live});
        LineConditions batches = oneClock;
        batches.batch = 8;
        rows.push_back({"40 kbit/s, one clock, batches of 8, 3 lost" + how, batches, true, live});
        // A relay or receiver that now and then holds what comes for up to
        // 2.5 periods: the frame held longest is well outside the window of
        // a steady delay.
        LineConditions held = oneClock;
        held.stallEvery = 20;
        held.stallMost = 2.5;
        rows.push_back({"40 kbit/s, one clock, a receiver that wakes up to 2.5 periods late, 3 lost" + how, held, true,
                        live});
        LineConditions fast = twoEndsAt(2000000, 3);
        fast.farClockOffsetS = 0;
        fast.farClockDriftPpm = 0;
        fast.drops = {500, 1000, 1001, 1002};
        fast.lateShare = 3;
        rows.push_back({"2 Mbit/s, one clock, stamps late by up to 3 periods, 4 lost" + how, fast, true, live});
        // A looped line that the sender keeps full, behind a satellite hop, for
        // long enough that an alignment that walks off shows.
        LineConditions looped = twoEndsAt(2000000, 60);
        looped.farClockOffsetS = 0;
        looped.farClockDriftPpm = 0;
        looped.lateShare = 0.5;
        looped.lossShare = 0.001;
        rows.push_back({"2 Mbit/s, one clock, a 250 ms hop for a minute, 0.1 % lost" + how, looped, true, live});
        // A delay steady for seconds, so that the window is at its
        // narrowest, and now and then a frame late by up to 0.9 of a period
        // (a relay held off): its own near frame lies outside the window,
        // the next one within it, where it often has the same counter.
        LineConditions jolted = twoEndsAt(2000000, 20);
        jolted.farClockOffsetS = 0;
        jolted.farClockDriftPpm = 0;
        jolted.stallEvery = 97;
        jolted.stallMost = 0.9;
        rows.push_back({"2 Mbit/s, one clock, a steady delay, now and then a frame late by up to 0.9 of a period" + how,
                        jolted, true, live});
        LineConditions slowSender = fast;
        slowSender.lateShare = 0.3;
        slowSender.attemptsPerSecond = 1000;
        slowSender.busyEveryS = 0.5;
        slowSender.busyMostS = 0.02;
        rows.push_back({"2 Mbit/s, one clock, faster than a sender on a busy machine, 4 lost" + how, slowSender, true,
                        live});
        // The near capture's last frames not yet handed over when the run ends.
        LineConditions cut = fast;
        cut.nearCapture = {0, fast.durationS - 0.2};
        rows.push_back({"2 Mbit/s, one clock, the near record ends 0.2 s before the sender" + how, cut, true, live});
        LineConditions swapped = fast;
        swapped.lateShare = 0.3;
        swapped.swapEvery = 500;
        rows.push_back({"2 Mbit/s, one clock, every 500th pair swapped, 4 lost" + how, swapped, true, live});
        // No hop (a bench line): the near frames sent after a far frame arrived
        // lie within its window, and their counters may agree.
        LineConditions bench = fast;
        bench.delayS = 0;
        bench.drops.clear();
        bench.lossShare = 0.01;
        rows.push_back({"2 Mbit/s, one clock, no hop, stamps late by up to 3 periods, 1 % lost" + how, bench, true, live});
    }
    return rows;
}

class BothEnds : public testing::TestWithParam<PairRow> {};

TEST_P(BothEnds, CountWhatTheLineDid)
{
    const PairRow& row = GetParam();
    LineRun run = runLine(row.line);
    Compared c = compare(run, row.sameClock, row.reading);
    ASSERT_TRUE(c.matched) << c.failure;
    if (row.reading == Reading::sideBySide) {
        // Read side by side, holding a window of each record, the
        // comparison decides every frame as with the near record whole.
        Compared whole = compare(run, row.sameClock, Reading::nearWhole);
        EXPECT_EQ(c.summary, whole.summary);
        EXPECT_EQ(c.intervals, whole.intervals);
    } else if (run.near.size() > 50000) {
        // Live, what is held is a second or two of the run, not the run;
        // behind it, the frames of two passes' reads more, of both ends.
        double framesPerSecond = row.line.rates.front().bitsPerSecond / bitsPerFrame;
        double heldS = row.reading == Reading::behind ? 2 + 4 * double(behindReadMostUs) / 1e6 : 3.75;
        EXPECT_LT(double(c.mostHeld), 2 * framesPerSecond * heldS);
    }
    const std::string& s = c.summary;
    SCOPED_TRACE(s);
    const LineTruth& truth = run.truth;
    std::vector<uint64_t> lostDue = truth.droppedDueUs;
    lostDue.insert(lostDue.end(), truth.fadedDueUs.begin(), truth.fadedDueUs.end());
    // The near capture's misses that arrived: frames the far end has and the near record lacks.
    size_t nearMissed = 0;
    for (size_t i : row.line.nearMissed)
        nearMissed += std::find(row.line.drops.begin(), row.line.drops.end(), i) == row.line.drops.end();

    EXPECT_EQ(jsonNumber(s, "packets"), double(run.frames.size()));
    EXPECT_EQ(jsonNumber(s, "lost"), double(lostDue.size()));
    EXPECT_EQ(jsonNumber(s, "duplicates"), double(truth.duplicates));
    EXPECT_EQ(jsonNumber(s, "corrupted"), double(truth.corrupted));
    EXPECT_EQ(jsonNumber(s, "bit_errors"), double(truth.bitsFlipped));
    EXPECT_EQ(jsonNumber(s, "near_missed"), double(nearMissed));
    EXPECT_EQ(jsonNumber(s, "undecided"), 0);
    // Far frames sent outside the near capture are not checked: their seconds are unchecked.
    double framesPerSecond = row.line.rates.front().bitsPerSecond / bitsPerFrame;
    EXPECT_GE(jsonNumber(s, "unchecked_seconds"), std::floor(double(truth.outsideNear) / framesPerSecond) - 2);
    EXPECT_EQ(jsonNumber(s, "out_of_order"), double(truth.swaps));
    // The alignment held throughout, but where the row says otherwise.
    EXPECT_LE(c.notes.size(), row.realigns) << c.notes.front();
    bool damaged = !lostDue.empty() || truth.duplicates || truth.corrupted || truth.swaps || nearMissed;
    EXPECT_EQ(c.status, damaged ? 1 : 0);

    // Each loss in the interval where it was due, on the far end's clock
    // (a loss within a period of an interval's edge may count on either side).
    // The report's time grid starts at the far record's first frame, or live where the run began.
    uint64_t firstUs = row.reading != Reading::sideBySide ? std::min(run.near.front().timeUs, run.frames.front().timeUs) : run.frames.front().timeUs;
    double periodUs = bitsPerFrame * 1e6 / row.line.rates.front().bitsPerSecond;
    size_t counted = 0;
    for (const std::string& interval : c.intervals) {
        double from = double(firstUs) + jsonNumber(interval, "start") * 1e6;
        double to = double(firstUs) + jsonNumber(interval, "end") * 1e6;
        size_t surely = 0, possibly = 0;
        for (uint64_t due : lostDue) {
            surely += double(due) >= from + periodUs && double(due) < to - periodUs;
            possibly += double(due) >= from - periodUs && double(due) < to + periodUs;
        }
        double lost = jsonNumber(interval, "lost");
        EXPECT_TRUE(lost >= double(surely) && lost <= double(possibly))
            << "lost " << lost << ", due " << surely << " to " << possibly << ": " << interval;
        counted += size_t(lost);
    }
    EXPECT_EQ(counted, lostDue.size());

    // The delay: one-way on one clock (the hop and the frame's airtime);
    // otherwise only its variation, which the late stamps and batches make.
    std::string delay = s.substr(s.find("\"delay\":"));
    // A frame's airtime is part of its delay: a rate change changes it.
    double longest = 0, shortest = 1e9;
    for (const RateStep& r : row.line.rates) {
        longest = std::max(longest, bitsPerFrame * 1e3 / r.bitsPerSecond);
        shortest = std::min(shortest, bitsPerFrame * 1e3 / r.bitsPerSecond);
    }
    // A batch's first frame waits for the rest, and for a slot more where
    // one of them was lost.
    double batchWait = double(row.line.batch - 1) + (row.line.batch > 1 && !row.line.drops.empty() ? 1 : 0) +
                       row.line.stallMost;
    // A swapped pair arrives a slot early and a slot late.
    double swapMs = truth.swaps ? longest : 0;
    double spreadMs = (row.line.lateShare + batchWait) * longest + longest - shortest + 2 * swapMs + 0.05;
    if (row.sameClock) {
        EXPECT_NE(delay.find("\"measured\":\"one_way\""), std::string::npos);
        // The least delay: the hop and the airtime, and of the stamps' own
        // lateness the least that the run drew.
        double airtimeMs = bitsPerFrame * 1e3 / row.line.rates.front().bitsPerSecond;
        EXPECT_GE(jsonNumber(delay, "min_ms"), row.line.delayS * 1000 + airtimeMs - swapMs - 0.01);
        EXPECT_LE(jsonNumber(delay, "min_ms"), row.line.delayS * 1000 + airtimeMs * (1 + row.line.lateShare / 10) + 0.01);
    } else {
        EXPECT_NE(delay.find("\"measured\":\"variation\""), std::string::npos);
        EXPECT_NEAR(jsonNumber(delay, "min_ms"), 0, 0.01);
    }
    EXPECT_LE(jsonNumber(delay, "max_ms") - jsonNumber(delay, "min_ms"), spreadMs);
}

INSTANTIATE_TEST_SUITE_P(Table, BothEnds, testing::ValuesIn(pairRows()), ByLegend());

// Long records read side by side, where a window that drops what it still
// needs would show: a far capture begun long after the near one (more near
// frames before it than the comparison holds while it looks for the
// offset) and ended before it, and a run long enough that the drift's line
// is learnt over its first stretch and updated after. The far record is
// the line's from farFromS to farUntilS after its first frame.
struct StreamRow {
    std::string legend;
    LineConditions line;
    bool sameClock;
    double farFromS, farUntilS;
};

std::ostream& operator<<(std::ostream& out, const StreamRow& row)
{
    return out << row.legend;
}

std::vector<StreamRow> streamRows()
{
    std::vector<StreamRow> rows;
    LineConditions late = twoEndsAt(8000000, 70);
    late.farClockOffsetS = 86400.5;
    late.farClockDriftPpm = 200;
    late.lossShare = 0.01;
    rows.push_back({"8 Mbit/s, the far capture begun 60 s after the near one and ended 5 s before it, clocks a day "
                    "apart, 200 ppm, 1 % lost",
                    late, false, 60, 65});
    LineConditions oneClock = late;
    oneClock.farClockOffsetS = 0;
    oneClock.farClockDriftPpm = 0;
    rows.push_back({"8 Mbit/s, one clock, the far capture begun 60 s after the near one, 1 % lost", oneClock, true,
                    60, 1e9});
    LineConditions drift = twoEndsAt(2000000, 300);
    drift.farClockDriftPpm = -200;
    drift.lossShare = 0.01;
    drift.lateShare = 0.2;
    rows.push_back({"2 Mbit/s for 5 minutes, far clock 5 h ahead drifting -200 ppm, stamps late by up to 20 %, 1 % lost",
                    drift, false, 0, 1e9});
    return rows;
}

class BothEndsStreamed : public testing::TestWithParam<StreamRow> {};

TEST_P(BothEndsStreamed, HoldAWindowAndDropNothingItNeeds)
{
    const StreamRow& row = GetParam();
    LineRun run = runLine(row.line);
    const uint64_t fromUs = run.frames.front().timeUs + uint64_t(row.farFromS * 1e6);
    const uint64_t untilUs = run.frames.front().timeUs + uint64_t(std::min(row.farUntilS, 1e6) * 1e6);
    auto outside = [&](const CapturedFrame& f) { return f.timeUs < fromUs || f.timeUs >= untilUs; };
    run.frames.erase(std::remove_if(run.frames.begin(), run.frames.end(), outside), run.frames.end());
    ASSERT_FALSE(run.frames.empty());
    const uint64_t firstUs = run.frames.front().timeUs, lastUs = run.frames.back().timeUs;

    Compared c = compare(run, row.sameClock);
    ASSERT_TRUE(c.matched) << c.failure;
    const std::string& s = c.summary;
    SCOPED_TRACE(s);
    Compared whole = compare(run, row.sameClock, Reading::nearWhole);
    EXPECT_EQ(s, whole.summary);
    EXPECT_EQ(c.intervals, whole.intervals);

    // The losses due while the far end listened, give or take a frame due
    // within a few periods of either end.
    double periodUs = bitsPerFrame * 1e6 / row.line.rates.front().bitsPerSecond;
    size_t surely = 0, possibly = 0;
    for (uint64_t due : run.truth.droppedDueUs) {
        surely += double(due) >= double(firstUs) + periodUs && double(due) < double(lastUs) - periodUs;
        possibly += double(due) >= double(firstUs) - 4 * periodUs && double(due) < double(lastUs) + 4 * periodUs;
    }
    EXPECT_GE(jsonNumber(s, "lost"), double(surely));
    EXPECT_LE(jsonNumber(s, "lost"), double(possibly));
    EXPECT_GT(surely, 100u);
    EXPECT_EQ(jsonNumber(s, "packets"), double(run.frames.size()));
    EXPECT_EQ(jsonNumber(s, "near_missed"), 0);
    EXPECT_EQ(jsonNumber(s, "duplicates"), 0);
    EXPECT_EQ(jsonNumber(s, "corrupted"), 0);
    EXPECT_EQ(jsonNumber(s, "undecided"), 0);

    // The delay: above the hop on one clock; from two, its variation, along
    // the drift's line (the stamps' lateness its only spread).
    std::string delay = s.substr(s.find("\"delay\":"));
    double airtimeMs = periodUs / 1000;
    if (row.sameClock) {
        EXPECT_GE(jsonNumber(delay, "min_ms"), row.line.delayS * 1000 + airtimeMs - 0.01);
    } else {
        EXPECT_NEAR(jsonNumber(delay, "min_ms"), 0, 0.01);
    }
    EXPECT_LE(jsonNumber(delay, "max_ms") - jsonNumber(delay, "min_ms"), row.line.lateShare * airtimeMs + 0.05);

    // A window of each record, not the run: the near record is never held
    // whole, and once aligned little more than the drift's first stretch.
    EXPECT_LT(c.mostHeld, run.near.size() * 9 / 10);
    EXPECT_LT(c.mostHeld, Comparison::mostNearForVotes + Comparison::mostFarForVotes +
                              2 * Comparison::firstStretchDelays);
}

INSTANTIATE_TEST_SUITE_P(Table, BothEndsStreamed, testing::ValuesIn(streamRows()), ByLegend());

// Where the alignment stops explaining the frames (a clock stepped, a
// capture had a gap, the drift ran beyond what is followed), it is found
// again from the frames after that point, and said in one line; the frames
// of the stretch where none held are not checked. Never a loss invented:
// lost is the truth, less those due in the unchecked stretch, and never more.
struct RealignRow {
    std::string legend;
    LineConditions line;
    const char* said;   // what the line on the way says: the alignment found again, or the clock's step
    bool live = false;  // both ends live on one clock
};

std::ostream& operator<<(std::ostream& out, const RealignRow& row)
{
    return out << row.legend;
}

std::vector<RealignRow> realignRows()
{
    std::vector<RealignRow> rows;
    // A saturated line (the counter steps at random) and lines faster than
    // the sender (it advances by one; the sender's pace aligns), 40 kbit/s
    // and 2 Mbit/s, on clocks hours apart drifting 100 ppm, behind a hop.
    struct Line {
        std::string name;
        double bitsPerSecond, attemptsPerSecond, durationS, faultS;
    };
    for (const Line& l : {Line{"40 kbit/s, saturated", 40000, 23000, 40, 12},
                          Line{"2 Mbit/s, saturated", 2000000, 23000, 24, 8},
                          Line{"40 kbit/s, faster than the sender", 40000, 20, 60, 15},
                          Line{"2 Mbit/s, faster than the sender", 2000000, 1000, 24, 8}}) {
        LineConditions c = twoEndsAt(l.bitsPerSecond, l.durationS);
        c.attemptsPerSecond = l.attemptsPerSecond;
        // Losses before, in and after the stretch of the fault, by time.
        double framesPerSecond = std::min(l.attemptsPerSecond, l.bitsPerSecond / bitsPerFrame);
        for (double atS : {3.0, l.faultS + 0.5, l.faultS + 5, l.durationS - 3})
            c.drops.push_back(size_t(atS * framesPerSecond));
        double farFaultS = c.farClockOffsetS + l.faultS * (1 + c.farClockDriftPpm * 1e-6);
        LineConditions back = c;
        back.clockStepAtS = farFaultS;
        back.clockStepS = -2;
        rows.push_back({l.name + ", the far clock stepped back 2 s", back, "clock stepped back by"});
        LineConditions forward = c;
        forward.clockStepAtS = farFaultS;
        forward.clockStepS = 3;
        rows.push_back({l.name + ", the far clock stepped forward 3 s", forward, "aligned again from the frames after it, +3.0"});
        // Restarted after 4 s, its clock set anew meanwhile (a time server).
        LineConditions restarted = back;
        restarted.farGap = {l.faultS, 4};
        restarted.clockStepAtS = farFaultS + 4;
        restarted.clockStepS = 1.5;
        rows.push_back({l.name + ", the far capture restarted after 4 s on a clock set 1.5 s on", restarted,
                        "aligned again from the frames after it, +1.5"});
        // Restarted after 10 s on the same clock, drifting 200 ppm: 2 ms
        // meanwhile, beyond the window of a 2 Mbit/s line. (Within the
        // window, at 40 kbit/s, the gap is a fade: its frames are lost.)
        if (l.bitsPerSecond >= 1e6) {
            LineConditions gap = c;
            gap.farClockDriftPpm = 200;
            gap.farGap = {l.faultS, 10};
            rows.push_back({l.name + ", the far capture restarted after 10 s, the clocks drifting 200 ppm", gap,
                            "aligned again from the frames after it"});
        }
        // The near capture missed 10 s: at 200 ppm the clocks drift 2 ms
        // apart meanwhile, beyond the window of a 2 Mbit/s line.
        LineConditions nearGap = c;
        nearGap.farClockDriftPpm = 200;
        for (size_t i = size_t(l.faultS * framesPerSecond); i < size_t((l.faultS + 10) * framesPerSecond); i++)
            nearGap.nearMissed.push_back(i);
        rows.push_back({l.name + ", the near capture missed 10 s, the clocks drifting 200 ppm", nearGap, nullptr});
    }
    // Live on one clock, the near capture missing 10 s.
    LineConditions oneClock = twoEndsAt(2000000, 30);
    oneClock.farClockOffsetS = 0;
    oneClock.farClockDriftPpm = 0;
    oneClock.drops = {4000, 12000, 30000};
    LineConditions nearGap = oneClock;
    for (size_t i = 8 * 1330; i < 18 * 1330; i++)
        nearGap.nearMissed.push_back(i);
    rows.push_back({"2 Mbit/s, one clock, live, the near capture missed 10 s", nearGap, nullptr, true});
    return rows;
}

class Realigned : public testing::TestWithParam<RealignRow> {};

TEST_P(Realigned, NoLossInventedWhereTheAlignmentBroke)
{
    const RealignRow& row = GetParam();
    LineRun run = runLine(row.line);
    Compared c = compare(run, row.live, row.live ? Reading::live : Reading::sideBySide);
    ASSERT_TRUE(c.matched) << c.failure;
    const std::string& s = c.summary;
    SCOPED_TRACE(s);
    const LineTruth& truth = run.truth;
    // A frame lost that the near capture missed too is known to neither record.
    double truthLost = 0;
    for (uint64_t slot : truth.droppedSlots)
        truthLost += std::find(row.line.nearMissed.begin(), row.line.nearMissed.end(), slot) == row.line.nearMissed.end();
    double lost = jsonNumber(s, "lost");
    EXPECT_LE(lost, truthLost);
    EXPECT_GE(lost + jsonNumber(s, "unchecked"), truthLost);
    // Of the four losses, the one in the stretch of the fault may be unchecked; the others are counted.
    EXPECT_GE(lost, truthLost - 1);
    EXPECT_EQ(jsonNumber(s, "packets"), double(run.frames.size()));
    size_t nearMissed = 0;
    for (size_t i : row.line.nearMissed)
        nearMissed += std::find(row.line.drops.begin(), row.line.drops.end(), i) == row.line.drops.end();
    EXPECT_LE(jsonNumber(s, "near_missed"), double(nearMissed));
    for (const char* none : {"duplicates", "corrupted", "bit_errors", "out_of_order", "undecided"})
        EXPECT_EQ(jsonNumber(s, none), 0) << none;
    EXPECT_EQ(c.status, 1);
    if (row.said) {
        ASSERT_EQ(c.notes.size(), 1u);
        EXPECT_NE(c.notes[0].find(row.said), std::string::npos) << c.notes[0];
    } else {
        EXPECT_LE(c.notes.size(), 1u);
    }
    // The delay's variation stays that of the line: the step is not in it.
    std::string delay = s.substr(s.find("\"delay\":"));
    EXPECT_LT(jsonNumber(delay, "max_ms") - jsonNumber(delay, "min_ms"), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Table, Realigned, testing::ValuesIn(realignRows()), ByLegend());

// Live, the far capture drops frames before they are read, in three
// stretches of 100 (the machine held the checker off): it says how many
// when it is next asked, after the frames behind them were read, not where
// among them they fell. As many
// near frames passed over are not checked, never lost; the line's own
// losses are counted all the same.
TEST(BothEnds, FramesTheFarCaptureDroppedAreNotLost)
{
    LineConditions c = twoEndsAt(2000000, 10);
    c.farClockOffsetS = 0;
    c.farClockDriftPpm = 0;
    c.drops = {1000, 5000, 9000};
    LineRun run = runLine(c);
    std::vector<uint64_t> droppedUs;
    for (size_t from : {3000u, 7000u, 11000u}) {
        for (size_t i = from; i < from + 100; i++)
            droppedUs.push_back(run.frames[i].timeUs);
        run.frames.erase(run.frames.begin() + long(from), run.frames.begin() + long(from + 100));
    }
    Compared compared = compare(run, true, Reading::live, CaptureDrops{droppedUs, {}});
    ASSERT_TRUE(compared.matched) << compared.failure;
    const std::string& s = compared.summary;
    EXPECT_EQ(jsonNumber(s, "lost"), double(run.truth.droppedDueUs.size())) << s;
    EXPECT_EQ(jsonNumber(s, "capture_dropped"), 300) << s;
    EXPECT_EQ(jsonNumber(s, "unchecked"), 300) << s;
    EXPECT_EQ(jsonNumber(s, "near_missed"), 0) << s;
    EXPECT_EQ(jsonNumber(s, "corrupted"), 0) << s;
}

// Live, the machine holds the checker off for 5 s (SIGSTOP, or a busy
// processor). Each capture's ring holds 3.2 s (64 blocks handed over every
// 50 ms): from then on both drop what comes until the checker reads again,
// near and far frames of the same stretch of time. The far frames sent
// just before it reach a far capture that drops them; those sent during it
// (the near capture dropped them) reach the far end once it reads again.
// Neither is lost or matched to another frame: not checked, and near
// missed. Every loss due outside that stretch is counted, before and after.
struct HeldOffRow {
    std::string legend;
    LineConditions line;
    Reading reading;
};

std::ostream& operator<<(std::ostream& out, const HeldOffRow& row)
{
    return out << row.legend;
}

std::vector<HeldOffRow> heldOffRows()
{
    LineConditions full = twoEndsAt(2000000, 25);
    full.farClockOffsetS = 0;
    full.farClockDriftPpm = 0;
    full.lateShare = 0.5;
    for (size_t i = 700; i < 33000; i += 1000)
        full.drops.push_back(i);
    LineConditions fast = full;
    fast.attemptsPerSecond = 1000;
    fast.busyEveryS = 0.5;
    fast.busyMostS = 0.02;
    LineConditions slow = twoEndsAt(40000, 40);
    slow.farClockOffsetS = 0;
    slow.farClockDriftPpm = 0;
    for (size_t i = 30; i < 1000; i += 40)
        slow.drops.push_back(i);
    std::vector<HeldOffRow> rows;
    for (Reading reading : {Reading::live, Reading::behind}) {
        std::string how = reading == Reading::behind ? ", the checker seconds behind" : "";
        rows.push_back({"2 Mbit/s, full" + how, full, reading});
        rows.push_back({"2 Mbit/s, faster than a sender on a busy machine" + how, fast, reading});
        rows.push_back({"40 kbit/s, full" + how, slow, reading});
    }
    return rows;
}

class HeldOff : public testing::TestWithParam<HeldOffRow> {};

TEST_P(HeldOff, NothingLostOrMatchedWrongWhereBothCapturesDropped)
{
    const HeldOffRow& row = GetParam();
    LineRun run = runLine(row.line);
    const uint64_t heldFromUs = run.near.front().timeUs + 10000000, heldForUs = 5000000;
    CaptureDrops dropped;
    if (row.reading == Reading::behind) {
        // What the rings drop comes of their model.
        dropped.heldFromUs = heldFromUs;
        dropped.heldForUs = heldForUs;
    } else {
        // Read as they come, both rings were read as the hold began.
        const uint64_t fromUs = heldFromUs + ringUs, toUs = heldFromUs + heldForUs;
        auto dropFrom = [&](std::vector<CapturedFrame>& frames, std::vector<uint64_t>& times) {
            std::vector<CapturedFrame> kept;
            for (CapturedFrame& f : frames)
                if (f.timeUs >= fromUs && f.timeUs < toUs)
                    times.push_back(f.timeUs);
                else
                    kept.push_back(std::move(f));
            frames.swap(kept);
        };
        dropFrom(run.near, dropped.nearUs);
        dropFrom(run.frames, dropped.farUs);
    }
    Compared c = compare(run, true, row.reading, dropped);
    ASSERT_TRUE(c.matched) << c.failure;
    const std::string& s = c.summary;
    SCOPED_TRACE(s);
    // Where a count's drops may lie, as the comparison is told: during the
    // read before it (from the count before to when that read ended), or
    // from the first of them to the count. The losses due there, or whose
    // near frame was due there (a hop before), may be unchecked; every
    // other one is lost. The frames the rings kept while the checker was
    // held off are not beside any drop.
    std::vector<std::pair<uint64_t, uint64_t>> mayLie;
    for (const auto& [counts, droppedUs] : {std::make_pair(&c.nearCounts, &c.nearDroppedUs),
                                            std::make_pair(&c.farCounts, &c.farDroppedUs)}) {
        for (size_t j = 1; j < counts->size(); j++) {
            const Compared::Count &prior = (*counts)[j - 1], &count = (*counts)[j];
            if (count.total == prior.total)
                continue;
            mayLie.push_back({prior.atUs, std::clamp(count.readEndedUs, prior.atUs, count.atUs)});
            mayLie.push_back({(*droppedUs)[prior.total], count.atUs});
        }
    }
    size_t outside = 0;
    const uint64_t hopUs = uint64_t(row.line.delayS * 1e6), slackUs = 100000;
    for (uint64_t due : run.truth.droppedDueUs) {
        bool beside = false;
        for (const auto& [fromUs, toUs] : mayLie)
            beside = beside || (due + slackUs >= fromUs && due <= toUs + hopUs + slackUs);
        outside += !beside;
    }
    double lost = jsonNumber(s, "lost");
    EXPECT_LE(lost, double(run.truth.droppedDueUs.size()));
    EXPECT_GE(lost, double(outside));
    EXPECT_EQ(jsonNumber(s, "capture_dropped"), double(c.nearDroppedUs.size() + c.farDroppedUs.size()));
    EXPECT_LE(jsonNumber(s, "near_missed"), double(c.nearDroppedUs.size()));
    EXPECT_GT(jsonNumber(s, "near_missed"), 0);
    for (const char* none : {"duplicates", "corrupted", "out_of_order", "undecided"})
        EXPECT_EQ(jsonNumber(s, none), 0) << none;
    EXPECT_TRUE(c.notes.empty()) << c.notes.front();
    // No far frame matched to a near frame sent later than its own.
    double airtimeMs = bitsPerFrame * 1e3 / row.line.rates.front().bitsPerSecond;
    for (const std::string& interval : c.intervals) {
        std::string delay = interval.substr(interval.find("\"delay\":"));
        if (delay.find("\"min_ms\":null") == std::string::npos) {
            EXPECT_GE(jsonNumber(delay, "min_ms"), double(hopUs) / 1000 + airtimeMs - 0.01) << interval;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HeldOff, testing::ValuesIn(heldOffRows()), ByLegend());

// Records that cannot be matched say so, and report nothing.
TEST(BothEnds, ASenderOfAnEvenPaceOnAFastLineCannotBeMatched)
{
    // A sender slower than the line whose attempts come like a clock: the
    // counter repeats every 16 frames, and so do the times between them.
    LineConditions c = twoEndsAt(40000, 8);
    c.attemptsPerSecond = 20;
    c.attemptJitter = 0;
    c.attemptRateWander = 0;
    LineRun run = runLine(c);
    Compared compared = compare(run, false);
    EXPECT_FALSE(compared.matched);
    EXPECT_NE(compared.failure.find("too regular"), std::string::npos) << compared.failure;
    EXPECT_EQ(compared.failure.find('\n'), std::string::npos) << compared.failure;
    EXPECT_TRUE(compared.summary.empty()) << compared.summary;
}

TEST(BothEnds, RecordsOfDifferentRunsCannotBeMatched)
{
    LineConditions a = twoEndsAt(40000, 4), b = twoEndsAt(40000, 4);
    b.seed = 7;
    LineRun near = runLine(a), far = runLine(b);
    // Both runs began into an empty queue, with counters 0 to 15: that much
    // of them is alike.
    far.frames.erase(far.frames.begin(), far.frames.begin() + 20);
    far.near = near.near;
    Compared compared = compare(far, false);
    EXPECT_FALSE(compared.matched);
    EXPECT_NE(compared.failure.find("no stretch of the stream in common"), std::string::npos) << compared.failure;
}

TEST(BothEnds, NoFarPacketIsNoStream)
{
    LineConditions c = twoEndsAt(40000, 2);
    LineRun run = runLine(c);
    run.frames.clear();
    Compared compared = compare(run, false);
    EXPECT_TRUE(compared.matched) << compared.failure;
    EXPECT_EQ(compared.status, 3);
}

}  // namespace
