#pragma once

#include <cstdint>
#include <functional>

// The error performance of ITU-T G.826, counted on packets as blocks: one
// second at a time in, classified seconds and their counts out. A test set's
// rules: a second with 30 % or more of its blocks errored, or with nothing
// while the stream is expected, is severely errored; ten severely errored
// seconds in a row begin unavailable time and are themselves unavailable; ten
// that are not severely errored end it and are themselves available. The
// counts already given are corrected when either happens. Errored seconds,
// severely errored seconds and background block errors count over available
// time only. Each second's class is also given out, in order, once it is final.
namespace patterncheck {

// A second's final class, from the best to the worst: a column of the picture
// that holds several seconds shows the worst of them.
enum class SecondClass : uint8_t { errorFree, unchecked, errored, severelyErrored, unavailable };
constexpr unsigned secondClasses = 5;
// Its JSON name: "error_free", "unchecked", "errored", "severely_errored", "unavailable".
const char* secondClassName(SecondClass c);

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
    // Receives `count` seconds in a row of one final class, in the order of
    // the seconds.
    using ClassSink = std::function<void(SecondClass c, uint64_t count)>;

    explicit G826(ClassSink sink = nullptr) : sink_(std::move(sink)) {}

    // One second of the stream: its blocks (packets expected, received or
    // lost) and how many of them were errored. A second that the capture
    // could not see whole (unchecked) is left out and does not break a run.
    void second(uint64_t blocks, uint64_t erroredBlocks, bool unchecked = false);
    // The same for n seconds in which nothing arrived.
    void silentSeconds(uint64_t n);
    // The end of the run: the seconds whose fate a run still decides take the
    // class that the counts show them in, and are given out.
    void end();

    // The counts as a test set shows them now: seconds whose fate a run still
    // decides are counted as the current state has them.
    G826Counts counts() const;
    bool unavailableNow() const { return unavailable_; }

private:
    struct Second {
        uint64_t blocks, errored;
        uint64_t uncheckedBefore;   // unchecked seconds between it and the pending second before it
        bool severe() const { return blocks == 0 || errored * 10 >= blocks * 3; }   // the 30 % rule
    };
    void commitAvailable(const Second& s);
    void commitPending(bool asAvailable);
    void commitUnavailable(uint64_t n);
    void giveOut(SecondClass c, uint64_t count)
    {
        if (sink_ && count)
            sink_(c, count);
    }

    ClassSink sink_;
    G826Counts committed_;
    bool unavailable_ = false;
    // The run that may switch the state: severely errored seconds while
    // available, or the others while unavailable; at most switchRun - 1.
    Second pending_[switchRun];
    unsigned pendingCount_ = 0;
    // Unchecked seconds after the last pending one: their class is final, but
    // they are given out in order, after the pending seconds before them.
    uint64_t uncheckedWaiting_ = 0;
};

}  // namespace patterncheck
