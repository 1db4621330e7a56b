// A live capture's drops, in-process: the checker is fed a steady line's
// frames (one every millisecond) and libpcap's drop count as the capture loop
// reads it, and must tell the gaps that the drops left from the link's loss.
#include "Checker.h"
#include "Legend.h"
#include "Report.h"
#include "pattern_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using patterncheck::Checker;

constexpr uint64_t periodUs = 1000;

// What happens on the line and in the capture loop, in order.
struct Step {
    enum class Kind { Frames, Skip, Read, Ended, Idle } kind;
    uint64_t value;   // Frames: how many; Skip: counter steps missing; Read: libpcap's total; Idle: microseconds
    uint64_t ahead = 0;   // Read: made this many periods later, after frames still to be read arrived
};
Step frames(uint64_t n) { return {Step::Kind::Frames, n}; }
Step skip(uint64_t steps) { return {Step::Kind::Skip, steps}; }
Step read(uint64_t total, uint64_t ahead = 0) { return {Step::Kind::Read, total, ahead}; }
// The read of the frames so far ends: the loop tells the time.
Step ended() { return {Step::Kind::Ended, 0}; }
Step idle(uint64_t us) { return {Step::Kind::Idle, us}; }

struct DropCase {
    const char* legend;
    std::vector<Step> steps;
    uint64_t lost;        // the link's loss
    uint64_t unchecked;   // the steps that the drops hid
};

class CaptureDrops : public ::testing::TestWithParam<DropCase> {};

TEST_P(CaptureDrops, GapsOfTheDropsAreNotLinkLoss)
{
    Checker checker(Checker::Options{}, [](const std::string&) {});
    unsigned char packet[TEST_PACKET_SIZE];
    build_test_packet(packet, 0);
    uint64_t timeUs = 1000000;
    uint64_t dropped = 0;   // libpcap's running total
    // 200 frames first, so that the period is known.
    std::vector<Step> steps = {frames(200), read(0)};
    steps.insert(steps.end(), GetParam().steps.begin(), GetParam().steps.end());
    steps.push_back(frames(100));
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::Kind::Frames:
            for (uint64_t i = 0; i < step.value; i++) {
                timeUs += periodUs;
                checker.frame(timeUs, packet, sizeof packet);
                advance_continuity_counter(packet);
            }
            break;
        case Step::Kind::Skip:
            for (uint64_t i = 0; i < step.value; i++)
                advance_continuity_counter(packet);
            timeUs += step.value * periodUs;   // the missing frames' airtime
            break;
        case Step::Kind::Read:
            dropped = step.value;
            checker.captureDrops(dropped, timeUs + step.ahead * periodUs + periodUs / 2);
            break;
        case Step::Kind::Ended:
            checker.advance(timeUs + periodUs / 2);
            break;
        case Step::Kind::Idle:
            timeUs += step.value;
            break;
        }
    }
    checker.captureDrops(dropped, timeUs);   // nothing new: the last read clears the rest
    checker.finish(timeUs + periodUs);
    EXPECT_EQ(checker.totals().lost, GetParam().lost);
    EXPECT_EQ(checker.totals().unchecked, GetParam().unchecked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureDrops,
    ::testing::Values(
        DropCase{"no drops, a loss", {frames(50), skip(3), frames(50)}, 3, 0},
        // The read before the frames that show the gap: the gap is the drops'.
        DropCase{"a gap after the read", {read(19), skip(3), frames(50)}, 0, 3},
        // The frames with the gap were read before the read that counted it.
        DropCase{"a gap before the read", {frames(20), skip(3), frames(20), read(19), frames(50)}, 0, 3},
        // One read counted drops that left two gaps: one among the frames that
        // waited in the ring (they arrived before the read), one before the
        // first frame after the read.
        DropCase{"two gaps counted by one read", {frames(10), read(40, 22), skip(2), frames(20), skip(5), frames(50)}, 0,
                 7},
        DropCase{"two gaps, the second after the line was idle",
                 {frames(10), read(40, 22), skip(2), frames(20), idle(3000000), skip(5), frames(50)}, 0, 7},
        // A frame after the read came without a gap: a later gap is the link's.
        DropCase{"a loss after the drops showed", {frames(10), read(40, 22), skip(2), frames(30), skip(4), frames(50)}, 4,
                 2},
        // Where the loop tells when each read ended: the ring drops only
        // while full, and only a read frees it. The checker held off after a
        // read, the frames the ring kept meanwhile came before every drop:
        // a gap among them is the link's.
        DropCase{"a loss among the frames the ring kept while the checker was held off",
                 {frames(10), ended(), read(6, 208), frames(100), skip(2), frames(100), skip(6), frames(50)}, 2, 6},
        // Dropped while a read went on (it frees the ring a block at a time):
        // among the frames up to the end of that read.
        DropCase{"drops during the read before, a loss among the frames kept after it",
                 {frames(10), read(0), frames(20), skip(3), frames(20), ended(), read(3, 70), frames(30), skip(2), frames(30)},
                 2, 3},
        DropCase{"drops in the gap just after the read before ended",
                 {frames(10), read(0), frames(20), ended(), skip(3), frames(30), read(3), frames(50)}, 0, 3}),
    ByLegend());

// The machine held the checker off: the ring filled, and what came then was
// dropped. The count is read (at 4.7 s) before the frames that waited in the
// ring from 2.5 s on: the drops go in the interval of the second when it was
// read, not in the one being decided then.
TEST(CaptureDrops, CountedInTheSecondTheyWereRead)
{
    std::string objects;
    Checker::Options options;
    options.json = true;
    Checker checker(options, [&](const std::string& line) { objects += line + "\n"; });
    unsigned char packet[TEST_PACKET_SIZE];
    build_test_packet(packet, 0);
    const uint64_t startUs = 1000000;
    checker.start(startUs);
    uint64_t timeUs = startUs;
    for (uint64_t i = 0; i < 6000; i++) {
        if (i == 2500)
            checker.captureDrops(30, startUs + 4700000);
        else if (i % 50 == 0)
            checker.captureDrops(i > 2500 ? 30 : 0, timeUs);
        // The frames dropped: the last 30 before the read.
        if (i == 4670) {
            for (int k = 0; k < 30; k++)
                advance_continuity_counter(packet);
            timeUs += 30 * periodUs;
        }
        timeUs += periodUs;
        checker.frame(timeUs, packet, sizeof packet);
        advance_continuity_counter(packet);
    }
    checker.finish(timeUs + periodUs);
    double inFourth = 0, elsewhere = 0;
    for (const std::string& interval : objectsOfType(objects, "interval"))
        (jsonNumber(interval, "start") == 4 ? inFourth : elsewhere) += jsonNumber(interval, "capture_dropped");
    EXPECT_EQ(inFourth, 30) << objects;
    EXPECT_EQ(elsewhere, 0) << objects;
    EXPECT_EQ(checker.totals().captureDropped, 30u);
    EXPECT_EQ(checker.totals().lost, 0u);
}

}  // namespace
