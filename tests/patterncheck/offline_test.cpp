// patterncheck reading capture files that the tests write from a table of
// impairments of patterngen's stream, and a plain transport stream; the exact
// counts that each gives, its exit status, and its options' errors.

#include "BothEndsFiles.h"
#include "CaptureFile.h"
#include "Files.h"
#include "Legend.h"
#include "LineModel.h"
#include "Netns.h"
#include "Process.h"
#include "Report.h"
#include "pattern_packet.h"

#include <cstdio>
#include <functional>
#include <random>
#include <memory>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Frames = std::vector<CapturedFrame>;


// 64 packets (the counter four times round), one a millisecond.
constexpr unsigned streamLength = 64;
constexpr uint64_t stepUs = 1000;
// The impairment table's stream fills one whole second: 64 packets a second.
constexpr uint64_t impairmentStepUs = 1000000 / streamLength;

void flipBit(Frames& frames, size_t frame, size_t offset, int bit)
{
    frames.at(frame).octets.at(offset) ^= uint8_t(1u << bit);
}

void drop(Frames& frames, size_t first, size_t count)
{
    frames.erase(frames.begin() + long(first), frames.begin() + long(first + count));
}

// The counter advances by `step` from packet to packet, as when the sender's
// queue refuses step - 1 attempts for every packet that goes out.
void skipSteps(Frames& frames, unsigned step)
{
    for (size_t i = 0; i < frames.size(); i++)
        frames[i].octets = testPacketWithCounter(unsigned(i) * step);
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

struct ImpairmentCase {
    const char* legend;
    std::function<void(Frames&)> impair;
    size_t cutOctets;   // taken off the end of the file
    const char* expected;   // the counts that are not 0, and the errored seconds
    int status;
};

std::ostream& operator<<(std::ostream& out, const ImpairmentCase& c)
{
    return out << c.legend;
}

const ImpairmentCase impairmentCases[] = {
    {"clean stream", [](Frames&) {}, 0, "packets=64", 0},
    {"one packet dropped", [](Frames& f) { drop(f, 10, 1); }, 0, "packets=63 lost=1 errored_seconds=1", 1},
    // The counter comes round to the previous packet's, or to the same one:
    // alone it reads a duplicate, or nothing; the holes in airtime show the loss.
    {"15 packets dropped: the holes show them", [](Frames& f) { drop(f, 10, 15); }, 0,
     "packets=49 lost=15 errored_seconds=1", 1},
    {"16 packets dropped: the holes show them", [](Frames& f) { drop(f, 10, 16); }, 0,
     "packets=48 lost=16 errored_seconds=1", 1},
    {"a duplicate", [](Frames& f) { f.insert(f.begin() + 11, f[10]); }, 0, "packets=65 duplicates=1 errored_seconds=1", 1},
    // A loss beside a duplicate is not one packet with its counter hit.
    {"packet n dropped and n+1 duplicated",
     [](Frames& f) {
         drop(f, 10, 1);
         f.insert(f.begin() + 11, f[10]);
     },
     0, "packets=64 lost=1 duplicates=1 errored_seconds=1", 1},
    {"packet n duplicated and n+1 dropped",
     [](Frames& f) {
         f.insert(f.begin() + 11, f[10]);
         drop(f, 12, 1);
     },
     0, "packets=64 lost=1 duplicates=1 errored_seconds=1", 1},
    {"two packets swapped", [](Frames& f) { std::swap(f[10].octets, f[11].octets); }, 0,
     "packets=64 out_of_order=1 errored_seconds=1", 1},
    {"bit flipped in the sync octet", [](Frames& f) { flipBit(f, 10, 0, 0); }, 0,
     "packets=64 corrupted=1 bit_errors=1 errored_seconds=1", 1},
    {"bit flipped in the PID", [](Frames& f) { flipBit(f, 10, 2, 7); }, 0, "packets=64 corrupted=1 bit_errors=1 errored_seconds=1", 1},
    // The next packet continues the sequence, so the counter was hit, not the stream.
    {"bit flipped in the counter", [](Frames& f) { flipBit(f, 10, 3, 2); }, 0,
     "packets=64 corrupted=1 bit_errors=1 errored_seconds=1", 1},
    // One ahead, and the next packet the same: a hit on exactly that counter
    // bit is far rarer than a step missing beside a repeat; with no hole
    // before it, the step was not sent.
    {"counter bit flipped to the next counter", [](Frames& f) { flipBit(f, 10, 3, 0); }, 0,
     "packets=64 not_sent=1 duplicates=1 errored_seconds=1", 1},
    // With bit errors all along, the hit is the likelier reading.
    {"counter bit flipped to the next counter among bit errors",
     [](Frames& f) {
         for (size_t i = 0; i < 10; i++)
             for (size_t offset = 50; offset < 56; offset++)
                 flipBit(f, i, offset, 1);
         flipBit(f, 10, 3, 0);
     },
     0, "packets=64 corrupted=11 bit_errors=61 errored_seconds=1", 1},
    // No packet after it tells a hit from a skip, and no hole came before it.
    {"counter of the last packet flipped: steps not sent", [](Frames& f) { flipBit(f, 63, 3, 3); }, 0,
     "packets=64 not_sent=8", 0},
    // A sender that stalls while nothing refuses it: holes the counter cannot
    // account for are the arrivals' jitter, not losses.
    {"a stall of 5 periods with the sequence unbroken",
     [](Frames& f) {
         for (size_t i = 20; i < f.size(); i++)
             f[i].timeUs += 5 * impairmentStepUs;
     },
     0, "packets=64", 0},
    // A counter that steps by three at every frame of an even line: a sender
    // locked to the line at three attempts a frame, or a line that keeps one
    // frame in three. Neither account explains it better, so its steps are
    // undecided, never lost, nor the run called clean.
    {"sender skips steps, no holes: undecided", [](Frames& f) { skipSteps(f, 3); }, 0,
     "packets=64 undecided=126", 1},
    // A burst is counted by its length; the counter shows the skipped steps
    // only modulo 16 across it.
    {"sender skips steps, 32 lost in a burst",
     [](Frames& f) {
         skipSteps(f, 3);
         drop(f, 20, 32);
     },
     0, "packets=32 lost=32 undecided=62 errored_seconds=1 severely_errored_seconds=1", 1},
    {"bits flipped in the pattern's first and last octets",
     [](Frames& f) {
         flipBit(f, 10, 4, 0);
         flipBit(f, 10, 187, 7);
         flipBit(f, 30, 100, 3);
     },
     0, "packets=64 corrupted=2 bit_errors=3 errored_seconds=1", 1},
    {"wrong PID 0x0100",
     [](Frames& f) {
         f[10].octets[1] = 0x01;
         f[10].octets[2] = 0x00;
     },
     0, "packets=64 corrupted=1 bit_errors=12 errored_seconds=1", 1},
    // Its octets are no packet, so the counter shows the packet as lost too.
    {"frame of 187 octets", [](Frames& f) { f[10].octets.pop_back(); }, 0, "packets=63 lost=1 framing_errors=1 errored_seconds=1", 1},
    {"frame of 376 octets: two packets",
     [](Frames& f) {
         f[10].octets.insert(f[10].octets.end(), f[11].octets.begin(), f[11].octets.end());
         drop(f, 11, 1);
     },
     0, "packets=64", 0},
    {"foreign frame", [](Frames& f) { f.insert(f.begin() + 5, {f[5].timeUs, neighbourSolicitation()}); }, 0,
     "packets=64 foreign=1", 0},
    // Above a quarter of its bits wrong, a packet is taken for other traffic.
    {"packet inverted is foreign, and so lost",
     [](Frames& f) {
         for (auto& octet : f[10].octets)
             octet = uint8_t(~octet);
     },
     0, "packets=63 lost=1 foreign=1 errored_seconds=1", 1},
    // The 30 % rule of G.826: 19 of 64 errored blocks leave the second
    // errored, 20 make it severely errored.
    {"19 packets corrupted: errored second",
     [](Frames& f) {
         for (size_t i = 0; i < 19; i++)
             flipBit(f, i * 3, 50, 1);
     },
     0, "packets=64 corrupted=19 bit_errors=19 errored_seconds=1", 1},
    {"20 packets corrupted: severely errored second",
     [](Frames& f) {
         for (size_t i = 0; i < 20; i++)
             flipBit(f, i * 3, 50, 1);
     },
     0, "packets=64 corrupted=20 bit_errors=20 errored_seconds=1 severely_errored_seconds=1", 1},
    // The last record cut short: a damaged file, read up to it.
    {"truncated file", [](Frames&) {}, 100, "packets=63", 1},
};

class Impairment : public testing::TestWithParam<ImpairmentCase> {};

TEST_P(Impairment, GivesItsExactCounts)
{
    const ImpairmentCase& c = GetParam();
    TemporaryFolder folder;
    std::string path = folder.file("stream.pcap");
    Frames frames = testStream(streamLength, impairmentStepUs);
    c.impair(frames);
    writeCaptureFile(path, DLT_EN10MB, frames);
    if (c.cutOctets)
        cutShort(path, c.cutOctets);
    Process checker("patterncheck", {"-r", path, "--json"});
    int status = checker.wait();
    std::vector<std::string> summaries = objectsOfType(checker.output(), "summary");
    ASSERT_EQ(summaries.size(), 1u) << checker.output() << checker.errors();
    EXPECT_EQ(summaryCounts(summaries[0]), expectedCounts(c.expected, summaries[0]));
    EXPECT_EQ(status, c.status) << checker.errors();
    if (c.cutOctets) {
        EXPECT_NE(checker.errors().find("damaged"), std::string::npos) << checker.errors();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Impairment, testing::ValuesIn(impairmentCases), ByLegend());

}  // namespace

namespace {


// Runs the program to its end, its standard input fed from the file when one
// is given.
std::unique_ptr<Process> runChecker(const std::vector<std::string>& args, const std::string& input = "")
{
    auto checker = std::make_unique<Process>("patterncheck", args);
    if (!input.empty())
        checker->write(contentsOf(input));
    checker->closeInput();
    checker->wait();
    return checker;
}

// One packet dropped from the stream, presented in each form that the
// program reads: every form gives the same counts.
struct SourceCase {
    const char* legend;
    std::function<std::vector<std::string>(const TemporaryFolder&, const Frames&, std::string* stdinFile)> prepare;
    unsigned long long framingErrors;
};

std::ostream& operator<<(std::ostream& out, const SourceCase& c)
{
    return out << c.legend;
}

std::string plainStream(const Frames& frames)
{
    std::string octets;
    for (const auto& frame : frames)
        octets.append(frame.octets.begin(), frame.octets.end());
    return octets;
}

// The frames as a Linux cooked capture (tcpdump -i any) writes them: each
// behind a header of 16 octets (LINUX_SLL) or 20 (LINUX_SLL2) that names the
// interface's hardware type; on an Ethernet-type interface (type 1) the
// header replaces the frame's first 14 octets.
Frames cookedFrames(const Frames& frames, int linkType, unsigned hardware)
{
    const size_t length = linkType == DLT_LINUX_SLL ? 16 : 20, hardwareAt = linkType == DLT_LINUX_SLL ? 2 : 8;
    const size_t lacking = hardware == 1 ? 14 : 0;
    Frames cooked;
    for (const auto& frame : frames) {
        std::vector<uint8_t> octets(length, 0);
        octets[hardwareAt] = uint8_t(hardware >> 8);
        octets[hardwareAt + 1] = uint8_t(hardware);
        octets.insert(octets.end(), frame.octets.begin() + long(lacking), frame.octets.end());
        cooked.push_back({frame.timeUs, octets});
    }
    return cooked;
}

// An HDLC interface's hardware type (ARPHRD_RAWHDLC): its frames are whole.
constexpr unsigned hdlcHardware = 518;

const SourceCase sourceCases[] = {
    {"pcap file",
     [](const TemporaryFolder& d, const Frames& f, std::string*) {
         writeCaptureFile(d.file("a.pcap"), DLT_EN10MB, f);
         return std::vector<std::string>{"-r", d.file("a.pcap")};
     },
     0},
    {"pcap on standard input",
     [](const TemporaryFolder& d, const Frames& f, std::string* in) {
         writeCaptureFile(d.file("a.pcap"), DLT_EN10MB, f);
         *in = d.file("a.pcap");
         return std::vector<std::string>{"-r", "-"};
     },
     0},
    // Converted by the tool that comes with tshark, as dumpcap writes it.
    {"pcapng file",
     [](const TemporaryFolder& d, const Frames& f, std::string*) {
         writeCaptureFile(d.file("a.pcap"), DLT_EN10MB, f);
         runCommand("editcap -F pcapng " + d.file("a.pcap") + " " + d.file("a.pcapng"));
         return std::vector<std::string>{"-r", d.file("a.pcapng")};
     },
     0},
    {"Linux cooked capture of an HDLC interface",
     [](const TemporaryFolder& d, const Frames& f, std::string*) {
         writeCaptureFile(d.file("a.pcap"), DLT_LINUX_SLL, cookedFrames(f, DLT_LINUX_SLL, hdlcHardware));
         return std::vector<std::string>{"-r", d.file("a.pcap")};
     },
     0},
    {"Linux cooked capture, second version, of an HDLC interface",
     [](const TemporaryFolder& d, const Frames& f, std::string*) {
         writeCaptureFile(d.file("a.pcap"), DLT_LINUX_SLL2, cookedFrames(f, DLT_LINUX_SLL2, hdlcHardware));
         return std::vector<std::string>{"-r", d.file("a.pcap")};
     },
     0},
    {"raw link type",
     [](const TemporaryFolder& d, const Frames& f, std::string*) {
         writeCaptureFile(d.file("a.pcap"), DLT_RAW, f);
         return std::vector<std::string>{"-r", d.file("a.pcap")};
     },
     0},
    {"MPEG-2 TS link type, four packets a frame",
     [](const TemporaryFolder& d, const Frames& f, std::string*) {
         Frames grouped;
         for (size_t i = 0; i < f.size(); i++) {
             // A frame arrives when its last packet has.
             if (i % 4 == 0)
                 grouped.push_back({f[i].timeUs, {}});
             grouped.back().timeUs = f[i].timeUs;
             grouped.back().octets.insert(grouped.back().octets.end(), f[i].octets.begin(), f[i].octets.end());
         }
         grouped.back().octets.resize(grouped.back().octets.size() / 188 * 188);
         writeCaptureFile(d.file("a.pcap"), DLT_MPEG_2_TS, grouped);
         return std::vector<std::string>{"-r", d.file("a.pcap")};
     },
     0},
    {"plain transport stream",
     [](const TemporaryFolder& d, const Frames& f, std::string*) {
         writeFile(d.file("a.ts"), plainStream(f));
         return std::vector<std::string>{"--ts", d.file("a.ts")};
     },
     0},
    // Octets before the first sync octet are skipped, and say so.
    {"plain transport stream on standard input, joined mid-packet",
     [](const TemporaryFolder& d, const Frames& f, std::string* in) {
         writeFile(d.file("a.ts"), std::string("\x10\x11\x12", 3) + plainStream(f));
         *in = d.file("a.ts");
         return std::vector<std::string>{"--ts", "-"};
     },
     1},
};

class Source : public testing::TestWithParam<SourceCase> {};

TEST_P(Source, GivesTheSameCounts)
{
    TemporaryFolder folder;
    Frames frames = testStream(streamLength, stepUs);
    drop(frames, 20, 1);
    std::string input;
    std::vector<std::string> args = GetParam().prepare(folder, frames, &input);
    args.push_back("--json");
    std::unique_ptr<Process> checker = runChecker(args, input);
    int status = checker->wait();
    std::vector<std::string> summaries = objectsOfType(checker->output(), "summary");
    ASSERT_EQ(summaries.size(), 1u) << checker->output() << checker->errors();
    EXPECT_EQ(jsonNumber(summaries[0], "packets"), 63);
    EXPECT_EQ(jsonNumber(summaries[0], "lost"), 1);
    EXPECT_EQ(jsonNumber(summaries[0], "framing_errors"), GetParam().framingErrors);
    EXPECT_EQ(status, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, Source, testing::ValuesIn(sourceCases), ByLegend());

// Sources that cannot be read and wrong options: status 2 and a message
// that says why, before any report.
struct RefusalCase {
    const char* legend;
    std::function<std::vector<std::string>(const TemporaryFolder&)> prepare;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c)
{
    return out << c.legend;
}

const RefusalCase refusalCases[] = {
    {"Linux cooked capture of an Ethernet-type interface",
     [](const TemporaryFolder& d) {
         writeCaptureFile(d.file("a.pcap"), DLT_LINUX_SLL, cookedFrames(testStream(4, stepUs), DLT_LINUX_SLL, 1));
         return std::vector<std::string>{"-r", d.file("a.pcap")};
     },
     "cooked capture of an Ethernet-type interface lacks the first 14 octets"},
    {"Linux cooked capture, second version, of an Ethernet-type interface",
     [](const TemporaryFolder& d) {
         writeCaptureFile(d.file("a.pcap"), DLT_LINUX_SLL2, cookedFrames(testStream(4, stepUs), DLT_LINUX_SLL2, 1));
         return std::vector<std::string>{"-r", d.file("a.pcap")};
     },
     "cooked capture of an Ethernet-type interface lacks the first 14 octets"},
    {"link type with a header of its own",
     [](const TemporaryFolder& d) {
         writeCaptureFile(d.file("a.pcap"), DLT_PPP, testStream(4, stepUs));
         return std::vector<std::string>{"-r", d.file("a.pcap")};
     },
     "link type PPP adds its own header"},
    {"no such file", [](const TemporaryFolder& d) { return std::vector<std::string>{"-r", d.file("none")}; },
     "cannot read"},
    {"not a capture",
     [](const TemporaryFolder& d) {
         writeFile(d.file("a.txt"), "hello, this is not a capture file at all\n");
         return std::vector<std::string>{"-r", d.file("a.txt")};
     },
     "cannot read"},
    {"no such plain stream", [](const TemporaryFolder& d) { return std::vector<std::string>{"--ts", d.file("none")}; },
     "cannot read"},
    {"unknown option", [](const TemporaryFolder&) { return std::vector<std::string>{"-x"}; }, "unknown option -x"},
    {"count of zero", [](const TemporaryFolder&) { return std::vector<std::string>{"-r", "-", "-c", "0"}; },
     "-c wants a positive number"},
    {"duration not a number", [](const TemporaryFolder&) { return std::vector<std::string>{"-r", "-", "-d", "abc"}; },
     "-d wants a positive number of seconds"},
    {"interval of zero", [](const TemporaryFolder&) { return std::vector<std::string>{"--ts", "-", "-t", "0"}; },
     "--interval wants a positive number"},
    {"two sources", [](const TemporaryFolder&) { return std::vector<std::string>{"-r", "-", "--ts", "-"}; },
     "give one of them"},
    {"outgoing with a file", [](const TemporaryFolder&) { return std::vector<std::string>{"-r", "-", "-o"}; },
     "-o is for a live interface"},
    {"option without its value", [](const TemporaryFolder&) { return std::vector<std::string>{"-r"}; },
     "option -r wants a value"},
    {"stray argument", [](const TemporaryFolder&) { return std::vector<std::string>{"hdlc0"}; },
     "unexpected argument"},
    {"saved run without a picture",
     [](const TemporaryFolder& d) { return std::vector<std::string>{"--from-json", d.file("run.jsonl")}; },
     "--from-json draws a saved run: give --svg FILE"},
    {"saved run with a source",
     [](const TemporaryFolder& d) {
         return std::vector<std::string>{"--svg", d.file("a.svg"), "--from-json", "-", "-r", "-"};
     },
     "give it with --svg only"},
    {"picture that cannot be written",
     [](const TemporaryFolder& d) { return std::vector<std::string>{"-r", "-", "--svg", d.file("none/a.svg")}; },
     "cannot write"},
    {"both ends with a plain stream",
     [](const TemporaryFolder&) { return std::vector<std::string>{"--ts", "-", "--near", "near.pcap"}; },
     "--near compares frames with their times"},
    {"both ends with outgoing frames",
     [](const TemporaryFolder&) { return std::vector<std::string>{"-o", "--near", "hdlc0"}; },
     "with --near the near end's are the outgoing ones"},
    {"both ends, no near capture",
     [](const TemporaryFolder& d) {
         writeCaptureFile(d.file("far.pcap"), DLT_EN10MB, testStream(4, stepUs));
         return std::vector<std::string>{"-r", d.file("far.pcap"), "--near", d.file("none.pcap")};
     },
     "none.pcap"},
    {"both ends, one file given as both",
     [](const TemporaryFolder& d) {
         writeCaptureFile(d.file("clean.pcap"), DLT_EN10MB, testStream(200, stepUs));
         return std::vector<std::string>{"-r", d.file("clean.pcap"), "--near", d.file("clean.pcap")};
     },
     "they are one file, not the two ends' records"},
    {"both ends, one file under two names",
     [](const TemporaryFolder& d) {
         writeCaptureFile(d.file("clean.pcap"), DLT_EN10MB, testStream(200, stepUs));
         if (link(d.file("clean.pcap").c_str(), d.file("same.pcap").c_str()) != 0)
             throw std::runtime_error("cannot link the capture");
         return std::vector<std::string>{"-r", d.file("same.pcap"), "--near", d.file("clean.pcap")};
     },
     "they are one file, not the two ends' records"},
    {"both ends, a counter that advances by one at an even pace",
     [](const TemporaryFolder& d) {
         writeCaptureFile(d.file("far.pcap"), DLT_EN10MB, testStream(200, stepUs));
         writeCaptureFile(d.file("near.pcap"), DLT_EN10MB, testStream(200, stepUs));
         return std::vector<std::string>{"-r", d.file("far.pcap"), "--near", d.file("near.pcap")};
     },
     "the stream's pace is too regular to align the two records"},
    {"no saved run", [](const TemporaryFolder& d) {
         return std::vector<std::string>{"--svg", d.file("a.svg"), "--from-json", d.file("none.jsonl")};
     },
     "cannot read"},
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, EndsWithStatus2AndSaysWhy)
{
    TemporaryFolder folder;
    std::unique_ptr<Process> checker = runChecker(GetParam().prepare(folder));
    int status = checker->wait();
    EXPECT_EQ(status, 2);
    EXPECT_NE(checker->errors().find(GetParam().message), std::string::npos) << checker->errors();
    EXPECT_EQ(checker->output(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, Refusal, testing::ValuesIn(refusalCases), ByLegend());

// A file that cannot be read is named once, with the reason.
TEST(Refusal, AMissingCaptureIsNamedOnce)
{
    TemporaryFolder folder;
    std::string missing = folder.file("missing.pcap");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-r", missing}, std::vector<std::string>{"-r", missing, "--near", missing}}) {
        std::unique_ptr<Process> checker = runChecker(args);
        EXPECT_EQ(checker->wait(), 2);
        EXPECT_EQ(checker->errors(), "patterncheck: cannot read " + missing + ": No such file or directory\n");
    }
}

// Both ends' captures through the program: the far end's clock five hours
// ahead, a hop, losses, a duplicate and a corrupted frame; the report tells
// them, says that only the delay's variation is known, and exits 1.
// A 40 kbit/s line of 6 s behind a hop, its far clock five hours ahead,
// frames 30, 31 and 100 lost.
LineConditions twoEndsOfSixSeconds()
{
    LineConditions c;
    c.rates = {{0, 40000}};
    c.durationS = 6;
    c.delayS = 0.25;
    c.farClockOffsetS = 5 * 3600;
    c.drops = {30, 31, 100};
    return c;
}

TEST(BothEnds, TwoCapturesComparedByTheProgram)
{
    LineConditions c = twoEndsOfSixSeconds();
    c.farClockDriftPpm = 40;
    c.duplicates = {60};
    c.flips = {{80, 3}};
    LineRun run = runLine(c);
    TemporaryFolder folder;
    auto json = runChecker(bothEndsFiles(folder, run, {"--json"}));
    EXPECT_EQ(json->wait(), 1) << json->errors();
    std::string summary = objectsOfType(json->output(), "summary").at(0);
    EXPECT_EQ(jsonNumber(summary, "packets"), double(run.frames.size())) << summary;
    EXPECT_EQ(jsonNumber(summary, "lost"), 3) << summary;
    EXPECT_EQ(jsonNumber(summary, "duplicates"), 1) << summary;
    EXPECT_EQ(jsonNumber(summary, "corrupted"), 1) << summary;
    EXPECT_EQ(jsonNumber(summary, "bit_errors"), 3) << summary;
    EXPECT_NE(summary.find("\"measured\":\"variation\""), std::string::npos) << summary;

    auto text = runChecker(bothEndsFiles(folder, run));
    EXPECT_EQ(text->wait(), 1);
    EXPECT_NE(text->output().find("summary over"), std::string::npos) << text->output();
    EXPECT_NE(text->output().find("delay variation above the run's least (two clocks)"), std::string::npos)
        << text->output();
    EXPECT_EQ(text->errors(), "");
}

// Two captures compared: -c and -d count the far end's packets and time, as
// for one end. The comparison covers those, and the near frames sent after
// them are not lost.
TEST(BothEnds, CountAndDurationCountTheFarEnd)
{
    LineRun run = runLine(twoEndsOfSixSeconds());
    const uint64_t firstUs = run.frames.front().timeUs;
    double inTwoSeconds = double(std::count_if(run.frames.begin(), run.frames.end(),
                                               [&](const CapturedFrame& f) { return f.timeUs - firstUs < 2000000; }));
    struct Row {
        std::vector<std::string> option;
        double packets;
    };
    TemporaryFolder folder;
    for (const Row& row : {Row{{"-c", "50"}, 50}, Row{{"-d", "2"}, inTwoSeconds}}) {
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), row.option.begin(), row.option.end());
        auto json = runChecker(bothEndsFiles(folder, run, args));
        EXPECT_EQ(json->wait(), 1) << json->errors();
        std::string summary = objectsOfType(json->output(), "summary").at(0);
        EXPECT_EQ(jsonNumber(summary, "packets"), row.packets) << row.option[0] << summary;
        EXPECT_EQ(jsonNumber(summary, "lost"), 2) << row.option[0] << summary;
        EXPECT_EQ(jsonNumber(summary, "near_missed"), 0) << row.option[0] << summary;
    }
}

// Other traffic only, or nothing: no packet of the stream arrived.
TEST(NoStream, EndsWithStatus3)
{
    TemporaryFolder folder;
    for (const Frames& frames : {Frames{}, Frames{{0, neighbourSolicitation()}, {5000, neighbourSolicitation()}}}) {
        writeCaptureFile(folder.file("a.pcap"), DLT_EN10MB, frames);
        Process checker("patterncheck", {"-r", folder.file("a.pcap"), "--json"});
        EXPECT_EQ(checker.wait(), 3) << checker.errors();
        std::vector<std::string> summaries = objectsOfType(checker.output(), "summary");
        ASSERT_EQ(summaries.size(), 1u);
        EXPECT_EQ(jsonNumber(summaries[0], "foreign"), double(frames.size()));
    }
}

// Octets that hold no packet of the stream are no stream, whatever the
// source: status 3, and no second counted, errored or not.
TEST(NoStream, RandomOctetsAreNoStream)
{
    TemporaryFolder folder;
    std::mt19937 random(5000);
    std::string octets;
    for (int i = 0; i < 5000; i++)
        octets.push_back(char(random() & 0xFF));
    writeFile(folder.file("noise.ts"), octets);
    Process checker("patterncheck", {"--ts", folder.file("noise.ts"), "--json"});
    EXPECT_EQ(checker.wait(), 3) << checker.errors();
    std::vector<std::string> summaries = objectsOfType(checker.output(), "summary");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(jsonNumber(summaries[0], "packets"), 0);
    EXPECT_EQ(jsonNumber(summaries[0], "seconds"), 0) << summaries[0];
    EXPECT_EQ(jsonNumber(summaries[0], "errored_seconds"), 0) << summaries[0];
}

// G.826 counts whole seconds: a stream of 10.02 s is ten of them, and the
// last 0.02 s, which the run did not see whole, is said apart.
TEST(Report, APartialLastSecondIsNotClassified)
{
    TemporaryFolder folder;
    Frames frames = testStream(10020, 1000);
    drop(frames, 10010, 1);   // an error in the partial second still fails the run
    writeCaptureFile(folder.file("a.pcap"), DLT_EN10MB, frames);
    Process checker("patterncheck", {"-r", folder.file("a.pcap"), "--json"});
    EXPECT_EQ(checker.wait(), 1);
    std::vector<std::string> summaries = objectsOfType(checker.output(), "summary");
    ASSERT_EQ(summaries.size(), 1u);
    const std::string& summary = summaries[0];
    EXPECT_EQ(jsonNumber(summary, "seconds"), 10) << summary;
    EXPECT_EQ(jsonNumber(summary, "error_free_seconds"), 10) << summary;
    EXPECT_EQ(jsonNumber(summary, "lost"), 1) << summary;
    EXPECT_NEAR(jsonNumber(summary, "partial_second"), 0.02, 1e-6) << summary;
}

// Half a second of packets, two seconds of silence, half a second more: an
// interval without packets has its line, and the silent second is severely
// errored (no signal) while the others are error-free. The silence's slots
// are steps not told apart, by that cause: the run is incomplete.
TEST(Report, IntervalsAndSecondsAcrossASilence)
{
    TemporaryFolder folder;
    Frames frames = testStream(1000, 1000);
    for (size_t i = 500; i < frames.size(); i++)
        frames[i].timeUs += 2000000;
    writeCaptureFile(folder.file("a.pcap"), DLT_EN10MB, frames);

    struct Row {
        const char* interval;
        std::vector<double> packets;
    };
    for (const Row& row : {Row{"1", {500, 0, 500}}, Row{"0.5", {500, 0, 0, 0, 0, 500}}}) {
        SCOPED_TRACE(std::string("interval ") + row.interval);
        Process checker("patterncheck", {"-r", folder.file("a.pcap"), "--json", "--interval", row.interval});
        EXPECT_EQ(checker.wait(), 1) << checker.errors();
        std::vector<double> packets;
        for (const std::string& line : objectsOfType(checker.output(), "interval"))
            packets.push_back(jsonNumber(line, "packets"));
        EXPECT_EQ(packets, row.packets);
        std::vector<std::string> summaries = objectsOfType(checker.output(), "summary");
        ASSERT_EQ(summaries.size(), 1u);
        EXPECT_EQ(jsonNumber(summaries[0], "seconds"), 3);
        EXPECT_EQ(jsonNumber(summaries[0], "error_free_seconds"), 2);
        EXPECT_EQ(jsonNumber(summaries[0], "severely_errored_seconds"), 1);
        EXPECT_GT(jsonNumber(summaries[0], "undecided"), 0) << summaries[0];
        EXPECT_EQ(jsonNumber(summaries[0], "undecided_silence"), jsonNumber(summaries[0], "undecided"));
    }
}

// The text report: a header, a line per interval (the last one ends with the
// last packet, at 1.999 s), and the summary with the G.826 figures.
TEST(Report, TextHasItsHeaderLinesAndSummary)
{
    TemporaryFolder folder;
    Frames frames = testStream(2000, 1000);
    flipBit(frames, 1500, 40, 4);
    writeCaptureFile(folder.file("a.pcap"), DLT_EN10MB, frames);
    // Times are the local clock's, of the zone the environment names.
    Process checker("patterncheck", {"-r", folder.file("a.pcap")}, {"env", "TZ=CET-1"});
    EXPECT_EQ(checker.wait(), 1);
    std::vector<std::string> lines = outputLines(checker.output());
    ASSERT_EQ(lines.size(), 11u) << checker.output();
    // The source and its first frame's time, as the capture's clock has it.
    EXPECT_EQ(lines[0], "patterncheck: capture " + folder.file("a.pcap") + ", first frame 1970-01-01 01:00:00.000000 CET");
    EXPECT_NE(lines[1].find("packets"), std::string::npos);
    // Each figure the interval's own: the bit-error ratio and ESR of the
    // second with the corrupted packet, none in the other.
    EXPECT_NE(lines[2].find("   0.00-   1.00         1000       1000"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].size() - 25), "        0      0        0") << lines[2];
    // The last frame's own airtime ends the last interval: still a packet a millisecond.
    EXPECT_NE(lines[3].find("   1.00-   2.00         1000       1000"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[3].substr(lines[3].size() - 25), " 6.65e-07      1        0") << lines[3];
    const std::vector<std::string> summary = {
        "summary over 2.00 s: packets 2000, lost 0, not sent 0, undecided 0, corrupted 1, bit errors 1, "
        "duplicates 0, out of order 0",
        "rates: packets a second 1000, 1.50 Mbit/s, loss ratio 0, bit-error ratio 3.32e-07",
        "other frames: foreign 0, framing errors 0, capture dropped 0, steps the drops hid 0",
        "loss bursts: longest 0, 1: 0, 2-15: 0, 16-63: 0, 64+: 0, in all 0",
        "G.826 on packets: 2 s, error-free 1, errored 1, severely errored 0, available 2, unavailable 0, "
        "unchecked 0, background block errors 1",
        "G.826 ratios: ESR 0.5, SESR 0, BBER 0.0005, last partial second left out 0.00 s",
        "verdict: errors: 1 corrupted, 1 errored second",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), summary);
}

// With --json the first object says what was read and from when, as the
// text's first line does; every other object comes after it.
TEST(Report, JsonStartsWithWhatWasReadAndFromWhen)
{
    TemporaryFolder folder;
    Frames frames = testStream(100, 1000);
    for (auto& frame : frames)
        frame.timeUs += 1766000000500000;   // 2025-12-17 19:33:20.5 UTC
    writeCaptureFile(folder.file("a \"quoted\".pcap"), DLT_EN10MB, frames);
    Process checker("patterncheck", {"-r", folder.file("a \"quoted\".pcap"), "--json"});
    EXPECT_EQ(checker.wait(), 0);
    std::vector<std::string> lines = outputLines(checker.output());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "{\"type\":\"start\",\"version\":6,\"source\":\"capture " + folder.file("a \\\"quoted\\\".pcap") +
                            "\",\"from\":\"first_frame\",\"time\":1766000000.500000}");
    EXPECT_EQ(objectsOfType(checker.output(), "start").size(), 1u);

    writeCaptureFile(folder.file("empty.pcap"), DLT_EN10MB, {});
    Process empty("patterncheck", {"-r", folder.file("empty.pcap"), "--json"});
    EXPECT_EQ(empty.wait(), 3);
    std::vector<std::string> starts = objectsOfType(empty.output(), "start");
    ASSERT_EQ(starts.size(), 1u) << empty.output();
    EXPECT_NE(starts[0].find("\"from\":\"no_frame\"}"), std::string::npos) << starts[0];
}

// A capture started while the stream runs misses frames in its first
// milliseconds (libpcap setting its filter): losses there are still losses,
// but the summary says where they fell and why they may be the capture's.
TEST(Report, LossesAtTheCapturesStartAreSaidApart)
{
    struct Row {
        size_t dropped;     // the first of two packets lost, a packet a millisecond
        double atStart;     // lost_at_capture_start
        bool note;
    };
    for (const Row& row : {Row{3, 2, true}, Row{500, 0, false}}) {
        SCOPED_TRACE(row.dropped);
        TemporaryFolder folder;
        Frames frames = testStream(1000, 1000);
        drop(frames, row.dropped, 2);
        writeCaptureFile(folder.file("a.pcap"), DLT_EN10MB, frames);
        Process json("patterncheck", {"-r", folder.file("a.pcap"), "--json"});
        EXPECT_EQ(json.wait(), 1);
        std::vector<std::string> summaries = objectsOfType(json.output(), "summary");
        ASSERT_EQ(summaries.size(), 1u);
        EXPECT_EQ(jsonNumber(summaries[0], "lost"), 2);
        EXPECT_EQ(jsonNumber(summaries[0], "lost_at_capture_start"), row.atStart);
        Process text("patterncheck", {"-r", folder.file("a.pcap")});
        text.wait();
        EXPECT_EQ(text.output().find("note: 2 of the lost fell in the capture's first 20 ms") != std::string::npos,
                  row.note)
            << text.output();
    }
}

// -c and -d end the run early, with the summary.
TEST(Limits, CountAndDurationEndTheRun)
{
    TemporaryFolder folder;
    writeCaptureFile(folder.file("a.pcap"), DLT_EN10MB, testStream(streamLength, stepUs));
    struct Row {
        std::vector<std::string> option;
        double packets;
    };
    // Packet k arrives k ms after the first: those at 0 to 30 ms come within 30.5 ms.
    for (const Row& row : {Row{{"-c", "10"}, 10}, Row{{"-d", "0.0305"}, 31}, Row{{"-d", "0.031"}, 31}}) {
        std::vector<std::string> args = {"-r", folder.file("a.pcap"), "--json"};
        args.insert(args.end(), row.option.begin(), row.option.end());
        Process checker("patterncheck", args);
        EXPECT_EQ(checker.wait(), 0);
        std::vector<std::string> summaries = objectsOfType(checker.output(), "summary");
        ASSERT_EQ(summaries.size(), 1u);
        EXPECT_EQ(jsonNumber(summaries[0], "packets"), row.packets) << row.option[0];
        // No interval line is empty of time, and none goes past the run's end.
        for (const std::string& interval : objectsOfType(checker.output(), "interval")) {
            EXPECT_GT(jsonNumber(interval, "end"), jsonNumber(interval, "start")) << interval;
            if (row.option[0] == "-d") {
                EXPECT_LE(jsonNumber(interval, "end"), std::stod(row.option[1])) << interval;
            }
        }
    }
}

// The text report's last line gives the verdict in words, with the figures
// that made it; where no stream came, what most often causes that.
struct VerdictCase {
    const char* legend;
    std::function<void(Frames&)> impair;
    size_t cutOctets;   // taken off the end of the file
    const char* lastLine;
};

std::ostream& operator<<(std::ostream& out, const VerdictCase& c)
{
    return out << c.legend;
}

const VerdictCase verdictCases[] = {
    {"clean", [](Frames&) {}, 0, "verdict: clean: 2000 packets, 2 seconds error-free"},
    {"a burst of 20 lost", [](Frames& f) { drop(f, 500, 20); }, 0,
     "verdict: errors: 20 lost in 1 burst, 1 errored second"},
    {"losses and corruption: the loss first, with the seconds",
     [](Frames& f) {
         drop(f, 100, 1);
         drop(f, 1200, 3);
         flipBit(f, 1500, 40, 4);
     },
     0, "verdict: errors: 4 lost in 2 bursts, 2 errored seconds"},
    {"single losses",
     [](Frames& f) {
         drop(f, 100, 1);
         drop(f, 700, 1);
         drop(f, 1200, 1);
     },
     0, "verdict: errors: 3 lost, one at a time, 2 errored seconds"},
    {"corruption and a duplicate: the first two causes",
     [](Frames& f) {
         flipBit(f, 10, 40, 4);
         f.insert(f.begin() + 1601, f[1600]);
     },
     0, "verdict: errors: 1 corrupted, 2 errored seconds"},
    {"a damaged file read up to the damage", [](Frames&) {}, 100,
     "verdict: incomplete: the source broke off or was damaged; what was seen was clean"},
    {"other traffic only",
     [](Frames& f) {
         for (auto& frame : f)
             frame.octets = neighbourSolicitation();
         f.resize(5);
     },
     0,
     "verdict: no stream: no packet of the test stream (5 other frames); was patterngen sending, was the capture "
     "taken on the interface the stream arrives on, and at the sender's own end, with its outgoing frames?"},
};

class Verdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, LastLineSaysWhatMadeIt)
{
    const VerdictCase& c = GetParam();
    TemporaryFolder folder;
    std::string path = folder.file("stream.pcap");
    Frames frames = testStream(2000, stepUs);
    c.impair(frames);
    writeCaptureFile(path, DLT_EN10MB, frames);
    if (c.cutOctets)
        cutShort(path, c.cutOctets);
    Process checker("patterncheck", {"-r", path});
    checker.wait();
    std::vector<std::string> lines = outputLines(checker.output());
    ASSERT_FALSE(lines.empty()) << checker.errors();
    EXPECT_EQ(lines.back(), c.lastLine) << checker.output();
    EXPECT_EQ(lines.front().rfind("patterncheck: capture " + path + ", first frame ", 0), 0u) << lines.front();
}

INSTANTIATE_TEST_SUITE_P(Table, Verdict, testing::ValuesIn(verdictCases), ByLegend());

// With clock times, each interval line carries its start on the local clock
// (tenths where the intervals are shorter than a second), and the JSON its
// Unix time; without, neither does.
TEST(Report, ClockTimesOnTheIntervalLines)
{
    TemporaryFolder folder;
    Frames frames = testStream(2000, stepUs);
    for (auto& frame : frames)
        frame.timeUs += 1766028000000000;   // 2025-12-18 03:20:00 UTC
    writeCaptureFile(folder.file("a.pcap"), DLT_EN10MB, frames);
    Process clock("patterncheck", {"-r", folder.file("a.pcap"), "--clock", "-t", "0.5"}, {"env", "TZ=UTC0"});
    EXPECT_EQ(clock.wait(), 0);
    std::vector<std::string> lines = outputLines(clock.output());
    ASSERT_GT(lines.size(), 6u) << clock.output();
    EXPECT_NE(lines[1].find("clock"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("   0.00-   0.50 03:20:00.00"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("   0.50-   1.00 03:20:00.50"), std::string::npos) << lines[3];
    Process json("patterncheck", {"-r", folder.file("a.pcap"), "--clock", "--json"});
    EXPECT_EQ(json.wait(), 0);
    std::vector<std::string> intervals = objectsOfType(json.output(), "interval");
    ASSERT_EQ(intervals.size(), 2u);
    EXPECT_EQ(jsonNumber(intervals[1], "time"), 1766028001.0);
    Process plain("patterncheck", {"-r", folder.file("a.pcap")});
    EXPECT_EQ(plain.wait(), 0);
    EXPECT_EQ(plain.output().find("clock"), std::string::npos) << plain.output();
}

// An independent reader, tshark, finds as many packets of the stream in the
// capture (frames of several packets included) as patterncheck does.
TEST(Tshark, AgreesOnThePacketCount)
{
    TemporaryFolder folder;
    Frames frames = testStream(300, 1000), grouped;
    drop(frames, 100, 3);
    for (size_t i = 0; i < frames.size(); i += 3) {
        grouped.push_back(frames[i]);
        // A frame arrives when its last packet has.
        for (size_t k = i + 1; k < i + 3 && k < frames.size(); k++) {
            grouped.back().octets.insert(grouped.back().octets.end(), frames[k].octets.begin(), frames[k].octets.end());
            grouped.back().timeUs = frames[k].timeUs;
        }
    }
    std::string path = folder.file("a.pcap");
    writeCaptureFile(path, DLT_MPEG_2_TS, grouped);

    FILE* pipe = popen(("tshark -r " + path + " -T fields -e mp2t.cc 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    unsigned counters = 0;
    for (int c; (c = std::fgetc(pipe)) != EOF;)
        counters += c == ',' || c == '\n';
    ASSERT_EQ(pclose(pipe), 0);

    Process checker("patterncheck", {"-r", path, "--json"});
    checker.wait();
    std::vector<std::string> summaries = objectsOfType(checker.output(), "summary");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(counters, 297u);
    EXPECT_EQ(jsonNumber(summaries[0], "packets"), counters);
    EXPECT_EQ(jsonNumber(summaries[0], "lost"), 3);
}

}  // namespace

namespace {

// Realistic impairment, as an impairing relay gives it: each packet of the
// stream is dropped (5 %), sent twice (5 %), or has one bit flipped (2 %),
// chosen by a fixed pseudo-random sequence. The counts must come out as the
// relay made them: a loss beside a duplicate must not read as a corrupted
// packet, which would hide the loss and inflate the bit-error ratio.
struct Truth {
    unsigned long long lost = 0, duplicates = 0, corrupted = 0;
};

Frames impairAtRandom(Frames frames, Truth& truth)
{
    std::mt19937 random(826);
    Frames out;
    for (CapturedFrame& frame : frames) {
        unsigned roll = unsigned(random() % 100);
        if (roll < 5) {
            truth.lost++;
            continue;
        }
        if (roll < 10) {
            truth.duplicates++;
            out.push_back(frame);
        } else if (roll < 12) {
            truth.corrupted++;
            size_t bit = random() % (TEST_PACKET_SIZE * 8);
            frame.octets[bit / 8] ^= uint8_t(1u << (bit % 8));
        }
        out.push_back(frame);
    }
    return out;
}

struct TimingCase {
    const char* legend;
    uint64_t jitterUs;   // each packet's time off its step by up to this much
};

std::ostream& operator<<(std::ostream& out, const TimingCase& c)
{
    return out << c.legend;
}

const TimingCase timingCases[] = {
    {"a line the sender keeps full", 0},
    {"a sender slower than the line", 400},
};

class RealisticImpairment : public testing::TestWithParam<TimingCase> {};

TEST_P(RealisticImpairment, CountsAsTheRelayMadeThem)
{
    TemporaryFolder folder;
    Frames frames = testStream(6865, 1000);
    std::mt19937 random(17);
    for (CapturedFrame& frame : frames)
        frame.timeUs += GetParam().jitterUs ? random() % GetParam().jitterUs : 0;
    Truth truth;
    writeCaptureFile(folder.file("a.pcap"), DLT_EN10MB, impairAtRandom(frames, truth));
    Process checker("patterncheck", {"-r", folder.file("a.pcap"), "--json"});
    EXPECT_EQ(checker.wait(), 1);
    std::vector<std::string> summaries = objectsOfType(checker.output(), "summary");
    ASSERT_EQ(summaries.size(), 1u);
    const std::string& summary = summaries[0];
    // A loss next to a duplicate and a hit on the counter can still look
    // alike now and then: a few packets either way, no more.
    EXPECT_NEAR(jsonNumber(summary, "lost"), double(truth.lost), 3) << summary;
    EXPECT_NEAR(jsonNumber(summary, "duplicates"), double(truth.duplicates), 3) << summary;
    EXPECT_NEAR(jsonNumber(summary, "corrupted"), double(truth.corrupted), 3) << summary;
    EXPECT_NEAR(jsonNumber(summary, "bit_errors"), double(truth.corrupted), 3) << summary;
    EXPECT_EQ(jsonNumber(summary, "not_sent"), 0) << summary;
}

INSTANTIATE_TEST_SUITE_P(Table, RealisticImpairment, testing::ValuesIn(timingCases), ByLegend());

}  // namespace

namespace {

// A sender slower than the line leaves no steady period in the arrivals, so
// nothing tells a skipped step from a lost one, and the counter alone decides,
// with its limits: a gap of 16 is not seen at all. A gap of 15 repeats the
// counter after a turn's time of the sender's pace: the counter came round
// (a copy made on the way would follow its original closely).
struct SlowSenderCase {
    const char* legend;
    std::function<void(Frames&)> impair;
    const char* counts;   // lost, the longest loss burst, not_sent and duplicates
};

std::ostream& operator<<(std::ostream& out, const SlowSenderCase& c)
{
    return out << c.legend;
}

const SlowSenderCase slowSenderCases[] = {
    {"one packet dropped", [](Frames& f) { drop(f, 10, 1); }, "lost=1 longest_loss_burst=1 not_sent=0 duplicates=0"},
    {"15 packets dropped, the counter come round", [](Frames& f) { drop(f, 10, 15); }, "lost=15 longest_loss_burst=15 not_sent=0 duplicates=0"},
    {"a packet delivered twice, its copy close behind it",
     [](Frames& f) {
         CapturedFrame copy = f[10];
         copy.timeUs += 50;
         f.insert(f.begin() + 11, copy);
     },
     "lost=0 longest_loss_burst=0 not_sent=0 duplicates=1"},
    {"16 packets dropped cannot be seen", [](Frames& f) { drop(f, 10, 16); }, "lost=0 longest_loss_burst=0 not_sent=0 duplicates=0"},
    // Every packet skips steps: the sender's queue refuses it, so the line is
    // full, and its arrivals, late as they are, keep its 1 ms period.
    {"skipped steps on an uneven full line are not sent", [](Frames& f) { skipSteps(f, 3); },
     "lost=0 longest_loss_burst=0 not_sent=126 duplicates=0"},
    {"counter of the last packet flipped", [](Frames& f) { flipBit(f, 63, 3, 3); }, "lost=8 longest_loss_burst=8 not_sent=0 duplicates=0"},
};

class SlowSender : public testing::TestWithParam<SlowSenderCase> {};

TEST_P(SlowSender, TheCounterAloneDecides)
{
    TemporaryFolder folder;
    Frames frames = testStream(streamLength, stepUs);
    // Irregular: each packet up to 600 us late, as a sender's own pace gives it.
    std::mt19937 random(3);
    for (CapturedFrame& frame : frames)
        frame.timeUs += random() % 600;
    GetParam().impair(frames);
    writeCaptureFile(folder.file("a.pcap"), DLT_EN10MB, frames);
    Process checker("patterncheck", {"-r", folder.file("a.pcap"), "--json"});
    checker.wait();
    std::vector<std::string> summaries = objectsOfType(checker.output(), "summary");
    ASSERT_EQ(summaries.size(), 1u);
    char counts[160];
    std::snprintf(counts, sizeof counts, "lost=%.0f longest_loss_burst=%.0f not_sent=%.0f duplicates=%.0f",
                  jsonNumber(summaries[0], "lost"), jsonNumber(summaries[0], "longest_loss_burst"),
                  jsonNumber(summaries[0], "not_sent"), jsonNumber(summaries[0], "duplicates"));
    EXPECT_EQ(std::string(counts), GetParam().counts);
}

INSTANTIATE_TEST_SUITE_P(Table, SlowSender, testing::ValuesIn(slowSenderCases), ByLegend());

// G.826 seconds count from the first packet to the last: silence before the
// stream and after it is not the link's. Silence within it is, and ten
// seconds of it begin unavailable time, which fails the run; the interval
// lines say when the stream is unavailable. A silence within the stream
// leaves its steps undecided, so the run is incomplete at the least.
struct SilenceCase {
    const char* legend;
    uint64_t beforeUs, withinUs, afterUs;   // silences, with foreign frames at their ends
    double seconds, severelyErrored, unavailable;
    int status;
};

std::ostream& operator<<(std::ostream& out, const SilenceCase& c)
{
    return out << c.legend;
}

// The stream: 4 s of packets, then 12 s more, at a 40 kbit/s line's pace
// (a packet every 37.6 ms). Silences count in whole seconds from the first
// packet: one of 3 s spans two of them, and its steps are undecided (a fade
// or a paused sender), so the run is incomplete.
const SilenceCase silenceCases[] = {
    {"silence before and after a clean stream", 3000000, 0, 4000000, 16, 0, 0, 0},
    {"a silence of 3 s within the stream: two whole seconds", 0, 3000000, 0, 19, 2, 0, 1},
    // Eleven silent seconds are unavailable; the ten good ones after them end it.
    {"a silence of 12 s within the stream is unavailable time", 0, 12000000, 0, 28, 0, 11, 1},
    {"a stream that ended 15 s before the run is unavailable", 0, 0, 15000000, 30, 0, 14, 1},
};

class Silence : public testing::TestWithParam<SilenceCase> {};

TEST_P(Silence, CountsFromTheFirstPacketToTheLast)
{
    const SilenceCase& c = GetParam();
    Frames stream = testStream(426, 37600), frames;
    uint64_t start = c.beforeUs;
    frames.push_back({0, neighbourSolicitation()});
    for (size_t i = 0; i < stream.size(); i++) {
        uint64_t within = i >= 106 ? c.withinUs : 0;
        frames.push_back({start + stream[i].timeUs + within, stream[i].octets});
    }
    frames.push_back({frames.back().timeUs + c.afterUs, neighbourSolicitation()});
    TemporaryFolder folder;
    writeCaptureFile(folder.file("a.pcap"), DLT_EN10MB, frames);
    Process checker("patterncheck", {"-r", folder.file("a.pcap"), "--json"});
    EXPECT_EQ(checker.wait(), c.status) << checker.errors();
    std::vector<std::string> summaries = objectsOfType(checker.output(), "summary");
    ASSERT_EQ(summaries.size(), 1u);
    const std::string& summary = summaries[0];
    EXPECT_EQ(jsonNumber(summary, "seconds"), c.seconds) << summary;
    EXPECT_EQ(jsonNumber(summary, "severely_errored_seconds"), c.severelyErrored) << summary;
    EXPECT_EQ(jsonNumber(summary, "unavailable_seconds"), c.unavailable) << summary;
    EXPECT_EQ(jsonNumber(summary, "available_seconds") + c.unavailable, c.seconds) << summary;
    EXPECT_EQ(jsonNumber(summary, "lost"), 0) << summary;
    bool saidUnavailable = checker.output().find("\"unavailable\":true") != std::string::npos;
    EXPECT_EQ(saidUnavailable, c.unavailable > 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Silence, testing::ValuesIn(silenceCases), ByLegend());

// A capture whose snapshot length cut the frames says so in one line,
// instead of a framing error for every packet.
TEST(CutCapture, SaysSoInOneLine)
{
    TemporaryFolder folder;
    writeCaptureFile(folder.file("a.pcap"), DLT_EN10MB, testStream(streamLength, stepUs));
    runCommand("editcap -s 100 " + folder.file("a.pcap") + " " + folder.file("cut.pcap"));
    Process checker("patterncheck", {"-r", folder.file("cut.pcap")});
    EXPECT_EQ(checker.wait(), 2);
    EXPECT_EQ(outputLines(checker.errors()).size(), 1u) << checker.errors();
    EXPECT_NE(checker.errors().find("cut the stream's frames of 188 octets to 100"), std::string::npos)
        << checker.errors();
    EXPECT_EQ(checker.output().find("framing"), std::string::npos);
}

}  // namespace
