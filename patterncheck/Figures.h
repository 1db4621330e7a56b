#pragma once

#include "G826.h"
#include "ReportFields.h"
#include "pattern_packet.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The figures of a link-test run, each once: its JSON key (and the JSON
// object it stands in, if any), its words, the line of the summary it stands
// in, its kind (how it is written), whether it is an error of the link, and
// where its value comes from. The summary, the interval lines, the verdict,
// the picture's header and the tests all read this one table, so that a new
// figure is one row.
namespace patterncheck {

constexpr size_t packetSize = TEST_PACKET_SIZE;
constexpr uint64_t bitsPerPacket = packetSize * 8;

struct Counts {
    uint64_t packets = 0;         // test packets received, duplicates and corrupted ones included
    uint64_t lost = 0;            // packets the link lost
    uint64_t notSent = 0;         // counter steps the sender skipped (its queue refused them)
    uint64_t undecided = 0;       // counter steps that could not be placed as lost or as not sent
    // The undecided steps by their cause (they add up to undecided).
    uint64_t undecidedSilence = 0;    // across a silence: a fade and a stopped sender look alike
    uint64_t undecidedRestart = 0;    // after a sender that started afresh into an empty queue
    uint64_t undecidedShortRun = 0;   // in a run too short to learn the line
    uint64_t undecidedTooClose = 0;   // between frames too close in time to tell a hole
    uint64_t undecidedLocked = 0;     // a counter stepping alike at every frame: a sender locked to the line, or a regular loss
    uint64_t undecidedFilling = 0;    // where the sender filled the line now and then: lost frames and idle slots look alike
    uint64_t duplicates = 0;      // a counter repeated by the next packet
    uint64_t outOfOrder = 0;      // two packets swapped
    uint64_t corrupted = 0;       // packets that differ from the expected one
    uint64_t bitErrors = 0;       // bits that differ, over all packets
    uint64_t foreign = 0;         // frames that are not this stream (other traffic)
    uint64_t framingErrors = 0;   // frames of the stream that are not whole packets
    uint64_t captureDropped = 0;  // frames the capture dropped before reading them
    uint64_t unchecked = 0;       // counter steps that capture drops hid
    uint64_t nearMissed = 0;      // both ends compared: frames the far end got that the near record lacks
};

// Why steps stayed undecided.
enum class UndecidedCause : uint8_t { silence, restart, shortRun, tooClose, locked, filling };
// The count of Counts that holds a cause's steps.
uint64_t Counts::*undecidedCount(UndecidedCause cause);

// Loss bursts by length: 1, 2-15, 16-63, 64 and more.
struct LossBursts {
    uint64_t longest = 0;
    uint64_t buckets[4] = {};
    void add(uint64_t length);
    uint64_t all() const { return buckets[0] + buckets[1] + buckets[2] + buckets[3]; }
};

// The delay of the frames where both ends are compared, in milliseconds.
struct DelaySummary {
    double measured = 0;   // 1: one-way (one clock); 2: variation above the least (two clocks); 0: none
    uint64_t frames = 0;   // frames whose delay was measured
    double min = 0, median = 0, p99 = 0, max = 0;
};

// What a run's summary is read from.
struct RunFigures {
    Counts totals;
    G826Counts seconds;
    LossBursts bursts;
    DelaySummary delay;
    double duration = 0;        // seconds, as long as its intervals
    double partialSecond = 0;   // seconds at the end too short to classify
    uint64_t lostAtCaptureStart = 0;   // of a capture file: lost in its first moments (see Tally.h)
};

// What an interval line is read from.
struct IntervalFigures {
    Counts counts;       // what the interval counted
    double seconds = 0;  // its length
    bool unavailable = false;
    // The G.826 seconds that ended in it, as known when its line is written
    // (the corrections of unavailable time come later, in the summary).
    uint64_t availableSeconds = 0, erroredSeconds = 0;
    DelaySummary delay;
};

// The summary's lines, in their order; the interval lines are apart.
enum class FigureGroup : uint8_t {
    totals, rates, undecided, other, bursts, seconds, ratios, bothEnds, delay, interval
};

enum class FigureKind : uint8_t {
    count,     // a whole number
    rate,      // per second, "%.0f" in words
    ratio,     // a fraction, "%.3g" in words
    seconds,   // a time in seconds
    duration,  // a time in seconds, in words with its hours and minutes
    milliseconds,   // a time in milliseconds, "-" in words when not a number
    measure,   // what a delay is: 1 one-way, 2 variation
    wholeSeconds,   // seconds counted, "11 s" in words
    bitRate,   // bits per second, "1.50 Mbit/s" in words
    flag,      // true or false; in words its label when true
};

struct Figure {
    const char* key;           // JSON key
    const char* label;         // in words; "" for a value alone, null: JSON only
    FigureGroup group;         // the summary line it stands in (interval: interval lines only)
    FigureKind kind;
    uint64_t Counts::*count;   // a count of the stream: the run's total, or the interval's; else null
    double (*run)(const RunFigures&);            // the summary's value when not a count
    double (*interval)(const IntervalFigures&);  // the interval's value when not a count; null: not there
    const char* column;        // its heading in the interval lines; null: not a column
    int width;                 // that column's width
    const char* within = nullptr;   // the JSON object it stands in ("delay"); null: the report's object
    const char* one = nullptr;      // an error of the link: its words for one in the verdict; null: no error
    const char* many = nullptr;     // and for more than one
};

// Every figure, in the order of the report.
const std::vector<Figure>& figures();
// The figures that count the stream (those with a field of Counts) are
// numbered in the table's order, so that a reader can keep them in an array.
constexpr size_t maxStreamCounts = 24;
size_t streamCountIndex(uint64_t Counts::*field);
// The figure of a JSON key ("lost"), or of a key within an object
// ("loss_bursts.all"); null if none.
const Figure* figureOf(const char* path);
// Its key as figureOf takes it.
std::string pathOf(const Figure& f);
// The words that head a group's line in the summary.
const char* groupTitle(FigureGroup group);

// Only with both ends compared: the near record's misses and the delay.
inline bool bothEndsOnly(const Figure& f)
{
    return f.group == FigureGroup::bothEnds || f.group == FigureGroup::delay;
}

// A figure's value in a run's summary and in an interval line.
double runValue(const Figure& f, const RunFigures& run);
double intervalValue(const Figure& f, const IntervalFigures& interval);
// A figure with its value, as the report writes it (its kind's JSON and words).
Field figureField(const Figure& f, double value);
// The summary's field of a figure.
Field runField(const Figure& f, const RunFigures& run);
// The interval line's field of a figure, with its column.
Field intervalField(const Figure& f, const IntervalFigures& interval);
// A field added to a report's fields: a figure within an object joins that
// object's field (made at its first figure).
void addField(std::vector<Field>& fields, const Figure& f, Field field);

// "6 h 00 min 00.40 s": a run's length in words.
std::string durationText(double seconds);

// The summary in words, a line a group in the table's order, as the text
// report ends and the picture's header shows it. `value` gives a figure's
// value, false when the run has none (it is then "?"); groups that only
// both ends have are left out when the run has no figure of them.
std::vector<std::string> summaryLines(const std::function<bool(const Figure&, double&)>& value);

// The verdict on a run, as its report's last line and its picture's badge
// say it, from the summary's figures.
struct Verdict {
    const char* word;      // "clean", "errors", "incomplete", "no stream", "unknown"
    std::string figures;   // the one or two figures that made it, in words
};
Verdict verdictOf(int exitStatus, const std::function<double(const Figure& f)>& figure);
// Whether a run whose counts are these is incomplete: what was seen may be
// clean, but not all of the stream was seen or told apart.
bool incomplete(const Counts& totals);

}  // namespace patterncheck
