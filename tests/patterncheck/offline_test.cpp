// patterncheck reading capture files that the tests write from a table of
// impairments of patterngen's stream, and a plain transport stream; the exact
// counts that each gives, its exit status, and its options' errors.

#include "CaptureFile.h"
#include "Legend.h"
#include "Process.h"
#include "Report.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Frames = std::vector<CapturedFrame>;

// A folder of its own for a test's files, removed with what is in it.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        char name[] = "/tmp/patterncheck-test-XXXXXX";
        if (!mkdtemp(name))
            throw std::runtime_error("mkdtemp");
        path_ = name;
    }
    ~TemporaryFolder() { std::system(("rm -rf " + path_).c_str()); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// 64 packets (the counter four times round), one a millisecond: one second.
constexpr unsigned streamLength = 64;
constexpr uint64_t stepUs = 1000;

void flipBit(Frames& frames, size_t frame, size_t offset, int bit)
{
    frames.at(frame).octets.at(offset) ^= uint8_t(1u << bit);
}

void drop(Frames& frames, size_t first, size_t count)
{
    frames.erase(frames.begin() + long(first), frames.begin() + long(first + count));
}

// An IPv6 neighbour solicitation as the kernel sends it on an interface.
std::vector<uint8_t> neighbourSolicitation()
{
    std::vector<uint8_t> frame = {0x33, 0x33, 0xff, 0x00, 0x00, 0x01, 0x02, 0x42, 0xac, 0x11, 0x00,
                                  0x02, 0x86, 0xdd, 0x60, 0x00, 0x00, 0x00, 0x00, 0x20, 0x3a, 0xff};
    frame.resize(86, 0x00);
    return frame;
}

void cutShort(const std::string& path, size_t octets)
{
    struct stat file;
    if (stat(path.c_str(), &file) != 0 || truncate(path.c_str(), file.st_size - off_t(octets)) != 0)
        throw std::runtime_error("cutting " + path + " short");
}

struct Expected {
    unsigned long long packets, lost, duplicates, outOfOrder, corrupted, bitErrors, foreign, framing;
    unsigned long long erroredSeconds, severelyErroredSeconds;
};

std::string countsText(const Expected& e)
{
    char text[400];
    std::snprintf(text, sizeof text,
                  "packets=%llu lost=%llu duplicates=%llu out_of_order=%llu corrupted=%llu bit_errors=%llu "
                  "foreign=%llu framing_errors=%llu errored_seconds=%llu severely_errored_seconds=%llu ",
                  e.packets, e.lost, e.duplicates, e.outOfOrder, e.corrupted, e.bitErrors, e.foreign, e.framing,
                  e.erroredSeconds, e.severelyErroredSeconds);
    return text;
}

struct ImpairmentCase {
    const char* legend;
    std::function<void(Frames&)> impair;
    size_t cutOctets;   // taken off the end of the file
    Expected expected;
    int status;
};

std::ostream& operator<<(std::ostream& out, const ImpairmentCase& c)
{
    return out << c.legend;
}

const ImpairmentCase impairmentCases[] = {
    {"clean stream", [](Frames&) {}, 0, {64, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"one packet dropped", [](Frames& f) { drop(f, 10, 1); }, 0, {63, 1, 0, 0, 0, 0, 0, 0, 1, 0}, 1},
    // The counter comes round to the previous packet's: the stream's rule
    // calls that a duplicate.
    {"15 packets dropped look like a duplicate", [](Frames& f) { drop(f, 10, 15); }, 0,
     {49, 0, 1, 0, 0, 0, 0, 0, 1, 0}, 1},
    {"16 packets dropped cannot be seen", [](Frames& f) { drop(f, 10, 16); }, 0,
     {48, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"a duplicate", [](Frames& f) { f.insert(f.begin() + 11, f[10]); }, 0, {65, 0, 1, 0, 0, 0, 0, 0, 1, 0}, 1},
    {"two packets swapped", [](Frames& f) { std::swap(f[10].octets, f[11].octets); }, 0,
     {64, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 1},
    {"bit flipped in the sync octet", [](Frames& f) { flipBit(f, 10, 0, 0); }, 0,
     {64, 0, 0, 0, 1, 1, 0, 0, 1, 0}, 1},
    {"bit flipped in the PID", [](Frames& f) { flipBit(f, 10, 2, 7); }, 0, {64, 0, 0, 0, 1, 1, 0, 0, 1, 0}, 1},
    // The next packet continues the sequence, so the counter was hit, not the stream.
    {"bit flipped in the counter", [](Frames& f) { flipBit(f, 10, 3, 2); }, 0,
     {64, 0, 0, 0, 1, 1, 0, 0, 1, 0}, 1},
    {"counter bit flipped to the previous counter", [](Frames& f) { flipBit(f, 10, 3, 0); }, 0,
     {64, 0, 0, 0, 1, 1, 0, 0, 1, 0}, 1},
    {"counter of the last packet flipped", [](Frames& f) { flipBit(f, 63, 3, 3); }, 0,
     {64, 8, 0, 0, 0, 0, 0, 0, 1, 0}, 1},
    {"bits flipped in the pattern's first and last octets",
     [](Frames& f) {
         flipBit(f, 10, 4, 0);
         flipBit(f, 10, 187, 7);
         flipBit(f, 30, 100, 3);
     },
     0, {64, 0, 0, 0, 2, 3, 0, 0, 1, 0}, 1},
    {"wrong PID 0x0100",
     [](Frames& f) {
         f[10].octets[1] = 0x01;
         f[10].octets[2] = 0x00;
     },
     0, {64, 0, 0, 0, 1, 12, 0, 0, 1, 0}, 1},
    // Its octets are no packet, so the counter shows the packet as lost too.
    {"frame of 187 octets", [](Frames& f) { f[10].octets.pop_back(); }, 0, {63, 1, 0, 0, 0, 0, 0, 1, 1, 0}, 1},
    {"frame of 376 octets: two packets",
     [](Frames& f) {
         f[10].octets.insert(f[10].octets.end(), f[11].octets.begin(), f[11].octets.end());
         drop(f, 11, 1);
     },
     0, {64, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"foreign frame", [](Frames& f) { f.insert(f.begin() + 5, {f[5].timeUs, neighbourSolicitation()}); }, 0,
     {64, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 0},
    // Above a quarter of its bits wrong, a packet is taken for other traffic.
    {"packet inverted is foreign, and so lost",
     [](Frames& f) {
         for (auto& octet : f[10].octets)
             octet = uint8_t(~octet);
     },
     0, {63, 1, 0, 0, 0, 0, 1, 0, 1, 0}, 1},
    // The 30 % rule of G.826: 19 of 64 errored blocks leave the second
    // errored, 20 make it severely errored.
    {"19 packets corrupted: errored second",
     [](Frames& f) {
         for (size_t i = 0; i < 19; i++)
             flipBit(f, i * 3, 50, 1);
     },
     0, {64, 0, 0, 0, 19, 19, 0, 0, 1, 0}, 1},
    {"20 packets corrupted: severely errored second",
     [](Frames& f) {
         for (size_t i = 0; i < 20; i++)
             flipBit(f, i * 3, 50, 1);
     },
     0, {64, 0, 0, 0, 20, 20, 0, 0, 1, 1}, 1},
    // The last record cut short: a damaged file, read up to it.
    {"truncated file", [](Frames&) {}, 100, {63, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
};

class Impairment : public testing::TestWithParam<ImpairmentCase> {};

TEST_P(Impairment, GivesItsExactCounts)
{
    const ImpairmentCase& c = GetParam();
    TemporaryFolder folder;
    std::string path = folder.file("stream.pcap");
    Frames frames = testStream(streamLength, stepUs);
    c.impair(frames);
    writeCaptureFile(path, DLT_EN10MB, frames);
    if (c.cutOctets)
        cutShort(path, c.cutOctets);
    Process checker("patterncheck", {"-r", path, "--json"});
    int status = checker.wait();
    std::vector<std::string> summaries = objectsOfType(checker.output(), "summary");
    ASSERT_EQ(summaries.size(), 1u) << checker.output() << checker.errors();
    EXPECT_EQ(summaryCounts(summaries[0]), countsText(c.expected));
    EXPECT_EQ(status, c.status) << checker.errors();
    if (c.cutOctets) {
        EXPECT_NE(checker.errors().find("damaged"), std::string::npos) << checker.errors();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Impairment, testing::ValuesIn(impairmentCases), ByLegend());

}  // namespace
