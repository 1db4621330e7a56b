#pragma once

#include "Tap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The impairing relay of the link tests and of link-relay: frames of
// patterngen's stream taken from a tap, impaired from a table and in time,
// and handed to the interface where patterncheck listens. The kernels here
// have no netem, so the impairments are made here, where the caller knows
// exactly what it did.
struct RelayImpairment {
    enum class Kind { Drop, Duplicate, FlipBit };
    Kind kind;
    size_t frame;       // its index among the frames taken
    size_t offset = 0;  // FlipBit: the octet and the bit flipped
    int bit = 0;
};

using FrameList = std::vector<std::vector<uint8_t>>;

// CLOCK_REALTIME in microseconds: the clock of the relay's record, and of
// the captures' stamps.
uint64_t realtimeUs();

// Reads frames from the tap until it has `count` in a row whose continuity
// counters advance by one, starting over at a break (a frame the tap's queue
// dropped), so that what follows depends on the table alone.
FrameList readUnbrokenRun(Tap& tap, size_t count);

// What becomes of the frame of that index: none, one or two frames (a drop
// wins over a copy).
FrameList impairFrame(const std::vector<uint8_t>& frame, size_t index,
                      const std::vector<RelayImpairment>& impairments);
// The frames with the impairments applied, each to the frame of its index.
FrameList impair(const FrameList& frames, const std::vector<RelayImpairment>& impairments);

// The line between the sender's queue and the far end, in time, as a real
// line has it, with the table by index beside it.
struct LineImpairment {
    std::vector<RelayImpairment> table;  // by index among the frames taken
    uint64_t delayUs = 0;      // every frame's constant delay (a satellite hop: 250 ms)
    uint64_t lateUpToUs = 0;   // and a share more, uniform from 0 to this (a share of the frame period)
    size_t batch = 1;          // the far end hands frames over this many at a time, back to back
    uint64_t fadeFromUs = 0;   // a fade: from this long after the first frame taken,
    uint64_t fadeForUs = 0;    // for this long, the frames that leave the queue are lost
    unsigned seed = 1;         // of the random shares, so that a run can be repeated
    bool keepTakenTimes = false;  // record when each frame was taken (a test's; a long run's record would grow)
};

// What the relay did, to compare with what the far end reports. Times are
// CLOCK_REALTIME microseconds, the clock of the capture's time stamps. A
// frame is due at the far end when it left the queue, plus the delay and its
// late share, and never before the frame ahead of it; it is written then, or
// with its batch when the batch's last frame is due. A dropped frame's due
// time is when it would have been written, one by one.
struct RelayRecord {
    size_t read = 0;        // frames read from the near tap, the stream's and any other
    size_t taken = 0;       // frames of the stream among them, the index of the table
    size_t forwarded = 0;   // frames taken that went on along the line, each once
    size_t duplicated = 0;  // extra copies of them
    size_t corrupted = 0;   // frames forwarded with bits flipped
    size_t written = 0;     // frames written to the far tap, copies too
    size_t waiting = 0;     // frames not yet written: before their time or in an unfinished batch
    std::vector<uint64_t> droppedDueUs;  // frames that the table dropped: when each was due at the far end
    std::vector<uint64_t> fadedDueUs;    // the same for the frames that a fade swallowed
    uint64_t lastWrittenUs = 0;          // when frames were last written
    std::vector<uint64_t> takenUs;       // when each frame taken was read, if kept
};

// The line's impairments apart from the taps: frames in as they leave the
// queue, out when they are due, in the order they came. Not itself safe
// across threads.
class ImpairedLine {
public:
    explicit ImpairedLine(LineImpairment line);

    // A frame read from the near tap at nowUs.
    void take(const std::vector<uint8_t>& frame, uint64_t nowUs);
    // When the next frame waiting is due; UINT64_MAX when none is.
    uint64_t nextDueUs() const;
    // The frames to write by nowUs, in order; a batch all at once.
    FrameList release(uint64_t nowUs);
    const RelayRecord& record() const { return record_; }

private:
    struct Waiting {
        std::vector<uint8_t> frame;
        uint64_t dueUs;
    };
    LineImpairment line_;
    std::mt19937 random_;
    RelayRecord record_;
    uint64_t firstUs_ = 0, lastDueUs_ = 0;
    std::deque<Waiting> timed_;   // before their time, in order of it
    FrameList batch_;             // due, until the batch is whole
};

// The relay of a link test: a thread at real-time priority that takes every
// frame the near tap's queue lets out and writes it, impaired, to the far
// tap when it is due. The taps are the caller's, made in its namespace, and
// may be one and the same.
class LineRelay {
public:
    LineRelay(Tap& near, Tap& far, LineImpairment line);
    ~LineRelay();
    LineRelay(const LineRelay&) = delete;
    LineRelay& operator=(const LineRelay&) = delete;

    // A copy of the record so far; throws std::runtime_error when the
    // thread has stopped on a fault of the taps.
    RelayRecord record() const;

private:
    void run();

    Tap& near_;
    Tap& far_;
    ImpairedLine line_;          // under lock_
    mutable std::mutex lock_;
    std::string fault_;          // under lock_
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
