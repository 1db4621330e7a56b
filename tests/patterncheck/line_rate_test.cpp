// patterncheck on a link slower than its sender, as a real HDLC line is: in a
// private network namespace, hdlc0 is a tap with a token-bucket queue (tbf)
// at the line's rate on its way out, a bucket of a few frames and room for a few,
// so the queue refuses most of patterngen's attempts, as a line's queue does.
// The relay (LineRelay) takes every frame that leaves hdlc0 and hands it to a
// second tap, "far", where it arrives, impaired as the row says: drops after
// the queue, a hop's delay, late arrivals, batches, a fade. patterncheck
// listens at the far end (-i far) and, in some tests, at the near end (-o -i
// hdlc0, what the kernel sent). The steps that the queue refused are not
// sent, never lost; only what the relay dropped is, in the interval where it
// was due, and the relay's record says which and when.

#include "CaptureFile.h"
#include "Legend.h"
#include "Netns.h"
#include "Process.h"
#include "Relay.h"
#include "Report.h"
#include "Tap.h"
#include "pattern_packet.h"

#include <pcap/pcap.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <vector>

namespace {

using Kind = RelayImpairment::Kind;

// The time of one frame (a test packet) on a line of that rate, in microseconds.
constexpr double periodUs(double kbit)
{
    return TEST_PACKET_SIZE * 8.0 * 1000.0 / kbit;
}

// Polls until the condition holds; throws when a safety limit that only a
// fault reaches has passed (a run meant to last longer gives its own).
void waitUntil(const std::function<bool()>& condition, const char* what, int limitS = 60)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(limitS);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            throw std::runtime_error(std::string("not within the safety limit: ") + what);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Stops a checker while it waits for frames, between its reads, as a busy
// processor holds it mostly: stopped in a read, the read goes on after the
// hold, and what its rings dropped meanwhile may lie anywhere in it. False
// where that is not known (run by an emulator, it shows the host's system
// call numbers); stopped all the same. When it was stopped, in stoppedUs.
bool stopBetweenReads(Process& checker, uint64_t& stoppedUs)
{
    for (int tries = 0; tries < 100; tries++) {
        if (tries > 0) {
            checker.kill(SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        stoppedUs = realtimeUs();
        checker.kill(SIGSTOP);
        waitUntil([&] { return checker.state() == 'T'; }, "the checker stopped");
        long call = checker.syscallNumber();
        if (call == SYS_poll || call == SYS_ppoll)
            return true;
    }
    return false;
}

// The line: hdlc0 with its queue at the line's rate, the relay, and the far end.
class LineRateLink {
public:
    LineRateLink(double kbit, size_t queueFrames, LineImpairment line) : queueFrames_(queueFrames)
    {
        queue("add", kbit);
        setInterfaceUp("hdlc0", true);
        setInterfaceUp("far", true);
        relay_ = std::make_unique<LineRelay>(near_, far_, std::move(line));
    }

    // The line's new rate, as a modem that retrains takes it; the queue stays as deep.
    void changeRate(double kbit) { queue("change", kbit); }
    RelayRecord record() const { return relay_->record(); }
    size_t taken() const { return record().taken; }
    // Waits until the queue is empty and every frame that left it has been
    // relayed and written, but those of a batch that was never completed:
    // once the sender has stopped, the far end has then been handed all there is.
    void drain(size_t batch)
    {
        waitUntil(
            [&] {
                QueueCounts queue = queueCounts();
                RelayRecord r = record();
                return queue.waiting == 0 && r.read == queue.sent && r.waiting < batch;
            },
            "the line drains");
    }

private:
    // The queue holds whole frames: tbf's limit counts a frame's 188 octets.
    // A real line's frame clock never misses a slot, but the machine that
    // paces tbf now and then stalls, for up to about 100 ms on a virtual
    // machine whose host holds it back. The bucket then lets the frames of
    // the slots missed meanwhile out back to back, so the line keeps its
    // clock; with a bucket of one frame each missed slot would be gone and
    // look exactly like a lost frame. Four frames cover a stall of three
    // periods (113 ms at 40 kbit/s) and reach the far end as a batch of at
    // most four, well within what the checker takes.
    void queue(const char* verb, double kbit)
    {
        const size_t bucketFrames = 4;
        runCommand(std::string("tc qdisc ") + verb + " dev hdlc0 root tbf rate " + std::to_string(long(kbit * 1000)) +
                   "bit burst " + std::to_string(bucketFrames * TEST_PACKET_SIZE) + " limit " +
                   std::to_string(queueFrames_ * TEST_PACKET_SIZE));
    }

    // The frames that the queue has let out and those it holds, as tc counts them.
    struct QueueCounts {
        size_t sent, waiting;
    };
    static QueueCounts queueCounts()
    {
        FILE* pipe = popen("tc -s qdisc show dev hdlc0", "r");
        if (!pipe)
            throw std::runtime_error("tc -s qdisc show");
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
        // " Sent 1316 bytes 7 pkt ... backlog 564b 3p"
        size_t sent = text.find(" bytes "), backlog = text.find("b ", text.find("backlog "));
        if (sent == std::string::npos || backlog == std::string::npos)
            throw std::runtime_error("no count in: " + text);
        return {std::strtoul(text.c_str() + sent + 7, nullptr, 10), std::strtoul(text.c_str() + backlog + 2, nullptr, 10)};
    }

    Tap near_{"hdlc0"}, far_{"far"};
    size_t queueFrames_;
    std::unique_ptr<LineRelay> relay_;
};

// Starts patterngen at the lowest priority: it tries to send without pause,
// and must not keep the kernel's line timers and the checker from the processors.
std::unique_ptr<Process> startSender()
{
    return std::make_unique<Process>("patterngen", std::vector<std::string>{}, std::vector<std::string>{},
                                     [] { setpriority(PRIO_PROCESS, 0, 19); });
}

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
    LineRateLink link(40, 3, {});
    auto far = startChecker({"-i", "far", "--json", "-c", "120"});
    auto near = startChecker({"-o", "-i", "hdlc0", "--json", "-c", "120"});
    auto patterngen = startSender();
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

// A burst of 20 and two single losses after the rate limit: the far end
// counts exactly those, by their holes in airtime, and the near end counts
// none. The burst lasts 0.75 s, shorter than a second, so it is a loss the far
// end can count, not a silence it cannot tell from a stopped sender. Both
// ends saw the same stream, so the near end's packets less the far end's are
// the link's loss too.
TEST_F(LineRate, LossAfterTheRateLimitCountedByItsLength)
{
    std::vector<RelayImpairment> table;
    for (size_t i = 50; i < 70; i++)
        table.push_back({Kind::Drop, i});
    table.push_back({Kind::Drop, 100});
    table.push_back({Kind::Drop, 110});
    LineRateLink link(40, 3, {table});
    auto far = startChecker({"-i", "far", "--json"});
    auto near = startChecker({"-o", "-i", "hdlc0", "--json"});
    {
        auto patterngen = startSender();
        while (link.taken() < 140)
            nextInterval(*far);
    }
    // The sender has stopped: once the line has drained and each checker has
    // reported an interval after it, both have read everything.
    link.drain(1);
    nextInterval(*far);
    nextInterval(*near);
    far->kill(SIGINT);
    near->kill(SIGINT);
    int farStatus = far->wait(), nearStatus = near->wait();
    std::string farSummary = summaryOf(*far), nearSummary = summaryOf(*near);

    EXPECT_EQ(jsonNumber(farSummary, "lost"), 22) << farSummary;
    EXPECT_EQ(jsonNumber(farSummary, "longest_loss_burst"), 20) << farSummary;
    EXPECT_EQ(jsonNumber(farSummary, "undecided"), 0) << farSummary;
    EXPECT_GT(jsonNumber(farSummary, "not_sent"), 0) << farSummary;
    EXPECT_EQ(farStatus, 1);

    EXPECT_EQ(jsonNumber(nearSummary, "lost"), 0) << nearSummary;
    EXPECT_GT(jsonNumber(nearSummary, "not_sent"), 0) << nearSummary;
    EXPECT_EQ(jsonNumber(nearSummary, "packets") - jsonNumber(farSummary, "packets"), 22);
    EXPECT_EQ(nearStatus, 0) << nearSummary;
}

// The sender stops for longer than ten seconds and comes back: ten severely
// errored seconds begin unavailable time, ten good ones end it, and a run
// with unavailable time fails.
TEST_F(LineRate, StreamThatStopsAndComesBackIsUnavailableMeanwhile)
{
    LineRateLink link(40, 3, {});
    auto far = startChecker({"-i", "far", "--json"});
    auto patterngen = startSender();
    while (link.taken() < 40)
        nextInterval(*far);
    patterngen->kill(SIGSTOP);
    intervalSaying(*far, true);
    patterngen->kill(SIGCONT);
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
            set_packet_counter(packet.data(), counter);
            far.writeFrame(packet);
        }
    };
    send(100);
    nextInterval(*checker);
    // Stopped, it reads nothing; far more frames come than its ring holds.
    // Among the first of them, which the ring keeps, three are lost on the
    // way: the link's, counted, where the checker was stopped between reads.
    uint64_t stoppedUs = 0;
    bool betweenReads = stopBetweenReads(*checker, stoppedUs);
    send(1000);
    counter += 3;
    send(199000);
    checker->kill(SIGCONT);
    nextInterval(*checker);
    send(100);
    nextInterval(*checker);
    nextInterval(*checker);
    checker->kill(SIGINT);
    EXPECT_EQ(checker->wait(), 1);
    std::string summary = summaryOf(*checker);
    EXPECT_GT(jsonNumber(summary, "capture_dropped"), 0) << summary;
    if (betweenReads)
        EXPECT_EQ(jsonNumber(summary, "lost"), 3) << checker->output();
    else
        EXPECT_LE(jsonNumber(summary, "lost"), 3) << checker->output();
    EXPECT_GT(jsonNumber(summary, "unchecked_seconds"), 0) << summary;
    EXPECT_NE(checker->errors().find("part of the stream was not checked"), std::string::npos) << checker->errors();
}

// A line as the field has it, and what its relay did: one row of the table
// below. The sender is stopped once `frames` have been taken.
struct LineRow {
    const char* legend;
    double kbit;                 // the line's rate at the start
    size_t queue;                // frames the queue holds
    size_t frames;
    std::vector<size_t> drops;   // frames dropped, by index among those taken
    std::vector<std::pair<size_t, double>> rates;   // once that many are taken, the new rate
    double lateShare = 0;        // every frame late by up to this share of a period
    size_t batch = 1;
    uint64_t delayUs = 0;
    double fadeFrom = 0, fadeFor = 0;   // seconds after the first frame
    size_t stopAt = 0;           // the sender killed once that many are taken,
    double pause = 0;            // and started again this many seconds later

    LineRow(const char* legend, double kbit, size_t queue, size_t frames)
        : legend(legend), kbit(kbit), queue(queue), frames(frames)
    {
    }
    LineRow dropping(std::vector<size_t> indices) const
    {
        LineRow r = *this;
        r.drops = std::move(indices);
        return r;
    }
    LineRow rateChanges(std::vector<std::pair<size_t, double>> steps) const
    {
        LineRow r = *this;
        r.rates = std::move(steps);
        return r;
    }
    LineRow late(double share) const
    {
        LineRow r = *this;
        r.lateShare = share;
        return r;
    }
    LineRow delayed(uint64_t us) const
    {
        LineRow r = *this;
        r.delayUs = us;
        return r;
    }
    LineRow fade(double from, double length) const
    {
        LineRow r = *this;
        r.fadeFrom = from;
        r.fadeFor = length;
        return r;
    }
    LineRow restart(size_t at, double seconds) const
    {
        LineRow r = *this;
        r.stopAt = at;
        r.pause = seconds;
        return r;
    }

    bool silent() const { return fadeFor > 0 || stopAt > 0; }
    bool clean() const { return drops.empty() && !silent(); }
    LineImpairment impairment() const
    {
        LineImpairment line;
        for (size_t i : drops)
            line.table.push_back({Kind::Drop, i});
        line.delayUs = delayUs;
        line.lateUpToUs = uint64_t(lateShare * periodUs(kbit));
        line.batch = batch;
        line.fadeFromUs = uint64_t(fadeFrom * 1e6);
        line.fadeForUs = uint64_t(fadeFor * 1e6);
        line.keepTakenTimes = true;
        return line;
    }
    // The line's period when the frame of that index was taken; within the
    // queue's frames of a rate change, the longer of the two.
    double periodAt(size_t index) const
    {
        double at = periodUs(kbit), longest = at;
        for (const auto& [from, newKbit] : rates) {
            if (index + queue + 2 >= from)
                longest = std::max(at, periodUs(newKbit));
            if (index >= from)
                at = periodUs(newKbit);
            if (index >= from + queue + 2)
                longest = at;
        }
        return std::max(at, longest);
    }
    // How far from its time the far end may see a frame's slot: its late
    // share, and the scheduling of the relay and of the kernel's time stamp.
    uint64_t uncertaintyUs() const { return uint64_t(lateShare * periodUs(kbit)) + 2000; }

};

std::ostream& operator<<(std::ostream& out, const LineRow& row)
{
    return out << row.legend;
}

// Each rate with a shallow and a deeper queue, clean and with isolated drops
// after the queue; then, at 40 kbit/s, the conditions of a real line's far end.
// Not here, but on the modelled line (field_conditions_test.cpp and
// frame_clock_test.cpp), where the truth holds to the microsecond: 2 Mbit/s
// and frames handed over in batches. On a 2-processor virtual machine the
// kernel's timers that pace tbf and stamp the far end's frames now and then
// fire a period or more late (100 ms at worst, seen), so the test bed itself
// idles the line or stamps a batch beyond what a line does, and the far end
// rightly sees a hole that the relay did not make.
const LineRow lineRows[] = {
    LineRow("9.6 kbit/s, queue of 3, clean", 9.6, 3, 64),
    LineRow("9.6 kbit/s, queue of 15, isolated drops", 9.6, 15, 64).dropping({16, 33, 50}),
    LineRow("40 kbit/s, queue of 3, isolated drops", 40, 3, 240).dropping({60, 121, 182}),
    LineRow("40 kbit/s, queue of 100, clean", 40, 100, 240),
    LineRow("40 kbit/s, rate changed to 80 then 20 kbit/s, isolated drops", 40, 3, 320)
        .rateChanges({{80, 80}, {240, 20}})
        .dropping({40, 150, 290}),
    LineRow("40 kbit/s, arrivals late by up to 20 % of a period, clean", 40, 3, 240).late(0.2),
    LineRow("40 kbit/s, arrivals late by up to 20 % of a period, isolated drops", 40, 3, 240)
        .late(0.2)
        .dropping({60, 121, 182}),
    LineRow("40 kbit/s, 250 ms hop, 5 frames dropped", 40, 3, 240).delayed(250000).dropping({30, 70, 110, 150, 190}),
    LineRow("40 kbit/s, 3 s fade", 40, 3, 300).fade(3, 3),
    LineRow("40 kbit/s, sender restarted after 1.5 s", 40, 3, 240).restart(100, 1.5),
    LineRow("40 kbit/s, run started into an empty queue of 15, clean", 40, 15, 240),
};

// When the far end would have stamped frames in the slots where the line
// carried nothing though the queue held frames. On a virtual machine the
// kernel's timer that paces tbf now and then fires later than its bucket
// covers, and the line idles: the far end rightly sees holes there that the
// relay did not make. Told from the relay's reads: reads within 45 % of a
// period are one batch, and a gap of more periods than its batch's frames
// held idle slots. A read of the relay's own that came late may add one
// more, so this bounds what the far end may count, and is empty wherever
// the test bed kept the line's pace. A silence of a second and 16 periods
// (the sender stopped) is left out: its slots are undecided.
std::vector<uint64_t> idleDueUs(const RelayRecord& record, const LineRow& row)
{
    std::vector<uint64_t> idle;
    const std::vector<uint64_t>& taken = record.takenUs;
    size_t first = 0;   // the batch's first frame
    uint64_t lastUs = 0;
    for (size_t i = 1; i <= taken.size(); i++) {
        double periodUs = row.periodAt(first);
        if (i < taken.size() && double(taken[i] - taken[first]) <= 0.45 * periodUs)
            continue;
        // A silence (the sender stopped) is no idle line: its slots are undecided.
        double gapUs = double(taken[i - 1] - lastUs);
        if (first > 0 && !(gapUs >= 1e6 && gapUs >= 16 * periodUs)) {
            double slots = std::round(gapUs / periodUs);
            for (double s = 1; s <= slots - double(i - first); s++)
                idle.push_back(lastUs + uint64_t(s * periodUs) + row.delayUs);
        }
        lastUs = taken[i - 1];
        first = i;
    }
    return idle;
}

class LineConditions : public testing::TestWithParam<LineRow> {
protected:
    PrivateNetworkNamespace namespace_;
};

// A count of an object; a missing key is a failure of its own, so that the
// other counts are still compared.
double reported(const std::string& object, const char* key)
{
    if (object.find(std::string("\"") + key + "\":") == std::string::npos) {
        ADD_FAILURE() << "no " << key << " in " << object;
        return -1;
    }
    return jsonNumber(object, key);
}

// Reads interval lines until one reaches past the given time: the checker
// has then reported every interval in which a frame up to it was due.
void intervalPast(Process& checker, uint64_t timeUs)
{
    for (;;) {
        std::string line = checker.readLineContaining("\"type\":\"interval\"");
        if (jsonNumber(line, "time") + jsonNumber(line, "end") - jsonNumber(line, "start") > timeUs / 1e6)
            return;
    }
}

// Every interval counts as lost the frames dropped while it lasted (its
// "time" is the Unix time of its start, the record's clock). A frame due
// within the line's uncertainty of an interval's edge may count on either side.
// Where the test bed idled the line, its slots may count as lost too.
void expectLostWhereDue(const std::string& output, const std::vector<uint64_t>& dueUs,
                        const std::vector<uint64_t>& idleUs, double uncertaintyUs)
{
    for (const std::string& interval : objectsOfType(output, "interval")) {
        double from = jsonNumber(interval, "time") * 1e6;
        double to = from + (jsonNumber(interval, "end") - jsonNumber(interval, "start")) * 1e6;
        size_t surely = 0, possibly = 0, idle = 0;
        std::string due;
        for (uint64_t at : dueUs) {
            if (double(at) >= from + uncertaintyUs && double(at) < to - uncertaintyUs)
                surely++;
            if (double(at) >= from - uncertaintyUs && double(at) < to + uncertaintyUs) {
                possibly++;
                due += " " + std::to_string((double(at) - from) / 1e6);
            }
        }
        for (uint64_t at : idleUs)
            idle += double(at) >= from - uncertaintyUs && double(at) < to + uncertaintyUs;
        double lost = jsonNumber(interval, "lost");
        EXPECT_TRUE(lost >= double(surely) && lost <= double(possibly + idle))
            << "lost " << lost << ", dropped " << possibly << " (at" << due << " s into it), " << idle
            << " slots idle in the test bed: " << interval;
    }
}

// patterngen sends into the line until the row's frames are taken, the line
// drains, and the far end's report is compared with the relay's record.
TEST_P(LineConditions, FarEndReportsWhatTheRelayDid)
{
    const LineRow& row = GetParam();
    LineRateLink link(row.kbit, row.queue, row.impairment());
    auto far = startChecker({"-i", "far", "--json"});
    auto patterngen = startSender();
    auto taken = [&](size_t count) { waitUntil([&] { return link.taken() >= count; }, "frames taken"); };
    for (const auto& [at, kbit] : row.rates) {
        taken(at);
        link.changeRate(kbit);
    }
    if (row.stopAt > 0) {
        taken(row.stopAt);
        patterngen.reset();
        // The silence itself: the condition made, not a measurement.
        std::this_thread::sleep_for(std::chrono::duration<double>(row.pause));
        patterngen = startSender();
    }
    taken(row.frames);
    patterngen.reset();
    link.drain(row.batch);
    RelayRecord record = link.record();
    intervalPast(*far, record.lastWrittenUs);
    far->kill(SIGINT);
    int status = far->wait();
    std::string summary = summaryOf(*far);

    // The relay's own account adds up.
    EXPECT_EQ(record.taken, record.forwarded + record.droppedDueUs.size() + record.fadedDueUs.size());
    EXPECT_EQ(record.written + record.waiting, record.forwarded + record.duplicated);
    EXPECT_EQ(record.droppedDueUs.size(), row.drops.size());

    EXPECT_EQ(reported(summary, "packets"), record.written) << summary;
    std::vector<uint64_t> idle = idleDueUs(record, row);
    if (idle.empty()) {
        EXPECT_EQ(reported(summary, "lost"), record.droppedDueUs.size()) << summary;
    } else {
        EXPECT_GE(reported(summary, "lost"), record.droppedDueUs.size()) << summary;
        EXPECT_LE(reported(summary, "lost"), record.droppedDueUs.size() + idle.size())
            << summary << "\n(the test bed idled the line for " << idle.size() << " slots)";
    }
    expectLostWhereDue(far->output(), record.droppedDueUs, idle, row.uncertaintyUs());
    EXPECT_GT(reported(summary, "not_sent"), 0) << summary;
    EXPECT_EQ(reported(summary, "duplicates"), record.duplicated) << summary;
    EXPECT_EQ(reported(summary, "out_of_order"), 0) << summary;
    EXPECT_EQ(reported(summary, "corrupted"), record.corrupted) << summary;
    EXPECT_EQ(reported(summary, "bit_errors"), 0) << summary;
    // On a full line the slots of a fade are the frames it swallowed, and
    // its whole seconds are severely errored all the same. A restarted
    // sender's counter begins anew, so its steps tell nothing.
    if (row.fadeFor > 0) {
        EXPECT_EQ(reported(summary, "undecided"), record.fadedDueUs.size()) << summary;
        EXPECT_GE(reported(summary, "severely_errored_seconds"), std::floor(row.fadeFor) - 1) << summary;
    }
    if (!row.silent()) {
        EXPECT_EQ(reported(summary, "undecided"), 0) << summary;
    }
    if (row.clean() && idle.empty()) {
        EXPECT_EQ(reported(summary, "errored_seconds"), 0) << summary;
        EXPECT_EQ(status, 0) << summary;
    }
    if (!row.drops.empty()) {
        EXPECT_EQ(status, 1) << summary;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LineConditions, testing::ValuesIn(lineRows), ByLegend());

// A satellite hop of 250 ms that loses one frame in every `every` of the
// first `frames`, the first half-way into the first stretch.
LineImpairment hopLosingOneIn(size_t every, size_t frames)
{
    LineImpairment line;
    for (size_t i = every / 2; i < frames; i += every)
        line.table.push_back({Kind::Drop, i});
    line.delayUs = 250000;
    return line;
}

// Both ends compared live on a looped line: the sender runs until the line
// has taken `frames`, the relay writes what it holds, and the comparison is
// stopped once its intervals are past the relay's last frame. The relay's
// record of the run, the truth.
RelayRecord compareUntilTaken(LineRateLink& link, Process& both, size_t frames, int limitS = 60)
{
    {
        auto patterngen = startSender();
        waitUntil([&] { return link.taken() >= frames; }, "frames taken", limitS);
    }
    link.drain(1);
    RelayRecord record = link.record();
    intervalPast(both, record.lastWrittenUs + 1000000);
    both.kill(SIGINT);
    return record;
}

// Both ends on this machine, compared live: what leaves hdlc0 against what
// arrives on far, behind a 250 ms hop that drops five frames and fades for
// 1.5 s. The comparison needs no frame clock: every frame that left and never
// came is lost (the fade's too), on the relay's own record, and each frame's
// one-way delay is the hop's, with the relay's handling on top.
TEST_F(LineRate, BothEndsOnOneMachineCountEveryLossAndTheDelay)
{
    LineImpairment line;
    for (size_t i : {30u, 60u, 150u, 190u, 220u})
        line.table.push_back({Kind::Drop, i});
    line.delayUs = 250000;
    line.fadeFromUs = 3000000;
    line.fadeForUs = 1500000;
    LineRateLink link(40, 3, line);
    auto both = startChecker({"-i", "far", "--near", "hdlc0", "--json"});
    RelayRecord record = compareUntilTaken(link, *both, 240);
    int status = both->wait();
    std::string summary = summaryOf(*both);
    ASSERT_EQ(record.droppedDueUs.size(), 5u);
    ASSERT_GT(record.fadedDueUs.size(), 30u);

    EXPECT_EQ(jsonNumber(summary, "packets"), double(record.written)) << summary;
    EXPECT_EQ(jsonNumber(summary, "lost"), double(record.droppedDueUs.size() + record.fadedDueUs.size())) << summary;
    EXPECT_EQ(jsonNumber(summary, "undecided"), 0) << summary;
    EXPECT_EQ(jsonNumber(summary, "near_missed"), 0) << summary;
    EXPECT_EQ(jsonNumber(summary, "duplicates"), 0) << summary;
    EXPECT_EQ(jsonNumber(summary, "corrupted"), 0) << summary;
    std::string delay = summary.substr(summary.find("\"delay\":"));
    EXPECT_NE(delay.find("\"measured\":\"one_way\""), std::string::npos) << summary;
    // Sent when the line took the frame; written by the relay the hop later.
    EXPECT_GE(jsonNumber(delay, "min_ms"), 250) << summary;
    EXPECT_LT(jsonNumber(delay, "median_ms"), 250 + periodUs(40) / 1000 + 20) << summary;
    EXPECT_EQ(status, 1) << summary;
}

// Both ends of a 2 Mbit/s line that the sender keeps full, behind a 250 ms
// hop, compared live for some two minutes (160,000 frames): an alignment
// that walks off shows within seconds, as frames lost though they came and
// delays below the hop. So every second is held to the truth: its least
// delay at or above the hop, and lost over the run what the relay dropped
// (a frame in every 10,000). The sanitizers' unoptimised build checks the
// two records more slowly than they come, falling seconds behind until its
// rings overflow near the end, and its relay (a thread of this process)
// now and then writes a frame late by more than half a period: held to the
// same truth.
TEST_F(LineRate, BothEndsOnAFullLineBehindAHopForMinutes)
{
    constexpr size_t frames = 160000;
    LineImpairment line = hopLosingOneIn(10000, frames);
    LineRateLink link(2000, 15, line);
    auto both = startChecker({"-i", "far", "--near", "hdlc0", "--json"});
    RelayRecord record = compareUntilTaken(link, *both, frames, 300);
    int status = both->wait();
    std::string summary = summaryOf(*both);
    SCOPED_TRACE(summary);
    ASSERT_EQ(record.droppedDueUs.size(), line.table.size());

    // A capture that dropped frames before they were read (the machine held
    // the checker off) leaves as many unchecked: then the relay's drops
    // bound what is lost, never exceeded.
    double dropped = jsonNumber(summary, "capture_dropped"), drops = double(record.droppedDueUs.size());
    EXPECT_LE(jsonNumber(summary, "packets"), double(record.written));
    EXPECT_GE(jsonNumber(summary, "packets") + dropped, double(record.written));
    EXPECT_LE(jsonNumber(summary, "lost"), drops);
    EXPECT_GE(jsonNumber(summary, "lost") + jsonNumber(summary, "unchecked"), drops);
    if (dropped == 0) {
        EXPECT_EQ(jsonNumber(summary, "lost"), drops);
        EXPECT_EQ(jsonNumber(summary, "unchecked"), 0);
    }
    for (const char* none : {"undecided", "duplicates", "corrupted", "out_of_order"})
        EXPECT_EQ(jsonNumber(summary, none), 0) << none;
    EXPECT_LE(jsonNumber(summary, "near_missed"), dropped);
    EXPECT_EQ(both->errors().find("alignment"), std::string::npos) << both->errors();
    size_t measured = 0;
    for (const std::string& interval : objectsOfType(both->output(), "interval")) {
        EXPECT_EQ(jsonNumber(interval, "duplicates"), 0) << interval;
        std::string delay = interval.substr(interval.find("\"delay\":"));
        if (delay.find("\"min_ms\":null") != std::string::npos)
            continue;
        measured++;
        EXPECT_GE(jsonNumber(delay, "min_ms"), 250) << interval;
    }
    EXPECT_GE(measured, size_t(frames / 1330 - 2));
    EXPECT_EQ(status, 1);
}

// The machine holds the checker off for 5 s (stopped, as a debugger or a
// processor busy with other work does) while a full 2 Mbit/s line behind a
// 250 ms hop loses one frame in a thousand. Both captures' rings fill and
// drop what comes: there the frames are not checked, or near missed, never
// lost or matched to another one, and the drops are reported in the seconds
// when they were read. Every loss due outside that stretch is counted.
TEST_F(LineRate, BothEndsWhileTheCheckerIsHeldOff)
{
    constexpr size_t frames = 40000;
    LineImpairment line = hopLosingOneIn(1000, frames);
    LineRateLink link(2000, 15, line);
    auto both = startChecker({"-i", "far", "--near", "hdlc0", "--json"});
    uint64_t stoppedUs = 0, continuedUs = 0;
    bool betweenReads = false;
    std::thread holder([&] {
        waitUntil([&] { return link.taken() >= 13000; }, "frames taken before the checker is held off", 120);
        betweenReads = stopBetweenReads(*both, stoppedUs);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        continuedUs = realtimeUs();
        kill(both->pid(), SIGCONT);
    });
    RelayRecord record = compareUntilTaken(link, *both, frames, 300);
    holder.join();
    int status = both->wait();
    std::string summary = summaryOf(*both);
    SCOPED_TRACE(summary);
    ASSERT_GT(jsonNumber(summary, "capture_dropped"), 0) << "the rings outlasted the hold";

    // A loss due while the rings were full, or whose frame was sent then
    // (a hop before it arrived), may be unchecked; every other one is lost,
    // also among the frames that waited in the rings until the checker read
    // again: the hold less what each dropped (the two rings are alike, and
    // fill alike).
    const uint64_t slackUs = 1000000;
    double framesPerSecond = 2000000.0 / (8 * TEST_PACKET_SIZE);
    double keptUs = double(continuedUs - stoppedUs) - jsonNumber(summary, "capture_dropped") / 2 / framesPerSecond * 1e6;
    size_t outside = 0, waited = 0;
    for (uint64_t due : record.droppedDueUs) {
        bool inRings = betweenReads && due >= stoppedUs && double(due) + double(slackUs) / 2 < double(stoppedUs) + keptUs;
        waited += inRings;
        outside += due < stoppedUs || inRings || due > continuedUs + line.delayUs + slackUs;
    }
    ASSERT_GT(outside, line.table.size() / 2);
    EXPECT_LE(jsonNumber(summary, "lost"), double(record.droppedDueUs.size()));
    EXPECT_GE(jsonNumber(summary, "lost"), double(outside)) << waited << " of them among the frames that waited";
    EXPECT_LE(jsonNumber(summary, "near_missed"), jsonNumber(summary, "capture_dropped"));
    for (const char* none : {"undecided", "duplicates", "corrupted", "out_of_order"})
        EXPECT_EQ(jsonNumber(summary, none), 0) << none;
    EXPECT_EQ(both->errors().find("alignment"), std::string::npos) << both->errors();
    for (const std::string& interval : objectsOfType(both->output(), "interval")) {
        std::string delay = interval.substr(interval.find("\"delay\":"));
        if (delay.find("\"min_ms\":null") == std::string::npos) {
            EXPECT_GE(jsonNumber(delay, "min_ms"), 250) << interval;
        }
        EXPECT_EQ(jsonNumber(interval, "duplicates"), 0) << interval;
        if (jsonNumber(interval, "capture_dropped") > 0) {
            double atUs = jsonNumber(interval, "time") * 1e6;
            EXPECT_GE(atUs, double(stoppedUs) - 1e6) << interval;
            EXPECT_LE(atUs, double(continuedUs) + double(slackUs)) << interval;
        }
    }
    EXPECT_EQ(status, 1);
}

}  // namespace

namespace {

// What a capture beside the checker saw of the stream: each packet's counter
// and stamp, read by libpcap on its own thread until stopped.
class SideCapture {
public:
    explicit SideCapture(const char* interface)
    {
        char error[PCAP_ERRBUF_SIZE] = "";
        pcap_ = pcap_create(interface, error);
        if (!pcap_)
            throw std::runtime_error(error);
        pcap_set_snaplen(pcap_, 256);
        pcap_set_buffer_size(pcap_, 64 << 20);
        pcap_set_immediate_mode(pcap_, 1);
        pcap_set_timeout(pcap_, 10);
        if (pcap_activate(pcap_) < 0)
            throw std::runtime_error(pcap_geterr(pcap_));
        pcap_setdirection(pcap_, PCAP_D_IN);
        thread_ = std::thread([this] {
            while (!stop_)
                pcap_dispatch(pcap_, -1, &SideCapture::take, reinterpret_cast<u_char*>(this));
        });
    }
    ~SideCapture()
    {
        finish();
        pcap_close(pcap_);
    }
    // Stops reading; returns the frames the kernel dropped before they were read.
    unsigned finish()
    {
        if (thread_.joinable()) {
            stop_ = true;
            pcap_breakloop(pcap_);
            thread_.join();
        }
        pcap_stat stats{};
        pcap_stats(pcap_, &stats);
        return stats.ps_drop;
    }
    std::vector<unsigned> counters;

private:
    static void take(u_char* self, const pcap_pkthdr* header, const u_char* data)
    {
        if (header->caplen == TEST_PACKET_SIZE && data[0] == TEST_PACKET_SYNC)
            reinterpret_cast<SideCapture*>(self)->counters.push_back(packet_counter(data));
    }
    pcap_t* pcap_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace

// Both ends on one machine, a veth line faster than the sender while two
// processes spin: the counter advances by one, and the sender's pace,
// uneven on a busy machine, aligns the two ends. A veth pair loses nothing.
TEST_F(LineRate, BothEndsOnAFastLineOfABusyMachine)
{
    runCommand("ip link add hdlc0 type veth peer name far");
    setInterfaceUp("hdlc0", true);
    setInterfaceUp("far", true);
    // Seconds of the stream, not a tenth of one: the live comparison holds
    // far frames half a second before it aligns them, and a run that ends
    // before that is aligned once, on what little it holds.
    constexpr unsigned packets = 20000;
    std::unique_ptr<Process> both =
        startChecker({"-i", "far", "--near", "hdlc0", "--json", "-c", std::to_string(packets)});
    {
        Process spin1("/bin/sh", {"-c", "while :; do :; done"}), spin2("/bin/sh", {"-c", "while :; do :; done"});
        auto sender = startSender();
        both->wait();
    }
    std::string summary = summaryOf(*both);
    SCOPED_TRACE(summary);
    EXPECT_GE(jsonNumber(summary, "packets"), packets);
    EXPECT_EQ(jsonNumber(summary, "lost"), 0);
    EXPECT_EQ(jsonNumber(summary, "near_missed"), 0);
    EXPECT_EQ(jsonNumber(summary, "duplicates"), 0);
    EXPECT_EQ(jsonNumber(summary, "corrupted"), 0);
    EXPECT_EQ(jsonNumber(summary, "out_of_order"), 0);
    std::string delay = summary.substr(summary.find("\"delay\":"));
    EXPECT_NE(delay.find("\"measured\":\"one_way\""), std::string::npos);
    EXPECT_GE(jsonNumber(delay, "min_ms"), 0);
}

// A line faster than the sender, on a busy machine: a veth pair carries all
// that patterngen sends, while two processes spin and hold it off the
// processor for milliseconds now and then. The counters of a capture taken
// beside the checker are the truth: every step of one is no loss, however
// long the sender was held up.
TEST_F(LineRate, FasterThanTheSenderOnABusyMachine)
{
    runCommand("ip link add hdlc0 type veth peer name far");
    setInterfaceUp("hdlc0", true);
    setInterfaceUp("far", true);
    constexpr unsigned packets = 3000;
    SideCapture beside("far");
    std::unique_ptr<Process> checker = startChecker({"-i", "far", "--json", "-c", std::to_string(packets)});
    {
        Process spin1("/bin/sh", {"-c", "while :; do :; done"}), spin2("/bin/sh", {"-c", "while :; do :; done"});
        // Traced, each of its calls stops it: a sender as slow as the
        // controller's, a few thousand attempts a second. In a process group
        // of its own, ended whole: a tracer killed alone leaves its tracee
        // running, and patterngen sends for ever.
        Process sender("/usr/bin/strace", {"-o", "/dev/null", Process::programPath("patterngen")}, {},
                       [] { setpgid(0, 0); });
        checker->wait();
        ::kill(-sender.pid(), SIGKILL);
    }
    unsigned dropped = beside.finish();
    std::string summary = summaryOf(*checker);
    ASSERT_EQ(dropped, 0u) << "the capture beside the checker dropped frames: no truth";
    ASSERT_GE(beside.counters.size(), size_t(packets));
    uint64_t lost = 0;
    for (size_t i = 1; i < packets; i++) {
        unsigned step = counter_steps(beside.counters[i - 1], beside.counters[i]);
        lost += (step == 0 ? unsigned(COUNTER_VALUES) : step) - 1;
    }
    SCOPED_TRACE(summary);
    EXPECT_EQ(jsonNumber(summary, "packets"), packets);
    EXPECT_EQ(jsonNumber(summary, "capture_dropped"), 0);
    EXPECT_LE(jsonNumber(summary, "lost"), double(lost));
    EXPECT_GE(jsonNumber(summary, "lost") + jsonNumber(summary, "undecided"), double(lost));
    EXPECT_EQ(jsonNumber(summary, "duplicates"), 0);
}
