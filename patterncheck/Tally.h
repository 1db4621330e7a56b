#pragma once

#include "Figures.h"
#include "ReportFields.h"
#include "Seconds.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The counts of a run by time: what the decisions found, each at the time it
// happened (a lost frame at the time its slot was due), summed into the
// interval lines, the G.826 seconds and the summary, and reported once
// nothing can change them any more.
namespace patterncheck {


// What the delay of the frames is, where both ends are compared.
enum class DelayKind {
    none,
    oneWay,      // both ends on one clock: the one-way delay itself
    variation,   // two clocks: the delay above the run's least, the line's drift taken out
};

// Delays of frames, counted in bins of 1 us centred on whole microseconds
// (the figures are printed to the microsecond), from -1 s to 4 s (delays
// beyond count in the end bins; the minimum and maximum are exact). The bins
// are kept in blocks of a millisecond, each made when a delay first falls
// in it: a run of days, or an interval of hours, holds no more than its
// delays' spread takes (20 MB at most).
class DelayFigures {
public:
    void add(double delayUs);
    // Another's delays counted in as well.
    void add(const DelayFigures& other);
    void clear();
    uint64_t count() const { return count_; }
    // min, median, 99th percentile, max, in microseconds.
    void figures(double& min, double& median, double& p99, double& max) const;

private:
    static constexpr int64_t lowestUs = -1000000;
    static constexpr size_t blockUs = 1000, blocks = 5000;
    double at(double share) const;
    std::vector<uint64_t> inBlock_;                  // delays counted in each block
    std::vector<std::vector<uint32_t>> bins_;        // each block's bins, once made
    std::vector<uint32_t> touched_;                  // blocks counted in since clear()
    uint64_t count_ = 0;
    double min_ = 0, max_ = 0;
};

struct ReportOptions {
    uint64_t intervalUs = 1000000;   // one report line per interval
    bool json = false;               // one JSON object per line instead of text
    bool wallClock = false;          // times are Unix time: interval objects carry it
    bool airtime = true;             // arrival times are a line's (not a plain stream's reads)
    DelayKind delay = DelayKind::none;   // both ends compared: what their frames' delay is
    std::string source;              // what is checked, in words: the text report's first line
    bool capture = false;            // times are a capture's stamps: the grid starts at its first frame
    uint64_t durationUs = 0;         // -d: the run ends there at the latest (0: no limit)
    // Receives what the run's reader should know at once (a clock step), as
    // one line without the program's name; the text report carries it too.
    std::function<void(const std::string& line)> notice;
};

class Tally {
public:
    // A capture file's first moments: a capture started while the stream
    // runs (tcpdump, tshark) loses the frames that arrive while libpcap sets
    // its filter (it rejects all of them for a moment, and counts them as
    // neither received nor dropped), seen 2 to 6 ms after its first frame.
    static constexpr uint64_t captureStartUs = 20000;
    // Receives every report line, without its line end.
    using Sink = std::function<void(const std::string& line)>;
    // The version of the JSON objects' keys and meanings.
    static constexpr int jsonVersion = 6;

    Tally(const ReportOptions& options, Sink sink, Sink records);

    // The origin of the time grid that intervals and seconds share.
    void start(uint64_t originUs);

    // What happened at a time; a time earlier than what is already reported
    // counts where the report stands.
    void packet(uint64_t timeUs)
    {
        moveTo(timeUs);
        totals_.packets++;
        seconds_.found(second_);
        seconds_.blocks(second_, 1, 0);
    }
    // As many packets, none later than lastUs, counted at once where that
    // is before the next interval's or second's end (as a packet() for each
    // would); false, with nothing counted, where it is not.
    bool packets(uint64_t n, uint64_t lastUs)
    {
        uint64_t at = lastUs > origin_ ? lastUs - origin_ : 0;
        if (!started_ || at >= nextBoundary_)
            return false;
        position_ = std::max(position_, at);
        totals_.packets += n;
        seconds_.found(second_);
        seconds_.blocks(second_, n, 0);
        return true;
    }
    // Errored blocks: lost (at the time the slot was due), duplicates, out of
    // order, corrupted, framing errors.
    void error(uint64_t Counts::*field, uint64_t timeUs, uint64_t n);
    // Counts that are no block of their own: not sent, unchecked, bit
    // errors, foreign frames, capture drops.
    void count(uint64_t Counts::*field, uint64_t timeUs, uint64_t n);
    // Steps left undecided, and why: the total and the cause's count.
    void undecided(UndecidedCause cause, uint64_t timeUs, uint64_t n);
    // Counts that belong to no time of the report: foreign frames.
    void add(uint64_t Counts::*field, uint64_t n) { totals_.*field += n; }
    void burst(uint64_t length) { bursts_.add(length); }
    // The frames' clock stepped back by backUs after timeUs: the times after
    // it are moved up to follow on.
    void clockStepped(uint64_t timeUs, uint64_t backUs);
    // Both ends: the records' alignment stopped explaining the far frames
    // at timeUs; found again with the far clock shiftUs from where it was,
    // or not found (the frames after it are not checked).
    void realigned(uint64_t timeUs, bool found, double shiftUs);
    // A frame's delay, where both ends are compared, at the time it arrived.
    void delay(uint64_t timeUs, double delayUs);
    // The second holding this time could not be checked whole (capture drops).
    void uncheckedAt(uint64_t timeUs);
    // Framing errors before the stream was found are counted but are no errors.
    void framingBeforeStream() { framingBeforeStream_++; }
    // Everything before timeUs is known: intervals and seconds that end by
    // then are reported.
    void closeBefore(uint64_t timeUs);
    // The end at endUs: the last interval, the whole seconds, the summary.
    // The stream's own end may lie beyond (its last frame's airtime).
    void finish(uint64_t endUs, uint64_t streamEndUs, bool damaged);

    const Counts& totals() const { return totals_; }
    uint64_t originUs() const { return origin_; }
    int exitStatus() const;

private:
    // The report moves on to a time: the intervals and seconds before it are over.
    void moveTo(uint64_t timeUs)
    {
        // Most events end neither an interval nor a second.
        uint64_t at = timeUs > origin_ ? timeUs - origin_ : 0;
        if (started_ && at < nextBoundary_)
            position_ = std::max(position_, at);
        else
            crossTo(timeUs);
    }
    void crossTo(uint64_t timeUs);
    void closeIntervalsBefore(uint64_t timeUs);
    void reportInterval(uint64_t startUs, uint64_t endUs);
    void reportRun(SecondClass c, uint64_t firstSecond, uint64_t count);
    RunFigures runFigures();
    void reportSummary();
    void reportStart();
    void reportVerdict(const RunFigures& run);
    DelaySummary delayOf(const DelayFigures& figures) const;
    void emit(const char* type, const std::vector<Field>& fields);
    uint64_t errors() const;
    bool noFrame() const;

    ReportOptions options_;
    Sink sink_, records_;
    bool started_ = false, damaged_ = false, headerDone_ = false, startReported_ = false;
    uint64_t origin_ = 0, position_ = 0;   // the grid's origin; how far the report has closed (from it)
    uint64_t second_ = 0;                  // the second that position_ lies in
    uint64_t nextBoundary_ = 0;            // where the next interval or second ends (from the origin)
    uint64_t intervalStart_ = 0;           // from the origin
    Counts totals_, atInterval_;           // the totals, and the totals when the interval began
    G826Counts secondsAtInterval_;         // the seconds' counts when the interval began
    LossBursts bursts_;
    uint64_t framingBeforeStream_ = 0;
    uint64_t lostAtCaptureStart_ = 0;
    Seconds seconds_;
    DelayFigures intervalDelays_, runDelays_;
};

}  // namespace patterncheck
