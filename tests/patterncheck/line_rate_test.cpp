// patterncheck on a link slower than its sender, as a real HDLC line is: in a
// private network namespace, hdlc0 is a tap with a token-bucket queue (tbf)
// at 40 kbit/s on its way out, a burst of one frame and room for three, so
// the queue refuses most of patterngen's attempts, as a line's queue does.
// The test relays every frame that leaves hdlc0 to a second tap, "far",
// impaired from a table, where it arrives. patterncheck listens at the far
// end (-i far) and at the near end (-o -i hdlc0, what the kernel sent).
// The steps that the queue refused are not sent, never lost; only what the
// relay dropped is.

#include "CaptureFile.h"
#include "Netns.h"
#include "Process.h"
#include "Relay.h"
#include "Report.h"
#include "Tap.h"
#include "pattern_packet.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kind = RelayImpairment::Kind;

// The line: hdlc0 with its queue, the relay on a thread, and the far end.
class LineRateLink {
public:
    explicit LineRateLink(std::vector<RelayImpairment> impairments) : impairments_(std::move(impairments))
    {
        runCommand("tc qdisc add dev hdlc0 root tbf rate 40kbit burst 188 limit 600");
        setInterfaceUp("hdlc0", true);
        setInterfaceUp("far", true);
        relay_ = std::thread([this] { relay(); });
    }
    ~LineRateLink()
    {
        stop_ = true;
        relay_.join();
    }
    LineRateLink(const LineRateLink&) = delete;
    LineRateLink& operator=(const LineRateLink&) = delete;

    size_t relayed() const { return relayed_; }
    // Waits until every frame that left the queue has been relayed: once the
    // sender has stopped, both ends have then been handed all there is.
    void drain()
    {
        while (read_ < sentByQueue())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    // The frames that the queue has let out, as tc counts them.
    static size_t sentByQueue()
    {
        FILE* pipe = popen("tc -s qdisc show dev hdlc0", "r");
        if (!pipe)
            throw std::runtime_error("tc -s qdisc show");
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
        size_t at = text.find(" bytes ");
        if (at == std::string::npos)
            throw std::runtime_error("no count in: " + text);
        return std::strtoul(text.c_str() + at + 7, nullptr, 10);
    }

    void relay()
    {
        // The relay stands for the line: its frames must arrive when the
        // queue lets them out, also on a machine busy with other tests.
        sched_param priority{};
        priority.sched_priority = 10;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
        while (!stop_) {
            if (!near_.framePending(20))
                continue;
            std::vector<uint8_t> frame = near_.readFrame();
            if (frame.size() == TEST_PACKET_SIZE) {
                for (const auto& out : impairFrame(frame, relayed_, impairments_))
                    far_.writeFrame(out);
                relayed_++;
            }
            read_++;
        }
    }

    Tap near_{"hdlc0"}, far_{"far"};
    std::vector<RelayImpairment> impairments_;
    std::atomic<size_t> relayed_{0}, read_{0};   // test packets relayed; frames read
    std::atomic<bool> stop_{false};
    std::thread relay_;
};

// Starts patterncheck and waits until it listens, so that it sees the stream from its first packet.
std::unique_ptr<Process> startChecker(const std::vector<std::string>& args)
{
    auto checker = std::make_unique<Process>("patterncheck", args);
    std::string line = checker->readErrorLine();
    EXPECT_NE(line.find("listening on"), std::string::npos) << line;
    return checker;
}

// Waits for the checker's next interval line: its own clock, which has then
// read every frame that arrived before it.
void nextInterval(Process& checker)
{
    while (checker.readLine().find("\"type\":\"interval\"") == std::string::npos) {
    }
}

// Reads interval lines until one says whether the stream is unavailable.
void intervalSaying(Process& checker, bool unavailable)
{
    std::string wanted = std::string("\"unavailable\":") + (unavailable ? "true" : "false");
    while (checker.readLine().find(wanted) == std::string::npos) {
    }
}

std::string summaryOf(Process& checker)
{
    std::vector<std::string> summaries = objectsOfType(checker.output(), "summary");
    if (summaries.size() != 1)
        throw std::runtime_error("no summary in: " + checker.output() + checker.errors());
    return summaries[0];
}

class LineRate : public testing::Test {
protected:
    PrivateNetworkNamespace namespace_;
};

// A clean line that the sender keeps full: most attempts are refused, none
// is lost, and the run passes at both ends. Silence before the stream and
// after it is not counted.
TEST_F(LineRate, CleanSaturatedLinkPassesAtBothEnds)
{
    LineRateLink link({});
    auto far = startChecker({"-i", "far", "--json", "-c", "120"});
    auto near = startChecker({"-o", "-i", "hdlc0", "--json", "-c", "120"});
    Process patterngen("patterngen", {});
    int farStatus = far->wait(), nearStatus = near->wait();
    for (Process* end : {far.get(), near.get()}) {
        std::string summary = summaryOf(*end);
        EXPECT_EQ(jsonNumber(summary, "lost"), 0) << summary;
        EXPECT_GT(jsonNumber(summary, "not_sent"), 0) << summary;
        EXPECT_EQ(jsonNumber(summary, "severely_errored_seconds"), 0) << summary;
        EXPECT_EQ(jsonNumber(summary, "unavailable_seconds"), 0) << summary;
    }
    EXPECT_EQ(farStatus, 0) << summaryOf(*far);
    EXPECT_EQ(nearStatus, 0) << summaryOf(*near);
}

// A burst of 32 and two single losses after the rate limit: the far end
// counts exactly those, by their holes in airtime, and the near end counts
// none. Both ends saw the same stream, so the near end's packets less the
// far end's are the link's loss too.
TEST_F(LineRate, LossAfterTheRateLimitCountedByItsLength)
{
    std::vector<RelayImpairment> table;
    for (size_t i = 50; i < 82; i++)
        table.push_back({Kind::Drop, i});
    table.push_back({Kind::Drop, 100});
    table.push_back({Kind::Drop, 110});
    LineRateLink link(table);
    auto far = startChecker({"-i", "far", "--json"});
    auto near = startChecker({"-o", "-i", "hdlc0", "--json"});
    {
        Process patterngen("patterngen", {});
        while (link.relayed() < 140)
            nextInterval(*far);
    }
    // The sender has stopped: once the line has drained and each checker has
    // reported an interval after it, both have read everything.
    link.drain();
    nextInterval(*far);
    nextInterval(*near);
    far->kill(SIGINT);
    near->kill(SIGINT);
    int farStatus = far->wait(), nearStatus = near->wait();
    std::string farSummary = summaryOf(*far), nearSummary = summaryOf(*near);

    EXPECT_EQ(jsonNumber(farSummary, "lost"), 34) << farSummary;
    EXPECT_EQ(jsonNumber(farSummary, "longest_loss_burst"), 32) << farSummary;
    EXPECT_GT(jsonNumber(farSummary, "not_sent"), 0) << farSummary;
    EXPECT_EQ(farStatus, 1);

    EXPECT_EQ(jsonNumber(nearSummary, "lost"), 0) << nearSummary;
    EXPECT_GT(jsonNumber(nearSummary, "not_sent"), 0) << nearSummary;
    EXPECT_EQ(jsonNumber(nearSummary, "packets") - jsonNumber(farSummary, "packets"), 34);
    EXPECT_EQ(nearStatus, 0) << nearSummary;
}

// The sender stops for longer than ten seconds and comes back: ten severely
// errored seconds begin unavailable time, ten good ones end it, and a run
// with unavailable time fails.
TEST_F(LineRate, StreamThatStopsAndComesBackIsUnavailableMeanwhile)
{
    LineRateLink link({});
    auto far = startChecker({"-i", "far", "--json"});
    Process patterngen("patterngen", {});
    while (link.relayed() < 40)
        nextInterval(*far);
    patterngen.kill(SIGSTOP);
    intervalSaying(*far, true);
    patterngen.kill(SIGCONT);
    intervalSaying(*far, false);
    far->kill(SIGINT);
    EXPECT_EQ(far->wait(), 1);
    std::string summary = summaryOf(*far);
    EXPECT_GE(jsonNumber(summary, "unavailable_seconds"), 10) << summary;
    EXPECT_GE(jsonNumber(summary, "available_seconds"), 10) << summary;
}

// A checker that falls behind: the kernel drops frames from its ring. The
// gap they leave is the capture's, not the link's: counted as dropped, its
// seconds left out, and the run fails because part of the stream was not
// checked.
TEST_F(LineRate, CaptureDropsAreNotLinkLoss)
{
    Tap far("far");
    setInterfaceUp("far", true);
    auto checker = startChecker({"-i", "far", "--json"});
    std::vector<uint8_t> packet = testPacketWithCounter(0);
    unsigned counter = 0;
    auto send = [&](unsigned count) {
        for (unsigned i = 0; i < count; i++, counter++) {
            packet[COUNTER_BYTE] = uint8_t((FIRST_COUNTER & 0xF0) | (counter & 0x0F));
            far.writeFrame(packet);
        }
    };
    send(100);
    nextInterval(*checker);
    // Stopped, it reads nothing; far more frames come than its ring holds.
    checker->kill(SIGSTOP);
    send(200000);
    checker->kill(SIGCONT);
    nextInterval(*checker);
    send(100);
    nextInterval(*checker);
    nextInterval(*checker);
    checker->kill(SIGINT);
    EXPECT_EQ(checker->wait(), 1);
    std::string summary = summaryOf(*checker);
    EXPECT_GT(jsonNumber(summary, "capture_dropped"), 0) << summary;
    EXPECT_EQ(jsonNumber(summary, "lost"), 0) << checker->output();
    EXPECT_GT(jsonNumber(summary, "unchecked_seconds"), 0) << summary;
    EXPECT_NE(checker->errors().find("part of the stream was not checked"), std::string::npos) << checker->errors();
}

}  // namespace
