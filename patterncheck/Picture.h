#pragma once

#include "Figures.h"
#include "G826.h"
#include "RunColumns.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A picture of a link-test run as one self-contained SVG document: on one
// time axis the packets per second, link loss, steps not sent and undecided,
// the columns with duplicates, packets out of order and corrupted packets,
// each second's G.826 class as a band, the bit-error ratio and, when both
// ends were compared, the frames' delay; below them the legend and the loss
// bursts, and above them the summary and the verdict. The panels stand one
// below the other as one table in Picture.cpp lists them. It is drawn from
// the objects of the JSON report, taken one at a time as a run makes them or
// as a saved run's lines give them, so that both draw the same picture. The
// records are read and merged into columns by RunColumns; this draws them.
namespace patterncheck {

// What the drawing takes from outside the records.
struct PictureLabels {
    std::string source;          // what was checked, in words
    long utcOffsetSeconds = 0;   // of the clock whose times a live run is shown in
    std::string zone;            // that clock's name
};

class Picture {
public:
    // Columns of the time axis, and the longest line taken (see RunColumns).
    static constexpr size_t columns = RunColumns::columns;
    static constexpr size_t maxLine = RunColumns::maxLine;

    // One object of the JSON report: an interval, a run of seconds or the
    // summary; objects of other types are passed over. False when the line
    // is not such an object (the picture is then as it was).
    bool take(std::string_view line);
    // Whether no interval and no second has been taken.
    bool empty() const { return run_.empty(); }
    // The Unix time of the run's start, when its records carry clock time.
    bool clockStart(double& unixTime) const;
    // The document.
    std::string svg(const PictureLabels& labels) const;

    // The colour of a class in the band ("#rrggbb").
    static const char* classColour(SecondClass c);

private:
    // One drawing: the columns placed on the time axis, the summary, a
    // function a panel and the panels' table (Picture.cpp).
    struct Scene;

    RunColumns run_;   // what is drawn, read and merged from the records
};

}  // namespace patterncheck
