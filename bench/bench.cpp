// pointlink-bench: measures the project's programs and session library beside
// floors, the least that the same work costs, all in one run on this machine,
// and prints one table. scripts/bench builds and runs it.
// Usage: pointlink-bench [--quick] [--stripped DIR] [--patterncheck]
// (--patterncheck: only patterncheck's rows, over captures and live)
#include "Bench.h"

#include "Netns.h"
#include "SimulatorThread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

namespace {

// The cost ratio: how many times the floor's cost the project's is, whatever
// the unit; 1.00 is the floor itself, more is worse.
double costRatio(const Figure& figure)
{
    if (figure.rate)
        return figure.project > 0 ? figure.floor / figure.project : 0;
    return figure.floor > 0 ? figure.project / figure.floor : 0;
}

void printTable(const std::vector<Figure>& figures)
{
    size_t width = std::strlen("figure");
    for (const Figure& f : figures)
        width = std::max(width, f.name.size());
    std::printf("%-*s %14s %14s %7s\n", int(width), "figure", "project", "floor", "ratio");
    for (const Figure& f : figures)
        std::printf("%-*s %14.*f %14.*f %7.2f\n", int(width), f.name.c_str(), f.decimals, f.project,
                    f.decimals, f.floor, costRatio(f));
}

}  // namespace

int main(int argc, char* argv[])
{
    BenchOptions options;
    bool onlyPatterncheck = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            options.quick = true;
        else if (std::strcmp(argv[i], "--patterncheck") == 0)
            onlyPatterncheck = true;
        else if (std::strcmp(argv[i], "--stripped") == 0 && i + 1 < argc)
            options.strippedDir = argv[++i];
        else {
            std::fprintf(stderr, "usage: pointlink-bench [--quick] [--stripped DIR] [--patterncheck]\n");
            return 2;
        }
    }
    try {
        // Port 6700 is fixed and patterngen wants "hdlc0": both in a network
        // namespace of this run's own, where nobody else's traffic is.
        enterPrivateNetworkNamespace();
        ModemSimulator::Options simulatorOptions;   // port 6700, "LEDs Green,Off"
        SimulatorThread modemSim(simulatorOptions);

        std::vector<Figure> figures;
        std::vector<std::vector<Figure> (*)(const BenchOptions&)> measures = {
            measureExchange, measureCycles, measureFootprint, measurePatterngen, measurePatterncheck,
            measurePicture,  measureIdle};
        if (onlyPatterncheck)
            measures = {measurePatterncheck};
        for (auto* measure : measures) {
            std::vector<Figure> part = measure(options);
            figures.insert(figures.end(), part.begin(), part.end());
        }
        printTable(figures);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pointlink-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
