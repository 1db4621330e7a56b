#include "Bench.h"

#include "Picture.h"
#include "SyntheticRun.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The week's picture drawn from its JSON lines, in-process: every line taken,
// then the document made. Returns the document's size.
size_t drawWeek(const std::string& lines)
{
    patterncheck::Picture picture;
    for (size_t at = 0; at < lines.size();) {
        const char* end = static_cast<const char*>(std::memchr(lines.data() + at, '\n', lines.size() - at));
        size_t length = size_t(end - (lines.data() + at));
        if (!picture.take(std::string_view(lines.data() + at, length)))
            throw std::runtime_error("the picture refused a line of the week");
        at += length + 1;
    }
    patterncheck::PictureLabels labels;
    labels.source = "a week";
    return picture.svg(labels).size();
}

// The floor: the same lines found, one by one, and their lengths summed.
size_t readLines(const std::string& lines)
{
    size_t total = 0;
    for (size_t at = 0; at < lines.size();) {
        const char* end = static_cast<const char*>(std::memchr(lines.data() + at, '\n', lines.size() - at));
        size_t length = size_t(end - (lines.data() + at));
        total += length;
        at += length + 1;
    }
    return total;
}

}  // namespace

std::vector<Figure> measurePicture(const BenchOptions& options)
{
    // A week of 1 s intervals with a severely errored second every 1500 s:
    // as many records as a week's live run writes, and a class change in
    // nearly every column.
    SyntheticRun week{"a week", 7 * 86400, 1, 1797206400, {}};
    for (uint64_t s = 700; s < week.seconds; s += 1500)
        week.marked.push_back({s, 1, patterncheck::SecondClass::severelyErrored});
    std::string lines;
    writeSyntheticRun(week, [&](const std::string& line) { lines += line + "\n"; });
    std::fprintf(stderr, "pointlink-bench: patterncheck's picture of a week, %zu MB of JSON lines\n",
                 lines.size() >> 20);

    std::vector<double> project, floor;
    size_t size = 0;
    volatile size_t sink = 0;
    const int repetitions = options.quick ? 3 : 7;
    for (int i = 0; i < repetitions; ++i) {
        Clock::time_point start = Clock::now();
        size = drawWeek(lines);
        project.push_back(secondsSince(start));
        start = Clock::now();
        sink = sink + readLines(lines);
        floor.push_back(secondsSince(start));
    }
    SyntheticRun hour{"a clean hour", 3600, 1, 0, {}};
    std::string hourLines;
    writeSyntheticRun(hour, [&](const std::string& line) { hourLines += line + "\n"; });
    return {
        {"patterncheck --svg: ms to draw a week of 1 s intervals from its JSON (goal < 1000)", median(project) * 1e3,
         median(floor) * 1e3, false, 1},
        {"patterncheck --svg: KB of that week's picture, floor a clean hour's (goal <= 1000)", double(size) / 1e3,
         double(drawWeek(hourLines)) / 1e3, false, 1},
    };
}
