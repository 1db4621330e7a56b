// patterncheck capturing live on a tap "hdlc0" in a private network namespace:
// patterngen sends on it, an impairing relay takes the frames from the tap and
// hands them back as arriving frames, and patterncheck's summary must tell
// what the relay did. Capturing without the privilege is refused.

#include "Legend.h"
#include "Netns.h"
#include "Process.h"
#include "Relay.h"
#include "Report.h"
#include "Tap.h"

#include "CaptureFile.h"
#include "pattern_packet.h"

#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <vector>

namespace {

using Kind = RelayImpairment::Kind;

// Starts patterncheck on hdlc0 and waits until it listens, so that no frame
// comes before it does.
std::unique_ptr<Process> startListening(const std::vector<std::string>& args)
{
    auto checker = std::make_unique<Process>("patterncheck", args);
    std::string line = checker->readErrorLine();
    EXPECT_NE(line.find("listening on hdlc0"), std::string::npos) << line;
    return checker;
}

TEST(Live, SummaryTellsWhatTheRelayDid)
{
    enterPrivateNetworkNamespace();
    Tap tap("hdlc0");
    setInterfaceUp("hdlc0", true);

    const std::vector<RelayImpairment> table = {
        {Kind::Drop, 10},
        {Kind::Drop, 30}, {Kind::Drop, 31}, {Kind::Drop, 32},
        {Kind::Duplicate, 50},
        {Kind::FlipBit, 70, 3, 2},                            // the continuity counter
        {Kind::FlipBit, 90, 50, 0}, {Kind::FlipBit, 90, 51, 1},
    };
    // 100 taken, 4 dropped, 1 duplicated.
    const char* expected = "packets=97 lost=4 duplicates=1 corrupted=2 bit_errors=3";

    // Only incoming frames by default: patterngen's own, outgoing, are not counted.
    std::unique_ptr<Process> checker = startListening({"-i", "hdlc0", "--json", "-c", "97"});
    FrameList run;
    {
        Process patterngen("patterngen", {});
        run = readUnbrokenRun(tap, 100);
    }
    for (const auto& frame : impair(run, table))
        tap.writeFrame(frame);

    int status = checker->wait();
    std::vector<std::string> summaries = objectsOfType(checker->output(), "summary");
    ASSERT_EQ(summaries.size(), 1u) << checker->output() << checker->errors();
    // Its seconds follow the machine's clock, so only the counts are compared.
    EXPECT_EQ(summaryCounts(summaries[0], false), expectedCounts(expected, summaries[0], false));
    EXPECT_EQ(status, 1);
}

// With -o, patterngen and patterncheck on one interface check each other.
TEST(Live, OutgoingFramesOfTheSameInterface)
{
    enterPrivateNetworkNamespace();
    Tap tap("hdlc0");
    setInterfaceUp("hdlc0", true);
    std::unique_ptr<Process> checker = startListening({"-o", "--json", "-c", "100"});
    Process patterngen("patterngen", {});
    // The tap's queue is kept empty, or the sender would wait on it.
    while (checker->running())
        tap.readFrame();
    int status = checker->wait();
    std::vector<std::string> summaries = objectsOfType(checker->output(), "summary");
    ASSERT_EQ(summaries.size(), 1u) << checker->output() << checker->errors();
    EXPECT_GE(jsonNumber(summaries[0], "packets"), 100);
    EXPECT_EQ(status, 0) << summaries[0];
}

// SIGTERM ends a live run with its summary; nothing arrived, so status 3.
TEST(Live, SignalEndsWithTheSummary)
{
    enterPrivateNetworkNamespace();
    Tap tap("hdlc0");
    setInterfaceUp("hdlc0", true);
    std::unique_ptr<Process> checker = startListening({"--json"});
    checker->kill(SIGTERM);
    EXPECT_EQ(checker->wait(), 3);
    EXPECT_EQ(objectsOfType(checker->output(), "summary").size(), 1u) << checker->output();
}

struct RefusedCase {
    const char* legend;
    std::vector<std::string> launcher;
    std::vector<std::string> args;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c)
{
    return out << c.legend;
}

const RefusedCase refusedCases[] = {
    {"not root",
     {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
     {"-i", "hdlc0"},
     "hdlc0: capturing on hdlc0 needs root or the CAP_NET_RAW capability"},
    {"no such interface", {}, {"-i", "hdlc9"}, "hdlc9: there is no interface hdlc9"},
    {"interface that is down", {}, {"-i", "down0"}, "down0: That device is not up"},
    {"both ends, no such near interface", {}, {"-i", "hdlc0", "--near", "hdlc9"}, "hdlc9: there is no interface hdlc9"},
};

class LiveRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(LiveRefused, Status2AndOneClearLine)
{
    enterPrivateNetworkNamespace();
    Tap tap("hdlc0"), down("down0");
    setInterfaceUp("hdlc0", true);
    Process checker(Process::programPath("patterncheck"), GetParam().args, GetParam().launcher);
    EXPECT_EQ(checker.wait(), 2);
    EXPECT_EQ(checker.errors(), std::string("patterncheck: ") + GetParam().message + "\n");
    EXPECT_EQ(checker.output(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, LiveRefused, testing::ValuesIn(refusedCases), ByLegend());

// Frames keep the time the kernel stamped them with, whenever the checker
// reads them: a checker stopped for a while, whose ring holds the frames
// that came meanwhile, reads the same line as one that kept up. Frames of a
// full line, one every 10 ms with the counter skipping, are written to a tap
// on a timetable; one of two checkers is stopped for a hundred of them.
TEST(Live, ACheckerThatReadsLateReadsTheSameLine)
{
    enterPrivateNetworkNamespace();
    Tap tap("hdlc0");
    setInterfaceUp("hdlc0", true);
    constexpr unsigned frames = 200;
    const std::string count = std::to_string(frames);
    std::unique_ptr<Process> onTime = startListening({"-i", "hdlc0", "--json", "-c", count});
    std::unique_ptr<Process> late = startListening({"-i", "hdlc0", "--json", "-c", count});
    // The timetable is the line's clock: it must be kept on a busy machine too.
    sched_param priority{};
    priority.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (unsigned i = 0; i < frames; i++) {
        if (i == 50)
            late->kill(SIGSTOP);
        if (i == 150)
            late->kill(SIGCONT);
        next.tv_nsec += 10000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        tap.writeFrame(testPacketWithCounter(i * 3));
    }
    priority.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &priority);
    onTime->wait();
    late->wait();
    // The kernel stamps a frame when it takes it in, which on a busy machine
    // may be late now and then: both checkers see the same stamps, and must
    // read the same line from them.
    std::vector<std::string> onTimeSummaries = objectsOfType(onTime->output(), "summary");
    std::vector<std::string> lateSummaries = objectsOfType(late->output(), "summary");
    ASSERT_EQ(onTimeSummaries.size(), 1u) << onTime->output();
    ASSERT_EQ(lateSummaries.size(), 1u) << late->output();
    EXPECT_EQ(jsonNumber(onTimeSummaries[0], "packets"), frames);
    EXPECT_EQ(summaryCounts(lateSummaries[0], false), summaryCounts(onTimeSummaries[0], false))
        << lateSummaries[0] << "\n" << onTimeSummaries[0];
}

}  // namespace
