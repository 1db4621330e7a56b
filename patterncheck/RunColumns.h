#pragma once

#include "Figures.h"
#include "G826.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A run's records as its picture draws them: the objects of the JSON report,
// taken one at a time as a run makes them or as a saved run's lines give
// them, placed in a fixed number of columns on one time axis. When a record
// falls beyond the last column, neighbouring columns are merged in pairs,
// each then twice as long. A column sums its counts, keeps the worst class of
// its seconds, and keeps each of its intervals' other values by that value's
// rule (the least or the most of them; the list in RunColumns.cpp), so that
// one severely errored second, or one interval's dip in rate, stays visible
// in a week, and a new panel's data is one row of that list.
namespace patterncheck {

class RunColumns {
public:
    // Columns of the time axis; the merges keep between half and all of them in use.
    static constexpr size_t columns = 1024;
    // The longest line taken: a summary is well under a kilobyte.
    static constexpr size_t maxLine = 65536;

    // The values a column keeps of its intervals besides their counts.
    enum Value : uint8_t {
        lowestRate,    // packets per second: the lowest interval's
        highestRate,   // and the highest's
        delayMin,      // delay in milliseconds: the least of its frames
        delayMedian,   // the highest median of its intervals
        delayP99,      // the highest 99th percentile
        delayMax,      // the most of its frames
        values
    };
    // What the records' delays are: one-way (both ends on one clock), or
    // the variation above the run's least (two captures on two clocks).
    enum class DelayKind : uint8_t { none, oneWay, variation };

    // The counts of the stream in a column, each figure of the report that
    // counts the stream (see Figures.h); it may hold shares of its intervals.
    struct Counts {
        double value[maxStreamCounts] = {};
        double of(uint64_t patterncheck::Counts::*field) const;
        void add(const Counts& c, double share);
    };

    struct Column {
        double seconds = 0;   // interval time it holds
        Counts counts;
        double value[values] = {};
        bool has[values] = {};   // whether an interval gave the value
        // The time its intervals cover, in the records' seconds: less than
        // the column where a run starts or ends within it.
        bool covered = false;
        double from = 0, to = 0;
        uint8_t worst = 0;   // 1 + the worst class of its seconds; 0: none
    };

    RunColumns();
    // One object of the JSON report: an interval, a run of seconds or the
    // summary; objects of other types are passed over. False when the line
    // is not such an object (the columns are then as they were).
    bool take(std::string_view line);
    // Whether no interval and no second has been taken.
    bool empty() const { return !started_; }
    // The Unix time of the run's start, when its records carry clock time.
    bool clockStart(double& unixTime) const;

    const Column& column(size_t k) const { return columns_[k]; }
    // The columns in use, from the first record to the latest end.
    size_t used() const;
    double origin() const { return origin_; }   // the first record's start, in the records' seconds
    double width() const { return width_; }     // seconds a column
    double end() const { return end_; }         // the latest end of a record
    bool haveClock() const { return haveClock_; }
    double clockOffset() const { return clockOffset_; }   // Unix time less the records' seconds
    bool classesTaken() const { return classesTaken_; }
    double classSeconds(SecondClass c) const { return classSeconds_[unsigned(c)]; }
    DelayKind delayKind() const { return delayKind_; }
    const std::string& summary() const { return summary_; }   // the summary's line, when it came

private:
    struct IntervalValues;
    bool takeInterval(double start, double end, const Counts& counts, const IntervalValues& values);
    bool takeSeconds(double start, double count, SecondClass c);
    void begin(double start, double width);
    void fit(double t);
    size_t columnAt(double t) const;
    void mergePairs();

    std::vector<Column> columns_;
    bool started_ = false;
    double origin_ = 0, width_ = 1, end_ = 0;
    double intervalLength_ = 0;   // the first interval's: the run's interval
    bool haveClock_ = false;
    double clockOffset_ = 0;
    bool classesTaken_ = false;
    double classSeconds_[secondClasses] = {};   // seconds of each class, as the seconds objects give them
    DelayKind delayKind_ = DelayKind::none;     // of the first interval with a delay measured
    std::string summary_;
};

}  // namespace patterncheck
