#include "Seconds.h"

namespace patterncheck {

Seconds::Seconds(RunSink sink)
    : sink_(std::move(sink)), g826_([this](SecondClass c, uint64_t count) { classed(c, count); })
{
}

void Seconds::start(uint64_t second)
{
    counting_ = true;
    second_ = runFirst_ = second;
}

void Seconds::unchecked(uint64_t second)
{
    if (!counting_)
        return;
    closeBefore(second);
    unchecked_ = true;
}

void Seconds::closeBefore(uint64_t second)
{
    if (!counting_ || second <= second_)
        return;
    closeCurrent();
    silent_ += second - second_ - 1;
    second_ = second;
    if (silent_ >= G826::switchRun || g826_.unavailableNow()) {
        g826_.silentSeconds(silent_);
        silent_ = 0;
    }
}

// The current second is over: one in which something arrived, or that the
// capture could not see whole, is given with the silence before it.
void Seconds::closeCurrent()
{
    if (blocks_ || errored_ || unchecked_) {
        g826_.silentSeconds(silent_);
        silent_ = 0;
        g826_.second(blocks_, errored_, unchecked_);
    } else {
        silent_++;
    }
    blocks_ = errored_ = 0;
    unchecked_ = false;
}

void Seconds::finish(uint64_t last, uint64_t intoSecond)
{
    if (counting_) {
        // Every second before the one the run ended in is whole.
        closeBefore(last);
        if (intoSecond > 0 && (blocks_ || errored_ || unchecked_)) {
            // The stream went on into it: the silence before it was within the stream.
            partialUs_ = intoSecond;
            g826_.silentSeconds(silent_);
        }
    }
    g826_.end();
    if (runCount_ > 0)
        sink_(runClass_, runFirst_, runCount_);
    runFirst_ += runCount_;
    runCount_ = 0;
}

// Seconds are given out in order once their class is final; a run of one
// class is reported when a second of another class ends it.
void Seconds::classed(SecondClass c, uint64_t count)
{
    if (runCount_ > 0 && c != runClass_) {
        sink_(runClass_, runFirst_, runCount_);
        runFirst_ += runCount_;
        runCount_ = 0;
    }
    runClass_ = c;
    runCount_ += count;
}

}  // namespace patterncheck
