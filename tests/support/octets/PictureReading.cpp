/*
 * Turns a parsed SVG tree back into plain numbers: times and x positions, bounding boxes,
 * horizontal steps, and delay values in milliseconds. Readers look elements up by id, class or tag
 * name, parse their labels and path data, and fill small structs whose x() and ms() then
 * interpolate between the ticks read. The functions share no state, so they may be called in any
 * order, but x() and ms() need their ticks filled first. Where a required element is absent or
 * path data does not fit, they mostly throw instead of guessing.
 */
#include "PictureReading.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

double tickTime(const std::string& label)
{
    double n;
    char unit[4];
    // The colon test has to come first: "%lf %3s" would also match "1:30", as 1 and ":30", and
    // give 1 second. "2 d" gives 172800; a unit other than "d" leaves the number as seconds.
    if (label.find(':') == std::string::npos && std::sscanf(label.c_str(), "%lf %3s", &n, unit) == 2)
        return std::string(unit) == "d" ? n * 86400 : n;
    unsigned a, b, c;
    // The number of fields read picks the form. Two are hours and minutes, so "1:30" is 5400 and
    // "14:10" is 51000, while "14:10:05" is 51005.
    int fields = std::sscanf(label.c_str(), "%u:%u:%u", &a, &b, &c);
    if (fields == 3)
        return a * 3600.0 + b * 60.0 + c;
    if (fields == 2)
        return a * 3600.0 + b * 60.0;
    throw std::runtime_error("a tick labelled \"" + label + "\"");
}

// Linear, and extended beyond the end ticks. With ticks (0, 50) and (3600, 410), t = 1800 gives
// 230. It needs two ticks at different times, or the divisor is zero.
double AxisReading::x(double t) const
{
    // The ends, apart the most: the labels' x are rounded.
    const auto& a = ticks.at(0);
    const auto& b = ticks.at(ticks.size() - 1);
    return a.second + (t - a.first) * (b.second - a.second) / (b.first - a.first);
}

AxisReading readAxis(const XmlElement& svg)
{
    const XmlElement* axis = svg.byId("time-axis");
    if (!axis)
        throw std::runtime_error("no time axis");
    AxisReading reading;
    std::vector<const XmlElement*> ticks;
    axis->collect([](const XmlElement& e) { return e.has("class") && e.attribute("class") == "tick"; }, ticks);
    for (const XmlElement* tick : ticks) {
        for (const auto& child : tick->children) {
            if (child->name != "text")
                continue;
            // Labels 23:00 and 01:00 read as 82800 and 3600; the second becomes 90000. Stored
            // times therefore strictly increase, which keeps the divisor in x() from being zero
            // once there are two ticks.
            double t = tickTime(child->text);
            // A clock's labels start again at midnight.
            while (!reading.ticks.empty() && t <= reading.ticks.back().first)
                t += 86400;
            reading.ticks.push_back({t, child->number("x")});
        }
    }
    return reading;
}

// The pointers lead into the tree, so it must outlive them. A picture without the band gives an
// empty list, not an exception.
std::vector<const XmlElement*> bandRects(const XmlElement& svg)
{
    std::vector<const XmlElement*> rects;
    const XmlElement* band = svg.byId("seconds");
    if (band)
        band->collect([](const XmlElement& e) { return e.name == "rect" && e.has("class"); }, rects);
    return rects;
}

// Inverted infinities let the first add() set all four sides. An extent to which nothing was added
// keeps top above bottom.
Extent::Extent() : top(INFINITY), bottom(-INFINITY), left(INFINITY), right(-INFINITY) {}

void Extent::add(double x, double y)
{
    top = std::min(top, y);
    bottom = std::max(bottom, y);
    left = std::min(left, x);
    right = std::max(right, x);
}

namespace {

// The points of a path's commands M, L, H, V, h, v and Z.
void addPath(const std::string& d, double dx, double dy, Extent& extent)
{
    // The command stays in force until the next letter, so further numbers reuse it. "M10,20H30v5"
    // adds (10,20), (30,20) and (30,25).
    char command = 'M';
    double x = 0, y = 0;
    const char* at = d.c_str();
    while (*at) {
        if (std::isalpha(static_cast<unsigned char>(*at))) {
            command = *at++;
            continue;
        }
        if (*at == ' ' || *at == ',') {
            at++;
            continue;
        }
        char* end = nullptr;
        double a = std::strtod(at, &end);
        // Without this check an unreadable character would never be passed and the loop would not
        // end.
        if (end == at)
            throw std::runtime_error("a path not understood: " + d);
        at = end;
        switch (command) {
        case 'M':
        case 'L':
            x = a;
            while (*at == ',' || *at == ' ')
                at++;
            y = std::strtod(at, &end);
            at = end;
            break;
        case 'H': x = a; break;
        case 'V': y = a; break;
        case 'h': x += a; break;
        case 'v': y += a; break;
        default: throw std::runtime_error("a path command not understood: " + d);
        }
        // The offset is added only here; x and y stay in the path's own coordinates, so that h and
        // v build on the previous point and H and V keep the other coordinate.
        extent.add(x + dx, y + dy);
    }
}

}  // namespace

void addExtent(const XmlElement& e, double dx, double dy, Extent& extent)
{
    if (e.name == "title")
        return;
    double tx, ty;
    // Offsets add up down the tree: a group moved by 10 inside one moved by 5 puts its children at
    // 15. They are passed by value, so siblings are unaffected.
    if (e.has("transform") && std::sscanf(e.attribute("transform").c_str(), "translate(%lf,%lf)", &tx, &ty) == 2) {
        dx += tx;
        dy += ty;
    }
    if (e.name == "rect") {
        double x = (e.has("x") ? e.number("x") : 0) + dx, y = (e.has("y") ? e.number("y") : 0) + dy;
        extent.add(x, y);
        extent.add(x + e.number("width"), y + e.number("height"));
    } else if (e.name == "line") {
        extent.add(e.number("x1") + dx, e.number("y1") + dy);
        extent.add(e.number("x2") + dx, e.number("y2") + dy);
    } else if (e.name == "text") {
        // Text height is estimated from the font size around the baseline: size 12 at y = 100
        // covers 90.4 to 103. The width is not estimated; only the anchor's x counts.
        double size = e.has("font-size") ? e.number("font-size") : 12;
        extent.add(e.number("x") + dx, e.number("y") + dy - 0.8 * size);
        extent.add(e.number("x") + dx, e.number("y") + dy + size / 4);
    } else if (e.name == "path") {
        addPath(e.attribute("d"), dx, dy, extent);
    } else if (e.name == "circle") {
        double r = e.number("r");
        extent.add(e.number("cx") + dx - r, e.number("cy") + dy - r);
        extent.add(e.number("cx") + dx + r, e.number("cy") + dy + r);
    }
    for (const auto& child : e.children)
        addExtent(*child, dx, dy, extent);
}

std::vector<std::pair<std::string, Extent>> panelExtents(const XmlElement& svg)
{
    std::vector<std::pair<std::string, Extent>> panels;
    // Only direct children count as panels; groups nested inside them just widen their panel's
    // extent.
    for (const auto& child : svg.children) {
        if (child->name != "g" || !child->has("id"))
            continue;
        Extent extent;
        addExtent(*child, 0, 0, extent);
        panels.push_back({child->attribute("id"), extent});
    }
    return panels;
}

std::vector<Step> steps(const XmlElement* path)
{
    if (!path)
        throw std::runtime_error("no such path");
    std::vector<Step> found;
    const std::string& d = path->attribute("d");
    // The increment steps past the letter just handled, or the search would find it again.
    for (size_t at = 0; (at = d.find_first_of("ML", at)) != std::string::npos; at++) {
        double x0, y, x1;
        if (std::sscanf(d.c_str() + at + 1, "%lf,%lfH%lf", &x0, &y, &x1) != 3)
            throw std::runtime_error("a path not of steps: " + d);
        // A step may be drawn right to left: "L50,20H10" becomes from 10, to 50, y 20.
        found.push_back({std::min(x0, x1), std::max(x0, x1), y});
    }
    return found;
}

// SVG's y grows downwards, hence a.first - y. With ticks (200, 0) and (150, 10), y = 175 gives 5
// ms. Fewer than two ticks make at() throw.
double DelayReading::ms(double y) const
{
    const auto& a = ticks.at(0);
    const auto& b = ticks.at(1);
    return a.second + (a.first - y) * (b.second - a.second) / (a.first - b.first);
}

DelayReading readDelay(const XmlElement& svg)
{
    const XmlElement* panel = svg.byId("delay");
    if (!panel)
        throw std::runtime_error("no delay panel");
    DelayReading reading;
    // Only the panel's direct children are looked at, so a tick's own label, one level down, is
    // not taken for the title.
    for (const auto& child : panel->children) {
        if (child->name == "rect") {
            reading.top = child->number("y");
            reading.bottom = reading.top + child->number("height");
        } else if (child->name == "text") {
            reading.title = child->text;
        } else if (child->has("class") && child->attribute("class") == "delay-tick") {
            // A tick group holds its line first and its label second; the order matters, as
            // neither is checked by name.
            const XmlElement& line = *child->children.at(0);
            const XmlElement& label = *child->children.at(1);
            reading.ticks.push_back({line.number("y1"), std::stod(label.text)});
        }
    }
    // steps() throws on null, so a panel lacking one of these three paths fails the whole reading.
    reading.range = steps(panel->byId("delay-range"));
    reading.median = steps(panel->byId("delay-median"));
    reading.p99 = steps(panel->byId("delay-p99"));
    return reading;
}

std::vector<std::pair<double, double>> pathPoints(const XmlElement* path)
{
    std::vector<std::pair<double, double>> points;
    if (!path)
        throw std::runtime_error("no such path");
    const std::string& d = path->attribute("d");
    // Only M is sought, so whatever is drawn from each start is skipped: "M10,5v3M20,7v3" gives
    // (10,5) and (20,7).
    for (size_t at = 0; (at = d.find('M', at)) != std::string::npos; at++) {
        double x, y;
        if (std::sscanf(d.c_str() + at + 1, "%lf,%lf", &x, &y) != 2)
            throw std::runtime_error("a path not understood: " + d);
        points.push_back({x, y});
    }
    return points;
}


std::vector<LogTick> logTicks(const XmlElement& panel, const std::string& kind)
{
    std::vector<const XmlElement*> groups;
    // The class attribute must equal kind as a whole; a group with a second class beside it does
    // not match.
    panel.collect([&](const XmlElement& e) { return e.has("class") && e.attribute("class") == kind; }, groups);
    std::vector<LogTick> ticks;
    for (const XmlElement* g : groups) {
        LogTick tick{g->children.at(0)->number("y1"), ""};
        if (g->children.size() > 1)
            tick.label = g->children.at(1)->text;
        ticks.push_back(tick);
    }
    return ticks;
}

