// The relay's line in time, apart from the taps: frames taken at times the
// test names, and what is written when, with the record beside it. The live
// link tests compare the far end's report with this record, so it must be
// exactly what the line did.
#include "Relay.h"
#include "pattern_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Kind = RelayImpairment::Kind;

std::vector<uint8_t> packet(unsigned counter)
{
    std::vector<uint8_t> frame(TEST_PACKET_SIZE);
    build_test_packet(frame.data(), counter);
    return frame;
}

// The counters of the frames written at that time.
std::vector<unsigned> releasedAt(ImpairedLine& line, uint64_t timeUs)
{
    std::vector<unsigned> counters;
    for (const auto& frame : line.release(timeUs))
        counters.push_back(packet_counter(frame.data()));
    return counters;
}

TEST(ImpairedLine, DelaysEveryFrameByTheHopInOrder)
{
    LineImpairment hop;
    hop.delayUs = 250000;
    ImpairedLine line(hop);
    line.take(packet(0), 1000000);
    line.take(packet(1), 1037600);
    EXPECT_EQ(line.nextDueUs(), 1250000u);
    EXPECT_EQ(releasedAt(line, 1249999), std::vector<unsigned>{});
    EXPECT_EQ(releasedAt(line, 1250000), std::vector<unsigned>{0});
    EXPECT_EQ(line.nextDueUs(), 1287600u);
    EXPECT_EQ(releasedAt(line, 1300000), std::vector<unsigned>{1});
    EXPECT_EQ(line.nextDueUs(), UINT64_MAX);
    EXPECT_EQ(line.record().written, 2u);
    EXPECT_EQ(line.record().lastWrittenUs, 1300000u);
}

// A frame is late by a share of the period, never earlier than the one
// ahead of it, though its share is larger than the gap between the two.
TEST(ImpairedLine, LateFramesKeepTheirOrder)
{
    LineImpairment late;
    late.lateUpToUs = 7520;
    ImpairedLine line(late);
    uint64_t previous = 0;
    for (unsigned i = 0; i < 200; i++) {
        const uint64_t taken = 1000000 + i * 1000;   // closer together than the lateness
        line.take(packet(i), taken);
        ASSERT_EQ(line.record().waiting, 1u);
        uint64_t due = line.nextDueUs();
        EXPECT_GE(due, taken);
        EXPECT_LE(due, taken + 7520);
        EXPECT_GE(due, previous);
        previous = due;
        EXPECT_EQ(releasedAt(line, due), std::vector<unsigned>{i % 16});
    }
}

// The far end hands frames over k at a time, when the k-th is due; a batch
// that is never completed stays waiting.
TEST(ImpairedLine, BatchesAreWrittenWhenWhole)
{
    LineImpairment batches;
    batches.batch = 3;
    ImpairedLine line(batches);
    std::vector<std::vector<unsigned>> written;
    for (unsigned i = 0; i < 7; i++) {
        line.take(packet(i), 1000 * i);
        written.push_back(releasedAt(line, 1000 * i));
    }
    const std::vector<std::vector<unsigned>> expected = {{}, {}, {0, 1, 2}, {}, {}, {3, 4, 5}, {}};
    EXPECT_EQ(written, expected);
    EXPECT_EQ(line.record().written, 6u);
    EXPECT_EQ(line.record().waiting, 1u);
    EXPECT_EQ(line.record().lastWrittenUs, 5000u);
}

// Frames that leave the queue within the fade are lost; the window counts
// from the first frame taken. A dropped or faded frame's due time is when
// it would have been written.
TEST(ImpairedLine, RecordsWhatWasDroppedAndFadedAndWhen)
{
    LineImpairment line;
    line.delayUs = 100;
    line.fadeFromUs = 1000;
    line.fadeForUs = 500;
    line.table = {{Kind::Drop, 1}, {Kind::Duplicate, 2}, {Kind::FlipBit, 3, 50, 0}, {Kind::Drop, 5}};
    ImpairedLine impaired(line);
    const uint64_t start = 7000000;
    for (uint64_t at : {0, 200, 400, 600, 999, 1000, 1499, 1500})
        impaired.take(packet(unsigned(at)), start + at);
    impaired.take(std::vector<uint8_t>(60, 0), start + 1600);   // not of the stream: no index
    impaired.release(start + 2000);
    const RelayRecord& r = impaired.record();
    EXPECT_EQ(r.read, 9u);
    EXPECT_EQ(r.taken, 8u);
    EXPECT_EQ(r.forwarded, 5u);   // 0, 2, 3, 4, 7
    EXPECT_EQ(r.duplicated, 1u);
    EXPECT_EQ(r.corrupted, 1u);
    EXPECT_EQ(r.written, 6u);
    EXPECT_EQ(r.waiting, 0u);
    EXPECT_EQ(r.droppedDueUs, (std::vector<uint64_t>{start + 300}));          // frame 5 is in the fade
    EXPECT_EQ(r.fadedDueUs, (std::vector<uint64_t>{start + 1100, start + 1599}));
}

}  // namespace
