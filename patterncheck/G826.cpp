#include "G826.h"

namespace patterncheck {

void G826::commitAvailable(const Second& s)
{
    committed_.available++;
    committed_.blocks += s.blocks;
    if (s.severe()) {
        committed_.errored++;
        committed_.severelyErrored++;
        return;
    }
    committed_.backgroundBlocks += s.blocks;
    committed_.backgroundBlockErrors += s.errored;
    if (s.errored)
        committed_.errored++;
    else
        committed_.errorFree++;
}

void G826::commitPending(bool asAvailable)
{
    for (unsigned i = 0; i < pendingCount_; i++) {
        if (asAvailable)
            commitAvailable(pending_[i]);
        else
            committed_.unavailable++;
    }
    pendingCount_ = 0;
}

void G826::second(uint64_t blocks, uint64_t erroredBlocks, bool unchecked)
{
    if (unchecked) {
        committed_.unchecked++;
        return;
    }
    Second s{blocks, erroredBlocks};
    // A second that continues the run that may switch the state joins it;
    // one that breaks it settles the run in the state that holds.
    bool continuesRun = s.severe() != unavailable_;
    if (!continuesRun) {
        commitPending(!unavailable_);
        if (unavailable_)
            committed_.unavailable++;
        else
            commitAvailable(s);
        return;
    }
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
    committed_.unavailable += n;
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
