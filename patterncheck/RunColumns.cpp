#include "RunColumns.h"

#include "JsonObject.h"

#include <algorithm>
#include <cmath>

namespace patterncheck {

namespace {

// Records whose times lie beyond this many seconds are not a run's.
constexpr double longestTime = 1e13;

// Times run from 0 (a run's start, or the Unix epoch) to far beyond a run's.
bool reasonable(double t)
{
    return std::isfinite(t) && t >= 0 && t <= longestTime;
}

bool parseClass(std::string_view name, SecondClass& c)
{
    for (unsigned i = 0; i < secondClasses; i++) {
        if (name == secondClassName(SecondClass(i))) {
            c = SecondClass(i);
            return true;
        }
    }
    return false;
}

}  // namespace

// What an interval gives a column besides its counts: each value, or NaN
// where it has none.
struct RunColumns::IntervalValues {
    double value[values];
    IntervalValues() { std::fill(value, value + values, NAN); }
};

namespace {

// Each value's rule when intervals or columns meet: the least or the most.
// A column shows the worst of what it holds: for the delay's median and 99th
// percentile the larger (its parts' medians do not give the whole's anyway).
enum class Merge : uint8_t { least, most };
const Merge merges[RunColumns::values] = {
    Merge::least,   // lowestRate
    Merge::most,    // highestRate
    Merge::least,   // delayMin
    Merge::most,    // delayMedian
    Merge::most,    // delayP99
    Merge::most,    // delayMax
};

void merge(RunColumns::Column& c, size_t v, double x)
{
    if (std::isnan(x))
        return;
    if (!c.has[v])
        c.value[v] = x;
    else
        c.value[v] = merges[v] == Merge::least ? std::min(c.value[v], x) : std::max(c.value[v], x);
    c.has[v] = true;
}

// An interval's delay object, absent in a run of one end. False when it is
// there but not one that can be drawn.
bool readDelay(std::string_view text, double* values, RunColumns::DelayKind& kind)
{
    if (text.empty())
        return true;
    JsonObject object;
    if (!object.parse(text))
        return false;
    if (object.count("frames") == 0)
        return true;   // nothing measured: its figures are no delays
    std::string_view measured = object.text("measured");
    kind = measured == "one_way"     ? RunColumns::DelayKind::oneWay
           : measured == "variation" ? RunColumns::DelayKind::variation
                                     : RunColumns::DelayKind::none;
    const double delays[] = {object.number("min_ms", NAN), object.number("median_ms", NAN),
                             object.number("p99_ms", NAN), object.number("max_ms", NAN)};
    // Delays are times like the records', in milliseconds; a one-way delay
    // below 0 (stamps out of order) is drawn as it is.
    for (double ms : delays)
        if (!reasonable(std::fabs(ms) / 1000))
            return false;
    std::copy(delays, delays + 4, values + RunColumns::delayMin);
    return kind != RunColumns::DelayKind::none;
}

}  // namespace

RunColumns::RunColumns() : columns_(columns) {}

bool RunColumns::clockStart(double& unixTime) const
{
    unixTime = origin_ + clockOffset_;
    return haveClock_ && started_;
}

size_t RunColumns::used() const
{
    if (!started_)
        return 0;
    // Compared as a double first: a saved run's times may span any number.
    double spanned = std::ceil((end_ - origin_) / width_ - 1e-9);
    if (!(spanned < double(columns)))
        return columns;
    return spanned > 1 ? size_t(spanned) : 1;
}

bool RunColumns::take(std::string_view line)
{
    JsonObject object;
    if (line.size() > maxLine || !object.parse(line))
        return false;
    std::string_view type = object.text("type");
    if (type.empty())
        return false;
    double start = object.number("start", NAN);
    bool taken = true;
    if (type == "interval") {
        IntervalValues values;
        DelayKind kind = DelayKind::none;
        Counts counts;
        for (const Figure& f : figures())
            if (f.count && streamCountIndex(f.count) < maxStreamCounts)
                counts.value[streamCountIndex(f.count)] = object.number(f.key);
        taken = readDelay(object.value("delay"), values.value, kind) &&
                takeInterval(start, object.number("end", NAN), counts, values);
        if (taken && delayKind_ == DelayKind::none)
            delayKind_ = kind;
    } else if (type == "seconds") {
        SecondClass c;
        taken = parseClass(object.text("class"), c) && takeSeconds(start, object.number("seconds", NAN), c);
    } else if (type == "summary") {
        summary_.assign(line.data(), line.size());
        return true;
    } else {
        return true;   // a kind of object that the picture does not show
    }
    if (!taken)
        return false;
    double time = object.number("time", NAN);
    if (!haveClock_ && reasonable(time)) {
        haveClock_ = true;
        clockOffset_ = time - start;
    }
    return true;
}

double RunColumns::Counts::of(uint64_t patterncheck::Counts::*field) const
{
    size_t i = streamCountIndex(field);
    return i < maxStreamCounts ? value[i] : 0;
}

void RunColumns::Counts::add(const Counts& c, double share)
{
    for (size_t i = 0; i < maxStreamCounts; i++)
        value[i] += c.value[i] * share;
}

void RunColumns::begin(double start, double width)
{
    started_ = true;
    origin_ = end_ = start;
    width_ = width > 0 ? width : 1;
}

// Merges columns in pairs until time t falls in one of them.
void RunColumns::fit(double t)
{
    while ((t - origin_) / width_ >= double(columns))
        mergePairs();
}

void RunColumns::mergePairs()
{
    for (size_t i = 0; i < columns / 2; i++) {
        const Column& a = columns_[2 * i];
        const Column& b = columns_[2 * i + 1];
        Column m = a;
        m.seconds = a.seconds + b.seconds;
        m.counts.add(b.counts, 1);
        for (size_t v = 0; v < values; v++)
            if (b.has[v])
                merge(m, v, b.value[v]);
        m.covered = a.covered || b.covered;
        m.from = a.covered ? a.from : b.from;
        m.to = b.covered ? b.to : a.to;
        m.worst = std::max(a.worst, b.worst);
        columns_[i] = m;
    }
    std::fill(columns_.begin() + columns / 2, columns_.end(), Column{});
    width_ *= 2;
}

size_t RunColumns::columnAt(double t) const
{
    double k = std::floor((t - origin_) / width_);
    return k < 0 ? 0 : k >= double(columns) ? columns - 1 : size_t(k);
}

bool RunColumns::takeInterval(double start, double end, const Counts& counts, const IntervalValues& given)
{
    if (!reasonable(start) || !reasonable(end) || end < start)
        return false;
    if (!started_)
        begin(start, end - start);
    start = std::max(start, origin_);
    end = std::max(end, start);
    end_ = std::max(end_, end);
    double length = end - start;
    if (intervalLength_ == 0)
        intervalLength_ = length;
    // A rate over a short last interval (the stream's last frames in 80 ms)
    // is no rate of the line: such an interval counts, but gives no rate.
    IntervalValues values = given;
    if (length > 0 && length >= intervalLength_ / 2)
        values.value[lowestRate] = values.value[highestRate] = counts.of(&patterncheck::Counts::packets) / length;
    auto add = [&](size_t k, double share) {
        Column& c = columns_[k];
        c.seconds += length * share;
        c.counts.add(counts, share);
        for (size_t v = 0; v < RunColumns::values; v++)
            merge(c, v, values.value[v]);
        // The part of the column that the interval covers.
        double from = std::max(start, origin_ + double(k) * width_);
        double to = std::min(end, origin_ + double(k + 1) * width_);
        if (to > from) {
            c.from = c.covered ? std::min(c.from, from) : from;
            c.to = c.covered ? std::max(c.to, to) : to;
            c.covered = true;
        }
    };
    // An interval no longer than a column counts whole in the column of its
    // middle; a longer one (a long silence) is shared by the time it spends in each.
    if (length <= width_) {
        fit(start + length / 2);
        add(columnAt(start + length / 2), 1);
        return true;
    }
    fit(end);
    for (size_t k = columnAt(start); k <= columnAt(end); k++) {
        double from = std::max(start, origin_ + double(k) * width_);
        double to = std::min(end, origin_ + double(k + 1) * width_);
        if (to > from)
            add(k, (to - from) / length);
    }
    return true;
}

bool RunColumns::takeSeconds(double start, double count, SecondClass c)
{
    if (!reasonable(start) || !reasonable(count) || count < 1)
        return false;
    if (!started_)
        begin(start, 1);
    classesTaken_ = true;
    classSeconds_[unsigned(c)] += count;
    end_ = std::max(end_, start + count);
    // Each second belongs to the column of its middle.
    double first = std::max(start + 0.5, origin_), last = std::max(start + count - 0.5, first);
    fit(last);
    uint8_t rank = uint8_t(1 + unsigned(c));
    for (size_t k = columnAt(first); k <= columnAt(last); k++)
        columns_[k].worst = std::max(columns_[k].worst, rank);
    return true;
}

}  // namespace patterncheck
