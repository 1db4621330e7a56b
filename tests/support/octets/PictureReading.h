#pragma once

#include "Xml.h"

#include <string>
#include <utility>
#include <vector>

// Reading patterncheck's picture back from its XML as a reader of it sees
// it: the time axis from its ticks' labels, the band's runs of seconds, each
// panel's extent, the steps and points of its paths, the delay panel's scale
// and lines, and a logarithmic scale's ticks. Throws std::runtime_error where
// the document is not as drawn.

// The time that a tick's label names, in seconds: "3 s", "2 d", "1:30",
// "14:10", "14:10:05" (clock labels count from midnight).
double tickTime(const std::string& label);

// The time axis as the picture's ticks give it: x of a time in seconds from
// the run's start (clock labels of a run that began at midnight).
struct AxisReading {
    std::vector<std::pair<double, double>> ticks;   // time, x
    double x(double t) const;
};
AxisReading readAxis(const XmlElement& svg);

// The rects of the band of seconds' classes.
std::vector<const XmlElement*> bandRects(const XmlElement& svg);

// What an element and its children cover, in the document's units.
struct Extent {
    double top, bottom, left, right;
    Extent();
    void add(double x, double y);
};
void addExtent(const XmlElement& e, double dx, double dy, Extent& extent);
// The panels, as groups of the document in the order they stand.
std::vector<std::pair<std::string, Extent>> panelExtents(const XmlElement& svg);

// The steps of a path of "M|L x,y H x" commands.
struct Step {
    double from, to, y;   // from < to
};
std::vector<Step> steps(const XmlElement* path);
// The starting points of a path's "M x,y" commands: x, y.
std::vector<std::pair<double, double>> pathPoints(const XmlElement* path);

// The delay panel as drawn: its frame and title, its scale from its ticks
// (from the lowest up), and its paths' steps.
struct DelayReading {
    double top = 0, bottom = 0;
    std::string title;
    std::vector<std::pair<double, double>> ticks;   // y, the value labelled there in ms
    std::vector<Step> range, median, p99;
    double ms(double y) const;
};
DelayReading readDelay(const XmlElement& svg);

// The ticks of a logarithmic scale as drawn: each a group of the class
// given with a line across and, where they stand apart, a label.
struct LogTick {
    double y;
    std::string label;   // empty: the tick is not labelled
};
std::vector<LogTick> logTicks(const XmlElement& panel, const std::string& kind);
