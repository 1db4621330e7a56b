#include "Picture.h"

#include "Checker.h"
#include "Figures.h"
#include "JsonObject.h"
#include "ReportFields.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace patterncheck {

// The report's counts of the stream, as a column's counts name them.
using StreamCounts = patterncheck::Counts;
using Column = RunColumns::Column;
using ColumnCounts = RunColumns::Counts;

namespace {

// The layout across, in pixels (SVG user units); down, the panels' table
// (Picture::Scene::panels) places them.
constexpr int pictureWidth = 1200;
constexpr double plotLeft = 96, plotRight = 1176, plotWidth = plotRight - plotLeft;
constexpr double titleRoom = 24;   // above a panel's frame, for its title
constexpr double labelRoom = 8;    // below it, for the lowest label of its scale
constexpr double narrowest = 3;    // a run of seconds or of marks is drawn at least this wide
constexpr double labelSpacing = 12;   // between two labels of a value scale, at least
constexpr size_t headerLetters = 160;  // a line of the header, at about 6.5 units a letter


// Each class: its name in the JSON report, its words, its colour and the
// pattern that tells it without colour. The colours are of a palette that
// people who cannot tell red from green still tell apart, and grow darker
// with severity.
struct ClassStyle {
    const char* words;
    const char* colour;
    const char* pattern;   // the pattern's marks over the colour; null: plain
    const char* marker;    // the shape under the band, centred at 0,0; null: none
};
const ClassStyle classStyles[secondClasses] = {
    {"error-free", "#8fd6b4", nullptr, nullptr},
    {"not checked", "#bbbbbb", "<circle cx=\"3\" cy=\"3\" r=\"1.3\" fill=\"#ffffff\"/>",
     "<circle cx=\"0\" cy=\"0\" r=\"3.5\" fill=\"none\" stroke=\"#666666\" stroke-width=\"1.5\"/>"},
    // Errored seconds that are not severely errored: each second has one class.
    {"errored, not severely", "#e69f00", "<rect width=\"2\" height=\"6\" fill=\"#7a5200\"/>",
     "<path d=\"M0,-4.5L4.5,3.5H-4.5Z\" fill=\"#e69f00\" stroke=\"#000000\" stroke-width=\"0.6\"/>"},
    {"severely errored", "#d55e00", "<rect width=\"2\" height=\"6\" fill=\"#5c2800\"/><rect width=\"6\" height=\"2\" fill=\"#5c2800\"/>",
     "<path d=\"M0,-5L5,0L0,5L-5,0Z\" fill=\"#d55e00\" stroke=\"#000000\" stroke-width=\"0.6\"/>"},
    {"unavailable", "#332288", nullptr,
     "<rect x=\"-4\" y=\"-4\" width=\"8\" height=\"8\" fill=\"#332288\" stroke=\"#000000\" stroke-width=\"0.6\"/>"},
};
const char* const packetsColour = "#0072b2";
const char* const lostColour = "#d55e00";
// Not sent is no error, and on a slow line it is most of the sender's
// attempts: an outline only, in a light grey, so that it never takes the eye.
const char* const notSentEdge = "#b4b4b4";
const char* const undecidedColour = "#56b4e9";
const char* const berColour = "#cc79a7";
const char* const delayColour = "#009e73";
const char* const delayP99Colour = "#00573f";
const char* const gridColour = "#e4e4e4";

// The packets that a column marks when it has any: the interval's key, its
// lane's label, its words and its colour.
struct MarkKind {
    const char* key;
    const char* label;
    const char* words;
    const char* colour;
};
const MarkKind markKinds[] = {
    {"duplicates", "duplicates", "duplicates", "#0072b2"},
    {"out_of_order", "out of order", "packets out of order", "#444444"},
    {"corrupted", "corrupted", "corrupted packets", "#cc79a7"},
};
constexpr size_t markLanes = sizeof markKinds / sizeof markKinds[0];
constexpr double laneHeight = 18;

// The calendar fields of a time in seconds since the epoch, kept within what
// time_t holds (32 bits on some targets).
tm calendar(double t)
{
    // A saved run's times are whatever its file says: what no clock can
    // show is shown as the nearest it can. A 64-bit time_t's largest is
    // 2^63 as a double, itself beyond time_t; a time not a number is 0.
    const double most = std::min(9.2e18, double(std::numeric_limits<time_t>::max()));
    time_t whole = t >= 0 ? time_t(std::min(std::floor(t), most)) : 0;
    tm fields;
    gmtime_r(&whole, &fields);
    return fields;
}

// The decade of a scale from the logarithm of a saved run's figure, which
// may be anything: within what any double can hold.
int decadeOf(double logarithm)
{
    if (!(logarithm > -400))
        return -400;
    return logarithm < 400 ? int(logarithm) : 400;
}

std::string escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters have no place in XML text.
            out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return out;
}

// The text cut in its middle to at most `most` octets, an ellipsis where the
// cut is, and no UTF-8 character split: a long name keeps its ends.
std::string fitted(std::string_view text, size_t most)
{
    if (text.size() <= most)
        return std::string(text);
    auto continuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80; };
    size_t head = (most - 3) / 2, tail = text.size() - (most - 3 - head);
    while (head > 0 && continuation(head))
        head--;
    while (tail < text.size() && continuation(tail))
        tail++;
    return std::string(text.substr(0, head)) + "\u2026" + std::string(text.substr(tail));
}

// A round number above v, with a little room: the top of a linear scale.
double niceCeiling(double v)
{
    if (!(v > 0))
        return 1;
    v *= 1.05;
    double decade = std::pow(10.0, std::floor(std::log10(v)));
    for (double m : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0})
        if (m * decade >= v)
            return m * decade;
    return 10 * decade;
}

// Between ticks of a linear scale from 0 to top: 1, 2 or 5 times a power of
// ten, at most five steps.
double tickStep(double top)
{
    double decade = std::pow(10.0, std::floor(std::log10(top / 5)));
    for (double m : {1.0, 2.0, 5.0})
        if (top / (m * decade) <= 5 + 1e-9)
            return m * decade;
    return 10 * decade;
}

// "20k": a count or rate, short.
std::string shortNumber(double v)
{
    if (v >= 1e6)
        return format("%gM", v / 1e6);
    if (v >= 1e3)
        return format("%gk", v / 1e3);
    return format("%g", v);
}

// The time axis: its ticks, on round seconds, minutes, hours or days of the
// clock shown (the run's wall clock, or the time from its start).
struct Axis {
    double origin, span;   // the records' seconds at the left edge, and across the plot
    bool clock;
    double shift;          // added to the records' seconds: the clock shown, in seconds since its epoch
    double step;           // between ticks

    double x(double t) const { return plotLeft + (t - origin) / span * plotWidth; }

    std::string label(double tick) const
    {
        if (clock && step < 1) {
            // Ticks apart by less than a second name their tenths, hundredths or thousandths.
            const int decimals = step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
            const long long scale = decimals == 1 ? 10 : decimals == 2 ? 100 : 1000;
            const long long units = std::llround(std::max(tick, 0.0) * double(scale));
            tm fields = calendar(double(units / scale));
            char text[32];
            strftime(text, sizeof text, "%H:%M:%S", &fields);
            return text + format(".%0*lld", decimals, units % scale);
        }
        if (clock) {
            tm fields = calendar(tick + 0.5);
            char text[32];
            const char* pattern = step >= 86400 ? "%b %d" : step < 60 ? "%H:%M:%S" : "%H:%M";
            strftime(text, sizeof text, pattern, &fields);
            return text;
        }
        if (span < 120 || step < 1)
            return format("%g s", tick);
        if (step >= 86400 || !(tick < 1e12))
            return format("%g d", tick / 86400);
        uint64_t s = uint64_t(std::max(tick, 0.0) + 0.5);
        if (step < 60)
            return format("%llu:%02llu:%02llu", (unsigned long long)(s / 3600), (unsigned long long)(s / 60 % 60),
                          (unsigned long long)(s % 60));
        return format("%llu:%02llu", (unsigned long long)(s / 3600), (unsigned long long)(s / 60 % 60));
    }
};

Axis timeAxis(double origin, double end, bool clock, double shift)
{
    Axis axis{origin, std::max(end - origin, 1e-3), clock, shift, 0};
    static const double steps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1,   0.2,   0.5,   1,     2,
                                   5,     10,    15,    30,   60,   120,  300,   600,   900,   1800,  3600,
                                   7200,  10800, 21600, 43200, 86400, 172800, 604800, 1209600, 2419200};
    for (double s : steps) {
        if (axis.span / s <= 10) {
            axis.step = s;
            return axis;
        }
    }
    axis.step = std::ceil(axis.span / 10 / 86400) * 86400;
    return axis;
}

// A count of the summary as the header shows it; "?" when it is absent or no
// count. A saved run may come from anywhere: only digits reach the document.
std::string figure(const JsonObject& summary, const char* key)
{
    constexpr uint64_t none = ~uint64_t(0);
    const uint64_t n = summary.count(key, none);
    return n == none ? "?" : std::to_string(n);
}

// A figure of a saved run's summary, from its key (and the object it
// stands in); false when the run has none (an older version's).
bool savedFigure(const JsonObject& summary, const Figure& f, double& value)
{
    JsonObject within;
    const JsonObject* object = &summary;
    if (f.within) {
        if (!within.parse(summary.value(f.within)))
            return false;
        object = &within;
    }
    if (!object->has(f.key)) {
        // Runs before version 6 give no count of all the loss bursts: the
        // sum of the lengths' is that.
        if (!f.within || std::string(f.key) != "all" || std::string(f.within) != "loss_bursts")
            return false;
        value = 0;
        for (const char* length : {"1", "2-15", "16-63", "64+"})
            value += object->number(length);
        return true;
    }
    if (f.kind == FigureKind::measure) {
        std::string_view word = object->text(f.key);
        value = word == "one_way" ? 1 : word == "variation" ? 2 : 0;
        return true;
    }
    value = object->number(f.key);
    return true;
}

// The verdict on a saved run, as its text report ends with it, from its
// summary's figures; "unfinished" without a summary.
Verdict savedVerdict(const JsonObject* summary, int status)
{
    if (!summary)
        return {"unfinished", ""};
    return verdictOf(status, [summary](const Figure& f) {
        double value = 0;
        return savedFigure(*summary, f, value) && std::isfinite(value) ? value : 0.0;
    });
}

const char* verdictColour(int status)
{
    return status == 0 ? "#007a5a" : status == 1 ? "#b34700" : "#555555";
}

// Where a panel stands: its room, from the panels' table.
struct Room {
    double top, height;
    double bottom() const { return top + height; }
};

// The frame of a panel with a title above it and a scale's labels beside it:
// its room less theirs.
Room frameOf(const Room& room)
{
    return {room.top + titleRoom, room.height - titleRoom - labelRoom};
}

void panelFrame(std::string& out, const Room& frame, const std::string& title)
{
    out += format("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#888888\"/>\n",
                  plotLeft, frame.top, plotWidth, frame.height);
    // Clear of the label of the scale's top tick, which rises above the frame.
    out += format("<text x=\"%.0f\" y=\"%.0f\" font-weight=\"bold\">%s</text>\n", plotLeft, frame.top - 11,
                  title.c_str());
}

// A label of the value scale left of a panel, centred on y.
void yLabel(std::string& out, double y, const std::string& text, double x = plotLeft - 6)
{
    out += format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", x, y + 4, text.c_str());
}

// The ticks of a logarithmic scale, one a decade from `first` to `last`:
// a light line across from x0 to x1 at each, and a label left of x0 where
// the labels stand apart (every other decade, or fewer, when they would
// crowd; the last decade always). Each tick is a group of class `kind`.
template <class Y, class Label>
void decadeTicks(std::string& out, const char* kind, int first, int last, const Y& y, const Label& label, double x0,
                 double x1)
{
    if (last < first)
        return;
    double spacing = last > first ? std::fabs(y(first + 1) - y(first)) : labelSpacing;
    int every = 1;
    while (spacing * every < labelSpacing)
        every++;
    for (int d = first; d <= last; d++) {
        out += format("<g class=\"%s\"><line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"%s\"/>", kind, x0,
                      y(d), x1, y(d), gridColour);
        if ((last - d) % every == 0)
            yLabel(out, y(d), label(d), x0 - 6);
        out += "</g>\n";
    }
}

// A path of horizontal steps, one a column from left[k] to right[k] at
// ys[k], broken where a column's y is NaN (it has no value). Given lower ys,
// each stretch is closed back along them into a band.
std::string steps(const std::vector<double>& left, const std::vector<double>& right, const std::vector<double>& ys,
                  const std::vector<double>* lower = nullptr)
{
    std::string d;
    for (size_t k = 0; k < ys.size();) {
        if (std::isnan(ys[k])) {
            k++;
            continue;
        }
        size_t first = k;
        for (; k < ys.size() && !std::isnan(ys[k]); k++)
            d += format("%s%.1f,%.1fH%.1f", k == first ? "M" : "L", left[k], ys[k], right[k]);
        if (!lower)
            continue;
        for (size_t j = k; j-- > first;)
            d += format("L%.1f,%.1fH%.1f", right[j], (*lower)[j], left[j]);
        d += "Z";
    }
    return d;
}

// Bars from a base line to each column's y, one path; NaN: no bar.
std::string bars(const std::vector<double>& left, const std::vector<double>& right, const std::vector<double>& ys,
                 double base)
{
    std::string d;
    for (size_t k = 0; k < ys.size(); k++) {
        if (std::isnan(ys[k]))
            continue;
        double w = std::max(right[k] - left[k], 1.0);
        d += format("M%.1f,%.1fh%.1fV%.1fh%.1fZ", left[k], ys[k], w, base, -w);
    }
    return d;
}

}  // namespace

const char* Picture::classColour(SecondClass c)
{
    return classStyles[unsigned(c)].colour;
}

bool Picture::take(std::string_view line)
{
    return run_.take(line);
}

bool Picture::clockStart(double& unixTime) const
{
    return run_.clockStart(unixTime);
}

// One drawing of the picture: the columns in use placed on the time axis,
// the summary, and a function a panel. The panels' table lists the panels
// from the top down with the room each takes; their tops follow from it.
struct Picture::Scene {
    struct Panel {
        const char* id;      // of its group in the document
        double height;       // its room, its title's included
        bool beside;         // stands right of the panel before it, at its top
        bool (Scene::*shown)() const;   // null: always drawn
        void (Scene::*draw)(const Room&, std::string&) const;
        double (Scene::*room)() const = nullptr;   // its height when it depends on the run
    };
    static const Panel panels[];

    Scene(const Picture& picture, const PictureLabels& labels);
    // Each shown panel's room, in the table's order, and the picture's height.
    std::vector<std::pair<const Panel*, Room>> layout(double& height) const;

    // The panels.
    void header(const Room& room, std::string& out) const;
    void packets(const Room& room, std::string& out) const;
    void loss(const Room& room, std::string& out) const;
    void marks(const Room& room, std::string& out) const;
    void band(const Room& room, std::string& out) const;
    void ber(const Room& room, std::string& out) const;
    void delay(const Room& room, std::string& out) const;
    void timeAxis(const Room& room, std::string& out) const;
    void legend(const Room& room, std::string& out) const;
    void bursts(const Room& room, std::string& out) const;
    bool hasDelay() const { return delayDrawn; }
    double headerRoom() const;

    void classesLegend(const Room& room, double x, std::string& out) const;
    void seriesLegend(const Room& room, double x, std::string& out) const;
    std::vector<std::string> headerLines() const;
    // A panel's frame and title, with the time axis's ticks across it.
    void plotFrame(std::string& out, const Room& frame, const std::string& title) const;
    std::string timeLabel(double t) const { return axis.label(t + axis.shift); }
    const Column& column(size_t k) const { return run.column(k); }

    const Picture& picture;
    const PictureLabels& labels;
    const RunColumns& run;
    JsonObject summary;   // reads run.summary()
    bool haveSummary = false;
    int status = -1;      // the summary's exit status; -1: no summary
    Axis axis;
    size_t used = 0;      // columns in use
    std::vector<double> edges;          // each column's left edge, and the last one's right
    std::vector<double> left, right;    // what its intervals cover (its edges when nothing)
    bool delayDrawn = false;
    std::vector<double> tickTimes;      // of the time axis, in the clock shown
};

// The panels from the top down. A panel is a function of Scene and a line here.
const Picture::Scene::Panel Picture::Scene::panels[] = {
    {"header", 0, false, nullptr, &Scene::header, &Scene::headerRoom},
    {"packets", titleRoom + 100 + labelRoom, false, nullptr, &Scene::packets},
    {"loss", titleRoom + 150 + labelRoom, false, nullptr, &Scene::loss},
    {"marked-packets", titleRoom + markLanes * laneHeight + labelRoom, false, nullptr, &Scene::marks},
    {"seconds", titleRoom + 28 + 22, false, nullptr, &Scene::band},
    {"ber", titleRoom + 100 + labelRoom, false, nullptr, &Scene::ber},
    {"delay", titleRoom + 100 + labelRoom, false, &Scene::hasDelay, &Scene::delay},
    {"time-axis", 42, false, nullptr, &Scene::timeAxis},
    {"legend", 196, false, nullptr, &Scene::legend},
    {"bursts", 196, true, nullptr, &Scene::bursts},
};

Picture::Scene::Scene(const Picture& p, const PictureLabels& l) : picture(p), labels(l), run(p.run_)
{
    haveSummary = !run.summary().empty() && summary.parse(run.summary());
    status = haveSummary ? int(summary.count("exit_status", 99)) : -1;
    double shift = run.haveClock() ? run.clockOffset() + double(l.utcOffsetSeconds) : 0;
    axis = patterncheck::timeAxis(run.origin(), run.end(), run.haveClock(), shift);
    used = run.used();
    edges.resize(used + 1);
    for (size_t k = 0; k <= used; k++)
        edges[k] = axis.x(std::min(run.origin() + double(k) * run.width(), run.origin() + axis.span));
    left.assign(edges.begin(), edges.end() - 1);
    right.assign(edges.begin() + 1, edges.end());
    for (size_t k = 0; k < used; k++) {
        const Column& c = column(k);
        if (c.covered) {
            left[k] = axis.x(c.from);
            right[k] = axis.x(c.to);
        }
        delayDrawn |= c.has[RunColumns::delayMin];
    }
    double firstTick = std::ceil((axis.origin + axis.shift) / axis.step - 1e-9) * axis.step;
    for (int i = 0; i <= 12; i++) {
        double tick = firstTick + i * axis.step;
        if (axis.x(tick - axis.shift) > plotRight + 0.01)
            break;
        tickTimes.push_back(tick);
    }
}

std::vector<std::pair<const Picture::Scene::Panel*, Room>> Picture::Scene::layout(double& height) const
{
    std::vector<std::pair<const Panel*, Room>> placed;
    double top = 0, bottom = 0;
    for (const Panel& panel : panels) {
        if (panel.shown && !(this->*panel.shown)())
            continue;
        if (!panel.beside)
            top = bottom;
        double height = panel.room ? (this->*panel.room)() : panel.height;
        placed.push_back({&panel, {top, height}});
        bottom = std::max(bottom, top + height);
    }
    height = bottom;
    return placed;
}

void Picture::Scene::plotFrame(std::string& out, const Room& frame, const std::string& title) const
{
    std::string grid;
    for (double tick : tickTimes)
        grid += format("M%.1f,%.0fV%.0f", axis.x(tick - axis.shift), frame.top, frame.bottom());
    out += format("<path class=\"time-grid\" d=\"%s\" stroke=\"%s\"/>\n", grid.c_str(), gridColour);
    panelFrame(out, frame, title);
}

// The header's lines of text under the title: the verdict and the summary's
// figures, as the text report gives them (its table of figures), a line too
// long for the picture going on over the next.
std::vector<std::string> Picture::Scene::headerLines() const
{
    std::vector<std::string> lines;
    if (!haveSummary) {
        lines.push_back("no summary: the run had not ended when its records stopped");
    } else {
        Verdict verdict = savedVerdict(&summary, status);
        lines.push_back(std::string("verdict: ") + verdict.word + ": " + verdict.figures +
                        format(" (exit status %d)", status));
        // The summary's lines, as the text report ends with them; a figure
        // that a saved run of an older version lacks is "?".
        for (const std::string& line : summaryLines([this](const Figure& f, double& value) {
                 return savedFigure(summary, f, value);
             }))
            lines.push_back(escaped(line));
    }
    if (run.haveClock()) {
        tm fields = calendar(run.origin() + axis.shift);
        char text[40];
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
        lines.front() += std::string(", started ") + text + " " + escaped(labels.zone);
    }
    std::vector<std::string> fitted;
    for (std::string line : lines) {
        while (line.size() > headerLetters) {
            size_t cut = line.rfind(", ", headerLetters);
            if (cut == std::string::npos || cut == 0)
                break;
            fitted.push_back(line.substr(0, cut + 1));
            line = line.substr(cut + 2);
        }
        fitted.push_back(line);
    }
    return fitted;
}

// The title's line and the header's lines, four at the least.
double Picture::Scene::headerRoom() const
{
    return 44 + 17 * double(std::max<size_t>(4, headerLines().size()));
}

// What was checked, the verdict on its badge, the summary's figures.
void Picture::Scene::header(const Room& room, std::string& out) const
{
    // Left of the badge: a long source in smaller letters, a longer one cut
    // in its middle (the document's title has it whole).
    const std::string source = "patterncheck: " + std::string(labels.source);
    const int size = source.size() <= 84 ? 18 : source.size() <= 112 ? 14 : 12;
    out += format("<text id=\"source\" x=\"16\" y=\"%.0f\" font-size=\"%d\" font-weight=\"bold\">", room.top + 28,
                  size) +
           escaped(fitted(source, 136)) + "</text>\n";
    out += format("<rect x=\"1040\" y=\"%.0f\" width=\"136\" height=\"28\" rx=\"4\" fill=\"%s\"/>\n", room.top + 10,
                  verdictColour(status));
    out += format("<text id=\"verdict\" x=\"1108\" y=\"%.0f\" font-size=\"17\" font-weight=\"bold\" fill=\"#ffffff\" "
                  "text-anchor=\"middle\">%s</text>\n",
                  room.top + 30, savedVerdict(haveSummary ? &summary : nullptr, status).word);
    std::vector<std::string> lines = headerLines();
    for (size_t i = 0; i < lines.size(); i++)
        out += format("<text x=\"16\" y=\"%.0f\">%s</text>\n", room.top + 54 + 17 * double(i), lines[i].c_str());
}

// Packets per second: each column's mean over the time its intervals
// cover, and the range of its intervals' rates.
void Picture::Scene::packets(const Room& room, std::string& out) const
{
    const Room frame = frameOf(room);
    double maxRate = 0;
    for (size_t k = 0; k < used; k++)
        if (column(k).has[RunColumns::highestRate])
            maxRate = std::max(maxRate, column(k).value[RunColumns::highestRate]);
    double rateTop = niceCeiling(maxRate);
    auto rateY = [&](double r) { return frame.bottom() - r / rateTop * frame.height; };
    plotFrame(out, frame, "packets per second: mean of each column, and the range of its intervals");
    for (double r : {0.0, rateTop / 2, rateTop})
        yLabel(out, rateY(r), shortNumber(r));
    std::vector<double> highs(used, NAN), lows(used, NAN), means(used, NAN);
    for (size_t k = 0; k < used; k++) {
        const Column& c = column(k);
        if (!c.has[RunColumns::highestRate])
            continue;
        highs[k] = rateY(c.value[RunColumns::highestRate]);
        lows[k] = rateY(c.value[RunColumns::lowestRate]);
        means[k] = rateY(c.seconds > 0 ? c.counts.of(&StreamCounts::packets) / c.seconds : 0);
    }
    out += format("<path id=\"packets-range\" d=\"%s\" fill=\"%s\" fill-opacity=\"0.3\"/>\n",
                  steps(left, right, highs, &lows).c_str(), packetsColour);
    out += format("<path id=\"packets-mean\" d=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"/>\n",
                  steps(left, right, means).c_str(), packetsColour);
}

// Link loss up; steps not sent and undecided down, neither of them an
// error: not sent as a light outline, undecided (not told apart) hatched. One logarithmic scale with a tick a decade, so that one lost packet
// stays visible beside a burst of thousands and 300 reads apart from 3000.
void Picture::Scene::loss(const Room& room, std::string& out) const
{
    const Room frame = frameOf(room);
    double most = 1;
    for (size_t k = 0; k < used; k++)
        most = std::max({most, column(k).counts.of(&StreamCounts::lost),
                         column(k).counts.of(&StreamCounts::notSent),
                         column(k).counts.of(&StreamCounts::undecided)});
    const int decades = std::max(1, decadeOf(std::ceil(std::log10(most) - 1e-9)));
    const double half = frame.height / 2, middle = frame.top + half;
    // 0 at the middle, then a step to 1 and one a decade up to the edge.
    auto height = [&](double v) { return half * (std::log10(std::max(v, 1.0)) + 1) / (decades + 1); };
    plotFrame(out, frame, format("packets lost (up); steps not sent, and steps not told apart (down): per column of %g s",
                                 run.width()));
    auto label = [](int d) { return shortNumber(std::pow(10.0, d)); };
    decadeTicks(out, "loss-tick", 0, decades, [&](int d) { return middle - height(std::pow(10.0, d)); }, label,
                plotLeft, plotRight);
    decadeTicks(out, "loss-tick", 0, decades, [&](int d) { return middle + height(std::pow(10.0, d)); }, label,
                plotLeft, plotRight);
    std::vector<double> lost(used, NAN), notSent(used, NAN), undecided(used, NAN);
    for (size_t k = 0; k < used; k++) {
        const ColumnCounts& c = column(k).counts;
        if (c.of(&StreamCounts::lost) > 0)
            lost[k] = middle - height(c.of(&StreamCounts::lost));
        if (c.of(&StreamCounts::notSent) > 0)
            notSent[k] = middle + height(c.of(&StreamCounts::notSent));
        if (c.of(&StreamCounts::undecided) > 0)
            undecided[k] = middle + height(c.of(&StreamCounts::undecided));
    }
    out += format("<path id=\"not-sent-edge\" d=\"%s\" fill=\"none\" stroke=\"%s\"/>\n",
                  steps(left, right, notSent).c_str(), notSentEdge);
    out += format("<path id=\"undecided\" d=\"%s\" fill=\"url(#p-undecided)\" stroke=\"%s\"/>\n",
                  bars(left, right, undecided, middle).c_str(), undecidedColour);
    out += format("<path id=\"lost\" d=\"%s\" fill=\"%s\"/>\n", bars(left, right, lost, middle).c_str(), lostColour);
    out += format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#888888\"/>\n", plotLeft, middle,
                  plotRight, middle);
}

// A lane for each of duplicates, packets out of order and corrupted
// packets, with a mark over each run of columns that have any (at least a
// few pixels wide, so that one stays visible in a week); the run's count
// and times in its tooltip.
void Picture::Scene::marks(const Room& room, std::string& out) const
{
    const Room frame = frameOf(room);
    plotFrame(out, frame, "duplicates, packets out of order and corrupted packets: a mark where a column has any");
    static uint64_t StreamCounts::*const counted[markLanes] = {
        &StreamCounts::duplicates, &StreamCounts::outOfOrder, &StreamCounts::corrupted};
    for (size_t lane = 0; lane < markLanes; lane++) {
        const MarkKind& kind = markKinds[lane];
        const double top = frame.top + laneHeight * double(lane);
        if (lane > 0)
            out += format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"%s\"/>\n", plotLeft, top,
                          plotRight, top, gridColour);
        out += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\" font-size=\"11\">%s</text>\n", plotLeft - 6,
                      top + 13, kind.label);
        bool any = false;
        for (size_t k = 0; k < used;) {
            if (!(column(k).counts.of(counted[lane]) > 0)) {
                k++;
                continue;
            }
            size_t first = k;
            double n = 0;
            for (; k < used && column(k).counts.of(counted[lane]) > 0; k++)
                n += column(k).counts.of(counted[lane]);
            double x0 = left[first], x1 = right[k - 1];
            if (x1 - x0 < narrowest) {
                double centre = (x0 + x1) / 2;
                x0 = centre - narrowest / 2;
                x1 = centre + narrowest / 2;
            }
            const double from = run.origin() + double(first) * run.width();
            const double to = std::min(run.origin() + double(k) * run.width(), run.end());
            out += format("<rect class=\"%s\" x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\">"
                          "<title>%.0f %s, %s to %s</title></rect>\n",
                          kind.key, x0, top + 3, x1 - x0, laneHeight - 6, kind.colour, std::ceil(n), kind.words,
                          timeLabel(from).c_str(), timeLabel(to).c_str());
            any = true;
        }
        if (!any)
            out += format("<text x=\"%.0f\" y=\"%.0f\" font-size=\"11\" fill=\"#777777\">none</text>\n", plotLeft + 6,
                          top + 13);
    }
}

// The class of each second: runs of columns of one worst class, each at
// least a few pixels wide, the worse drawn over the better; a shape under
// each run that is not error-free.
void Picture::Scene::band(const Room& room, std::string& out) const
{
    const Room frame{room.top + titleRoom, 28};
    const double marksY = frame.bottom() + 11;   // the row of shapes under the band
    panelFrame(out, frame, "G.826 class of each second (the worst in a column)");
    struct Run {
        size_t first, last;
        uint8_t worst;
    };
    std::vector<Run> runs;
    for (size_t k = 0; k < used;) {
        size_t first = k;
        uint8_t worst = column(k).worst;
        while (k < used && column(k).worst == worst)
            k++;
        if (worst)
            runs.push_back({first, k - 1, worst});
    }
    std::string shapes;
    for (uint8_t rank = 1; rank <= secondClasses; rank++) {
        SecondClass c = SecondClass(rank - 1);
        const ClassStyle& style = classStyles[rank - 1];
        for (const Run& r : runs) {
            if (r.worst != rank)
                continue;
            double x0 = edges[r.first], x1 = edges[r.last + 1];
            bool narrow = x1 - x0 < narrowest;
            if (narrow) {
                double centre = (x0 + x1) / 2;
                x0 = centre - narrowest / 2;
                x1 = centre + narrowest / 2;
            }
            // Patterns need room to show; a narrow run has its shape below.
            std::string fill = style.pattern && !narrow ? format("url(#p-%s)", secondClassName(c)) : style.colour;
            double from = run.origin() + double(r.first) * run.width();
            double to = std::min(run.origin() + double(r.last + 1) * run.width(), run.end());
            out += format("<rect class=\"%s\" x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\">"
                          "<title>%s: %s to %s</title></rect>\n",
                          secondClassName(c), x0, frame.top, x1 - x0, frame.height, fill.c_str(), style.words,
                          timeLabel(from).c_str(), timeLabel(to).c_str());
            if (style.marker)
                shapes += format("<g class=\"%s\" transform=\"translate(%.1f,%.0f)\">%s</g>\n", secondClassName(c),
                                 (x0 + x1) / 2, marksY, style.marker);
        }
    }
    if (!run.classesTaken()) {
        bool older = haveSummary && summary.count("version") < 3;
        out += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\" fill=\"#555555\">%s</text>\n",
                      plotLeft + plotWidth / 2, frame.top + 18,
                      older ? "no classes of seconds: the run's JSON is of version 2, which has none"
                            : "no second of the stream was classified");
    }
    out += "<g id=\"marks\">\n" + shapes + "</g>\n";
}

// The bit-error ratio of each column, on a logarithmic scale.
void Picture::Scene::ber(const Room& room, std::string& out) const
{
    const Room frame = frameOf(room);
    double lowest = 1, highest = 0;
    for (size_t k = 0; k < used; k++) {
        const ColumnCounts& c = column(k).counts;
        if (c.of(&StreamCounts::bitErrors) > 0 && c.of(&StreamCounts::packets) > 0) {
            double ratio = c.of(&StreamCounts::bitErrors) / (c.of(&StreamCounts::packets) * double(bitsPerPacket));
            lowest = std::min(lowest, ratio);
            highest = std::max(highest, ratio);
        }
    }
    // At least three decades, at most twelve; a run without bit errors gets
    // a scale of the usual range.
    int top = highest > 0 ? std::min(0, decadeOf(std::ceil(std::log10(highest) - 1e-9))) : -4;
    int bottom = highest > 0 ? std::min(decadeOf(std::floor(std::log10(lowest))), top - 3) : -10;
    bottom = std::max(bottom, top - 12);
    auto y = [&](double decade) {
        return frame.bottom() - (std::max(decade, double(bottom)) - bottom) / (top - bottom) * frame.height;
    };
    plotFrame(out, frame, "bit-error ratio of each column");
    decadeTicks(out, "ber-tick", bottom, top, [&](int d) { return y(d); }, [](int d) { return format("1e%d", d); },
                plotLeft, plotRight);
    std::vector<double> ys(used, NAN);
    for (size_t k = 0; k < used; k++) {
        const ColumnCounts& c = column(k).counts;
        if (c.of(&StreamCounts::bitErrors) > 0 && c.of(&StreamCounts::packets) > 0)
            ys[k] = std::min(y(std::log10(c.of(&StreamCounts::bitErrors) / (c.of(&StreamCounts::packets) * double(bitsPerPacket)))), frame.bottom() - 2);
    }
    out += format("<path id=\"ber-bars\" d=\"%s\" fill=\"%s\"/>\n", bars(left, right, ys, frame.bottom()).c_str(),
                  berColour);
    if (highest == 0)
        out += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\" fill=\"#555555\">no bit errors</text>\n",
                      plotLeft + plotWidth / 2, frame.top + frame.height / 2 + 4);
}

// The delay of each column that has one: the range from its lowest to its
// highest as a band, its median as a line and its 99th percentile as dashes,
// on a linear scale over the delays' own range (a 250 ms hop's jitter of a
// few milliseconds shows), with a light line across at each tick and the
// run's least delay (the floor) marked; a column without a delay measured is
// left blank.
void Picture::Scene::delay(const Room& room, std::string& out) const
{
    const Room frame = frameOf(room);
    double lowest = 0, highest = 0;
    bool any = false;
    for (size_t k = 0; k < used; k++) {
        const Column& c = column(k);
        if (c.has[RunColumns::delayMin]) {
            lowest = any ? std::min(lowest, c.value[RunColumns::delayMin]) : c.value[RunColumns::delayMin];
            highest = any ? std::max(highest, c.value[RunColumns::delayMax]) : c.value[RunColumns::delayMax];
            any = true;
        }
    }
    // The range with a tenth of it as room, on ticks of a round step; no
    // room below 0 where no delay is below it (a variation above the run's
    // least starts at 0, and a scale to -1 ms would show what cannot be).
    const double spread = std::max(highest - lowest, 0.01);
    const double step = tickStep(spread * 2);
    double bottom = std::floor((lowest - spread * 0.1) / step) * step;
    if (lowest >= 0)
        bottom = std::max(bottom, 0.0);
    const double top = std::max(std::ceil((highest + spread * 0.1) / step) * step, bottom + step);
    auto y = [&](double ms) { return frame.bottom() - (ms - bottom) / (top - bottom) * frame.height; };
    plotFrame(out, frame,
              std::string(run.delayKind() == RunColumns::DelayKind::oneWay ? "one-way delay (ms)"
                                                                   : "delay variation above the run's least (ms)") +
                  ": the range of each column, and the highest median and 99th percentile of its intervals");
    const double first = std::ceil(bottom / step - 1e-9);
    for (double i = first; i * step <= top + step * 1e-9; i++) {
        out += format("<g class=\"delay-tick\"><line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"%s\"/>",
                      plotLeft, y(i * step), plotRight, y(i * step), gridColour);
        // + 0.0: the tick at 0 is labelled "0", not "-0" (ceil of a small negative).
        yLabel(out, y(i * step), format("%g", i * step + 0.0));
        out += "</g>\n";
    }
    if (any)
        out += format("<g id=\"delay-floor\"><line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"%s\" "
                      "stroke-dasharray=\"2 3\"/><text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\" font-size=\"11\" "
                      "fill=\"%s\">least %.3f ms</text></g>\n",
                      plotLeft, y(lowest), plotRight, y(lowest), delayP99Colour, plotRight - 4, y(lowest) - 3,
                      delayP99Colour, lowest);
    std::vector<double> highs(used, NAN), lows(used, NAN), medians(used, NAN), p99s(used, NAN);
    for (size_t k = 0; k < used; k++) {
        const Column& c = column(k);
        if (!c.has[RunColumns::delayMin])
            continue;
        highs[k] = y(c.value[RunColumns::delayMax]);
        lows[k] = y(c.value[RunColumns::delayMin]);
        medians[k] = y(c.value[RunColumns::delayMedian]);
        p99s[k] = y(c.value[RunColumns::delayP99]);
    }
    out += format("<path id=\"delay-range\" d=\"%s\" fill=\"%s\" fill-opacity=\"0.25\"/>\n",
                  steps(left, right, highs, &lows).c_str(), delayColour);
    out += format("<path id=\"delay-p99\" d=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" "
                  "stroke-dasharray=\"4 2\"/>\n",
                  steps(left, right, p99s).c_str(), delayP99Colour);
    out += format("<path id=\"delay-median\" d=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"/>\n",
                  steps(left, right, medians).c_str(), delayColour);
}

// The labels of the time axis's ticks under the panels, and what the axis is.
void Picture::Scene::timeAxis(const Room& room, std::string& out) const
{
    for (double tick : tickTimes) {
        double x = axis.x(tick - axis.shift);
        out += format("<g class=\"tick\"><line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#888888\"/>"
                      "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%s</text></g>\n",
                      x, room.top, x, room.top + 4, x, room.top + 15, axis.label(tick).c_str());
    }
    std::string title;
    if (run.haveClock())
        title = "clock time (" + escaped(labels.zone) +
                format(", UTC%c%02ld:%02ld)", labels.utcOffsetSeconds < 0 ? '-' : '+',
                       std::labs(labels.utcOffsetSeconds) / 3600, std::labs(labels.utcOffsetSeconds) / 60 % 60);
    else
        title = axis.span < 120 ? "time from the start (s)" : axis.step >= 86400 ? "time from the start (days)"
                                                                               : "time from the start (h:mm)";
    title += format("; a column is %g s", run.width());
    out += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n", plotLeft + plotWidth / 2,
                  room.top + 33, title.c_str());
}

// Each class with its colour, pattern, shape and seconds, one class a second,
// so that the seconds add up to the run's; beside them what the panels draw.
void Picture::Scene::legend(const Room& room, std::string& out) const
{
    classesLegend(room, 16, out);
    seriesLegend(room, 392, out);
}

void Picture::Scene::classesLegend(const Room& room, double classesX, std::string& out) const
{
    out += format("<text x=\"%.0f\" y=\"%.0f\" font-weight=\"bold\">each second's class</text>\n", classesX,
                  room.top + 14);
    double all = 0;
    for (unsigned i = 0; i < secondClasses; i++) {
        SecondClass c = SecondClass(i);
        const ClassStyle& style = classStyles[i];
        const double y = room.top + 24 + 20 * double(i);
        std::string fill = style.pattern ? format("url(#p-%s)", secondClassName(c)) : style.colour;
        std::string count = run.classesTaken() ? format(" (%.0f s)", run.classSeconds(SecondClass(i))) : "";
        all += run.classSeconds(SecondClass(i));
        out += format("<g class=\"legend-entry\" id=\"legend-%s\"><rect x=\"%.0f\" y=\"%.0f\" width=\"28\" "
                      "height=\"14\" fill=\"%s\" stroke=\"#888888\"/>",
                      secondClassName(c), classesX, y, fill.c_str());
        if (style.marker)
            out += format("<g transform=\"translate(%.0f,%.0f)\">%s</g>", classesX + 42, y + 7, style.marker);
        out += format("<text x=\"%.0f\" y=\"%.0f\">%s%s</text></g>\n", classesX + 56, y + 11, style.words,
                      count.c_str());
    }
    if (run.classesTaken()) {
        const double y = room.top + 24 + 20 * double(secondClasses) + 11;
        out += format("<text id=\"legend-total\" x=\"%.0f\" y=\"%.0f\">= %.0f s, each second of the run once</text>\n",
                      classesX + 56, y, all);
        const double partial = haveSummary ? summary.number("partial_second") : 0;
        if (partial > 0)
            out += format("<text id=\"legend-partial\" x=\"%.0f\" y=\"%.0f\" fill=\"#555555\">and a last %.2f s, "
                          "too short to classify</text>\n",
                          classesX + 56, y + 18, partial);
    }
}

void Picture::Scene::seriesLegend(const Room& room, double seriesX, std::string& out) const
{
    out += format("<text x=\"%.0f\" y=\"%.0f\" font-weight=\"bold\">what the panels draw</text>\n", seriesX,
                  room.top + 14);
    // Each series: its id, the swatch drawn at 0,0 (28 by 14), its words.
    struct Series {
        std::string id;
        std::string swatch;
        const char* words;
    };
    std::vector<Series> series = {
        {"legend-packets",
         format("<rect width=\"28\" height=\"14\" fill=\"%s\" fill-opacity=\"0.3\"/><path d=\"M0,7H28\" stroke=\"%s\" "
                "stroke-width=\"1.5\"/>",
                packetsColour, packetsColour),
         "packets per second (line: mean; band: lowest to highest interval)"},
        {"legend-lost", format("<rect width=\"28\" height=\"14\" fill=\"%s\"/>", lostColour),
         "packets lost on the link (up)"},
        {"legend-not-sent",
         format("<path d=\"M0,14V4H28V14\" fill=\"none\" stroke=\"%s\"/>", notSentEdge),
         "not sent (down, outline): steps the sender did not send, no error"},
        {"legend-undecided",
         format("<rect width=\"28\" height=\"14\" fill=\"url(#p-undecided)\" stroke=\"%s\"/>", undecidedColour),
         "not told apart (down): lost or not sent, the far end cannot tell"},
    };
    for (const MarkKind& kind : markKinds)
        series.push_back({std::string("legend-") + kind.key,
                          format("<rect x=\"11\" y=\"1\" width=\"6\" height=\"12\" fill=\"%s\"/>", kind.colour),
                          kind.words});
    series.push_back({"legend-ber", format("<rect width=\"28\" height=\"14\" fill=\"%s\"/>", berColour),
                      "bit-error ratio (bit errors per bit received)"});
    if (delayDrawn)
        series.push_back({"legend-delay",
                          format("<rect width=\"28\" height=\"14\" fill=\"%s\" fill-opacity=\"0.25\"/><path "
                                 "d=\"M0,7H28\" stroke=\"%s\" stroke-width=\"1.5\"/>",
                                 delayColour, delayColour),
                          "delay (line: median; dashes: 99th percentile; band: range)"});
    for (size_t i = 0; i < series.size(); i++) {
        const double y = room.top + 24 + 17 * double(i);
        out += format("<g class=\"legend-entry\" id=\"%s\"><g transform=\"translate(%.0f,%.0f)\">%s</g>"
                      "<text x=\"%.0f\" y=\"%.0f\">%s</text></g>\n",
                      series[i].id.c_str(), seriesX, y, series[i].swatch.c_str(), seriesX + 36, y + 11, series[i].words);
    }
}

// The loss bursts by length, on a logarithmic scale with a tick a decade.
void Picture::Scene::bursts(const Room& room, std::string& out) const
{
    JsonObject buckets;
    const bool haveBuckets = haveSummary && buckets.parse(summary.value("loss_bursts"));
    out += format("<text x=\"900\" y=\"%.0f\" font-weight=\"bold\">loss bursts by length (longest %s)</text>\n",
                  room.top + 14, haveSummary ? figure(summary, "longest_loss_burst").c_str() : "?");
    static const char* const bucketKeys[] = {"1", "2-15", "16-63", "64+"};
    double most = 0;
    for (const char* key : bucketKeys)
        most = std::max(most, haveBuckets ? buckets.number(key) : 0.0);
    const double axisX = 940, barsBottom = room.top + 150, barsHeight = 100;
    auto height = [&](double n) { return most > 0 ? barsHeight * std::log10(1 + n) / std::log10(1 + most) : 0; };
    // The counts stand on the bars; 0 is the base line.
    if (most >= 1)
        decadeTicks(out, "burst-tick", 0, decadeOf(std::floor(std::log10(most) + 1e-9)),
                    [&](int d) { return barsBottom - height(std::pow(10.0, d)); },
                    [](int d) { return shortNumber(std::pow(10.0, d)); }, axisX, 1176);
    for (size_t i = 0; i < 4; i++) {
        double n = haveBuckets ? buckets.number(bucketKeys[i]) : 0;
        double h = n > 0 ? std::max(2.0, height(n)) : 0;
        double x = axisX + 12 + 58 * double(i);
        out += format("<rect class=\"burst\" x=\"%.0f\" y=\"%.1f\" width=\"40\" height=\"%.1f\" fill=\"%s\"/>", x,
                      barsBottom - h, h, lostColour);
        out += format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>", x + 20, barsBottom - h - 4,
                      haveBuckets ? format("%.0f", n).c_str() : "?");
        out += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n", x + 20, barsBottom + 16,
                      bucketKeys[i]);
    }
    out += format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"1176\" y2=\"%.0f\" stroke=\"#888888\"/>\n", axisX, barsBottom,
                  barsBottom);
    out += format("<text x=\"1058\" y=\"%.0f\" text-anchor=\"middle\">packets in a burst (logarithmic)</text>\n",
                  barsBottom + 34);
}

std::string Picture::svg(const PictureLabels& labels) const
{
    std::string out;
    out.reserve(256 * 1024);
    const Scene scene(*this, labels);
    double height = 0;
    const auto placed = scene.layout(height);
    out += format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%.0f\" viewBox=\"0 0 %d %.0f\" "
                  "font-family=\"sans-serif\" font-size=\"12\">\n",
                  pictureWidth, height, pictureWidth, height);
    out += "<title>patterncheck: " + escaped(labels.source) + ": " + savedVerdict(scene.haveSummary ? &scene.summary : nullptr, scene.status).word + "</title>\n";

    // The patterns of the classes, over their colours, and the hatch of undecided.
    out += "<defs>\n";
    for (unsigned i = 0; i < secondClasses; i++) {
        const ClassStyle& s = classStyles[i];
        if (!s.pattern)
            continue;
        out += format("<pattern id=\"p-%s\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
                      "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"%s\"/>%s</pattern>\n",
                      secondClassName(SecondClass(i)), s.colour, s.pattern);
    }
    out += format("<pattern id=\"p-undecided\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\" "
                  "patternTransform=\"rotate(-45)\"><rect width=\"2\" height=\"5\" fill=\"%s\"/></pattern>\n",
                  undecidedColour);
    out += "</defs>\n";
    out += format("<rect width=\"%d\" height=\"%.0f\" fill=\"#ffffff\"/>\n", pictureWidth, height);
    for (const auto& [panel, room] : placed) {
        out += format("<g id=\"%s\">\n", panel->id);
        (scene.*(panel->draw))(room, out);
        out += "</g>\n";
    }
    out += "</svg>\n";
    return out;
}

}  // namespace patterncheck
