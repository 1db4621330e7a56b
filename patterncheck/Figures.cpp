#include "Figures.h"

#include <cinttypes>

namespace patterncheck {

namespace {

double ratio(uint64_t part, uint64_t whole)
{
    return whole ? double(part) / double(whole) : 0.0;
}

using G = FigureGroup;
using K = FigureKind;

// Rows: key, words, group, kind, count of the stream, summary value,
// interval value, column heading and width.
const std::vector<Figure> table = {
    {"packets", "packets", G::totals, K::count, &Counts::packets, nullptr, nullptr, "packets", 12},
    {"packets_per_second", nullptr, G::interval, K::rate, nullptr, nullptr,
     [](const IntervalFigures& i) { return i.seconds > 0 ? double(i.counts.packets) / i.seconds : 0.0; }, "pkt/s", 10},
    {"bits_per_second", nullptr, G::interval, K::bitRate, nullptr, nullptr,
     [](const IntervalFigures& i) {
         return i.seconds > 0 ? double(i.counts.packets * bitsPerPacket) / i.seconds : 0.0;
     },
     "bit/s", 14},
    {"lost", "lost", G::totals, K::count, &Counts::lost, nullptr, nullptr, "lost", 8},
    {"not_sent", "not sent", G::totals, K::count, &Counts::notSent, nullptr, nullptr, "not sent", 8},
    {"undecided", "undecided", G::totals, K::count, &Counts::undecided, nullptr, nullptr, "undecided", 9},
    {"duplicates", "duplicates", G::totals, K::count, &Counts::duplicates, nullptr, nullptr, "dup", 8},
    {"out_of_order", "out of order", G::totals, K::count, &Counts::outOfOrder, nullptr, nullptr, "ooo", 8},
    {"corrupted", "corrupted", G::totals, K::count, &Counts::corrupted, nullptr, nullptr, "corrupt", 8},
    {"bit_errors", "bit errors", G::totals, K::count, &Counts::bitErrors, nullptr, nullptr, "bit err", 8},
    // In an interval line, the ratio so far: an interval's own is mostly 0.
    {"bit_error_ratio", "bit-error ratio", G::totals, K::ratio, nullptr,
     [](const RunFigures& r) { return ratio(r.totals.bitErrors, r.totals.packets * bitsPerPacket); },
     [](const IntervalFigures& i) { return ratio(i.totals.bitErrors, i.totals.packets * bitsPerPacket); },
     "BER so far", 11},
    {"foreign", "foreign", G::other, K::count, &Counts::foreign, nullptr, nullptr, nullptr, 0},
    {"framing_errors", "framing errors", G::other, K::count, &Counts::framingErrors, nullptr, nullptr, nullptr, 0},
    {"capture_dropped", "capture dropped", G::other, K::count, &Counts::captureDropped, nullptr, nullptr, "cap drop",
     8},
    {"unavailable", "unavailable", G::interval, K::flag, nullptr, nullptr,
     [](const IntervalFigures& i) { return i.unavailable ? 1.0 : 0.0; }, "", 0},
    {"longest_loss_burst", "longest", G::bursts, K::count, nullptr,
     [](const RunFigures& r) { return double(r.bursts.longest); }, nullptr, nullptr, 0},
    {"loss_bursts", "", G::bursts, K::object, nullptr, nullptr, nullptr, nullptr, 0},
    {"seconds", "", G::seconds, K::wholeSeconds, nullptr,
     [](const RunFigures& r) { return double(r.seconds.available + r.seconds.unavailable); }, nullptr, nullptr, 0},
    {"error_free_seconds", "error-free", G::seconds, K::count, nullptr,
     [](const RunFigures& r) { return double(r.seconds.errorFree); }, nullptr, nullptr, 0},
    {"errored_seconds", "errored", G::seconds, K::count, nullptr,
     [](const RunFigures& r) { return double(r.seconds.errored); }, nullptr, nullptr, 0},
    {"errored_second_ratio", "ESR", G::seconds, K::ratio, nullptr,
     [](const RunFigures& r) { return r.seconds.erroredRatio(); }, nullptr, nullptr, 0},
    {"severely_errored_seconds", "severely errored", G::seconds, K::count, nullptr,
     [](const RunFigures& r) { return double(r.seconds.severelyErrored); }, nullptr, nullptr, 0},
    {"severely_errored_second_ratio", "SESR", G::seconds, K::ratio, nullptr,
     [](const RunFigures& r) { return r.seconds.severelyErroredRatio(); }, nullptr, nullptr, 0},
    {"background_block_errors", "background block errors", G::seconds, K::count, nullptr,
     [](const RunFigures& r) { return double(r.seconds.backgroundBlockErrors); }, nullptr, nullptr, 0},
    {"background_block_error_ratio", "BBER", G::seconds, K::ratio, nullptr,
     [](const RunFigures& r) { return r.seconds.backgroundBlockErrorRatio(); }, nullptr, nullptr, 0},
    {"available_seconds", "available", G::seconds, K::count, nullptr,
     [](const RunFigures& r) { return double(r.seconds.available); }, nullptr, nullptr, 0},
    {"unavailable_seconds", "unavailable", G::seconds, K::count, nullptr,
     [](const RunFigures& r) { return double(r.seconds.unavailable); }, nullptr, nullptr, 0},
    {"unchecked_seconds", "unchecked", G::seconds, K::count, nullptr,
     [](const RunFigures& r) { return double(r.seconds.unchecked); }, nullptr, nullptr, 0},
    {"partial_second", "partial second left out (s)", G::seconds, K::seconds, nullptr,
     [](const RunFigures& r) { return r.partialSecond; }, nullptr, nullptr, 0},
    {"near_missed", "frames the near record lacks", G::bothEnds, K::count, &Counts::nearMissed, nullptr, nullptr,
     "near missed", 11},
};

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

// A count in words; a saved run's number may be anything, and what no count
// can be is written as the nearest count.
std::string countText(double value)
{
    if (!(value > 0))
        return "0";
    if (value >= 18446744073709551615.0)
        return format("%" PRIu64, UINT64_MAX);
    return format("%" PRIu64, uint64_t(value));
}

}  // namespace

void LossBursts::add(uint64_t length)
{
    if (length == 0)
        return;
    if (length > longest)
        longest = length;
    buckets[length == 1 ? 0 : length < 16 ? 1 : length < 64 ? 2 : 3]++;
}

const std::vector<Figure>& figures()
{
    return table;
}

size_t streamCountIndex(uint64_t Counts::*field)
{
    size_t index = 0;
    for (const Figure& f : table) {
        if (f.count == field)
            return index;
        if (f.count)
            index++;
    }
    return maxStreamCounts;   // no figure counts it: out of any reader's array
}

const Figure* figureOf(const char* key)
{
    for (const Figure& f : table)
        if (std::string(f.key) == key)
            return &f;
    return nullptr;
}

const char* groupTitle(FigureGroup group)
{
    switch (group) {
    case G::totals: return "summary";
    case G::other: return "other frames";
    case G::bursts: return "loss bursts";
    case G::seconds: return "G.826 on packets";
    case G::bothEnds: return "both ends";
    case G::interval: break;
    }
    return "";
}

double runValue(const Figure& f, const RunFigures& run)
{
    if (f.count)
        return double(run.totals.*f.count);
    return f.run ? f.run(run) : 0.0;
}

double intervalValue(const Figure& f, const IntervalFigures& interval)
{
    if (f.count)
        return double(interval.counts.*f.count);
    return f.interval ? f.interval(interval) : 0.0;
}

Field figureField(const Figure& f, double value)
{
    switch (f.kind) {
    case K::count: {
        std::string text = countText(value);
        return {f.key, f.label, text, text, 0};
    }
    case K::rate: return {f.key, f.label, format("%.1f", value), format("%.0f", value), 0};
    case K::ratio: return {f.key, f.label, format("%.6g", value), format("%.3g", value), 0};
    case K::seconds: return {f.key, f.label, format("%.6f", value), format("%.2f", value), 0};
    case K::wholeSeconds: return {f.key, f.label, countText(value), countText(value) + " s", 0};
    case K::bitRate: return {f.key, f.label, format("%.0f", value), bitRate(value), 0};
    case K::flag: return {f.key, f.label, value != 0 ? "true" : "false", value != 0 ? f.label : "", 0};
    case K::object: break;
    }
    return {f.key, f.label, "null", "", 0};
}

Field runField(const Figure& f, const RunFigures& run)
{
    if (f.kind != K::object)
        return figureField(f, runValue(f, run));
    const uint64_t* b = run.bursts.buckets;
    return {f.key, f.label,
            format("{\"1\":%" PRIu64 ",\"2-15\":%" PRIu64 ",\"16-63\":%" PRIu64 ",\"64+\":%" PRIu64 "}", b[0], b[1],
                   b[2], b[3]),
            format("1: %" PRIu64 ", 2-15: %" PRIu64 ", 16-63: %" PRIu64 ", 64+: %" PRIu64, b[0], b[1], b[2], b[3]),
            0};
}

Field intervalField(const Figure& f, const IntervalFigures& interval)
{
    Field field = figureField(f, intervalValue(f, interval));
    field.label = f.column;
    field.width = f.width;
    return field;
}

namespace {

std::string plural(double n, const char* one, const char* many)
{
    return countText(n) + " " + (n == 1 ? one : many);
}

}  // namespace

Verdict verdictOf(int exitStatus, const std::function<double(const char* key)>& figure)
{
    if (exitStatus == 3)
        return {"no stream", "no packet of the test stream"};
    if (exitStatus == 0)
        return {"clean", plural(figure("packets"), "packet", "packets") + ", " +
                             plural(figure("error_free_seconds"), "second error-free", "seconds error-free")};
    if (exitStatus != 1)
        return {"unknown", ""};
    // The link's errors first, the first of them with the errored seconds
    // they made; what the instrument could not see only where there are none.
    std::vector<std::string> causes;
    if (double lost = figure("lost")) {
        double bursts = figure("loss_bursts");
        std::string how = !bursts || lost == 1 ? ""
                          : bursts == lost ? ", one at a time"
                                           : " in " + plural(bursts, "burst", "bursts");
        causes.push_back(countText(lost) + " lost" + how);
    }
    struct Cause {
        const char* key;
        const char* one;
        const char* many;
    };
    const Cause errors[] = {
        {"corrupted", "corrupted", "corrupted"},
        {"duplicates", "duplicate", "duplicates"},
        {"out_of_order", "out of order", "out of order"},
        {"framing_errors", "framing error", "framing errors"},
    };
    for (const Cause& c : errors)
        if (double n = figure(c.key))
            causes.push_back(plural(n, c.one, c.many));
    std::string seconds;
    if (double errored = figure("errored_seconds")) {
        seconds = plural(errored, "errored second", "errored seconds");
        if (double severely = figure("severely_errored_seconds"))
            seconds += " (" + countText(severely) + " severely)";
    }
    if (double unavailable = figure("unavailable_seconds"))
        seconds += (seconds.empty() ? "" : ", ") + plural(unavailable, "second unavailable", "seconds unavailable");
    if (causes.empty() && !seconds.empty())
        return {"errors", seconds};
    if (!causes.empty()) {
        std::string second = !seconds.empty() ? seconds : causes.size() > 1 ? causes[1] : "";
        return {"errors", causes[0] + (second.empty() ? "" : ", " + second)};
    }
    std::string unseen;
    if (double dropped = figure("capture_dropped"))
        unseen = plural(dropped, "frame", "frames") + " dropped by the capture";
    if (double missed = figure("near_missed"))
        unseen += (unseen.empty() ? "" : ", ") + plural(missed, "frame", "frames") + " the near record lacks";
    if (double undecided = figure("undecided"))
        unseen += (unseen.empty() ? "" : ", ") + plural(undecided, "step", "steps") + " not told lost or not sent";
    if (unseen.empty())
        unseen = "the source broke off or was damaged";
    return {"incomplete", unseen + "; what was seen was clean"};
}

}  // namespace patterncheck
