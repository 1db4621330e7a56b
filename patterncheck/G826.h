#pragma once

#include <cstdint>

// The error performance of ITU-T G.826, counted on packets as blocks: one
// second at a time in, classified seconds and their counts out. A test set's
// rules: a second with 30 % or more of its blocks errored, or with nothing
// while the stream is expected, is severely errored; ten severely errored
// seconds in a row begin unavailable time and are themselves unavailable; ten
// that are not severely errored end it and are themselves available. The
// counts already given are corrected when either happens. Errored seconds,
// severely errored seconds and background block errors count over available
// time only.
namespace patterncheck {

struct G826Counts {
    uint64_t available = 0, unavailable = 0;
    uint64_t errorFree = 0, errored = 0, severelyErrored = 0;   // available seconds only
    uint64_t blocks = 0, backgroundBlocks = 0, backgroundBlockErrors = 0;
    uint64_t unchecked = 0;   // seconds the capture could not see whole, left out
    double erroredRatio() const { return ratio(errored, available); }
    double severelyErroredRatio() const { return ratio(severelyErrored, available); }
    double backgroundBlockErrorRatio() const { return ratio(backgroundBlockErrors, backgroundBlocks); }

private:
    static double ratio(uint64_t part, uint64_t whole) { return whole ? double(part) / double(whole) : 0.0; }
};

class G826 {
public:
    // How many seconds in a row begin or end unavailable time.
    static constexpr unsigned switchRun = 10;

    // One second of the stream: its blocks (packets expected, received or
    // lost) and how many of them were errored. A second that the capture
    // could not see whole (unchecked) is left out and does not break a run.
    void second(uint64_t blocks, uint64_t erroredBlocks, bool unchecked = false);
    // The same for n seconds in which nothing arrived.
    void silentSeconds(uint64_t n);

    // The counts as a test set shows them now: seconds whose fate a run still
    // decides are counted as the current state has them.
    G826Counts counts() const;
    bool unavailableNow() const { return unavailable_; }

private:
    struct Second {
        uint64_t blocks, errored;
        bool severe() const { return blocks == 0 || errored * 10 >= blocks * 3; }   // the 30 % rule
    };
    void commitAvailable(const Second& s);
    void commitPending(bool asAvailable);

    G826Counts committed_;
    bool unavailable_ = false;
    // The run that may switch the state: severely errored seconds while
    // available, or the others while unavailable; at most switchRun - 1.
    Second pending_[switchRun];
    unsigned pendingCount_ = 0;
};

}  // namespace patterncheck
