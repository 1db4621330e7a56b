#include "Picture.h"

#include "Checker.h"
#include "JsonObject.h"
#include "ReportFields.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace patterncheck {

namespace {

// The layout, in pixels (SVG user units).
constexpr int pictureWidth = 1200, pictureHeight = 780;
constexpr double plotLeft = 96, plotRight = 1176, plotWidth = plotRight - plotLeft;
struct Panel {
    double top, height;
    constexpr double bottom() const { return top + height; }
};
constexpr Panel packetsPanel{132, 100}, lossPanel{266, 100}, bandPanel{400, 28}, berPanel{470, 100};
constexpr double marksY = 438;   // the row of shapes under the band
// The delay panel, drawn only for a run with delays, stands below the
// bit-error ratio and moves what is below the panels down by its room.
constexpr Panel delayPanel{berPanel.bottom() + 34, 100};
constexpr double delayRoom = delayPanel.bottom() - berPanel.bottom();
constexpr double legendTop = 630;
constexpr double narrowest = 3;   // a run of seconds is drawn at least this wide

// Records whose times lie beyond this many seconds are not a run's.
constexpr double longestTime = 1e13;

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
    {"errored", "#e69f00", "<rect width=\"2\" height=\"6\" fill=\"#7a5200\"/>",
     "<path d=\"M0,-4.5L4.5,3.5H-4.5Z\" fill=\"#e69f00\" stroke=\"#000000\" stroke-width=\"0.6\"/>"},
    {"severely errored", "#d55e00", "<rect width=\"2\" height=\"6\" fill=\"#5c2800\"/><rect width=\"6\" height=\"2\" fill=\"#5c2800\"/>",
     "<path d=\"M0,-5L5,0L0,5L-5,0Z\" fill=\"#d55e00\" stroke=\"#000000\" stroke-width=\"0.6\"/>"},
    {"unavailable", "#332288", nullptr,
     "<rect x=\"-4\" y=\"-4\" width=\"8\" height=\"8\" fill=\"#332288\" stroke=\"#000000\" stroke-width=\"0.6\"/>"},
};
const char* const packetsColour = "#0072b2";
const char* const lostColour = "#d55e00";
const char* const notSentColour = "#999999";
const char* const berColour = "#cc79a7";
const char* const delayColour = "#009e73";
const char* const delayP99Colour = "#00573f";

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

// Times run from 0 (a run's start, or the Unix epoch) to far beyond a run's.
bool reasonable(double t)
{
    return std::isfinite(t) && t >= 0 && t <= longestTime;
}

// The calendar fields of a time in seconds since the epoch, kept within what
// time_t holds (32 bits on some targets).
tm calendar(double t)
{
    double most = double(std::numeric_limits<time_t>::max());
    time_t whole = time_t(std::min(std::max(std::floor(t), 0.0), most));
    tm fields;
    gmtime_r(&whole, &fields);
    return fields;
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
        if (clock) {
            tm fields = calendar(tick + 0.5);
            char text[32];
            const char* pattern = step >= 86400 ? "%b %d" : step < 60 ? "%H:%M:%S" : "%H:%M";
            strftime(text, sizeof text, pattern, &fields);
            return text;
        }
        if (span < 120 || step < 1)
            return format("%g s", tick);
        if (step >= 86400)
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

// A count in the header, from the summary; "?" when it is missing.
// A count of the summary as the header shows it; "?" when it is absent or no
// count. A saved run may come from anywhere: only digits reach the document.
std::string figure(const JsonObject& summary, const char* key)
{
    constexpr uint64_t none = ~uint64_t(0);
    const uint64_t n = summary.count(key, none);
    return n == none ? "?" : std::to_string(n);
}

std::string ratioFigure(const JsonObject& summary, const char* key)
{
    return summary.has(key) ? format("%.3g", summary.number(key)) : "?";
}

// Where the parts below the panels stand, lower when the delay panel is drawn.
struct Below {
    double plotsBottom;   // of the lowest panel
    double axisLabelsY;
    double legendTop;
    int height;           // of the picture
};

Below below(bool delayDrawn)
{
    double room = delayDrawn ? delayRoom : 0;
    return {berPanel.bottom() + room, berPanel.bottom() + 18 + room, legendTop + room, pictureHeight + int(room)};
}

void panelFrame(std::string& out, const Panel& p, const char* title)
{
    out += format("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#888888\"/>\n",
                  plotLeft, p.top, plotWidth, p.height);
    out += format("<text x=\"%.0f\" y=\"%.0f\" font-weight=\"bold\">%s</text>\n", plotLeft, p.top - 6, title);
}

// A label of the value scale left of a panel, centred on y.
void yLabel(std::string& out, double y, const std::string& text)
{
    out += format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", plotLeft - 6, y + 4, text.c_str());
}

// A path of horizontal steps, one a column from columnX[k] to columnX[k + 1]
// at ys[k], broken where a column's y is NaN (it has no value). Given lower
// ys, each stretch is closed back along them into a band.
std::string steps(const std::vector<double>& columnX, const std::vector<double>& ys,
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
            d += format("%s%.1f,%.1fH%.1f", k == first ? "M" : "L", columnX[k], ys[k], columnX[k + 1]);
        if (!lower)
            continue;
        for (size_t j = k; j-- > first;)
            d += format("L%.1f,%.1fH%.1f", columnX[j + 1], (*lower)[j], columnX[j]);
        d += "Z";
    }
    return d;
}

// The header's line of the summary's delay object and of the frames the near
// end missed; empty when the run did not compare both ends.
std::string delayLine(const JsonObject& summary)
{
    JsonObject delay;
    if (!delay.parse(summary.value("delay")))
        return "";
    auto ms = [&](const char* key) { return delay.has(key) ? format("%.4g ms", delay.number(key)) : "?"; };
    std::string line = "both ends compared, no frame's delay measured";
    if (delay.count("frames") > 0)
        line = std::string(delay.text("measured") == "one_way" ? "one-way delay" : "delay variation above the run's least") +
               ": median " + ms("median_ms") + ", 99th percentile " + ms("p99_ms") + ", highest " + ms("max_ms") +
               ", of " + figure(delay, "frames") + " frames";
    if (summary.count("near_missed") > 0)
        line += ", near end missed " + figure(summary, "near_missed");
    return line;
}

}  // namespace

const char* Picture::classColour(SecondClass c)
{
    return classStyles[unsigned(c)].colour;
}

Picture::Picture() : columns_(columns) {}

bool Picture::clockStart(double& unixTime) const
{
    unixTime = origin_ + clockOffset_;
    return haveClock_ && started_;
}

bool Picture::take(std::string_view line)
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
        Delay delay;
        DelayKind kind = DelayKind::none;
        taken = readDelay(object.value("delay"), delay, kind) &&
                takeInterval(start, object.number("end", NAN), object.number("packets"), object.number("lost"),
                             object.number("not_sent"), object.number("bit_errors"), delay);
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

// An interval's delay object, absent in a run of one end. False when it is
// there but not one that can be drawn.
bool Picture::readDelay(std::string_view text, Delay& d, DelayKind& kind)
{
    if (text.empty())
        return true;
    JsonObject object;
    if (!object.parse(text))
        return false;
    if (object.count("frames") == 0)
        return true;   // nothing measured: its figures are no delays
    std::string_view measured = object.text("measured");
    kind = measured == "one_way" ? DelayKind::oneWay : measured == "variation" ? DelayKind::variation : DelayKind::none;
    d = {true, object.number("min_ms", NAN), object.number("median_ms", NAN), object.number("p99_ms", NAN),
         object.number("max_ms", NAN)};
    // Delays are times like the records', in milliseconds; a one-way delay
    // below 0 (stamps out of order) is drawn as it is.
    for (double ms : {d.min, d.median, d.p99, d.max})
        if (!reasonable(std::fabs(ms) / 1000))
            return false;
    return kind != DelayKind::none;
}

// The lowest and the highest of both; for the median and the 99th
// percentile, the larger: a column shows the worst of what it holds (its
// parts' medians do not give the whole's anyway).
void Picture::Delay::add(const Delay& d)
{
    if (!d.measured)
        return;
    if (!measured) {
        *this = d;
        return;
    }
    min = std::min(min, d.min);
    max = std::max(max, d.max);
    median = std::max(median, d.median);
    p99 = std::max(p99, d.p99);
}

void Picture::begin(double start, double width)
{
    started_ = true;
    origin_ = end_ = start;
    width_ = width > 0 ? width : 1;
}

// Merges columns in pairs until time t falls in one of them.
void Picture::fit(double t)
{
    while ((t - origin_) / width_ >= double(columns))
        mergePairs();
}

void Picture::mergePairs()
{
    for (size_t i = 0; i < columns / 2; i++) {
        const Column& a = columns_[2 * i];
        const Column& b = columns_[2 * i + 1];
        Column m;
        m.seconds = a.seconds + b.seconds;
        m.packets = a.packets + b.packets;
        m.lost = a.lost + b.lost;
        m.notSent = a.notSent + b.notSent;
        m.bitErrors = a.bitErrors + b.bitErrors;
        m.hasIntervals = a.hasIntervals || b.hasIntervals;
        if (a.hasIntervals && b.hasIntervals) {
            m.minRate = std::min(a.minRate, b.minRate);
            m.maxRate = std::max(a.maxRate, b.maxRate);
        } else {
            m.minRate = a.hasIntervals ? a.minRate : b.minRate;
            m.maxRate = a.hasIntervals ? a.maxRate : b.maxRate;
        }
        m.worst = std::max(a.worst, b.worst);
        m.delay = a.delay;
        m.delay.add(b.delay);
        columns_[i] = m;
    }
    std::fill(columns_.begin() + columns / 2, columns_.end(), Column{});
    width_ *= 2;
}

// The delay of each column that has one: the range from its lowest to its
// highest as a band, its median as a line and its 99th percentile as dashes,
// on a linear scale from 0 (or below, for a delay below 0), with a light line
// across at each tick; a column without a delay measured is left blank.
std::string Picture::drawDelay(const std::vector<double>& columnX) const
{
    const size_t used = columnX.size() - 1;
    double lowest = 0, highest = 0;
    for (size_t k = 0; k < used; k++) {
        if (columns_[k].delay.measured) {
            lowest = std::min(lowest, columns_[k].delay.min);
            highest = std::max(highest, columns_[k].delay.max);
        }
    }
    const double top = niceCeiling(highest), bottom = lowest < 0 ? -niceCeiling(-lowest) : 0;
    auto y = [&](double ms) { return delayPanel.bottom() - (ms - bottom) / (top - bottom) * delayPanel.height; };
    std::string out = "<g id=\"delay\">\n";
    const std::string title = std::string(delayKind_ == DelayKind::oneWay ? "one-way delay (ms)"
                                                                           : "delay variation above the run's least (ms)") +
                              ": the range of each column, and the highest median and 99th percentile of its intervals";
    panelFrame(out, delayPanel, title.c_str());
    const double step = tickStep(top - bottom);
    for (int i = int(std::ceil(bottom / step - 1e-9)); i * step <= top + step * 1e-9; i++) {
        out += format("<g class=\"delay-tick\"><line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#e4e4e4\"/>",
                      plotLeft, y(i * step), plotRight, y(i * step));
        yLabel(out, y(i * step), format("%g", i * step));
        out += "</g>\n";
    }
    std::vector<double> highs(used, NAN), lows(used, NAN), medians(used, NAN), p99s(used, NAN);
    for (size_t k = 0; k < used; k++) {
        const Delay& d = columns_[k].delay;
        if (!d.measured)
            continue;
        highs[k] = y(d.max);
        lows[k] = y(d.min);
        medians[k] = y(d.median);
        p99s[k] = y(d.p99);
    }
    out += format("<path id=\"delay-range\" d=\"%s\" fill=\"%s\" fill-opacity=\"0.25\"/>\n",
                  steps(columnX, highs, &lows).c_str(), delayColour);
    out += format("<path id=\"delay-p99\" d=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" "
                  "stroke-dasharray=\"4 2\"/>\n",
                  steps(columnX, p99s).c_str(), delayP99Colour);
    out += format("<path id=\"delay-median\" d=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"/>\n",
                  steps(columnX, medians).c_str(), delayColour);
    out += "</g>\n";
    return out;
}

size_t Picture::columnAt(double t) const
{
    double k = std::floor((t - origin_) / width_);
    return k < 0 ? 0 : k >= double(columns) ? columns - 1 : size_t(k);
}

bool Picture::takeInterval(double start, double end, double packets, double lost, double notSent, double bitErrors,
                           const Delay& delay)
{
    if (!reasonable(start) || !reasonable(end) || end < start)
        return false;
    if (!started_)
        begin(start, end - start);
    start = std::max(start, origin_);
    end = std::max(end, start);
    end_ = std::max(end_, end);
    double length = end - start;
    bool hasRate = length > 0;
    double rate = hasRate ? packets / length : 0;
    auto add = [&](size_t k, double share) {
        Column& c = columns_[k];
        c.seconds += length * share;
        c.packets += packets * share;
        c.lost += lost * share;
        c.notSent += notSent * share;
        c.bitErrors += bitErrors * share;
        c.delay.add(delay);
        if (!hasRate)
            return;
        c.minRate = c.hasIntervals ? std::min(c.minRate, rate) : rate;
        c.maxRate = c.hasIntervals ? std::max(c.maxRate, rate) : rate;
        c.hasIntervals = true;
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

bool Picture::takeSeconds(double start, double count, SecondClass c)
{
    if (!reasonable(start) || !reasonable(count) || count < 1)
        return false;
    if (!started_)
        begin(start, 1);
    classesTaken_ = true;
    end_ = std::max(end_, start + count);
    // Each second belongs to the column of its middle.
    double first = std::max(start + 0.5, origin_), last = std::max(start + count - 0.5, first);
    fit(last);
    uint8_t rank = uint8_t(1 + unsigned(c));
    for (size_t k = columnAt(first); k <= columnAt(last); k++)
        columns_[k].worst = std::max(columns_[k].worst, rank);
    return true;
}

std::string Picture::svg(const PictureLabels& labels) const
{
    std::string out;
    out.reserve(256 * 1024);
    JsonObject summary;
    bool haveSummary = !summary_.empty() && summary.parse(summary_);
    double shift = haveClock_ ? clockOffset_ + double(labels.utcOffsetSeconds) : 0;
    Axis axis = timeAxis(origin_, end_, haveClock_, shift);
    size_t used = 0;
    if (started_)
        used = std::min(columns, std::max<size_t>(1, size_t(std::ceil((end_ - origin_) / width_ - 1e-9))));
    std::vector<double> columnX(used + 1);   // each column's left edge, and the last one's right
    for (size_t k = 0; k <= used; k++)
        columnX[k] = axis.x(std::min(origin_ + double(k) * width_, origin_ + axis.span));
    bool delayDrawn = false;
    for (size_t k = 0; k < used; k++)
        delayDrawn |= columns_[k].delay.measured;
    const Below lower = below(delayDrawn);

    int status = haveSummary ? int(summary.count("exit_status", 99)) : -1;
    const char* verdict = status == 0   ? "clean"
                          : status == 1 ? "errors"
                          : status == 3 ? "no stream"
                          : status < 0  ? "unfinished"
                                        : "unknown";
    const char* verdictColour = status == 0 ? "#007a5a" : status == 1 ? "#b34700" : "#555555";

    out += format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                  "font-family=\"sans-serif\" font-size=\"12\">\n",
                  pictureWidth, lower.height, pictureWidth, lower.height);
    out += "<title>patterncheck: " + escaped(labels.source) + ": " + verdict + "</title>\n";

    // The patterns of the classes, over their colours.
    out += "<defs>\n";
    for (unsigned i = 0; i < secondClasses; i++) {
        const ClassStyle& s = classStyles[i];
        if (!s.pattern)
            continue;
        out += format("<pattern id=\"p-%s\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
                      "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"%s\"/>%s</pattern>\n",
                      secondClassName(SecondClass(i)), s.colour, s.pattern);
    }
    out += "</defs>\n";
    out += format("<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", pictureWidth, lower.height);

    // The header: what was checked, the verdict, the summary's figures.
    out += "<g id=\"header\">\n";
    out += "<text id=\"source\" x=\"16\" y=\"28\" font-size=\"18\" font-weight=\"bold\">patterncheck: " +
           escaped(labels.source) + "</text>\n";
    out += format("<rect x=\"1040\" y=\"10\" width=\"136\" height=\"28\" rx=\"4\" fill=\"%s\"/>\n", verdictColour);
    out += format("<text id=\"verdict\" x=\"1108\" y=\"30\" font-size=\"17\" font-weight=\"bold\" fill=\"#ffffff\" "
                  "text-anchor=\"middle\">%s</text>\n",
                  verdict);
    std::vector<std::string> lines;
    if (haveSummary) {
        const JsonObject& s = summary;
        lines.push_back("duration " + format("%.2f", s.number("duration")) + " s, packets " + figure(s, "packets") +
                        ", lost " + figure(s, "lost") + ", not sent " + figure(s, "not_sent") + ", duplicates " +
                        figure(s, "duplicates") + ", out of order " + figure(s, "out_of_order") + ", corrupted " +
                        figure(s, "corrupted") + ", bit errors " + figure(s, "bit_errors") + ", bit-error ratio " +
                        ratioFigure(s, "bit_error_ratio"));
        lines.push_back("G.826 on packets: " + figure(s, "seconds") + " s, error-free " +
                        figure(s, "error_free_seconds") + ", errored " + figure(s, "errored_seconds") + " (ESR " +
                        ratioFigure(s, "errored_second_ratio") + "), severely errored " +
                        figure(s, "severely_errored_seconds") + " (SESR " +
                        ratioFigure(s, "severely_errored_second_ratio") + "), BBER " +
                        ratioFigure(s, "background_block_error_ratio") + ", unavailable " +
                        figure(s, "unavailable_seconds") + ", not checked " + figure(s, "unchecked_seconds"));
        lines.push_back("foreign frames " + figure(s, "foreign") + ", framing errors " + figure(s, "framing_errors") +
                        ", capture dropped " + figure(s, "capture_dropped") + ", longest loss burst " +
                        figure(s, "longest_loss_burst") + format(", exit status %d", status));
    } else {
        lines.push_back("no summary: the run had not ended when its records stopped");
    }
    if (haveClock_) {
        tm fields = calendar(origin_ + shift);
        char text[40];
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
        lines.back() += std::string(", started ") + text + " " + escaped(labels.zone);
    }
    std::string delay = haveSummary ? delayLine(summary) : "";
    if (!delay.empty())
        lines.push_back(delay);
    // A fourth line fits above the first panel's title when they stand closer.
    double lineStep = lines.size() > 3 ? 16 : 20;
    for (size_t i = 0; i < lines.size(); i++)
        out += format("<text x=\"16\" y=\"%.0f\">%s</text>\n", 58 + lineStep * double(i), lines[i].c_str());
    out += "</g>\n";

    // The ticks of the time axis, as lines across every panel.
    out += "<g id=\"time-axis\" stroke=\"#dddddd\">\n";
    double firstTick = std::ceil((axis.origin + axis.shift) / axis.step - 1e-9) * axis.step;
    for (int i = 0; i <= 12; i++) {
        double tick = firstTick + i * axis.step;
        double x = axis.x(tick - axis.shift);
        if (x > plotRight + 0.01)
            break;
        out += format("<g class=\"tick\"><line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\"/>"
                      "<text x=\"%.1f\" y=\"%.0f\" stroke=\"none\" fill=\"#000000\" text-anchor=\"middle\">%s</text></g>\n",
                      x, packetsPanel.top, x, lower.plotsBottom + 4, x, lower.axisLabelsY, axis.label(tick).c_str());
    }
    std::string axisTitle;
    if (haveClock_)
        axisTitle = "clock time (" + escaped(labels.zone) +
                    format(", UTC%c%02ld:%02ld)", labels.utcOffsetSeconds < 0 ? '-' : '+',
                           std::labs(labels.utcOffsetSeconds) / 3600, std::labs(labels.utcOffsetSeconds) / 60 % 60);
    else
        axisTitle = axis.span < 120 ? "time from the start (s)" : axis.step >= 86400 ? "time from the start (days)"
                                                                                      : "time from the start (h:mm)";
    axisTitle += format("; a column is %g s", width_);
    out += format("<text x=\"%.0f\" y=\"%.0f\" stroke=\"none\" fill=\"#000000\" text-anchor=\"middle\">%s</text>\n",
                  plotLeft + plotWidth / 2, lower.axisLabelsY + 18, axisTitle.c_str());
    out += "</g>\n";

    // Packets per second: each column's mean, and the range of its intervals.
    double maxRate = 0;
    for (size_t k = 0; k < used; k++)
        if (columns_[k].hasIntervals)
            maxRate = std::max(maxRate, columns_[k].maxRate);
    double rateTop = niceCeiling(maxRate);
    auto rateY = [&](double r) { return packetsPanel.bottom() - r / rateTop * packetsPanel.height; };
    out += "<g id=\"packets\">\n";
    panelFrame(out, packetsPanel, "packets per second: mean of each column, and the range of its intervals");
    for (double r : {0.0, rateTop / 2, rateTop})
        yLabel(out, rateY(r), shortNumber(r));
    std::vector<double> highs(used, NAN), lows(used, NAN), means(used, NAN);
    for (size_t k = 0; k < used; k++) {
        const Column& c = columns_[k];
        if (!c.hasIntervals)
            continue;
        highs[k] = rateY(c.maxRate);
        lows[k] = rateY(c.minRate);
        means[k] = rateY(c.seconds > 0 ? c.packets / c.seconds : 0);
    }
    out += format("<path d=\"%s\" fill=\"%s\" fill-opacity=\"0.3\"/>\n", steps(columnX, highs, &lows).c_str(),
                  packetsColour);
    out += format("<path d=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"/>\n", steps(columnX, means).c_str(),
                  packetsColour);
    out += "</g>\n";

    // Link loss up, steps not sent down, on a logarithmic scale: one lost
    // packet in a column stays visible beside a burst of thousands.
    double maxCount = 1;
    for (size_t k = 0; k < used; k++)
        maxCount = std::max({maxCount, columns_[k].lost, columns_[k].notSent});
    int decades = std::max(1, int(std::ceil(std::log10(maxCount) - 1e-9)));
    double half = lossPanel.height / 2, middle = lossPanel.top + half;
    auto countHeight = [&](double v) { return half * (std::log10(std::max(v, 1.0)) + 1) / (decades + 1); };
    out += "<g id=\"loss\">\n";
    panelFrame(out, lossPanel, format("packets lost (up) and steps not sent (down), per column of %g s", width_).c_str());
    yLabel(out, lossPanel.top, shortNumber(std::pow(10.0, decades)));
    yLabel(out, middle, "0");
    yLabel(out, lossPanel.bottom(), shortNumber(std::pow(10.0, decades)));
    if (countHeight(1) >= 14) {   // room for a label of its own beside 0
        yLabel(out, middle - countHeight(1), "1");
        yLabel(out, middle + countHeight(1), "1");
    }
    std::string lostBars, notSentBars;
    for (size_t k = 0; k < used; k++) {
        double x = columnX[k], w = std::max(columnX[k + 1] - x, 1.0);
        if (columns_[k].lost > 0) {
            double h = countHeight(columns_[k].lost);
            lostBars += format("M%.1f,%.1fh%.1fv%.1fh%.1fZ", x, middle - h, w, h, -w);
        }
        if (columns_[k].notSent > 0)
            notSentBars += format("M%.1f,%.1fh%.1fv%.1fh%.1fZ", x, middle, w, countHeight(columns_[k].notSent), -w);
    }
    out += format("<path id=\"lost\" d=\"%s\" fill=\"%s\"/>\n", lostBars.c_str(), lostColour);
    out += format("<path id=\"not-sent\" d=\"%s\" fill=\"%s\"/>\n", notSentBars.c_str(), notSentColour);
    out += format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#888888\"/>\n", plotLeft, middle,
                  plotRight, middle);
    out += "</g>\n";

    // The class of each second: runs of columns of one worst class, each at
    // least a few pixels wide, the worse drawn over the better; a shape under
    // each run that is not error-free.
    out += "<g id=\"seconds\">\n";
    panelFrame(out, bandPanel, "G.826 class of each second (the worst in a column)");
    struct Run {
        size_t first, last;
        uint8_t worst;
    };
    std::vector<Run> runs;
    for (size_t k = 0; k < used;) {
        size_t first = k;
        uint8_t worst = columns_[k].worst;
        while (k < used && columns_[k].worst == worst)
            k++;
        if (worst)
            runs.push_back({first, k - 1, worst});
    }
    std::string marks;
    for (uint8_t rank = 1; rank <= secondClasses; rank++) {
        SecondClass c = SecondClass(rank - 1);
        const ClassStyle& style = classStyles[rank - 1];
        for (const Run& r : runs) {
            if (r.worst != rank)
                continue;
            double x0 = columnX[r.first], x1 = columnX[r.last + 1];
            bool narrow = x1 - x0 < narrowest;
            if (narrow) {
                double centre = (x0 + x1) / 2;
                x0 = centre - narrowest / 2;
                x1 = centre + narrowest / 2;
            }
            // Patterns need room to show; a narrow run has its shape below.
            std::string fill = style.pattern && !narrow ? format("url(#p-%s)", secondClassName(c)) : style.colour;
            double from = origin_ + double(r.first) * width_, to = std::min(origin_ + double(r.last + 1) * width_, end_);
            out += format("<rect class=\"%s\" x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\">"
                          "<title>%s: %s to %s</title></rect>\n",
                          secondClassName(c), x0, bandPanel.top, x1 - x0, bandPanel.height, fill.c_str(), style.words,
                          axis.label(from + axis.shift).c_str(), axis.label(to + axis.shift).c_str());
            if (style.marker)
                marks += format("<g class=\"%s\" transform=\"translate(%.1f,%.0f)\">%s</g>\n", secondClassName(c),
                                (x0 + x1) / 2, marksY, style.marker);
        }
    }
    if (!classesTaken_) {
        bool older = haveSummary && summary.count("version") < 3;
        out += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\" fill=\"#555555\">%s</text>\n",
                      plotLeft + plotWidth / 2, bandPanel.top + 18,
                      older ? "no classes of seconds: the run's JSON is of version 2, which has none"
                            : "no second of the stream was classified");
    }
    out += "</g>\n<g id=\"marks\">\n" + marks + "</g>\n";

    // The bit-error ratio of each column, on a logarithmic scale.
    double lowest = 1, highest = 0;
    for (size_t k = 0; k < used; k++) {
        const Column& c = columns_[k];
        if (c.bitErrors > 0 && c.packets > 0) {
            double ber = c.bitErrors / (c.packets * double(bitsPerPacket));
            lowest = std::min(lowest, ber);
            highest = std::max(highest, ber);
        }
    }
    // At least three decades, at most twelve; a run without bit errors gets
    // a scale of the usual range.
    int top = highest > 0 ? std::min(0, int(std::ceil(std::log10(highest) - 1e-9))) : -4;
    int bottom = highest > 0 ? std::min(int(std::floor(std::log10(lowest))), top - 3) : -10;
    bottom = std::max(bottom, top - 12);
    auto berY = [&](double decade) {
        return berPanel.bottom() - (std::max(decade, double(bottom)) - bottom) / (top - bottom) * berPanel.height;
    };
    out += "<g id=\"ber\">\n";
    panelFrame(out, berPanel, "bit-error ratio of each column");
    int every = top - bottom > 6 ? 2 : 1;
    for (int d = top; d >= bottom; d -= every)
        yLabel(out, berY(d), format("1e%d", d));
    std::string berBars;
    for (size_t k = 0; k < used; k++) {
        const Column& c = columns_[k];
        if (!(c.bitErrors > 0 && c.packets > 0))
            continue;
        double x = columnX[k], w = std::max(columnX[k + 1] - x, 1.0);
        double y = std::min(berY(std::log10(c.bitErrors / (c.packets * double(bitsPerPacket)))), berPanel.bottom() - 2);
        berBars += format("M%.1f,%.1fh%.1fV%.0fh%.1fZ", x, y, w, berPanel.bottom(), -w);
    }
    out += format("<path id=\"ber-bars\" d=\"%s\" fill=\"%s\"/>\n", berBars.c_str(), berColour);
    if (highest == 0)
        out += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\" fill=\"#555555\">no bit errors</text>\n",
                      plotLeft + plotWidth / 2, berPanel.top + berPanel.height / 2 + 4);
    out += "</g>\n";
    if (delayDrawn)
        out += drawDelay(columnX);

    // The legend: each class with its colour, pattern, shape and seconds; the series.
    out += "<g id=\"legend\">\n";
    out += format("<text x=\"%.0f\" y=\"%.0f\" font-weight=\"bold\">legend</text>\n", plotLeft, lower.legendTop);
    static const char* const summaryKeys[secondClasses] = {"error_free_seconds", "unchecked_seconds",
                                                           "errored_seconds", "severely_errored_seconds",
                                                           "unavailable_seconds"};
    for (unsigned i = 0; i < secondClasses; i++) {
        SecondClass c = SecondClass(i);
        const ClassStyle& style = classStyles[i];
        double y = lower.legendTop + 12 + 20 * i;
        std::string fill = style.pattern ? format("url(#p-%s)", secondClassName(c)) : style.colour;
        std::string count = haveSummary ? " (" + figure(summary, summaryKeys[i]) + " s)" : "";
        out += format("<g class=\"legend-entry\" id=\"legend-%s\"><rect x=\"%.0f\" y=\"%.0f\" width=\"28\" "
                      "height=\"14\" fill=\"%s\" stroke=\"#888888\"/>",
                      secondClassName(c), plotLeft, y, fill.c_str());
        if (style.marker)
            out += format("<g transform=\"translate(%.0f,%.0f)\">%s</g>", plotLeft + 42, y + 7, style.marker);
        out += format("<text x=\"%.0f\" y=\"%.0f\">%s%s</text></g>\n", plotLeft + 56, y + 11, style.words,
                      count.c_str());
    }
    struct Series {
        const char* id;
        const char* colour;
        const char* words;
    };
    const Series series[] = {
        {"legend-packets", packetsColour, "packets per second (line: mean; band: lowest to highest interval)"},
        {"legend-lost", lostColour, "packets lost on the link"},
        {"legend-not-sent", notSentColour, "counter steps the sender did not send (not an error)"},
        {"legend-ber", berColour, "bit-error ratio (bit errors per bit received)"},
        {"legend-delay", delayColour, "delay (line: median; dashes: 99th percentile; band: lowest to highest)"},
    };
    const size_t shown = sizeof series / sizeof series[0] - (delayDrawn ? 0 : 1);
    for (size_t i = 0; i < shown; i++) {
        double y = lower.legendTop + 12 + 20 * double(i);
        out += format("<g class=\"legend-entry\" id=\"%s\"><rect x=\"390\" y=\"%.0f\" width=\"28\" height=\"14\" "
                      "fill=\"%s\"/><text x=\"426\" y=\"%.0f\">%s</text></g>\n",
                      series[i].id, y, series[i].colour, y + 11, series[i].words);
    }
    out += "</g>\n";

    // The loss bursts by length.
    out += "<g id=\"bursts\">\n";
    JsonObject buckets;
    bool haveBuckets = haveSummary && buckets.parse(summary.value("loss_bursts"));
    out += format("<text x=\"900\" y=\"%.0f\" font-weight=\"bold\">loss bursts by length (longest %s)</text>\n",
                  lower.legendTop, haveSummary ? figure(summary, "longest_loss_burst").c_str() : "?");
    static const char* const bucketKeys[] = {"1", "2-15", "16-63", "64+"};
    double most = 0;
    for (const char* key : bucketKeys)
        most = std::max(most, haveBuckets ? buckets.number(key) : 0.0);
    const double barsBottom = lower.legendTop + 100, barsHeight = 64;
    for (size_t i = 0; i < 4; i++) {
        double n = haveBuckets ? buckets.number(bucketKeys[i]) : 0;
        double h = n > 0 ? std::max(2.0, barsHeight * std::log10(1 + n) / std::log10(1 + most)) : 0;
        double x = 910 + 64 * double(i);
        out += format("<rect class=\"burst\" x=\"%.0f\" y=\"%.1f\" width=\"40\" height=\"%.1f\" fill=\"%s\"/>", x,
                      barsBottom - h, h, lostColour);
        out += format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>", x + 20, barsBottom - h - 4,
                      haveBuckets ? format("%.0f", n).c_str() : "?");
        out += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n", x + 20, barsBottom + 16,
                      bucketKeys[i]);
    }
    out += format("<line x1=\"900\" y1=\"%.0f\" x2=\"1176\" y2=\"%.0f\" stroke=\"#888888\"/>\n", barsBottom,
                  barsBottom);
    out += format("<text x=\"1038\" y=\"%.0f\" text-anchor=\"middle\">packets in a burst (logarithmic heights)</text>\n",
                  barsBottom + 32);
    out += "</g>\n</svg>\n";
    return out;
}

}  // namespace patterncheck
