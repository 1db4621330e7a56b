#pragma once

#include "CaptureFile.h"
#include "pattern_packet.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A model of a real line, for captures whose truth is known: patterngen's
// attempts into a tbf queue, the line taking one frame at a time at a rate
// that may change, what happens after the line (a delay, drops, fades,
// duplicates, bit flips) and the receiver's time stamps (late, or in
// batches). Seeded, so that a row of a table gives the same capture on every
// machine. Times in the conditions are seconds from the sender's start.

// The line's rate from atS on.
struct RateStep {
    double atS;
    double bitsPerSecond;
};

struct TimeWindow {
    double startS = 0, lengthS = 0;
    bool contains(double s) const { return s >= startS && s < startS + lengthS; }
};

// Bits flipped in one frame, by its index on the line.
struct BitFlips {
    size_t frame;
    unsigned bits;
};

struct LineConditions {
    uint64_t seed = 1;
    double durationS = 6;                  // the sender attempts until then; the queue then drains
    double attemptsPerSecond = 23000;      // patterngen's rate on a free interface
    double attemptRateWander = 0.02;       // the rate, stretch by stretch of 256 attempts, off by up to this share
    double attemptJitter = 0.25;           // each attempt off its slot by up to this share of one (below 1/2)
    bool randomAttempts = false;           // attempts at random times (exponential gaps) instead of a steady pace
    // A busy machine: the sender is held off the processor now and then
    // (on average once every busyEveryS), for up to busyMostS each time;
    // meanwhile it makes no attempts and its counter stands.
    double busyEveryS = 0;
    double busyMostS = 0;
    unsigned queueFrames = 15;             // the tbf queue's room, the frame on the line left out
    // tbf's bucket (its burst), in octets, filled at the line's rate and full
    // at the start: while it holds a frame's worth, a frame leaves at once,
    // faster than the line's rate (after the start and every idle stretch).
    // 0: no bucket, the line takes one frame at a time at its rate.
    unsigned bucketOctets = 0;
    std::vector<RateStep> rates = {{0, 40000}};
    double delayS = 0;                     // constant, after the line (a satellite hop)
    std::vector<size_t> drops;             // frames lost after the queue, by index on the line
    double lossShare = 0;                  // each frame of the line lost after it with this chance
    unsigned lossEvery = 0;                // every so many frames of the line lost (a policer), the first kept
    std::vector<TimeWindow> fades;         // every frame whose airtime ends in one vanishes
    std::vector<size_t> duplicates;        // frames delivered twice, by index on the line
    std::vector<BitFlips> flips;
    unsigned swapEvery = 0;                // every so many frames of the line swapped with the one after it
    double lateShare = 0;                  // each stamp late by 0..lateShare of the frame's period
    unsigned batch = 1;                    // frames handed over k at a time, stamped at the k-th
    unsigned stallEvery = 0;               // the receiver wakes late at every so many frames of the line:
    double stallMost = 0;                  // by up to this many periods, stamping what came meanwhile then
    TimeWindow pause;                      // the sender stops, then restarts with its counter at 0
    // The receiver's clock is stepped (a time server's correction): stamps
    // from clockStepAtS on (on the receiver's clock, after its offset) move
    // by clockStepS, back when negative.
    double clockStepAtS = 0, clockStepS = 0;
    std::vector<TimeWindow> starved;       // the sender gets no processor: no attempts, its counter stands
    // Both ends recorded: the near end stamps each frame as the line takes
    // it, on the true clock; the far end's clock is off by an offset and
    // drifts. Frames the near capture missed, by index on the line.
    double farClockOffsetS = 0;
    double farClockDriftPpm = 0;
    std::vector<size_t> nearMissed;
    // The near capture's span, on the near end's clock (none: the whole
    // run): frames sent outside it are missing from the near record, and
    // the truth holds only the losses and frames inside it.
    TimeWindow nearCapture;
    // The far capture restarted: the frames it would have stamped in this
    // span (on the true clock) are missing from its record, and the losses
    // due in it are no truth of the comparison.
    TimeWindow farGap;
};

struct LineTruth {
    uint64_t attempts = 0;
    uint64_t lostAfterLine = 0;            // frames lost after the line: drops, lossShare and lossEvery
    uint64_t refused = 0;                  // attempts the queue refused (never sent)
    uint64_t onLine = 0;                   // frames the line carried
    uint64_t idleSlots = 0;                // slots the line stood idle between frames, its queue empty
    // When each frame lost after the line would have been stamped, had it
    // arrived (late as its stamp would have been; a batch's wait left out).
    std::vector<uint64_t> droppedDueUs, fadedDueUs;
    std::vector<uint64_t> droppedSlots;    // each dropped frame's index on the line, as droppedDueUs
    uint64_t duplicates = 0;
    uint64_t swaps = 0;                    // pairs of frames that arrived the other way round
    uint64_t outsideNear = 0;              // delivered frames sent outside the near capture's span
    uint64_t corrupted = 0, bitsFlipped = 0;   // as delivered: a duplicate of a corrupted frame counts too
    // Each delivered frame's slot: its index among the frames the line
    // carried (a duplicate shares its original's), in the order of frames.
    std::vector<uint64_t> slots;
    std::vector<uint64_t> rateChanges;     // the slot of the first frame the line carried at each new rate
};

struct LineRun {
    std::vector<CapturedFrame> frames;   // as the receiver stamped them, in order
    std::vector<CapturedFrame> near;     // as the near end stamped them (when the line took each)
    LineTruth truth;
};

LineRun runLine(const LineConditions& conditions);

// A frame's bits on the line: one test packet.
constexpr double bitsPerFrame = TEST_PACKET_SIZE * 8;

// A clean line at one rate with `queueFrames` of room, the sender attempting
// for `durationS` (0: long enough for a checker to learn the line, 60 frames
// and more); the rest as LineConditions has it.
LineConditions lineAt(double bitsPerSecond, unsigned queueFrames = 15, double durationS = 0);
// The same line with its sender making `ratio` times the line's frame rate of
// attempts, long enough for some 3,000 frames (at least 3 s).
LineConditions lineWithSenderAt(double bitsPerSecond, double ratio, unsigned queueFrames = 15);

// The line's frame period (bitsPerFrame at its rate) at timeS.
double linePeriodAt(const LineConditions& conditions, double timeS);
