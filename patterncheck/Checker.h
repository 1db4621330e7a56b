#pragma once

#include "Airtime.h"
#include "G826.h"
#include "ReportFields.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The checking half of the link test: frames that arrived are compared with
// the test packet that patterngen sends, and the report is formatted, all
// without input or output of its own, so that the program, the tests and the
// fuzzer drive the same code. Times are in microseconds from any fixed origin.
namespace patterncheck {

constexpr size_t packetSize = 188;
constexpr uint64_t bitsPerPacket = packetSize * 8;

struct Counts {
    uint64_t packets = 0;         // test packets received, duplicates and corrupted ones included
    uint64_t lost = 0;            // packets the link lost
    uint64_t notSent = 0;         // counter steps the sender skipped (its queue refused them)
    uint64_t duplicates = 0;      // a counter repeated by the next packet
    uint64_t outOfOrder = 0;      // two packets swapped
    uint64_t corrupted = 0;       // packets that differ from the expected one
    uint64_t bitErrors = 0;       // bits that differ, over all packets
    uint64_t foreign = 0;         // frames that are not this stream (other traffic)
    uint64_t framingErrors = 0;   // frames of the stream that are not whole packets
    uint64_t captureDropped = 0;  // frames the capture dropped before reading them
    uint64_t unchecked = 0;       // counter steps that capture drops hid
    // Everything that the link did to make the test fail; foreign frames and
    // steps not sent do not.
    uint64_t errors() const { return lost + duplicates + outOfOrder + corrupted + framingErrors; }
};

// Loss bursts by length: 1, 2-15, 16-63, 64 and more.
struct LossBursts {
    uint64_t longest = 0;
    uint64_t buckets[4] = {};
    void add(uint64_t length);
};

class Checker {
public:
    struct Options {
        uint64_t intervalUs = 1000000;   // one report line per interval
        bool json = false;               // one JSON object per line instead of text
        bool wallClock = false;          // times are Unix time: interval objects carry it
        bool airtime = true;             // arrival times are a line's (not a plain stream's reads)
    };
    // Receives every report line, without its line end.
    using Sink = std::function<void(const std::string& line)>;

    // The report goes to sink; records, when given, receives every object of
    // the JSON report whatever the report's form (a picture is drawn from them).
    Checker(Options options, Sink sink, Sink records = nullptr);

    // Starts the clock; otherwise the first frame starts it.
    void start(uint64_t timeUs);
    // A frame as it arrived: one test packet or several back to back, or
    // something else. A time earlier than the last one counts as the last one.
    void frame(uint64_t timeUs, const uint8_t* data, size_t length);
    // Octets of the stream that are not a whole packet (a plain stream out
    // of sync, say).
    void framingError(uint64_t timeUs);
    // A live capture's count of frames dropped before they were read, as
    // libpcap gives it (a running total), read at timeUs (the frames' clock)
    // before each batch of frames.
    void captureDrops(uint64_t total, uint64_t timeUs);
    // Time passes: the intervals that ended before timeUs are reported.
    void advance(uint64_t timeUs)
    {
        if (finished_)
            return;
        if (!started_)
            start(timeUs);
        if (timeUs < now_)
            timeUs = now_;
        // Most frames end neither an interval nor a second.
        if (timeUs >= nextBoundaryUs_)
            crossBoundary(timeUs);
        now_ = timeUs;
    }
    // The end: the last packet's counter is decided, the last interval, the
    // last seconds and the summary are reported. Nothing is taken after it.
    // Damaged: the source ended in the middle of something or broke off.
    void finish(uint64_t timeUs, bool damaged = false);

    const Counts& totals() const { return totals_; }
    const LossBursts& bursts() const { return bursts_; }
    G826Counts seconds() const { return g826_.counts(); }
    // Microseconds from the start of the clock to the latest time seen.
    uint64_t elapsedUs() const { return started_ ? now_ - origin_ : 0; }
    bool started() const { return started_; }
    bool finished() const { return finished_; }
    // 0: packets arrived, all clean; 1: errors, unavailable time, or frames
    // the capture dropped; 3: no packet of the stream. A damaged source read
    // to its end is an error too.
    int exitStatus() const;

    // Differing bits between a frame's first octets and the test packet,
    // the continuity counter left out; above a quarter of the bits compared,
    // the frame is foreign rather than a corrupted test packet.
    static bool resemblesTestPacket(const uint8_t* data, size_t length);

    // The version of the JSON objects' keys and meanings.
    static constexpr int jsonVersion = 3;

private:
    void arrived(const uint8_t* data, bool clean);
    void replayDeferred();
    void noteBreak(unsigned counter);
    bool onAFullLine();
    void packet(const uint8_t* data);
    void packetOnAFullLine(const uint8_t* data);
    void packetInSequence(const uint8_t* data);
    void decideHeld(bool haveNext, unsigned nextCounter);
    bool likelierMissedAndRepeated(unsigned heldCounter, unsigned expected) const;
    bool isCleanPacket(const uint8_t* data);
    void takeNextInSequence(unsigned counter);
    void take(const uint8_t* data, unsigned counter);
    void countBitErrors(const uint8_t* data, unsigned counter);
    void duplicate(uint64_t batch);
    void error(uint64_t Counts::*field, uint64_t n);
    void resolved(const Airtime::Resolved& r);
    uint64_t nextBoundary() const;
    void crossBoundary(uint64_t timeUs);
    void closeIntervalsBefore(uint64_t timeUs);
    void closeSecondsBefore(uint64_t timeUs);
    void reportInterval(uint64_t startUs, uint64_t endUs);
    void finalClass(SecondClass c, uint64_t count);
    void reportSeconds();
    void reportSummary();
    void emit(const char* type, const std::vector<Field>& fields);

    Options options_;
    Sink sink_, records_;
    bool damaged_ = false;
    uint8_t expected_[packetSize];   // the test packet; its counter octet is set per use
    bool started_ = false, finished_ = false;
    uint64_t origin_ = 0, now_ = 0;
    uint64_t intervalStart_ = 0;     // from the origin
    uint64_t nextBoundaryUs_ = 0;    // when the next interval or second ends
    bool headerDone_ = false;
    Counts totals_, atInterval_;     // the totals, and the totals when the interval began
    LossBursts bursts_;

    // The continuity counter: the one predicted for the next packet, and a
    // packet whose counter broke the sequence, held until the next packet
    // tells what happened to it, with the batch of arrivals it came in.
    bool synced_ = false;
    unsigned nextCounter_ = 0;
    // The latest 64 packets, a bit each: whether its counter broke from the
    // packet before it.
    unsigned lastCounter_ = 0;
    uint64_t breaks_ = 0;
    bool holding_ = false;
    uint8_t held_[packetSize];
    uint64_t heldBatch_ = 0, batch_ = 0, takenBatch_ = 0;
    bool clean_ = false;   // the packet being decided is known to be the test packet   // the last packet taken came in takenBatch_
    Airtime airtime_;
    uint64_t lastCaptureDrops_ = 0;
    // The packets that came while the airtime learns the line's period,
    // decided once it knows whether the line is full.
    static constexpr size_t maxDeferred = 2 * Airtime::learningBatches;
    struct DeferredPacket {
        uint8_t octets[packetSize];
        uint64_t batch;
        bool clean;
    };
    bool deferred_;
    DeferredPacket deferredPackets_[maxDeferred];
    size_t deferredCount_ = 0;

    // G.826 seconds count from the first packet of the stream. The current
    // second's blocks (packets expected: received and lost, and frames that
    // broke the framing) and errored ones; whether capture drops hid part of
    // it; and silent seconds not yet given, because silence at the end of a
    // run is the stream's end unless it lasts long enough to be unavailable.
    uint64_t secondOrigin_ = 0, second_ = 0, secondBlocks_ = 0, secondErrored_ = 0;
    bool secondUnchecked_ = false;
    uint64_t silentSeconds_ = 0;
    G826 g826_;
    // Seconds of one final class in a row, reported as one object when the
    // class changes and at the end: the first one's number from the first
    // packet's second, and how many.
    SecondClass runClass_ = SecondClass::errorFree;
    uint64_t runFirst_ = 0, runCount_ = 0;
};

// A plain transport stream (188-octet packets back to back, no frames): finds
// the sync octet 0x47, then hands each packet to the checker as a frame. Three
// packets in a row without it are a loss of sync: it hunts again, and octets
// skipped count as one framing error. An unfinished packet at the end is one
// too.
class TsSplitter {
public:
    explicit TsSplitter(Checker& checker) : checker_(checker) {}
    void feed(uint64_t timeUs, const uint8_t* data, size_t length);
    void finish(uint64_t timeUs);

private:
    Checker& checker_;
    bool synced_ = false, skipping_ = false;
    int missedSyncs_ = 0;
    uint8_t unit_[packetSize];
    size_t filled_ = 0;
};

}  // namespace patterncheck
