#include "Tally.h"

#include "ReportFields.h"

#include <algorithm>

namespace patterncheck {

namespace {

constexpr uint64_t microsPerSecond = 1000000;
// A silence longer than this many intervals is reported as one line, so that
// a capture whose clock jumps by years cannot print without end.
constexpr uint64_t maxEmptyLines = 1000;

double ratio(uint64_t part, uint64_t whole)
{
    return whole ? double(part) / double(whole) : 0.0;
}

// "18.57 Mbit/s": a rate with the prefix that keeps it short.
std::string bitRate(double bitsPerSecond)
{
    const char* prefixes[] = {"", "k", "M", "G"};
    int i = 0;
    while (bitsPerSecond >= 1000.0 && i < 3) {
        bitsPerSecond /= 1000.0;
        i++;
    }
    return format("%.2f %sbit/s", bitsPerSecond, prefixes[i]);
}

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

namespace {

constexpr double delayBinUs = 10;
constexpr size_t delayBins = 400000;   // 4 s; longer delays count in the last bin

double percentileOf(std::vector<float>& samples, double share)
{
    size_t k = size_t(share * double(samples.size() - 1) + 0.5);
    std::nth_element(samples.begin(), samples.begin() + long(k), samples.end());
    return samples[k];
}

}  // namespace

void DelayFigures::add(double delayUs)
{
    if (count_ == 0 || delayUs < min_)
        min_ = delayUs;
    if (count_ == 0 || delayUs > max_)
        max_ = delayUs;
    count_++;
    if (!binned_) {
        samples_.push_back(float(delayUs));
        return;
    }
    if (bins_.empty())
        bins_.resize(delayBins);
    double bin = delayUs > 0 ? delayUs / delayBinUs : 0;
    bins_[bin < double(delayBins - 1) ? size_t(bin) : delayBins - 1]++;
}

void DelayFigures::clear()
{
    samples_.clear();
    std::fill(bins_.begin(), bins_.end(), 0);
    count_ = 0;
}

void DelayFigures::figures(double& min, double& median, double& p99, double& max)
{
    min = median = p99 = max = 0;
    if (count_ == 0)
        return;
    min = min_;
    max = max_;
    if (!binned_) {
        median = percentileOf(samples_, 0.5);
        p99 = percentileOf(samples_, 0.99);
        return;
    }
    auto at = [&](double share) {
        uint64_t rank = uint64_t(share * double(count_ - 1) + 0.5), seen = 0;
        for (size_t b = 0; b < bins_.size(); b++) {
            seen += bins_[b];
            if (seen > rank)
                return std::min(std::max((double(b) + 0.5) * delayBinUs, min_), max_);
        }
        return max_;
    };
    median = at(0.5);
    p99 = at(0.99);
}

void LossBursts::add(uint64_t length)
{
    if (length == 0)
        return;
    if (length > longest)
        longest = length;
    buckets[length == 1 ? 0 : length < 16 ? 1 : length < 64 ? 2 : 3]++;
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

// The report moves on to a time: the intervals and seconds before it are over.
void Tally::moveTo(uint64_t timeUs)
{
    if (!started_)
        start(timeUs);
    uint64_t at = timeUs > origin_ ? timeUs - origin_ : 0;
    if (at <= position_)
        return;
    position_ = at;
    // Most events end neither an interval nor a second.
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

void Tally::packet(uint64_t timeUs)
{
    moveTo(timeUs);
    totals_.packets++;
    seconds_.found(second_);
    seconds_.blocks(second_, 1, 0);
}

void Tally::error(uint64_t Counts::*field, uint64_t timeUs, uint64_t n)
{
    moveTo(timeUs);
    totals_.*field += n;
    // A lost packet or a broken frame is a block that should have come.
    bool block = field == &Counts::lost || field == &Counts::framingErrors;
    seconds_.blocks(second_, block ? n : 0, n);
}

void Tally::count(uint64_t Counts::*field, uint64_t timeUs, uint64_t n)
{
    moveTo(timeUs);
    totals_.*field += n;
}

void Tally::delay(uint64_t timeUs, double delayUs)
{
    moveTo(timeUs);
    intervalDelays_.add(delayUs);
    runDelays_.add(delayUs);
}

// The delay's figures as a JSON object, and in words for the text.
Field Tally::delayField(DelayFigures& figures, std::string& text)
{
    double min = 0, median = 0, p99 = 0, max = 0;
    figures.figures(min, median, p99, max);
    const char* kind = options_.delay == DelayKind::oneWay ? "one_way" : "variation";
    std::string json = format("{\"measured\":\"%s\",\"frames\":%llu,\"min_ms\":%.3f,\"median_ms\":%.3f,"
                              "\"p99_ms\":%.3f,\"max_ms\":%.3f,\"variation_ms\":%.3f}",
                              kind, (unsigned long long)figures.count(), min / 1000, median / 1000, p99 / 1000,
                              max / 1000, (p99 - min) / 1000);
    text = format("min %.3f ms, median %.3f ms, 99th percentile %.3f ms, max %.3f ms, variation (99th "
                  "percentile less min) %.3f ms",
                  min / 1000, median / 1000, p99 / 1000, max / 1000, (p99 - min) / 1000);
    return {"delay", nullptr, json, "", 0};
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
    start(endUs);
    uint64_t end = endUs > origin_ ? endUs - origin_ : 0;
    moveTo(origin_ + end);
    if (end > intervalStart_ || totals_.packets != atInterval_.packets || intervalStart_ == 0 ||
        totals_.lost != atInterval_.lost)
        reportInterval(intervalStart_, end);
    // The seconds go as far as the stream's last frame took, or the run if longer.
    uint64_t runEnd = streamEndUs > origin_ + end ? streamEndUs - origin_ : end;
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

void Tally::reportInterval(uint64_t startUs, uint64_t endUs)
{
    const Counts& t = totals_;
    const Counts& a = atInterval_;
    uint64_t packets = since(t.packets, a.packets);
    double length = inSeconds(endUs - startUs);
    double packetRate = length > 0 ? double(packets) / length : 0.0;
    double bitsPerSecond = packetRate * double(bitsPerPacket);
    bool unavailable = seconds_.unavailableNow();
    std::vector<Field> fields = {
        {nullptr, "   interval (s)", "", format("%7.2f-%7.2f", inSeconds(startUs), inSeconds(endUs)), 15},
        realField("start", nullptr, inSeconds(startUs), "%.6f", ""),
        realField("end", nullptr, inSeconds(endUs), "%.6f", ""),
        countField("packets", "packets", packets, 12),
        realField("packets_per_second", "pkt/s", packetRate, "%.1f", "%.0f", 10),
        {"bits_per_second", "bit/s", format("%.0f", bitsPerSecond), bitRate(bitsPerSecond), 14},
        countField("lost", "lost", since(t.lost, a.lost)),
        countField("not_sent", "not sent", since(t.notSent, a.notSent)),
        countField("undecided", "undecided", since(t.undecided, a.undecided), 9),
        countField("duplicates", "dup", since(t.duplicates, a.duplicates)),
        countField("out_of_order", "ooo", since(t.outOfOrder, a.outOfOrder)),
        countField("corrupted", "corrupt", since(t.corrupted, a.corrupted)),
        countField("bit_errors", "bit err", since(t.bitErrors, a.bitErrors)),
        countField("capture_dropped", "cap drop", since(t.captureDropped, a.captureDropped)),
        realField("bit_error_ratio", " BER so far", ratio(t.bitErrors, t.packets * bitsPerPacket), "%.6g",
                  " %.3g", -11),
        {"unavailable", "", unavailable ? "true" : "false", unavailable ? "unavailable" : "", 0},
    };
    if (options_.delay != DelayKind::none) {
        fields.push_back(countField("near_missed", "near missed", since(t.nearMissed, a.nearMissed), 11));
        std::string words;
        fields.push_back(delayField(intervalDelays_, words));
        double min = 0, median = 0, p99 = 0, max = 0;
        intervalDelays_.figures(min, median, p99, max);
        bool none = intervalDelays_.count() == 0;
        fields.push_back({nullptr, "delay ms", "", none ? "-" : format("%.3f", median / 1000), 10});
        fields.push_back({nullptr, "p99 ms", "", none ? "-" : format("%.3f", p99 / 1000), 10});
        intervalDelays_.clear();
    }
    if (options_.wallClock)
        fields.push_back(realField("time", nullptr, inSeconds(origin_ + startUs), "%.6f", ""));
    atInterval_ = totals_;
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

void Tally::reportSummary()
{
    const Counts& t = totals_;
    G826Counts s = seconds_.counts();
    const LossBursts& b = bursts_;
    std::vector<Field> totals = {
        realField("duration", nullptr, inSeconds(position_), "%.6f", ""),
        countField("packets", "packets", t.packets),
        countField("lost", "lost", t.lost),
        countField("not_sent", "not sent", t.notSent),
        countField("undecided", "undecided", t.undecided),
        countField("duplicates", "duplicates", t.duplicates),
        countField("out_of_order", "out of order", t.outOfOrder),
        countField("corrupted", "corrupted", t.corrupted),
        countField("bit_errors", "bit errors", t.bitErrors),
        realField("bit_error_ratio", "bit-error ratio", ratio(t.bitErrors, t.packets * bitsPerPacket), "%.6g",
                  "%.3g"),
    };
    std::vector<Field> other = {
        countField("foreign", "foreign", t.foreign),
        countField("framing_errors", "framing errors", t.framingErrors),
        countField("capture_dropped", "capture dropped", t.captureDropped),
    };
    std::vector<Field> bursts = {
        countField("longest_loss_burst", "longest", b.longest),
        {"loss_bursts", nullptr,
         format("{\"1\":%llu,\"2-15\":%llu,\"16-63\":%llu,\"64+\":%llu}", (unsigned long long)b.buckets[0],
                (unsigned long long)b.buckets[1], (unsigned long long)b.buckets[2], (unsigned long long)b.buckets[3]),
         "", 0},
        countField(nullptr, "1:", b.buckets[0]),
        countField(nullptr, "2-15:", b.buckets[1]),
        countField(nullptr, "16-63:", b.buckets[2]),
        countField(nullptr, "64+:", b.buckets[3]),
    };
    std::vector<Field> seconds = {
        {"seconds", "", format("%llu", (unsigned long long)(s.available + s.unavailable)),
         format("%llu s", (unsigned long long)(s.available + s.unavailable)), 0},
        countField("error_free_seconds", "error-free", s.errorFree),
        countField("errored_seconds", "errored", s.errored),
        realField("errored_second_ratio", "ESR", s.erroredRatio(), "%.6g", "%.3g"),
        countField("severely_errored_seconds", "severely errored", s.severelyErrored),
        realField("severely_errored_second_ratio", "SESR", s.severelyErroredRatio(), "%.6g", "%.3g"),
        countField("background_block_errors", "background block errors", s.backgroundBlockErrors),
        realField("background_block_error_ratio", "BBER", s.backgroundBlockErrorRatio(), "%.6g", "%.3g"),
        countField("available_seconds", "available", s.available),
        countField("unavailable_seconds", "unavailable", s.unavailable),
        countField("unchecked_seconds", "unchecked", s.unchecked),
        realField("partial_second", "partial second left out (s)", inSeconds(seconds_.partialUs()), "%.6f",
                  "%.2f"),
    };
    std::vector<Field> both;
    std::string delayWords;
    if (options_.delay != DelayKind::none) {
        both.push_back(countField("near_missed", "frames the near record lacks", t.nearMissed));
        both.push_back(delayField(runDelays_, delayWords));
    }
    std::vector<Field> all = {countField("version", nullptr, jsonVersion)};
    for (const auto* group : {&totals, &other, &bursts, &seconds, &both})
        all.insert(all.end(), group->begin(), group->end());
    all.push_back(countField("exit_status", nullptr, uint64_t(exitStatus())));
    emit("summary", all);
    if (options_.json)
        return;
    sink_(textList(format("summary over %.2f s", inSeconds(position_)), totals));
    sink_(textList("other frames", other));
    sink_(textList("loss bursts", bursts));
    sink_(textList("G.826 on packets", seconds));
    if (options_.delay == DelayKind::oneWay)
        sink_("one-way delay: " + (runDelays_.count() == 0 ? std::string("no frame matched") : delayWords));
    if (options_.delay == DelayKind::variation)
        sink_("delay variation (the two records' clocks differ, so only the delay above the run's least is "
              "known): " + (runDelays_.count() == 0 ? std::string("no frame matched") : delayWords));
    if (options_.delay != DelayKind::none)
        sink_(textList("both ends", {both[0]}));
    if (t.undecided)
        sink_(format("undecided: %llu counter steps fell in silences of a second or more, or in a run too short "
                     "to learn the line; a faded line and a stopped sender look alike from here, and the far "
                     "end's count alone cannot tell them apart",
                     (unsigned long long)t.undecided));
}

// Everything that the link did to make the test fail; foreign frames, steps
// not sent or undecided, and framing errors before the stream was found do not.
uint64_t Tally::errors() const
{
    const Counts& t = totals_;
    uint64_t framing = t.framingErrors - framingBeforeStream_;
    return t.lost + t.duplicates + t.outOfOrder + t.corrupted + framing;
}

int Tally::exitStatus() const
{
    if (totals_.packets == 0)
        return 3;
    bool incomplete = totals_.captureDropped > 0 || totals_.nearMissed > 0 || damaged_;
    return errors() || seconds_.counts().unavailable || incomplete ? 1 : 0;
}

}  // namespace patterncheck
