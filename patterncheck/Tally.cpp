#include "Tally.h"

#include "ReportFields.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace patterncheck {

namespace {

constexpr uint64_t microsPerSecond = 1000000;
// A silence longer than this many intervals is reported as one line, so that
// a capture whose clock jumps by years cannot print without end.
constexpr uint64_t maxEmptyLines = 1000;

// What a running total gained since it was noted.
uint64_t since(uint64_t now, uint64_t then)
{
    return now > then ? now - then : 0;
}

double inSeconds(uint64_t micros)
{
    return double(micros) / double(microsPerSecond);
}

}  // namespace

void DelayFigures::add(double delayUs)
{
    if (count_ == 0 || delayUs < min_)
        min_ = delayUs;
    if (count_ == 0 || delayUs > max_)
        max_ = delayUs;
    count_++;
    if (inBlock_.empty()) {
        inBlock_.resize(blocks);
        bins_.resize(blocks);
    }
    // The nearest whole microsecond's bin, from the lowest.
    double fromLowest = delayUs - double(lowestUs) + 0.5;
    size_t bin = fromLowest <= 0 ? 0 : size_t(std::min(fromLowest, double(blocks * blockUs - 1)));
    size_t block = bin / blockUs;
    std::vector<uint32_t>& bins = bins_[block];
    if (inBlock_[block]++ == 0) {
        touched_.push_back(uint32_t(block));
        if (bins.empty())
            bins.resize(blockUs);
    }
    bins[bin % blockUs]++;
}

void DelayFigures::add(const DelayFigures& other)
{
    if (other.count_ == 0)
        return;
    if (inBlock_.empty()) {
        inBlock_.resize(blocks);
        bins_.resize(blocks);
    }
    for (uint32_t block : other.touched_) {
        if (inBlock_[block] == 0)
            touched_.push_back(block);
        inBlock_[block] += other.inBlock_[block];
        std::vector<uint32_t>& bins = bins_[block];
        bins.resize(blockUs);
        for (size_t b = 0; b < blockUs; b++)
            bins[b] += other.bins_[block][b];
    }
    min_ = count_ == 0 ? other.min_ : std::min(min_, other.min_);
    max_ = count_ == 0 ? other.max_ : std::max(max_, other.max_);
    count_ += other.count_;
}

void DelayFigures::clear()
{
    for (uint32_t block : touched_) {
        inBlock_[block] = 0;
        std::fill(bins_[block].begin(), bins_[block].end(), 0);
    }
    touched_.clear();
    count_ = 0;
}

// The delay of the given rank (its share of the delays below it), to the
// microsecond, within the exact minimum and maximum.
double DelayFigures::at(double share) const
{
    uint64_t rank = uint64_t(share * double(count_ - 1) + 0.5), seen = 0;
    // Only the blocks counted in, in order (a few, where the delays are steady).
    std::vector<uint32_t> counted = touched_;
    std::sort(counted.begin(), counted.end());
    for (uint32_t block : counted) {
        if (seen + inBlock_[block] <= rank) {
            seen += inBlock_[block];
            continue;
        }
        const std::vector<uint32_t>& bins = bins_[block];
        for (size_t b = 0; b < bins.size(); b++) {
            seen += bins[b];
            if (seen > rank) {
                double us = double(lowestUs) + double(block * blockUs + b);
                return std::min(std::max(us, min_), max_);
            }
        }
    }
    return max_;
}

void DelayFigures::figures(double& min, double& median, double& p99, double& max) const
{
    min = median = p99 = max = 0;
    if (count_ == 0)
        return;
    min = min_;
    max = max_;
    median = at(0.5);
    p99 = at(0.99);
}

Tally::Tally(const ReportOptions& options, Sink sink, Sink records)
    : options_(options), sink_(std::move(sink)), records_(std::move(records)),
      seconds_([this](SecondClass c, uint64_t first, uint64_t count) { reportRun(c, first, count); })
{
    if (options_.intervalUs == 0)
        options_.intervalUs = microsPerSecond;
}

void Tally::start(uint64_t originUs)
{
    if (started_)
        return;
    started_ = true;
    origin_ = originUs;
}

// The report moves on to a time at or past the next interval's or second's end
// (or before the start).
void Tally::crossTo(uint64_t timeUs)
{
    if (!started_)
        start(timeUs);
    uint64_t at = timeUs > origin_ ? timeUs - origin_ : 0;
    if (at <= position_)
        return;
    position_ = at;
    if (at < nextBoundary_)
        return;
    closeIntervalsBefore(at);
    second_ = at / microsPerSecond;
    seconds_.closeBefore(second_);
    uint64_t nextSecond = (second_ + 1) * microsPerSecond, nextInterval = intervalStart_ + options_.intervalUs;
    nextBoundary_ = nextSecond < nextInterval ? nextSecond : nextInterval;
}

void Tally::closeBefore(uint64_t timeUs)
{
    moveTo(timeUs);
}

void Tally::error(uint64_t Counts::*field, uint64_t timeUs, uint64_t n)
{
    moveTo(timeUs);
    totals_.*field += n;
    if (field == &Counts::lost && options_.capture && timeUs < origin_ + captureStartUs)
        lostAtCaptureStart_ += n;
    // A lost packet or a broken frame is a block that should have come.
    bool block = field == &Counts::lost || field == &Counts::framingErrors;
    seconds_.blocks(second_, block ? n : 0, n);
}

void Tally::count(uint64_t Counts::*field, uint64_t timeUs, uint64_t n)
{
    moveTo(timeUs);
    totals_.*field += n;
}

void Tally::undecided(UndecidedCause cause, uint64_t timeUs, uint64_t n)
{
    moveTo(timeUs);
    totals_.undecided += n;
    totals_.*undecidedCount(cause) += n;
}

void Tally::delay(uint64_t timeUs, double delayUs)
{
    moveTo(timeUs);
    // The run's delays are the intervals', counted in as each is reported.
    intervalDelays_.add(delayUs);
}

// The delay's figures in milliseconds; none when no frame's was measured.
DelaySummary Tally::delayOf(const DelayFigures& figures) const
{
    DelaySummary d;
    d.measured = options_.delay == DelayKind::oneWay ? 1 : 2;
    d.frames = figures.count();
    double min = 0, median = 0, p99 = 0, max = 0;
    figures.figures(min, median, p99, max);
    if (d.frames == 0)
        min = median = p99 = max = NAN;
    d.min = min / 1000;
    d.median = median / 1000;
    d.p99 = p99 / 1000;
    d.max = max / 1000;
    return d;
}

void Tally::uncheckedAt(uint64_t timeUs)
{
    moveTo(timeUs);
    seconds_.unchecked(second_);
}

void Tally::closeIntervalsBefore(uint64_t at)
{
    if (at < intervalStart_ + options_.intervalUs)
        return;
    reportInterval(intervalStart_, intervalStart_ + options_.intervalUs);
    intervalStart_ += options_.intervalUs;
    uint64_t empty = (at - intervalStart_) / options_.intervalUs;
    if (empty > maxEmptyLines) {
        reportInterval(intervalStart_, intervalStart_ + empty * options_.intervalUs);
        intervalStart_ += empty * options_.intervalUs;
        return;
    }
    for (; empty > 0; empty--) {
        reportInterval(intervalStart_, intervalStart_ + options_.intervalUs);
        intervalStart_ += options_.intervalUs;
    }
}

void Tally::finish(uint64_t endUs, uint64_t streamEndUs, bool damaged)
{
    damaged_ = damaged;
    reportStart();   // before start: a capture without a frame says so
    start(endUs);
    uint64_t end = endUs > origin_ ? endUs - origin_ : 0;
    // A run of a given length ends there, not when the program noticed: what
    // it did not read after it is no silence of the line.
    if (options_.durationUs && end > options_.durationUs)
        end = options_.durationUs;
    moveTo(origin_ + end);
    if (options_.durationUs && position_ > options_.durationUs)
        position_ = options_.durationUs;
    // The seconds go as far as the stream's last frame took, or the run if
    // longer; so does the last interval, within its own length, so that its
    // rate is the stream's and not cut short by the last frame's airtime.
    uint64_t runEnd = streamEndUs > origin_ + end ? streamEndUs - origin_ : end;
    uint64_t lastEnd = std::min(runEnd, intervalStart_ + options_.intervalUs);
    if (options_.durationUs)
        lastEnd = std::min(lastEnd, options_.durationUs);
    lastEnd = std::max(end, lastEnd);
    if (!noFrame() && (lastEnd > intervalStart_ || totals_.packets != atInterval_.packets || intervalStart_ == 0 ||
                       totals_.lost != atInterval_.lost))
        reportInterval(intervalStart_, lastEnd);
    position_ = std::max(position_, lastEnd);   // the summary's duration is the intervals'
    seconds_.finish(runEnd / microsPerSecond, runEnd % microsPerSecond);
    reportSummary();
}

// The JSON object of a record, to the report when it is JSON and to the records.
void Tally::emit(const char* type, const std::vector<Field>& fields)
{
    if (!options_.json && !records_)
        return;
    std::string line = jsonObject(type, fields);
    if (records_)
        records_(line);
    if (options_.json)
        sink_(line);
}

namespace {

// "  3.00-  4.00": with as many decimals as tell the two ends apart.
std::string intervalText(double start, double end)
{
    int decimals = 2;
    while (decimals < 6 && format("%.*f", decimals, start) == format("%.*f", decimals, end))
        decimals++;
    return format("%7.*f-%7.*f", decimals, start, decimals, end);
}

// A Unix time in the local clock: "2026-12-18 03:40:12.123456 UTC".
std::string clockText(uint64_t unixUs, const char* pattern, bool withZone, int decimals)
{
    time_t whole = time_t(unixUs / microsPerSecond);
    tm local;
    if (!localtime_r(&whole, &local))
        return "-";
    char text[64];
    strftime(text, sizeof text, pattern, &local);
    std::string words = text;
    if (decimals > 0)
        words += format(".%0*u", decimals, unsigned(unixUs % microsPerSecond / uint64_t(std::pow(10, 6 - decimals))));
    if (withZone && local.tm_zone)
        words += std::string(" ") + local.tm_zone;
    return words;
}

}  // namespace

void Tally::reportInterval(uint64_t startUs, uint64_t endUs)
{
    reportStart();
    // The seconds that end with it are classed first, so that its line has them.
    seconds_.closeBefore(endUs / microsPerSecond);
    IntervalFigures interval;
    for (const Figure& f : figures())
        if (f.count)
            interval.counts.*f.count = since(totals_.*f.count, atInterval_.*f.count);
    interval.seconds = inSeconds(endUs - startUs);
    interval.unavailable = seconds_.unavailableNow();
    const G826Counts now = seconds_.counts();
    interval.availableSeconds = since(now.available, secondsAtInterval_.available);
    interval.erroredSeconds = since(now.errored, secondsAtInterval_.errored);
    bool bothEnds = options_.delay != DelayKind::none;
    if (bothEnds)
        interval.delay = delayOf(intervalDelays_);
    std::vector<Field> fields = {
        {nullptr, "   interval (s)", "", intervalText(inSeconds(startUs), inSeconds(endUs)), 15},
        realField("start", nullptr, inSeconds(startUs), "%.6f", ""),
        realField("end", nullptr, inSeconds(endUs), "%.6f", ""),
    };
    if (options_.wallClock) {
        // The clock time at which the interval begins, on the intervals' own
        // grid: to the hundredth where the grid does not lie on whole seconds.
        int decimals = options_.intervalUs % microsPerSecond == 0 && origin_ % microsPerSecond == 0 ? 0 : 2;
        fields.push_back({nullptr, "clock from", "", clockText(origin_ + startUs, "%H:%M:%S", false, decimals),
                          decimals ? 11 : 10});
    }
    for (const Figure& f : figures())
        if ((f.column || f.group == FigureGroup::delay) && (bothEnds || !bothEndsOnly(f)))
            addField(fields, f, intervalField(f, interval));
    if (bothEnds) {
        runDelays_.add(intervalDelays_);
        intervalDelays_.clear();
    }
    if (options_.wallClock)
        fields.push_back(realField("time", nullptr, inSeconds(origin_ + startUs), "%.6f", ""));
    atInterval_ = totals_;
    secondsAtInterval_ = now;
    emit("interval", fields);
    if (options_.json)
        return;
    if (!headerDone_) {
        sink_(tableHeading(fields));
        headerDone_ = true;
    }
    sink_(tableRow(fields));
}

void Tally::reportRun(SecondClass c, uint64_t firstSecond, uint64_t count)
{
    reportStart();
    double first = double(firstSecond);
    std::vector<Field> fields = {
        realField("start", nullptr, first, "%.6f", ""),
        realField("end", nullptr, first + double(count), "%.6f", ""),
        countField("seconds", nullptr, count),
        {"class", nullptr, format("\"%s\"", secondClassName(c)), "", 0},
    };
    if (options_.wallClock)
        fields.push_back(realField("time", nullptr, inSeconds(origin_) + first, "%.6f", ""));
    emit("seconds", fields);
}

// The frames' clock stepped back: said at once, on standard error and in
// the text report.
void Tally::clockStepped(uint64_t timeUs, uint64_t backUs)
{
    double at = timeUs > origin_ ? inSeconds(timeUs - origin_) : 0;
    std::string line = format("the capture's clock stepped back by %.6f s at %.6f s of the run; the frames after it "
                              "are timed from the frame before it on", inSeconds(backUs), at);
    if (options_.notice)
        options_.notice(line);
    if (!options_.json)
        sink_("patterncheck: " + line);
}

void Tally::realigned(uint64_t timeUs, bool found, double shiftUs)
{
    double at = timeUs > origin_ ? inSeconds(timeUs - origin_) : 0;
    std::string line = format("the two ends' records fell out of alignment at %.6f s of the run", at);
    line += found ? format("; aligned again from the frames after it, %+.6f s from the old alignment", shiftUs / 1e6)
                  : std::string("; not aligned again: the far frames after it are not checked");
    if (options_.notice)
        options_.notice(line);
    if (!options_.json)
        sink_("patterncheck: " + line);
}

// The report's first line, before anything else is reported (a source
// refused before is not reported at all): what is checked, and from when.
// In JSON, an object of its own.
void Tally::reportStart()
{
    if (startReported_)
        return;
    startReported_ = true;
    std::string source = options_.source.empty() ? std::string("run") : options_.source;
    std::string line = "patterncheck: " + source;
    const bool none = !started_ || noFrame();
    if (none)
        line += options_.capture ? ": no frame" : "";
    else
        line += std::string(options_.capture ? ", first frame " : ", started ") +
                clockText(origin_, "%Y-%m-%d %H:%M:%S", true, 6);
    std::vector<Field> fields = {
        countField("version", nullptr, jsonVersion),
        {"source", nullptr, jsonString(source), "", 0},
        {"from", nullptr, none && options_.capture ? "\"no_frame\"" : options_.capture ? "\"first_frame\"" : "\"start\"", "", 0},
    };
    if (!none)
        fields.push_back(realField("time", nullptr, inSeconds(origin_), "%.6f", ""));
    emit("start", fields);
    if (!options_.json)
        sink_(line);
}

RunFigures Tally::runFigures()
{
    RunFigures run;
    run.totals = totals_;
    run.seconds = seconds_.counts();
    run.bursts = bursts_;
    run.duration = inSeconds(position_);   // the intervals' length
    run.partialSecond = inSeconds(seconds_.partialUs());
    run.lostAtCaptureStart = lostAtCaptureStart_;
    if (options_.delay != DelayKind::none)
        run.delay = delayOf(runDelays_);
    return run;
}

void Tally::reportSummary()
{
    const RunFigures run = runFigures();
    bool bothEnds = options_.delay != DelayKind::none;
    std::vector<Field> all = {countField("version", nullptr, jsonVersion)};
    for (const Figure& f : figures())
        if (f.group != FigureGroup::interval && (bothEnds || !bothEndsOnly(f)))
            addField(all, f, runField(f, run));
    all.push_back(countField("exit_status", nullptr, uint64_t(exitStatus())));
    emit("summary", all);
    if (options_.json)
        return;
    for (const std::string& line : summaryLines([&](const Figure& f, double& value) {
             if (bothEndsOnly(f) && !bothEnds)
                 return false;
             value = runValue(f, run);
             return true;
         }))
        sink_(line);
    if (lostAtCaptureStart_)
        sink_(format("note: %llu of the lost fell in the capture's first %llu ms: a capture started while the "
                     "stream runs misses frames while libpcap sets its filter, and counts them nowhere; start the "
                     "capture before the sender, or check live",
                     (unsigned long long)lostAtCaptureStart_, (unsigned long long)(captureStartUs / 1000)));
    reportVerdict(run);
}

// The last line: the verdict in words, with the figures that made it, and
// where no stream came, what most often causes that.
void Tally::reportVerdict(const RunFigures& run)
{
    int status = exitStatus();
    Verdict verdict = verdictOf(status, [&run](const Figure& f) { return runValue(f, run); });
    std::string line = std::string("verdict: ") + verdict.word + ": " + verdict.figures;
    if (status == 3) {
        std::string others = run.totals.foreign ? format(" (%llu other frames)", (unsigned long long)run.totals.foreign)
                                                : std::string(" (nor any other frame)");
        if (!options_.airtime)
            line += others + "; is this a recording of patterngen's stream?";
        else if (options_.capture)
            line += others + "; was patterngen sending, was the capture taken on the interface the stream "
                             "arrives on, and at the sender's own end, with its outgoing frames?";
        else
            line += others + "; is patterngen sending, is this the interface the stream arrives on, and at "
                             "the sender's own end, was -o given (its frames are outgoing there)?";
    }
    sink_(line);
}

// A capture that held no frame at all: its start is no first frame's time
// (the checker starts its grid at the end all the same).
bool Tally::noFrame() const
{
    return options_.capture && totals_.packets == 0 && totals_.foreign == 0 && totals_.framingErrors == 0;
}

// Everything that the link did to make the test fail (the table's errors);
// foreign frames, steps not sent or undecided, and framing errors before the
// stream was found do not.
uint64_t Tally::errors() const
{
    uint64_t n = 0;
    for (const Figure& f : figures())
        if (f.one && f.count)
            n += totals_.*f.count;
    return n - std::min(n, framingBeforeStream_);
}

int Tally::exitStatus() const
{
    if (totals_.packets == 0)
        return 3;
    return errors() || seconds_.counts().unavailable || incomplete(totals_) || damaged_ ? 1 : 0;
}

}  // namespace patterncheck
