#pragma once

#include "Arrivals.h"
#include "FrameClock.h"
#include "LineAccount.h"
#include "Sequence.h"
#include "Tally.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The checking half of the link test: frames that arrived are compared with
// the test packet that patterngen sends, held until the frames after them
// show the line's clock, decided, and reported, all without input or output
// of its own, so that the program, the tests and the fuzzer drive the same
// code. Times are in microseconds from any fixed origin.
namespace patterncheck {

class Checker {
public:
    using Options = ReportOptions;
    using Sink = Tally::Sink;

    // The report goes to sink; records, when given, receives every object of
    // the JSON report whatever the report's form (a picture is drawn from them).
    Checker(Options options, Sink sink, Sink records = nullptr);

    // Starts the clock; otherwise the first frame starts it.
    void start(uint64_t timeUs);
    // A frame as it arrived, at the time the kernel or the capture stamped
    // it: one test packet or several back to back, or something else. A time
    // earlier than the frame before's counts as that one's.
    void frame(uint64_t timeUs, const uint8_t* data, size_t length);
    // Octets of the stream that are not a whole packet (a plain stream out
    // of sync, say).
    void framingError(uint64_t timeUs);
    // A live capture's count of frames dropped before they were read, as
    // libpcap gives it (a running total), read at timeUs (the frames' clock)
    // before each batch of frames.
    void captureDrops(uint64_t total, uint64_t timeUs);
    // Time passes: what is decided by now is reported. Live, told after
    // each batch of frames is read: the time that read ended.
    void advance(uint64_t timeUs);
    // The end: everything is decided, the last interval, the last seconds
    // and the summary are reported. Nothing is taken after it. Damaged: the
    // source ended in the middle of something or broke off.
    void finish(uint64_t timeUs, bool damaged = false);

    // The counts decided so far; all of them once finished.
    const Counts& totals() const { return tally_.totals(); }
    // Test packets that have arrived, decided or not.
    uint64_t packetsArrived() const { return packets_; }
    // Microseconds from the start of the clock to the latest time seen.
    uint64_t elapsedUs() const { return started_ ? now_ - tally_.originUs() : 0; }
    bool finished() const { return finished_; }
    // 0: packets arrived, all clean; 1: errors, unavailable time, or frames
    // the capture dropped; 3: no packet of the stream. A damaged source read
    // to its end is an error too.
    int exitStatus() const { return tally_.exitStatus(); }

    // The version of the JSON objects' keys and meanings.
    static constexpr int jsonVersion = Tally::jsonVersion;

private:
    Arrival& at(uint64_t index) { return arrivals_.at(index); }
    const Arrival& at(uint64_t index) const { return arrivals_.at(index); }
    uint64_t pushed() const { return arrivals_.pushed(); }
    Arrival& push(uint64_t timeUs, uint64_t batch, Arrival::Kind kind, bool irregular = true);
    void pushPacket(uint64_t timeUs, uint64_t batch, const uint8_t* packet, unsigned bits);
    uint64_t onFramesClock(uint64_t timeUs);
    void decideReady(bool all);
    bool readyToDecide(const Arrival& a) const;
    void decideBatch(uint64_t last);

    Tally tally_;
    FrameClock clock_;
    // Arrivals, numbered from 0, decided_ of them decided. The ring also
    // keeps a window of decided ones, for the line's regime.
    Arrivals arrivals_{FrameClock::held};
    LineAccount account_;
    Sequence sequence_;
    uint64_t durationUs_;   // -d: frames from then on are past the run (0: no end)
    bool blind_;            // arrival times say nothing of a line (a plain stream's reads)
    bool started_ = false, finished_ = false;
    uint64_t now_ = 0, lastFrameUs_ = 0;
    uint64_t shiftUs_ = 0;   // added to every time since the frames' clock stepped back
    uint64_t packets_ = 0;   // test packets arrived
    uint32_t irregular_ = 0; // Arrival::irregular's running total
    uint64_t decided_ = 0, lastBegunBatch_ = 0;
    uint64_t decidedUpToUs_ = 0;
    uint64_t closedSeen_ = 0;   // the clock's closed batches when decisions were last looked at

    // Live captures: libpcap's last drop count; arrivals from firstSinceRead_
    // on may still be marked by the next read. A ring drops only while it is
    // full, and a read frees it: a count's drops fell during the read before
    // it, among its frames and those stamped up to when it ended
    // (dropsAmongUs_), or after the ring filled up again, in the gap before
    // the first frame stamped after the count was read, however late it
    // comes. The frames the ring kept between are not beside any drop.
    // Where the read before did not say when it ended, every frame up to the
    // count is marked.
    bool live_ = false, dropsShowing_ = false, afterAmong_ = false;
    uint64_t lastCaptureDrops_ = 0, firstSinceRead_ = 0, dropsReadUs_ = 0;
    uint64_t readEndedUs_ = 0, dropsAmongUs_ = 0;
    // Drops not yet in the report: they go in the second when they were
    // read, once the decisions reach it (the report runs behind the reads).
    uint64_t dropsToReport_ = 0, dropsToReportUs_ = 0;
};

}  // namespace patterncheck
