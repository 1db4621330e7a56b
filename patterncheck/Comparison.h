#pragma once

#include "Tally.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The link test at both ends: the near end's record of the frames the
// kernel put on the line, and the far end's record of the frames that
// arrived, matched frame by frame. A near frame that never arrived was lost
// on the way, whatever the sender's counter did; a far frame that the near
// record lacks was missed by the near capture, not made by the link. Both
// records in time order; times in microseconds, each on its record's clock.
//
// The two clocks may differ by any offset and drift apart (two machines):
// the offset is found from the counters, whose steps a saturated line makes
// at random, so that a few in a row are found in one place only; the drift
// is followed frame by frame. The alignment is held to account: where it
// stops explaining the far frames (a clock stepped, a capture had a gap, the
// drift ran beyond what is followed), it is found again from the frames
// after that point, and the stretch between is not checked. On one clock (both ends on one machine) the
// delay of each frame is its one-way delay; on two, only its variation can
// be known, and the report says so.
namespace patterncheck {

class Comparison {
public:
    using Sink = Tally::Sink;

    // sameClock: both records stamped by one clock (live on one machine).
    Comparison(ReportOptions options, bool sameClock, Sink sink, Sink records = nullptr);

    // Starts the report's clock (live); otherwise the far record's first frame does.
    void start(uint64_t timeUs);
    // A frame of each record, as captured.
    void near(uint64_t timeUs, const uint8_t* data, size_t length);
    void far(uint64_t timeUs, const uint8_t* data, size_t length);
    // Both records are read from files side by side, the near one kept
    // ahead as nearWanted() asks: far frames are matched as they come, once
    // the near frames they may be matched with have been read, and what is
    // decided is reported after a bounded hold. Only a window of each record
    // is held, whatever the run's length.
    void fromFiles() { fromFiles_ = true; }
    // Whether the far frames held need near frames not yet read (from
    // files). Reading near frames until nearWanted(aheadUs) turns false
    // keeps the near record that much further ahead.
    bool nearWanted(uint64_t aheadUs = 0) const;
    // The near record is whole: far frames are matched as they come (read
    // from a file before the far one, or to its end side by side).
    void nearComplete();
    // The far record has ended (from files): the near one is read as long
    // as the offset between them is still looked for.
    void farComplete() { farComplete_ = true; }
    // A live capture's counts of frames dropped before they were read
    // (running totals), read at readUs before each read of the far record,
    // and when the read before it ended (readUs where not known): the near
    // frames of what it dropped are not checked.
    void farCaptureDrops(uint64_t total, uint64_t readUs, uint64_t readEndedUs);
    // The same for the near capture, before each read of the near record:
    // the far frames of what it dropped are near_missed.
    void nearCaptureDrops(uint64_t total, uint64_t readUs, uint64_t readEndedUs);
    // Live: time passes, and what is old enough is decided and reported.
    void advance(uint64_t nowUs);
    // The end: everything is decided and the summary reported. False, with
    // the reason, when the two records cannot be matched (then nothing is
    // reported).
    bool finish(uint64_t endUs, bool damaged, std::string& failure);

    int exitStatus() const { return tally_.exitStatus(); }
    bool finished() const { return finished_; }
    // Test packets of the far record so far, and the time it spans.
    uint64_t farPackets() const { return farPackets_; }
    uint64_t elapsedUs() const { return started_ && nowUs_ > startUs_ ? nowUs_ - startUs_ : 0; }
    // What is held now: near frames, far packets, and events decided but not
    // yet reported. Bounded by the windows the comparison needs, not the run.
    size_t held() const { return near_.size() + far_.size() + events_.size(); }

    // Far frames are held this long (live) before they are matched: the
    // near frames before them have been read by then.
    static constexpr uint64_t holdUs = 500000;
    // Two clocks: the delays' drift is first fitted over this much of the
    // far record (or this many delays, if they come first), held until then;
    // after it, the line is updated as the run goes on.
    static constexpr uint64_t firstStretchUs = 60000000;
    static constexpr size_t firstStretchDelays = 32768;
    // Before the offset is found: far packets held for the votes at most
    // (then the oldest half goes), near frames likewise, and how far the
    // near record is read ahead of the far one (from the first frame of
    // each), so that a near capture begun that much earlier aligns at once.
    static constexpr size_t mostFarForVotes = 1 << 17;
    static constexpr size_t mostNearForVotes = 1 << 18;
    static constexpr uint64_t nearLeadForVotesUs = 10000000;

private:
    struct NearFrame {
        uint64_t timeUs;
        uint8_t counter;
        bool matched;
    };
    struct FarFrame {
        uint64_t timeUs;
        uint16_t bits;        // bits that differ from the test packet outside the counter
        uint8_t counter;
    };
    // What the matching found, reported in time order once nothing decided
    // later can come before it (and, on two clocks, once the drift is fitted).
    struct Event {
        enum class Kind : uint8_t {
            packet, duplicate, corrupted, outOfOrder, lost, unchecked, nearMissed, outside, burstEnd, captureDropped
        };
        Event(uint64_t time, Kind k, uint32_t n = 0) : timeUs(time), bits(n), kind(k) {}
        uint64_t timeUs;
        double delayUs = 0;       // packet, corrupted: far time less near time, less the first offset found
                                  // (and, two clocks, less the offset's jumps at each re-alignment)
        double nearS = 0;         // the near frame's time, from the near record's first, for the drift
        uint32_t bits;            // bits in error (corrupted, outOfOrder, copies); burstEnd: the burst's length;
                                  // captureDropped: the frames
        Kind kind;
        bool hasDelay = false;
    };

    void farPacket(uint64_t timeUs, const uint8_t* packet);
    bool findOffset(std::string& failure);
    bool voteFrom(size_t from, size_t voters, const std::vector<uint32_t>& first, const std::vector<uint32_t>& place,
                  std::string& failure);
    void matchReady(uint64_t beforeUs);
    bool matchFar(const FarFrame& f);
    bool explains(size_t farIndex) const;
    bool explainsAhead() const;
    void loseAlignment(uint64_t atUs);
    void matchHeld();
    double agreementAfter(uint64_t index) const;
    bool sentAfter(const NearFrame& n, const FarFrame& f) const;
    bool swappedAhead(const FarFrame& f, double predicted, double window);
    bool paceFrom(size_t from, std::string& failure);
    bool paceFrom(size_t from, double tolerance, std::string& failure);
    void alignAt(std::vector<double>& offsets);
    const NearFrame& nearAt(uint64_t index) const { return near_[index - nearBase_]; }
    bool followsAsSent(uint64_t index) const;
    void loseNearBefore(uint64_t index, bool unchecked);
    void retireNear(uint64_t dueBeforeUs);
    double windowUs() const;
    void release(uint64_t beforeUs);
    void addEvent(const Event& e);
    void fitDrift();
    bool nearReaches(uint64_t farUs, uint64_t aheadUs) const;
    double retireMarginUs() const;
    void matchCovered();
    void retireBehind();
    void releaseDecided();
    void voteAgain();
    void slideNear();
    void report(const Event& e);
    NearFrame& nearAt(uint64_t index) { return near_[index - nearBase_]; }
    uint64_t nearEnd() const { return nearBase_ + near_.size(); }

    Tally tally_;
    bool sameClock_;
    bool started_ = false, finished_ = false, offsetKnown_ = false, nearComplete_ = false;
    bool fromFiles_ = false, farComplete_ = false;
    size_t nextVoteAt_ = 0;     // far packets held when the offset is next looked for
    uint64_t nextNearVoteAt_ = 0;   // near frames read when it is next looked for (from files)
    uint64_t nextReleaseUs_ = 0;    // far time at which decided events are next reported (from files)
    uint64_t firstNearUs_ = 0;      // the near record's first frame, read or not
    double reachUs_ = 0;            // beyond a far frame's predicted time, what its matching may look at
    uint64_t startUs_ = 0, nowUs_ = 0;

    // Frames held in order, taken from the front: a vector whose taken part
    // is dropped now and then (cheaper to index than a deque, and a near
    // record read whole is one block).
    template <typename T>
    class Window {
    public:
        void push_back(const T& t) { items_.push_back(t); }
        void pop_front()
        {
            if (++head_ >= 4096 && head_ * 2 >= items_.size()) {
                items_.erase(items_.begin(), items_.begin() + long(head_));
                head_ = 0;
            }
        }
        size_t size() const { return items_.size() - head_; }
        bool empty() const { return size() == 0; }
        T& operator[](size_t i) { return items_[head_ + i]; }
        const T& operator[](size_t i) const { return items_[head_ + i]; }
        T& front() { return items_[head_]; }
        T& back() { return items_.back(); }
        const T& back() const { return items_.back(); }

    private:
        std::vector<T> items_;
        size_t head_ = 0;
    };

    Window<NearFrame> near_;
    uint64_t nearBase_ = 0;     // the index of near_.front()
    uint64_t cursor_ = 0;       // the first near frame after the last one matched
    Window<FarFrame> far_;      // far packets not yet matched
    uint64_t farPackets_ = 0;
    // A live capture's drops, each count with the span of time it fell in:
    // a ring drops only while it is full, and only a read frees it, so what
    // a count adds came during the read before it (from the count before to
    // when that read ended), or once the ring had filled again, after the
    // last frame it kept (idleFromUs, raised as those frames are read).
    // Where in the span the frames fell is not known: as many frames due
    // in it (its edges widened by how far a due time strays) are not
    // checked, or near_missed. Spans leave once the frames decided are past them.
    struct DropSpan {
        uint64_t fromUs, amongToUs, idleFromUs, toUs;
        uint64_t left;   // frames of it not yet accounted for
    };
    struct Drops {
        uint64_t seen = 0, readUs = 0;   // the count at its last read, and when
        Window<DropSpan> spans;
    };
    void addDrops(Drops& drops, uint64_t total, uint64_t readUs, uint64_t readEndedUs);
    static void keptBefore(Drops& drops, uint64_t timeUs);
    void forgetDropsBefore(Drops& drops, double timeUs);
    long spanHolding(const Drops& drops, double timeUs) const;
    bool takeDrop(Drops& drops, double timeUs);
    bool withinDrops(const Drops& drops, double timeUs) const;
    double dropMarginUs() const;
    Drops farDrops_, nearDrops_;
    uint64_t firstFarUs_ = 0, lastFarUs_ = 0;
    bool anyFar_ = false;

    double offsetUs_ = 0;       // far clock less near clock, the delay in it
    double firstOffsetUs_ = 0;  // the offset first found: events' delays are kept from it
    uint64_t nearOriginUs_ = 0; // the near record's first frame
    double jitterUs_ = 0;       // how far a frame's offset strays from it, smoothed
    double periodUs_ = 0;       // the line's frame period, from the near record
    // The alignment held to account: lost at a far frame, looked for again
    // (realigning_), and until a far frame it explains, not yet trusted;
    // the far frames before the place found again are not checked where
    // the offset jumped there.
    bool realigning_ = false, trusted_ = true, jumped_ = false;
    uint64_t lostAtUs_ = 0;
    double stepUs_ = 0;         // two clocks: the offset's jumps at re-alignments, kept out of the delays
    uint64_t farShiftUs_ = 0;   // added to the far times since the far clock stepped back
    bool steppedBack_ = false, alignAfterStep_ = false;   // aligned again at the first far frame after a step back
    uint64_t stepBackAtUs_ = 0;
    uint64_t lastMatchFarUs_ = 0;   // the last far frame matched: the drift since is no step
    uint64_t lossRun_ = 0;

    Window<Event> events_;       // decided, not yet reported (kept in time order when reported)
    // Two clocks: the line through (near time, delay) along the least
    // delays, whose slope is the drift: fitted over the first stretch, then
    // updated from the least delay of each piece of the run (at most 32
    // pieces: where the run outgrows them, two become one).
    struct Piece {
        double leastS = 0, leastUs = 0;   // its least delay (not of a frame that came ahead of its turn)
        double lowS = 0, lowUs = 0;       // its delay lowest above the line
        bool seen = false, lowSeen = false;
    };
    static constexpr size_t mostPieces = 32;
    void addToPieces(double s, double delayUs, bool ahead);
    void fitPieces();
    double aboveLine(double s, double delayUs) const { return delayUs - lineAtUs_ - slope_ * (s - lineFromS_); }
    bool fitted_ = false;
    size_t heldDelays_ = 0;       // delays held before the first fit
    Piece pieces_[mostPieces];
    size_t piecesUsed_ = 0;
    double piecesFromS_ = 0, pieceS_ = 0, lastPieceFromS_ = 0;
    double slope_ = 0, lineFromS_ = 0, lineAtUs_ = 0;   // us of delay a second; where it is fitted
};

}  // namespace patterncheck
