#include "G826.h"

namespace patterncheck {

const char* secondClassName(SecondClass c)
{
    static const char* const names[secondClasses] = {"error_free", "unchecked", "errored", "severely_errored",
                                                     "unavailable"};
    return names[unsigned(c)];
}

void G826::commitAvailable(const Second& s)
{
    committed_.available++;
    committed_.blocks += s.blocks;
    if (s.severe()) {
        committed_.errored++;
        committed_.severelyErrored++;
        giveOut(SecondClass::severelyErrored, 1);
        return;
    }
    committed_.backgroundBlocks += s.blocks;
    committed_.backgroundBlockErrors += s.errored;
    if (s.errored)
        committed_.errored++;
    else
        committed_.errorFree++;
    giveOut(s.errored ? SecondClass::errored : SecondClass::errorFree, 1);
}

void G826::commitUnavailable(uint64_t n)
{
    committed_.unavailable += n;
    giveOut(SecondClass::unavailable, n);
}

void G826::commitPending(bool asAvailable)
{
    for (unsigned i = 0; i < pendingCount_; i++) {
        giveOut(SecondClass::unchecked, pending_[i].uncheckedBefore);
        if (asAvailable)
            commitAvailable(pending_[i]);
        else
            commitUnavailable(1);
    }
    pendingCount_ = 0;
    giveOut(SecondClass::unchecked, uncheckedWaiting_);
    uncheckedWaiting_ = 0;
}

void G826::second(uint64_t blocks, uint64_t erroredBlocks, bool unchecked)
{
    if (unchecked) {
        committed_.unchecked++;
        if (pendingCount_ > 0)
            uncheckedWaiting_++;
        else
            giveOut(SecondClass::unchecked, 1);
        return;
    }
    Second s{blocks, erroredBlocks, 0};
    // A second that continues the run that may switch the state joins it;
    // one that breaks it settles the run in the state that holds.
    bool continuesRun = s.severe() != unavailable_;
    if (!continuesRun) {
        commitPending(!unavailable_);
        if (unavailable_)
            commitUnavailable(1);
        else
            commitAvailable(s);
        return;
    }
    s.uncheckedBefore = uncheckedWaiting_;   // none without a pending second
    uncheckedWaiting_ = 0;
    pending_[pendingCount_++] = s;
    if (pendingCount_ < switchRun)
        return;
    // The run is long enough: the state switches, and the run belongs to the new one.
    unavailable_ = !unavailable_;
    commitPending(!unavailable_);
}

void G826::silentSeconds(uint64_t n)
{
    // Past one run's length the state is unavailable whatever it was, so a
    // silence of years costs no more than one of ten seconds.
    for (; n > 0 && !(unavailable_ && pendingCount_ == 0); n--)
        second(0, 0);
    commitUnavailable(n);
}

void G826::end()
{
    commitPending(!unavailable_);
}

G826Counts G826::counts() const
{
    // The run still pending is shown in the state that holds until it
    // reaches its length: severely errored available seconds, or unavailable ones.
    G826Counts shown = committed_;
    for (unsigned i = 0; i < pendingCount_; i++) {
        if (unavailable_) {
            shown.unavailable++;
            continue;
        }
        shown.available++;
        shown.blocks += pending_[i].blocks;
        shown.errored++;
        shown.severelyErrored++;
    }
    return shown;
}

}  // namespace patterncheck
