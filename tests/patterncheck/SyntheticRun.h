#pragma once

#include "G826.h"
#include "Picture.h"
#include "pattern_packet.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// Runs made up as patterncheck's JSON report gives them, for drawing runs of
// days without capturing for days: interval objects of one length, runs of
// seconds of one class, and a summary whose counts agree with them. The
// stream carries 1000 packets a second; an unavailable second carries none,
// a severely errored one loses 400 packets, an errored one has 5 bit errors.

// Seconds of one class, from `start` (seconds from the run's start) on.
struct MarkedSeconds {
    uint64_t start, count;
    patterncheck::SecondClass c;
};

struct SyntheticRun {
    const char* legend;
    uint64_t seconds;            // the run's length
    uint64_t intervalSeconds;    // the report's interval
    uint64_t clockStart;         // Unix time of the start, for a live run; 0: a file's
    std::vector<MarkedSeconds> marked;   // the seconds that are not error-free, in order, apart
};

inline std::ostream& operator<<(std::ostream& out, const SyntheticRun& run)
{
    return out << run.legend;
}

// The class of second s of the run.
inline patterncheck::SecondClass classAt(const SyntheticRun& run, uint64_t s)
{
    for (const MarkedSeconds& m : run.marked)
        if (s >= m.start && s < m.start + m.count)
            return m.c;
    return patterncheck::SecondClass::errorFree;
}

// Hands each line of the run's JSON report to take(line), in the order a run writes them.
template <class Take>
void writeSyntheticRun(const SyntheticRun& run, const Take& take)
{
    using patterncheck::SecondClass;
    char line[512];
    uint64_t perClass[patterncheck::secondClasses] = {};
    uint64_t packets = 0, lost = 0, bitErrors = 0;
    auto clock = [&](uint64_t s) {
        return run.clockStart ? std::string(",\"time\":") + std::to_string(run.clockStart + s) : std::string();
    };
    // The seconds of one class are written as one object when the class changes.
    uint64_t runStart = 0;
    auto endRun = [&](uint64_t end) {
        if (end == runStart)
            return;
        SecondClass c = classAt(run, runStart);
        std::snprintf(line, sizeof line, "{\"type\":\"seconds\",\"start\":%" PRIu64 ",\"end\":%" PRIu64
                      ",\"seconds\":%" PRIu64 ",\"class\":\"%s\"%s}",
                      runStart, end, end - runStart, patterncheck::secondClassName(c), clock(runStart).c_str());
        take(std::string(line));
        perClass[unsigned(c)] += end - runStart;
        runStart = end;
    };
    for (uint64_t start = 0; start < run.seconds; start += run.intervalSeconds) {
        uint64_t end = std::min(start + run.intervalSeconds, run.seconds);
        uint64_t p = 0, l = 0, b = 0;
        for (uint64_t s = start; s < end; s++) {
            SecondClass c = classAt(run, s);
            p += c == SecondClass::unavailable ? 0 : c == SecondClass::severelyErrored ? 600 : 1000;
            l += c == SecondClass::severelyErrored ? 400 : 0;
            b += c == SecondClass::errored ? 5 : 0;
            if (s > 0 && c != classAt(run, s - 1))
                endRun(s);
        }
        std::snprintf(line, sizeof line, "{\"type\":\"interval\",\"start\":%" PRIu64 ",\"end\":%" PRIu64
                      ",\"packets\":%" PRIu64 ",\"lost\":%" PRIu64 ",\"not_sent\":0,\"bit_errors\":%" PRIu64
                      ",\"unavailable\":false%s}",
                      start, end, p, l, b, clock(start).c_str());
        take(std::string(line));
        packets += p;
        lost += l;
        bitErrors += b;
    }
    endRun(run.seconds);
    auto n = [&](SecondClass c) { return perClass[unsigned(c)]; };
    uint64_t available = run.seconds - n(SecondClass::unavailable);
    bool clean = run.seconds == n(SecondClass::errorFree);
    std::snprintf(line, sizeof line,
                  "{\"type\":\"summary\",\"version\":3,\"duration\":%" PRIu64 ",\"packets\":%" PRIu64
                  ",\"lost\":%" PRIu64 ",\"not_sent\":0,\"duplicates\":0,\"out_of_order\":0,\"corrupted\":%" PRIu64
                  ",\"bit_errors\":%" PRIu64 ",\"bit_error_ratio\":%g,\"foreign\":0,\"framing_errors\":0,"
                  "\"capture_dropped\":0,\"longest_loss_burst\":%d,\"loss_bursts\":{\"1\":0,\"2-15\":0,\"16-63\":0,"
                  "\"64+\":%" PRIu64 "},\"seconds\":%" PRIu64 ",\"error_free_seconds\":%" PRIu64
                  ",\"errored_seconds\":%" PRIu64 ",\"severely_errored_seconds\":%" PRIu64
                  ",\"available_seconds\":%" PRIu64 ",\"unavailable_seconds\":%" PRIu64
                  ",\"unchecked_seconds\":0,\"exit_status\":%d}",
                  run.seconds, packets, lost, bitErrors, bitErrors,
                  double(bitErrors) / double(packets * TEST_PACKET_SIZE * 8),
                  lost ? 400 : 0, n(SecondClass::severelyErrored), run.seconds, n(SecondClass::errorFree),
                  n(SecondClass::errored) + n(SecondClass::severelyErrored), n(SecondClass::severelyErrored), available,
                  n(SecondClass::unavailable), clean ? 0 : 1);
    take(std::string(line));
}

// The run drawn in-process, its clock in UTC; `edit`, if given, makes each
// line of the report into the one taken.
inline std::string drawSyntheticRun(const SyntheticRun& run,
                                    const std::function<std::string(const std::string&)>& edit = nullptr)
{
    patterncheck::Picture picture;
    writeSyntheticRun(run, [&](const std::string& line) {
        const std::string taken = edit ? edit(line) : line;
        if (!picture.take(taken))
            throw std::runtime_error("the picture refused " + taken);
    });
    patterncheck::PictureLabels labels;
    labels.source = run.legend;
    labels.zone = "UTC";
    return picture.svg(labels);
}

// The runs of the tests: a clean hour (a file's, 1 s intervals), a day with
// one unavailable period (live, from midnight UTC, 10 s intervals), a week
// with one isolated severely errored second (a file's, 60 s intervals).
constexpr uint64_t midnight = 1797206400;   // 2026-12-14 00:00:00 UTC
inline const std::vector<SyntheticRun>& syntheticRuns()
{
    using patterncheck::SecondClass;
    static const std::vector<SyntheticRun> runs = {
        {"a clean hour", 3600, 1, 0, {}},
        {"a day with one unavailable period", 86400, 10, midnight, {{14 * 3600 + 600, 1800, SecondClass::unavailable}}},
        {"a week with one isolated severely errored second", 7 * 86400, 60, 0,
         {{3 * 86400 + 12345, 1, SecondClass::severelyErrored}}},
    };
    return runs;
}
