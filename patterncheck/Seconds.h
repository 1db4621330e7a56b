#pragma once

#include "G826.h"

#include <cstdint>
#include <functional>

// The seconds of a run on the report's time grid, from the one in which the
// stream was found: each second's blocks (packets expected: received, lost,
// broken) and errored blocks, given to G.826 once the second is over.
// Seconds in which nothing arrived are held back, since silence at the end of
// a run is the stream's end: they are given once the stream comes back, or
// once they are enough to begin unavailable time. A last second that the run
// did not see whole is not classified.
namespace patterncheck {

class Seconds {
public:
    // Receives runs of seconds of one final class, in order: the class, the
    // first second's number (from the grid's origin) and how many.
    using RunSink = std::function<void(SecondClass c, uint64_t firstSecond, uint64_t count)>;
    explicit Seconds(RunSink sink);

    // The first block of the stream, in this second of the grid.
    void found(uint64_t second)
    {
        if (!counting_)
            start(second);
    }
    // Blocks in the current second; the second given must not lie before it.
    void blocks(uint64_t second, uint64_t n, uint64_t errored)
    {
        if (!counting_)
            return;
        if (second > second_)
            closeBefore(second);
        blocks_ += n;
        errored_ += errored;
    }
    void unchecked(uint64_t second);
    // Seconds before this one are over.
    void closeBefore(uint64_t second);
    // The run ended `intoSecond` microseconds into second `last` (0: at its
    // start): whole seconds are given, a partial last one is not.
    void finish(uint64_t last, uint64_t intoSecond);

    G826Counts counts() const { return g826_.counts(); }
    bool unavailableNow() const { return g826_.unavailableNow(); }
    // How long the partial last second was, in microseconds, when it held
    // anything of the stream; it is left out.
    uint64_t partialUs() const { return partialUs_; }

private:
    void start(uint64_t second);
    void closeCurrent();
    void classed(SecondClass c, uint64_t count);

    RunSink sink_;
    G826 g826_;
    bool counting_ = false;
    uint64_t second_ = 0;              // the current second
    uint64_t blocks_ = 0, errored_ = 0;
    bool unchecked_ = false;
    uint64_t silent_ = 0;              // silent seconds held back
    uint64_t partialUs_ = 0;
    // The run of one final class being gathered: its class, first second and length.
    SecondClass runClass_ = SecondClass::errorFree;
    uint64_t runFirst_ = 0, runCount_ = 0;
};

}  // namespace patterncheck
