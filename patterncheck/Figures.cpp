/*
 * Turns the counts and measures of a link-test run into the JSON and words of its report, driven
 * by one constant table with a row for each figure. A row either points at a field of Counts, read
 * alike from a run's totals and an interval's counts, or carries functions that compute its value.
 * runValue and intervalValue fetch that number as a double, figureField writes it by its kind, and
 * addField files it in a report, nested where the row names an object. summaryLines and verdictOf
 * take their values through a callback instead, so they need no RunFigures. The order of the rows
 * matters: it sets the order of the words, the numbers of streamCountIndex and which error the
 * verdict names first.
 */
#include "Figures.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

namespace patterncheck {

namespace {

// An empty whole gives 0, so an interval without packets is written as 0 and not as NaN. Both
// sides become doubles before the division: 1 of 4 gives 0.25, where whole numbers would give 0.
double ratio(uint64_t part, uint64_t whole)
{
    return whole ? double(part) / double(whole) : 0.0;
}

using G = FigureGroup;
using K = FigureKind;

// Rows: key, words, group, kind, count of the stream, summary value,
// interval value, column heading and width; then the object it stands in,
// and for an error of the link its words for one and for more.
const std::vector<Figure> table = {
    {"duration", nullptr, G::totals, K::duration, nullptr, [](const RunFigures& r) { return r.duration; }, nullptr,
     nullptr, 0},
    {"packets", "packets", G::totals, K::count, &Counts::packets, nullptr, nullptr, "packets", 12},
    {"packets_per_second", "packets a second", G::rates, K::rate, nullptr,
     [](const RunFigures& r) { return r.duration > 0 ? double(r.totals.packets) / r.duration : 0.0; },
     [](const IntervalFigures& i) { return i.seconds > 0 ? double(i.counts.packets) / i.seconds : 0.0; }, "pkt/s", 10},
    {"bits_per_second", "", G::rates, K::bitRate, nullptr,
     [](const RunFigures& r) { return r.duration > 0 ? double(r.totals.packets * bitsPerPacket) / r.duration : 0.0; },
     [](const IntervalFigures& i) {
         // The product is taken in whole numbers and made a double only for the division. An
         // interval of no length gives 0 instead of dividing by zero.
         return i.seconds > 0 ? double(i.counts.packets * bitsPerPacket) / i.seconds : 0.0;
     },
     "bit/s", 14},
    {"lost", "lost", G::totals, K::count, &Counts::lost, nullptr, nullptr, "lost", 8, nullptr, "lost", "lost"},
    // Lost over the packets that should have come: those received and those lost.
    {"loss_ratio", "loss ratio", G::rates, K::ratio, nullptr,
     [](const RunFigures& r) { return ratio(r.totals.lost, r.totals.lost + r.totals.packets); },
     [](const IntervalFigures& i) { return ratio(i.counts.lost, i.counts.lost + i.counts.packets); }, "loss", 9},
    {"not_sent", "not sent", G::totals, K::count, &Counts::notSent, nullptr, nullptr, "not sent", 8},
    {"undecided", "undecided", G::totals, K::count, &Counts::undecided, nullptr, nullptr, "undecided", 9},
    {"undecided_silence", "across silences", G::undecided, K::count, &Counts::undecidedSilence, nullptr, nullptr,
     nullptr, 0},
    {"undecided_restart", "after a sender that started afresh", G::undecided, K::count, &Counts::undecidedRestart,
     nullptr, nullptr, nullptr, 0},
    {"undecided_short_run", "in a run too short to learn the line", G::undecided, K::count,
     &Counts::undecidedShortRun, nullptr, nullptr, nullptr, 0},
    {"undecided_too_close", "between frames too close in time to tell a hole", G::undecided, K::count,
     &Counts::undecidedTooClose, nullptr, nullptr, nullptr, 0},
    {"undecided_locked", "where the counter stepped alike at every frame", G::undecided, K::count,
     &Counts::undecidedLocked, nullptr, nullptr, nullptr, 0},
    {"undecided_filling", "where the sender filled the line now and then", G::undecided, K::count,
     &Counts::undecidedFilling, nullptr, nullptr, nullptr, 0},
    {"corrupted", "corrupted", G::totals, K::count, &Counts::corrupted, nullptr, nullptr, "corrupt", 8, nullptr,
     "corrupted", "corrupted"},
    {"bit_errors", "bit errors", G::totals, K::count, &Counts::bitErrors, nullptr, nullptr, "bit err", 8},
    {"duplicates", "duplicates", G::totals, K::count, &Counts::duplicates, nullptr, nullptr, "dup", 8, nullptr,
     "duplicate", "duplicates"},
    {"out_of_order", "out of order", G::totals, K::count, &Counts::outOfOrder, nullptr, nullptr, "ooo", 8, nullptr,
     "out of order", "out of order"},
    {"bit_error_ratio", "bit-error ratio", G::rates, K::ratio, nullptr,
     [](const RunFigures& r) { return ratio(r.totals.bitErrors, r.totals.packets * bitsPerPacket); },
     [](const IntervalFigures& i) { return ratio(i.counts.bitErrors, i.counts.packets * bitsPerPacket); }, "BER", 9},
    {"errored_second_ratio", "ESR", G::ratios, K::ratio, nullptr,
     [](const RunFigures& r) { return r.seconds.erroredRatio(); },
     [](const IntervalFigures& i) { return ratio(i.erroredSeconds, i.availableSeconds); }, "ESR", 6},
    {"foreign", "foreign", G::other, K::count, &Counts::foreign, nullptr, nullptr, nullptr, 0},
    {"framing_errors", "framing errors", G::other, K::count, &Counts::framingErrors, nullptr, nullptr, nullptr, 0,
     nullptr, "framing error", "framing errors"},
    {"capture_dropped", "capture dropped", G::other, K::count, &Counts::captureDropped, nullptr, nullptr, "cap drop",
     8},
    {"unchecked", "steps the drops hid", G::other, K::count, &Counts::unchecked, nullptr, nullptr, nullptr, 0},
    // A capture started while the stream ran may miss frames as libpcap sets
    // its filter: the losses of its first moments, in a note of their own.
    {"lost_at_capture_start", nullptr, G::other, K::count, nullptr,
     [](const RunFigures& r) { return double(r.lostAtCaptureStart); }, nullptr, nullptr, 0},
    {"unavailable", "unavailable", G::interval, K::flag, nullptr, nullptr,
     [](const IntervalFigures& i) { return i.unavailable ? 1.0 : 0.0; }, "", 0},
    {"longest_loss_burst", "longest", G::bursts, K::count, nullptr,
     [](const RunFigures& r) { return double(r.bursts.longest); }, nullptr, nullptr, 0},
    {"1", "1:", G::bursts, K::count, nullptr, [](const RunFigures& r) { return double(r.bursts.buckets[0]); },
     nullptr, nullptr, 0, "loss_bursts"},
    {"2-15", "2-15:", G::bursts, K::count, nullptr, [](const RunFigures& r) { return double(r.bursts.buckets[1]); },
     nullptr, nullptr, 0, "loss_bursts"},
    {"16-63", "16-63:", G::bursts, K::count, nullptr,
     [](const RunFigures& r) { return double(r.bursts.buckets[2]); }, nullptr, nullptr, 0, "loss_bursts"},
    {"64+", "64+:", G::bursts, K::count, nullptr, [](const RunFigures& r) { return double(r.bursts.buckets[3]); },
     nullptr, nullptr, 0, "loss_bursts"},
    {"all", "in all", G::bursts, K::count, nullptr, [](const RunFigures& r) { return double(r.bursts.all()); },
     nullptr, nullptr, 0, "loss_bursts"},
    {"seconds", "", G::seconds, K::wholeSeconds, nullptr,
     [](const RunFigures& r) { return double(r.seconds.available + r.seconds.unavailable); }, nullptr, nullptr, 0},
    {"error_free_seconds", "error-free", G::seconds, K::count, nullptr,
     [](const RunFigures& r) { return double(r.seconds.errorFree); }, nullptr, nullptr, 0},
    {"errored_seconds", "errored", G::seconds, K::count, nullptr,
     [](const RunFigures& r) { return double(r.seconds.errored); }, nullptr, nullptr, 0},
    {"severely_errored_seconds", "severely errored", G::seconds, K::count, nullptr,
     [](const RunFigures& r) { return double(r.seconds.severelyErrored); }, nullptr, nullptr, 0},
    {"available_seconds", "available", G::seconds, K::count, nullptr,
     [](const RunFigures& r) { return double(r.seconds.available); }, nullptr, nullptr, 0},
    {"unavailable_seconds", "unavailable", G::seconds, K::count, nullptr,
     [](const RunFigures& r) { return double(r.seconds.unavailable); }, nullptr, nullptr, 0},
    {"unchecked_seconds", "unchecked", G::seconds, K::count, nullptr,
     [](const RunFigures& r) { return double(r.seconds.unchecked); }, nullptr, nullptr, 0},
    {"severely_errored_second_ratio", "SESR", G::ratios, K::ratio, nullptr,
     [](const RunFigures& r) { return r.seconds.severelyErroredRatio(); }, nullptr, nullptr, 0},
    {"background_block_errors", "background block errors", G::seconds, K::count, nullptr,
     [](const RunFigures& r) { return double(r.seconds.backgroundBlockErrors); }, nullptr, nullptr, 0},
    {"background_block_error_ratio", "BBER", G::ratios, K::ratio, nullptr,
     [](const RunFigures& r) { return r.seconds.backgroundBlockErrorRatio(); }, nullptr, nullptr, 0},
    {"partial_second", "last partial second left out", G::ratios, K::seconds, nullptr,
     [](const RunFigures& r) { return r.partialSecond; }, nullptr, nullptr, 0},
    {"near_missed", "frames the near record lacks", G::bothEnds, K::count, &Counts::nearMissed, nullptr, nullptr,
     "near missed", 11},
    // The delay, where both ends are compared: an object of its own.
    {"measured", nullptr, G::delay, K::measure, nullptr, [](const RunFigures& r) { return r.delay.measured; },
     [](const IntervalFigures& i) { return i.delay.measured; }, nullptr, 0, "delay"},
    {"frames", "frames", G::delay, K::count, nullptr, [](const RunFigures& r) { return double(r.delay.frames); },
     [](const IntervalFigures& i) { return double(i.delay.frames); }, nullptr, 0, "delay"},
    {"min_ms", "min", G::delay, K::milliseconds, nullptr, [](const RunFigures& r) { return r.delay.min; },
     [](const IntervalFigures& i) { return i.delay.min; }, nullptr, 0, "delay"},
    {"median_ms", "median", G::delay, K::milliseconds, nullptr, [](const RunFigures& r) { return r.delay.median; },
     [](const IntervalFigures& i) { return i.delay.median; }, "delay ms", 10, "delay"},
    {"p99_ms", "99th percentile", G::delay, K::milliseconds, nullptr, [](const RunFigures& r) { return r.delay.p99; },
     [](const IntervalFigures& i) { return i.delay.p99; }, "p99 ms", 10, "delay"},
    {"max_ms", "max", G::delay, K::milliseconds, nullptr, [](const RunFigures& r) { return r.delay.max; },
     [](const IntervalFigures& i) { return i.delay.max; }, nullptr, 0, "delay"},
    {"variation_ms", "variation (99th percentile less min)", G::delay, K::milliseconds, nullptr,
     [](const RunFigures& r) { return r.delay.p99 - r.delay.min; },
     [](const IntervalFigures& i) { return i.delay.p99 - i.delay.min; }, nullptr, 0, "delay"},
};

// "18.57 Mbit/s": a rate with the prefix that keeps it short.
std::string bitRate(double bitsPerSecond)
{
    const char* prefixes[] = {"", "k", "M", "G"};
    int i = 0;
    // 18570000 is divided twice, to 18.57 with "M". The bound on i stops at the last prefix, so
    // 2.5e12 is written "2500.00 Gbit/s" and the index stays within the array.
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
    // Written as a negation because NaN compares false with everything: it ends here too, with
    // zero and the negatives.
    if (!(value > 0))
        return "0";
    // As a double this literal is rounded up to 2^64. Converting a double that large, or infinity,
    // to uint64_t is undefined, so it must be caught before the cast below.
    if (value >= 18446744073709551615.0)
        return format("%" PRIu64, UINT64_MAX);
    return format("%" PRIu64, uint64_t(value));
}

}  // namespace

// Gives a pointer to the member, not a value: the caller applies it to whichever Counts it holds,
// a run's or an interval's, to read or to add.
uint64_t Counts::*undecidedCount(UndecidedCause cause)
{
    switch (cause) {
    case UndecidedCause::silence: return &Counts::undecidedSilence;
    case UndecidedCause::restart: return &Counts::undecidedRestart;
    case UndecidedCause::shortRun: return &Counts::undecidedShortRun;
    case UndecidedCause::locked: return &Counts::undecidedLocked;
    case UndecidedCause::filling: return &Counts::undecidedFilling;
    // Leaves the switch for the return below, which also gives a value outside the enum a valid
    // field. There is no default label, so a compiler that checks enum switches can point out a
    // new cause without a case.
    case UndecidedCause::tooClose: break;
    }
    return &Counts::undecidedTooClose;
}

void LossBursts::add(uint64_t length)
{
    // No burst at all: without this test a length of 0 would pass the "< 16" below and be counted
    // among the bursts of 2 to 15.
    if (length == 0)
        return;
    if (length > longest)
        longest = length;
    // The bounds are tried from the shortest up: 15 goes to bucket 1, 16 fails "< 16" and goes to
    // bucket 2, 64 goes to bucket 3. The "loss_bursts" rows of the table read these same indexes,
    // so the bounds and the rows' keys must change together.
    buckets[length == 1 ? 0 : length < 16 ? 1 : length < 64 ? 2 : 3]++;
}

// The reference, and pointers to its rows, stay good while the program runs, as the table is
// constant and does not grow. It is filled during static initialisation, so the static
// initialisers of other source files must not count on it.
const std::vector<Figure>& figures()
{
    return table;
}

// Numbers only the rows that have a count: packets is 0, lost is 1 although two rates stand
// between them, notSent is 2. A counting row put in or moved shifts the numbers after it. The
// field must not be null, or the first row without a count would match.
size_t streamCountIndex(uint64_t Counts::*field)
{
    size_t index = 0;
    for (const Figure& f : table) {
        if (f.count == field)
            return index;
        if (f.count)
            index++;
    }
    // The table has 19 rows with a count, so 24 cannot be a real index. The caller has to compare
    // with it before using the result.
    return maxStreamCounts;   // no figure counts it: out of any reader's array
}

std::string pathOf(const Figure& f)
{
    return f.within ? std::string(f.within) + "." + f.key : std::string(f.key);
}

// Compares whole paths, so "all" alone finds nothing while "loss_bursts.all" does. Each row's path
// is built anew for the comparison. The result points into the table and is not the caller's to
// free.
const Figure* figureOf(const char* path)
{
    for (const Figure& f : table)
        if (pathOf(f) == path)
            return &f;
    return nullptr;
}

const char* groupTitle(FigureGroup group)
{
    switch (group) {
    case G::totals: return "summary";
    case G::rates: return "rates";
    case G::undecided: return "undecided steps";
    case G::other: return "other frames";
    case G::bursts: return "loss bursts";
    case G::seconds: return "G.826 on packets";
    case G::ratios: return "G.826 ratios";
    case G::bothEnds: return "both ends";
    case G::delay: return "delay";
    // The interval group has no line in the summary, and summaryLines stops before it, so it has
    // no title.
    case G::interval: break;
    }
    return "";
}

// A row's count goes before its function. A row with neither, such as "unavailable", gives 0,
// which the caller cannot tell from a measured 0 without looking at the row.
double runValue(const Figure& f, const RunFigures& run)
{
    if (f.count)
        return double(run.totals.*f.count);
    return f.run ? f.run(run) : 0.0;
}

// Figures known only for a whole run, such as "duration", have no interval function and give 0
// here. A caller that wants only what an interval has must test the row's count and interval
// members.
double intervalValue(const Figure& f, const IntervalFigures& interval)
{
    if (f.count)
        return double(interval.counts.*f.count);
    return f.interval ? f.interval(interval) : 0.0;
}

std::string durationText(double seconds)
{
    // The negation brings NaN here as well, and the inner test then writes it, like a negative
    // length, as "0.00 s".
    if (!(seconds >= 60))
        return format("%.2f s", seconds > 0 ? seconds : 0.0);
    // A saved run's duration is whatever its file says: beyond any run's
    // (some 30,000 years), and infinite, it is not counted in whole seconds.
    if (!(seconds < 1e12))
        return format("%.3g s", seconds);
    // The two tests above leave only 60 up to 1e12, which fits a uint64_t, so the cast is well
    // defined.
    auto whole = uint64_t(seconds);
    // Takes off the whole minutes but keeps the fraction. For 3725.5, whole is 3725 and 3725 - 5
    // is 3720, so rest is 5.5 and the text is "1 h 02 min 05.50 s".
    double rest = seconds - double(whole - whole % 60);
    if (whole < 3600)
        return format("%" PRIu64 " min %05.2f s", whole / 60, rest);
    return format("%" PRIu64 " h %02" PRIu64 " min %05.2f s", whole / 3600, whole / 60 % 60, rest);
}

// Each return fills key, label, JSON value, words and width in that order. The width stays 0 here;
// intervalField sets it for a column.
Field figureField(const Figure& f, double value)
{
    switch (f.kind) {
    case K::count: {
        std::string text = countText(value);
        return {f.key, f.label, text, text, 0};
    }
    case K::rate: return {f.key, f.label, format("%.1f", value), format("%.0f", value), 0};
    // JSON keeps six significant digits and the words three: 0.00123456 is "0.00123456" in the one
    // and "0.00123" in the other.
    case K::ratio: return {f.key, f.label, format("%.6g", value), format("%.3g", value), 0};
    case K::seconds: return {f.key, f.label, format("%.6f", value), format("%.2f s", value), 0};
    case K::duration: return {f.key, f.label, format("%.6f", value), durationText(value), 0};
    case K::milliseconds:
        // JSON has no NaN, so a delay that is not a number becomes null. intervalField looks for
        // the "-" given here, so the two must stay the same.
        if (std::isnan(value))
            return {f.key, f.label, "null", "-", 0};
        // A delay a rounding below the least is the least: no "-0.000".
        if (value < 0 && value > -0.0005)
            value = 0;
        return {f.key, f.label, format("%.3f", value), format("%.3f ms", value), 0};
    case K::measure: {
        // The exact comparison of doubles holds because DelaySummary::measured carries only the
        // small whole numbers 0, 1 and 2, which a double stores exactly.
        const char* word = value == 1 ? "one_way" : value == 2 ? "variation" : "none";
        return {f.key, f.label, format("\"%s\"", word), word, 0};
    }
    case K::wholeSeconds: return {f.key, f.label, countText(value), countText(value) + " s", 0};
    case K::bitRate: return {f.key, f.label, format("%.0f", value), bitRate(value), 0};
    // The label serves as the word when the flag is set, so a row of this kind needs one that is
    // not null. When false the words are empty, though JSON still says so.
    case K::flag: return {f.key, f.label, value != 0 ? "true" : "false", value != 0 ? f.label : "", 0};
    }
    // Each kind of the enum returns above, so only a value outside it gets here.
    return {f.key, f.label, "null", "", 0};
}

Field runField(const Figure& f, const RunFigures& run)
{
    return figureField(f, runValue(f, run));
}

Field intervalField(const Figure& f, const IntervalFigures& interval)
{
    Field field = figureField(f, intervalValue(f, interval));
    // The heading takes the place of the row's words and may be null. For a figure within an
    // object, addField reads that null as "no column" and adds the JSON alone.
    field.label = f.column;
    field.width = f.width;
    // A column's value in words alone: its unit is in its heading.
    if (f.kind == K::milliseconds && field.text != "-")
        field.text = format("%.3f", intervalValue(f, interval));
    return field;
}

void addField(std::vector<Field>& fields, const Figure& f, Field field)
{
    if (!f.within) {
        fields.push_back(std::move(field));
        return;
    }
    // The object's field, JSON only, then the figure's column if it has one.
    Field* object = nullptr;
    // Found by the text of its key, not its address. The null test comes first because the column
    // fields added below have no key, and a std::string cannot be made from null.
    for (Field& candidate : fields)
        if (candidate.key && std::string(candidate.key) == f.within)
            object = &candidate;
    if (!object) {
        fields.push_back({f.within, nullptr, "{}", "", 0});
        // Taken only after the push_back, which may move the fields. For the same reason object
        // must not be used after the push_back at the end.
        object = &fields.back();
    }
    // Inserts just before the closing brace. The new object "{}" has a size of 2, so its first
    // pair goes in without a comma, giving {"frames":5}; later ones get one, as in
    // {"frames":5,"min_ms":0.120}.
    object->json.insert(object->json.size() - 1,
                        (object->json.size() > 2 ? ",\"" : "\"") + std::string(f.key) + "\":" + field.json);
    if (field.label) {
        // The value already stands in the object's JSON, so this second field drops its key and
        // carries only the words.
        field.key = nullptr;
        fields.push_back(std::move(field));
    }
}

// Goes through the groups, and within each through the table's rows, asking the callback for every
// row that has a label. Groups with nothing to say are skipped, and the undecided and delay groups
// get wording of their own.
std::vector<std::string> summaryLines(const std::function<bool(const Figure&, double&)>& value)
{
    // Reads one figure by its path, outside the group being written. An unknown path and a value
    // the run lacks both give 0, whatever the callback left in v.
    auto number = [&](const char* path) {
        double v = 0;
        const Figure* f = figureOf(path);
        return f && value(*f, v) ? v : 0.0;
    };
    std::vector<std::string> lines;
    // The numbers of the enum are the order of the lines. Interval is last and ends the loop, so a
    // new group for the summary has to stand before it.
    for (auto group = uint8_t(G::totals); group < uint8_t(G::interval); group++) {
        const G g = G(group);
        std::vector<Field> fields;
        bool any = false;
        for (const Figure& f : table) {
            // Rows without a label, such as "duration" and "delay.measured", are not listed; the
            // title code below fetches them through number().
            if (f.group != g || !f.label)
                continue;
            double v = 0;
            bool known = value(f, v);
            // Notes that the run has the figure, not that it is above 0: a both-ends group whose
            // figures are all a known 0 keeps its line.
            any |= known;
            // The causes of undecided steps: those that hold any.
            if (g == G::undecided && !(v > 0))
                continue;
            Field field = figureField(f, v);
            if (!known)
                field.text = "?";
            fields.push_back(field);
        }
        // bothEndsOnly asks about a figure, so the group's first row speaks for all of it. The
        // result of find_if is used unchecked, which requires every group before interval to have
        // at least one row.
        if (bothEndsOnly(*std::find_if(table.begin(), table.end(), [g](const Figure& f) { return f.group == g; })) &&
            !any)
            continue;
        std::string title = groupTitle(g);
        if (g == G::totals)
            title += " over " + durationText(number("duration"));
        if (g == G::undecided) {
            // The causes are only a breakdown, so with no undecided step, or an unknown count of
            // them, the whole line is left out.
            if (!(number("undecided") > 0))
                continue;
            lines.push_back(textList(title, fields) +
                            "; lost or not sent, the far end cannot tell them apart: the near end's record can");
            continue;
        }
        if (g == G::delay) {
            const double measured = number("delay.measured");
            title = measured == 1 ? "one-way delay" : "delay variation above the run's least (two clocks)";
            // Both ends were compared but nothing matched: the line says so instead of listing
            // delays that were not measured.
            if (!(number("delay.frames") > 0)) {
                lines.push_back(title + ": no frame matched");
                continue;
            }
        }
        lines.push_back(textList(title, fields));
    }
    return lines;
}

namespace {

// Only exactly 1 takes the singular, so none reads "0 packets".
std::string plural(double n, const char* one, const char* many)
{
    return countText(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Only what was not seen or not told apart counts here. Lost or corrupted packets leave it false,
// as they are errors that were found. The same three counts make the reasons of the "incomplete"
// verdict in verdictOf.
bool incomplete(const Counts& totals)
{
    return totals.captureDropped > 0 || totals.nearMissed > 0 || totals.undecided > 0;
}

// The exit status settles all but one case. For status 1 the figures decide: any error of the
// link, or any errored or unavailable second, makes it "errors", and only without them is it
// "incomplete".
Verdict verdictOf(int exitStatus, const std::function<double(const Figure& f)>& figure)
{
    auto get = [&](const char* path) {
        const Figure* f = figureOf(path);
        return f ? figure(*f) : 0.0;
    };
    if (exitStatus == 3)
        return {"no stream", "no packet of the test stream"};
    if (exitStatus == 0)
        return {"clean", plural(get("packets"), "packet", "packets") + ", " +
                             plural(get("error_free_seconds"), "second error-free", "seconds error-free")};
    // Past this line the status is 1, which errors and an incomplete run share.
    if (exitStatus != 1)
        return {"unknown", ""};
    // The link's errors first, the first of them with the errored seconds
    // they made; what the instrument could not see or tell only where there
    // are none.
    std::vector<std::string> causes;
    for (const Figure& f : table) {
        // Only rows with words for one error are errors of the link; the callback is not asked for
        // the others.
        double n = f.one ? figure(f) : 0;
        if (!(n > 0))
            continue;
        if (f.count != &Counts::lost) {
            causes.push_back(plural(n, f.one, f.many));
            continue;
        }
        double bursts = get("loss_bursts.all");
        // With 12 lost in 3 bursts this reads "12 lost in 3 bursts". As many bursts as packets
        // means each was one packet long: "3 lost, one at a time". A single loss, or a run with no
        // burst figure, gets no addition.
        std::string how = !bursts || n == 1 ? ""
                          : bursts == n     ? ", one at a time"
                                            : " in " + plural(bursts, "burst", "bursts");
        causes.push_back(countText(n) + " lost" + how);
    }
    std::string seconds;
    // The declaration is also the test, so a count of 0 adds nothing. Severely errored seconds are
    // among the errored ones, hence in brackets inside: "2 errored seconds (1 severely)".
    if (double errored = get("errored_seconds")) {
        seconds = plural(errored, "errored second", "errored seconds");
        if (double severely = get("severely_errored_seconds"))
            seconds += " (" + countText(severely) + " severely)";
    }
    if (double unavailable = get("unavailable_seconds"))
        seconds += (seconds.empty() ? "" : ", ") + plural(unavailable, "second unavailable", "seconds unavailable");
    // Steps not told apart are said beside the errors too: some of them may
    // be more of the link's losses.
    const double undecided = get("undecided");
    std::string untold;
    // Built before the verdict is chosen, as all three outcomes below may use it. Example: "5
    // steps not told apart as lost or not sent (3 across silences, 2 in a run too short to learn
    // the line)".
    if (undecided > 0) {
        std::string why;
        for (const Figure& f : table)
            if (f.group == G::undecided && figure(f) > 0)
                why += (why.empty() ? "" : ", ") + countText(figure(f)) + " " + f.label;
        untold = plural(undecided, "step", "steps") + " not told apart as lost or not sent" +
                 (why.empty() ? "" : " (" + why + ")");
    }
    // Seconds can be errored or unavailable with no error counted in the table's rows; that is
    // still a verdict of errors, and causes[0] must not be read then.
    if (causes.empty() && !seconds.empty())
        return {"errors", seconds + (untold.empty() ? "" : "; " + untold)};
    if (!causes.empty()) {
        // Only two figures are named: the first error and the seconds it made or, without those,
        // the next error. Corrupted and duplicate packets without such seconds give "7 corrupted,
        // 2 duplicates"; a third kind is not mentioned.
        std::string second = !seconds.empty() ? seconds : causes.size() > 1 ? causes[1] : "";
        return {"errors", causes[0] + (second.empty() ? "" : ", " + second) + (untold.empty() ? "" : "; " + untold)};
    }
    // Reached only when the link shows no error and no bad second, so these reasons cannot hide
    // one.
    std::vector<std::string> unseen;
    if (double dropped = get("capture_dropped"))
        unseen.push_back(plural(dropped, "frame", "frames") + " dropped by the capture");
    if (double missed = get("near_missed"))
        unseen.push_back(plural(missed, "frame", "frames") + " the near record lacks");
    if (!untold.empty())
        unseen.push_back(untold);
    std::string words;
    for (const std::string& u : unseen)
        words += (words.empty() ? "" : ", ") + u;
    // No figure explains the status, so the cause is put down to the source of the frames.
    if (words.empty())
        words = "the source broke off or was damaged";
    return {"incomplete", words + "; what was seen was clean"};
}

}  // namespace patterncheck
