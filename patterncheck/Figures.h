#pragma once

#include "G826.h"
#include "ReportFields.h"
#include "pattern_packet.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The figures of a link-test run, each once: its JSON key, its words, the
// line of the summary it stands in, its kind (how it is written), and where
// its value comes from. The summary, the interval lines, the picture's header
// and the tests all read this one table, so that a new figure is one row.
namespace patterncheck {

constexpr size_t packetSize = TEST_PACKET_SIZE;
constexpr uint64_t bitsPerPacket = packetSize * 8;

struct Counts {
    uint64_t packets = 0;         // test packets received, duplicates and corrupted ones included
    uint64_t lost = 0;            // packets the link lost
    uint64_t notSent = 0;         // counter steps the sender skipped (its queue refused them)
    uint64_t undecided = 0;       // counter steps that could not be placed as lost or as not sent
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

// Loss bursts by length: 1, 2-15, 16-63, 64 and more.
struct LossBursts {
    uint64_t longest = 0;
    uint64_t buckets[4] = {};
    void add(uint64_t length);
};

// What a run's summary is read from.
struct RunFigures {
    Counts totals;
    G826Counts seconds;
    LossBursts bursts;
    double partialSecond = 0;   // seconds at the end too short to classify
};

// What an interval line is read from.
struct IntervalFigures {
    Counts counts;       // what the interval counted
    Counts totals;       // what the run has counted up to its end
    double seconds = 0;  // its length
    bool unavailable = false;
};

// The summary's lines, in their order; the interval lines are apart.
enum class FigureGroup : uint8_t { totals, other, bursts, seconds, bothEnds, interval };

enum class FigureKind : uint8_t {
    count,     // a whole number
    rate,      // per second, "%.0f" in words
    ratio,     // a fraction, "%.3g" in words
    seconds,   // a time in seconds
    wholeSeconds,   // seconds counted, "11 s" in words
    bitRate,   // bits per second, "1.50 Mbit/s" in words
    flag,      // true or false; in words its label when true
    object,    // a JSON object of its own (loss bursts by length)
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
};

// Every figure, in the order of the report.
const std::vector<Figure>& figures();
// The figures that count the stream (those with a field of Counts) are
// numbered in the table's order, so that a reader can keep them in an array.
constexpr size_t maxStreamCounts = 16;
size_t streamCountIndex(uint64_t Counts::*field);
// The figure of a JSON key; null if none.
const Figure* figureOf(const char* key);
// The words that head a group's line in the summary.
const char* groupTitle(FigureGroup group);

// Only with both ends compared: the near record's misses and the delay.
inline bool bothEndsOnly(const Figure& f)
{
    return f.group == FigureGroup::bothEnds;
}

// A figure's value in a run's summary and in an interval line.
double runValue(const Figure& f, const RunFigures& run);
double intervalValue(const Figure& f, const IntervalFigures& interval);
// A figure with its value, as the report writes it (its kind's JSON and words).
Field figureField(const Figure& f, double value);
// The summary's field of a figure; loss bursts by length are one object.
Field runField(const Figure& f, const RunFigures& run);
// The interval line's field of a figure, with its column.
Field intervalField(const Figure& f, const IntervalFigures& interval);

// The verdict on a run, as its report's last line and its picture's badge
// say it, from the summary's figures by key.
struct Verdict {
    const char* word;      // "clean", "errors", "not checked whole", "no stream"
    std::string figures;   // the one or two figures that made it, in words
};
Verdict verdictOf(int exitStatus, const std::function<double(const char* key)>& figure);

}  // namespace patterncheck
