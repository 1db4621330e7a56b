#pragma once

#include <string>
#include <vector>

// One row of the table: a figure of the project beside its floor, the least
// that the same work costs on this machine, measured in the same run.
struct Figure {
    std::string name;   // with its unit and, where there is one, its goal
    double project = 0;
    double floor = 0;
    bool rate = false;  // a rate (more is better), so the cost ratio is floor / project
    int decimals = 0;
};

// How long each part runs: --quick shortens or skips the slow figures.
struct BenchOptions {
    bool quick = false;
    std::string strippedDir;   // stripped binaries: native/ and (maybe) target/
};

double median(std::vector<double> values);
// The peak resident size, in KiB, of one run of a program to its end (from
// the report of /usr/bin/time -v, whose own few pages are all that it adds).
double peakResidentKiBOf(const std::string& program, const std::vector<std::string>& args);

// In this process, with Google Benchmark, against the UI session simulator on
// port 6700: command exchanges, and the coding of one frame.
std::vector<Figure> measureExchange(const BenchOptions& options);

// The programs as processes, against the UI session simulator on port 6700
// and a controller played here.
std::vector<Figure> measureCycles(const BenchOptions& options);
std::vector<Figure> measureFootprint(const BenchOptions& options);
std::vector<Figure> measureIdle(const BenchOptions& options);
// patterngen on a tap "hdlc0" of this namespace.
std::vector<Figure> measurePatterngen(const BenchOptions& options);
// patterncheck over a capture file of a million packets, and live on a tap
// "hdlc0" of this namespace.
std::vector<Figure> measurePatterncheck(const BenchOptions& options);
// patterncheck's picture of a week of 1 s intervals, drawn in-process from
// its JSON lines, beside reading the same lines; and the picture's size.
std::vector<Figure> measurePicture(const BenchOptions& options);
