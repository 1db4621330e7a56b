#pragma once

#include "Figures.h"
#include "G826.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A picture of a link-test run as one self-contained SVG document: on one
// time axis the packets per second, link loss, steps not sent and undecided,
// the columns with duplicates, packets out of order and corrupted packets,
// each second's G.826 class as a band, the bit-error ratio and, when both
// ends were compared, the frames' delay; below them the legend and the loss
// bursts, and above them the summary and the verdict. The panels stand one
// below the other as one table in Picture.cpp lists them. It is drawn from
// the objects of the JSON report, taken one at a time as a run makes them or
// as a saved run's lines give them, so that both draw the same picture.
//
// A run of any length fits a fixed number of columns: when a record falls
// beyond the last one, neighbouring columns are merged in pairs, each then
// twice as long. A column sums its counts and keeps the worst class of its
// seconds, so that one severely errored second stays visible in a week.
// Its delay is the worst of what it holds (see Delay::add).
namespace patterncheck {

// What the drawing takes from outside the records.
struct PictureLabels {
    std::string source;          // what was checked, in words
    long utcOffsetSeconds = 0;   // of the clock whose times a live run is shown in
    std::string zone;            // that clock's name
};

class Picture {
public:
    // Columns of the time axis; the merges keep between half and all of them in use.
    static constexpr size_t columns = 1024;
    // The longest line taken: a summary is well under a kilobyte.
    static constexpr size_t maxLine = 65536;

    Picture();
    // One object of the JSON report: an interval, a run of seconds or the
    // summary; objects of other types are passed over. False when the line
    // is not such an object (the picture is then as it was).
    bool take(std::string_view line);
    // Whether no interval and no second has been taken.
    bool empty() const { return !started_; }
    // The Unix time of the run's start, when its records carry clock time.
    bool clockStart(double& unixTime) const;
    // The document.
    std::string svg(const PictureLabels& labels) const;

    // The colour of a class in the band ("#rrggbb").
    static const char* classColour(SecondClass c);

private:
    // The delay of the frames measured in an interval or a column, in milliseconds.
    struct Delay {
        bool measured = false;   // whether any frame's delay was
        double min = 0, median = 0, p99 = 0, max = 0;
        void add(const Delay& d);
    };
    // What the records' delays are: one-way (both ends on one clock), or
    // the variation above the run's least (two captures on two clocks).
    enum class DelayKind : uint8_t { none, oneWay, variation };
    // The counts of an interval, or of a column's intervals.
    // The counts of the stream in an interval or a column, each figure of
    // the report that counts the stream (see Figures.h); a column's may
    // hold shares of its intervals.
    struct Counts {
        double value[maxStreamCounts] = {};
        double of(uint64_t patterncheck::Counts::*field) const;
        void add(const Counts& c, double share);
    };
    struct Column {
        double seconds = 0;   // interval time it holds
        Counts counts;
        double minRate = 0, maxRate = 0;   // packets per second of its intervals
        bool hasIntervals = false;
        // The time its intervals cover, in the records' seconds: less than
        // the column where a run starts or ends within it.
        bool covered = false;
        double from = 0, to = 0;
        uint8_t worst = 0;   // 1 + the worst class of its seconds; 0: none
        Delay delay;
    };
    // One drawing: the columns placed on the time axis, the summary, a
    // function a panel and the panels' table (Picture.cpp).
    struct Scene;

    static bool readDelay(std::string_view object, Delay& d, DelayKind& kind);
    bool takeInterval(double start, double end, const Counts& counts, const Delay& delay);
    bool takeSeconds(double start, double count, SecondClass c);
    void begin(double start, double width);
    void fit(double t);
    size_t columnAt(double t) const;
    void mergePairs();

    std::vector<Column> columns_;
    bool started_ = false;
    double origin_ = 0;   // the first record's start, in the records' seconds
    double width_ = 1;    // seconds a column
    double end_ = 0;      // the latest end of a record
    double intervalLength_ = 0;   // the first interval's: the run's interval
    bool haveClock_ = false;
    double clockOffset_ = 0;   // Unix time less the records' seconds
    bool classesTaken_ = false;
    double classSeconds_[secondClasses] = {};   // seconds of each class, as the seconds objects give them
    DelayKind delayKind_ = DelayKind::none;   // of the first interval with a delay measured
    std::string summary_;   // the summary's line, when it came
};

}  // namespace patterncheck
