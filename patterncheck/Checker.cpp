#include "Checker.h"

#include "ReportFields.h"
#include "pattern_packet.h"

#include <cstring>

namespace patterncheck {

namespace {

constexpr uint64_t microsPerSecond = 1000000;
// A silence longer than this many intervals is reported as one line, so that
// a capture whose clock jumps by years cannot print without end.
constexpr uint64_t maxEmptyLines = 1000;

unsigned counterOf(const uint8_t* packet)
{
    return packet[COUNTER_BYTE] & 0x0F;
}

unsigned bitsSet(unsigned octet)
{
    return unsigned(__builtin_popcount(octet));
}

double ratio(uint64_t part, uint64_t whole)
{
    return whole ? double(part) / double(whole) : 0.0;
}

// "18.57 Mbit/s": a rate with the prefix that keeps it short.
std::string bitRate(double bitsPerSecond)
{
    const char* prefixes[] = {"", "k", "M", "G"};
    int i = 0;
    while (bitsPerSecond >= 1000.0 && i < 3) {
        bitsPerSecond /= 1000.0;
        i++;
    }
    return format("%.2f %sbit/s", bitsPerSecond, prefixes[i]);
}

// What a running total gained since it was noted; a count can also shrink
// when a later decision corrects it.
uint64_t since(uint64_t now, uint64_t then)
{
    return now > then ? now - then : 0;
}

double inSeconds(uint64_t micros)
{
    return double(micros) / double(microsPerSecond);
}

}  // namespace

void LossBursts::add(uint64_t length)
{
    if (length == 0)
        return;
    if (length > longest)
        longest = length;
    buckets[length == 1 ? 0 : length < 16 ? 1 : length < 64 ? 2 : 3]++;
}

Checker::Checker(Options options, Sink sink, Sink records)
    : options_(options), sink_(std::move(sink)), records_(std::move(records)),
      airtime_([this](const Airtime::Resolved& r) { resolved(r); }, !options.airtime), deferred_(options.airtime),
      g826_([this](SecondClass c, uint64_t count) { finalClass(c, count); })
{
    if (options_.intervalUs == 0)
        options_.intervalUs = microsPerSecond;
    build_test_packet(expected_);
}

bool Checker::resemblesTestPacket(const uint8_t* data, size_t length)
{
    static const struct Reference {
        uint8_t octets[TEST_PACKET_SIZE];
        Reference() { build_test_packet(octets); }
    } reference;
    const uint8_t* expected = reference.octets;
    size_t n = length < packetSize ? length : packetSize;
    // A whole clean packet, whatever its counter: the common case, at the
    // cost of a comparison.
    if (n == packetSize && std::memcmp(data, expected, COUNTER_BYTE) == 0 &&
        (data[COUNTER_BYTE] & 0xF0) == (expected[COUNTER_BYTE] & 0xF0) &&
        std::memcmp(data + COUNTER_BYTE + 1, expected + COUNTER_BYTE + 1, packetSize - COUNTER_BYTE - 1) == 0)
        return true;
    uint64_t differing = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned x = data[i] ^ expected[i];
        if (i == COUNTER_BYTE)
            x &= 0xF0;   // any counter is the stream's
        differing += bitsSet(x);
    }
    return differing * 4 <= n * 8;
}

void Checker::start(uint64_t timeUs)
{
    if (started_)
        return;
    started_ = true;
    origin_ = now_ = timeUs;
    nextBoundaryUs_ = nextBoundary();
}

void Checker::crossBoundary(uint64_t timeUs)
{
    closeIntervalsBefore(timeUs);
    closeSecondsBefore(timeUs);
    nextBoundaryUs_ = nextBoundary();
}

// The time at which the next interval or second ends.
uint64_t Checker::nextBoundary() const
{
    uint64_t interval = origin_ + intervalStart_ + options_.intervalUs;
    if (!synced_)
        return interval;
    uint64_t second = secondOrigin_ + (second_ + 1) * microsPerSecond;
    return second < interval ? second : interval;
}

void Checker::frame(uint64_t timeUs, const uint8_t* data, size_t length)
{
    if (finished_)
        return;
    advance(timeUs);
    bool whole = length > 0 && length % packetSize == 0;
    // A frame took a period of airtime for each packet it carries.
    batch_ = airtime_.arrival(now_, whole ? length / packetSize : 1);
    if (length == packetSize && isCleanPacket(data)) {
        unsigned counter = counterOf(data);
        if (synced_ && !deferred_ && !holding_ && counter == nextCounter_)
            takeNextInSequence(counter);   // the common case, in few steps
        else
            arrived(data, true);
    } else if (!resemblesTestPacket(data, length)) {
        totals_.foreign++;
        // A frame of one packet's length that is far from the test packet
        // is most likely one damaged beyond recognition.
        if (length == packetSize)
            airtime_.brokenFrame(batch_);
    } else if (!whole) {
        // A frame of the stream that is not whole packets: its octets cannot
        // be trusted as packets, so none is checked, and the counter shows
        // the packets that it carried as missing.
        airtime_.brokenFrame(batch_);
        error(&Counts::framingErrors, 1);
    } else {
        for (size_t at = 0; at < length; at += packetSize)
            arrived(data + at, false);
    }
    if (deferred_ && (airtime_.learned() || deferredCount_ == maxDeferred))
        replayDeferred();
    airtime_.resolveBefore(holding_ ? heldBatch_ : batch_);
}

// A clean packet that continues the sequence: what arrived() and take()
// would do with it, without the rest.
void Checker::takeNextInSequence(unsigned counter)
{
    totals_.packets++;
    secondBlocks_++;
    lastCounter_ = counter;
    breaks_ <<= 1;
    nextCounter_ = (counter + 1) & 0x0F;
    takenBatch_ = batch_;
}

// Whether the packet is the test packet with whatever counter it carries.
bool Checker::isCleanPacket(const uint8_t* data)
{
    expected_[COUNTER_BYTE] = uint8_t((FIRST_COUNTER & 0xF0) | (data[COUNTER_BYTE] & 0x0F));
    return std::memcmp(data, expected_, packetSize) == 0;
}

// A packet of the stream arrived: it counts in its second at once; its place
// in the sequence is decided once the arrivals have shown whether the line is
// full, since that decides how a broken sequence reads.
void Checker::arrived(const uint8_t* data, bool clean)
{
    totals_.packets++;
    secondBlocks_++;
    if (!synced_) {
        synced_ = true;
        nextCounter_ = counterOf(data);
        lastCounter_ = (nextCounter_ + 15) & 0x0F;
        secondOrigin_ = now_;
        second_ = 0;
        nextBoundaryUs_ = nextBoundary();
    }
    if (deferred_ && deferredCount_ == maxDeferred)
        replayDeferred();
    if (!deferred_) {
        clean_ = clean;
        packet(data);
        return;
    }
    DeferredPacket& d = deferredPackets_[deferredCount_++];
    std::memcpy(d.octets, data, packetSize);
    d.batch = batch_;
    d.clean = clean;
}

// The deferred packets are read in the way that all of them together show.
void Checker::replayDeferred()
{
    deferred_ = false;
    uint64_t current = batch_;
    for (size_t i = 0; i < deferredCount_; i++)
        noteBreak(counterOf(deferredPackets_[i].octets));
    bool fullLine = onAFullLine();
    for (size_t i = 0; i < deferredCount_; i++) {
        batch_ = deferredPackets_[i].batch;
        clean_ = deferredPackets_[i].clean;
        if (fullLine)
            packetOnAFullLine(deferredPackets_[i].octets);
        else
            packetInSequence(deferredPackets_[i].octets);
    }
    batch_ = current;
    deferredCount_ = 0;
}

void Checker::framingError(uint64_t timeUs)
{
    if (finished_)
        return;
    advance(timeUs);
    error(&Counts::framingErrors, 1);
}

void Checker::captureDrops(uint64_t total, uint64_t timeUs)
{
    if (finished_)
        return;
    // libpcap's count is 32 bits on some systems and wraps.
    bool dropped = total != lastCaptureDrops_;
    if (dropped) {
        totals_.captureDropped += total > lastCaptureDrops_ ? total - lastCaptureDrops_ : total;
        lastCaptureDrops_ = total;
        secondUnchecked_ = true;
    }
    airtime_.statisticsRead(dropped, timeUs);
    airtime_.resolveBefore(holding_ ? heldBatch_ : batch_ + 1);
}

void Checker::error(uint64_t Counts::*field, uint64_t n)
{
    totals_.*field += n;
    secondErrored_ += n;
    // A lost packet or a broken frame is a block that should have come.
    if (field == &Counts::lost || field == &Counts::framingErrors)
        secondBlocks_ += n;
}

void Checker::resolved(const Airtime::Resolved& r)
{
    if (r.linkLoss)
        error(&Counts::lost, r.linkLoss);
    totals_.notSent += r.notSent;
    totals_.unchecked += r.unchecked;
    if (r.unchecked)
        secondUnchecked_ = true;
    totals_.duplicates -= r.duplicatesUndone;
    for (unsigned i = 0; i < r.burstCount; i++)
        bursts_.add(r.bursts[i]);
}

// A line is full when its arrivals keep a steady period and the sequence
// breaks often: the sender's queue refuses attempts all the time.
void Checker::noteBreak(unsigned counter)
{
    bool broken = counter != ((lastCounter_ + 1) & 0x0F);
    lastCounter_ = counter;
    breaks_ = (breaks_ << 1) | uint64_t(broken);
}

bool Checker::onAFullLine()
{
    bool full = airtime_.steady() && __builtin_popcountll(breaks_) >= 16;   // a quarter of the latest 64
    airtime_.setFullLine(full);
    return full;
}

void Checker::packet(const uint8_t* data)
{
    noteBreak(counterOf(data));
    if (onAFullLine())
        packetOnAFullLine(data);
    else
        packetInSequence(data);
}

// On a full line the sender skips steps all the time, often 16 or more, so
// the counter cannot tell a hit, a swap or a repeat from skipped steps; a
// line neither reorders nor repeats of itself anyway. Any break in the
// sequence is steps missing, which the airtime splits into lost and not
// sent. Only a repeat that arrived together with its original is a
// duplicate, made on the way.
void Checker::packetOnAFullLine(const uint8_t* data)
{
    if (holding_) {
        holding_ = false;
        decideHeld(false, 0);
    }
    unsigned counter = counterOf(data);
    unsigned before = (nextCounter_ + 15) & 0x0F;
    if (counter == before && batch_ == takenBatch_) {
        duplicate(batch_);
    } else if (counter != nextCounter_) {
        airtime_.missingSteps(batch_, (counter - nextCounter_) & 0x0F);
    }
    take(data, counter);
    nextCounter_ = (counter + 1) & 0x0F;
}

// The continuity counter must advance by one from packet to packet. A packet
// that breaks the sequence is held until the next one arrives, which tells a
// packet whose counter was hit by bit errors (the next one continues the
// sequence as if it had not been broken) from two swapped packets, a
// duplicate or missing packets.
void Checker::packetInSequence(const uint8_t* data)
{
    unsigned counter = counterOf(data);
    if (holding_) {
        unsigned expected = nextCounter_, heldCounter = counterOf(held_);
        holding_ = false;
        if (heldCounter == ((expected + 1) & 0x0F) && counter == expected) {
            error(&Counts::outOfOrder, 1);
            take(data, counter);
            take(held_, heldCounter);
            nextCounter_ = (heldCounter + 1) & 0x0F;
            return;
        }
        decideHeld(true, counter);
    }
    if (counter == nextCounter_) {
        take(data, counter);
        nextCounter_ = (counter + 1) & 0x0F;
    } else {
        std::memcpy(held_, data, packetSize);
        holding_ = true;
        heldBatch_ = batch_;
    }
}

// A held packet whose counter is one off and whose successor continues the
// sequence has two readings: its counter was hit by bit errors, or a packet
// went missing beside a duplicate (n lost and n+1 repeated, or n repeated and
// n+1 lost). A hit needs errors in exactly those counter bits; the other
// needs a missing step and a repeat side by side. The run's own rates so far
// tell which is likelier (each begins at half an event, so that a run with
// none of either still decides).
bool Checker::likelierMissedAndRepeated(unsigned heldCounter, unsigned expected) const
{
    const Counts& t = totals_;
    double packets = double(t.packets) + 1.0;
    double bitErrorRatio = (double(t.bitErrors) + 0.5) / (packets * double(bitsPerPacket));
    double hit = 1.0;
    for (unsigned k = bitsSet((heldCounter ^ expected) & 0x0F); k > 0; k--)
        hit *= bitErrorRatio;
    double missed = (double(t.lost + t.notSent) + 0.5) / packets;
    double repeated = (double(t.duplicates) + 0.5) / packets;
    return missed * repeated > hit;
}

void Checker::decideHeld(bool haveNext, unsigned nextCounter)
{
    unsigned expected = nextCounter_, heldCounter = counterOf(held_);
    unsigned after = (expected + 1) & 0x0F, before = (expected + 15) & 0x0F;
    if (haveNext && nextCounter == after) {
        bool oneOff = heldCounter == after || heldCounter == before;
        if (oneOff && likelierMissedAndRepeated(heldCounter, expected)) {
            take(held_, heldCounter);
            if (heldCounter == after) {
                // n missing; the next packet repeats n + 1, and the sequence
                // calls it a duplicate once the one after it comes.
                airtime_.missingSteps(heldBatch_, 1);
                nextCounter_ = (heldCounter + 1) & 0x0F;
            } else {
                // n repeated, and n + 1 missing before the next packet.
                duplicate(heldBatch_);
                airtime_.missingSteps(batch_, 1);
                nextCounter_ = after;
            }
            return;
        }
        // It stood where the expected packet belongs: its counter is in error.
        take(held_, expected);
        nextCounter_ = nextCounter;
    } else if (heldCounter == before) {
        // The stream's own rule: a counter repeated is a duplicate.
        duplicate(heldBatch_);
        take(held_, heldCounter);
    } else {
        airtime_.missingSteps(heldBatch_, (heldCounter - expected) & 0x0F);
        take(held_, heldCounter);
        nextCounter_ = (heldCounter + 1) & 0x0F;
    }
}

// A packet of that batch repeats the one before it. Arrived together with
// it, it was made on the way and took no airtime of its own.
void Checker::duplicate(uint64_t batch)
{
    error(&Counts::duplicates, 1);
    airtime_.duplicate(batch, batch == takenBatch_);
}

// Compares a packet with the test packet that carries the given counter.
void Checker::take(const uint8_t* data, unsigned counter)
{
    bool held = data == held_;
    takenBatch_ = held ? heldBatch_ : batch_;
    bool clean = held ? isCleanPacket(data) : clean_ || isCleanPacket(data);
    if (!clean || counterOf(data) != counter)
        countBitErrors(data, counter);
}

void Checker::countBitErrors(const uint8_t* data, unsigned counter)
{
    expected_[COUNTER_BYTE] = uint8_t((FIRST_COUNTER & 0xF0) | counter);
    uint64_t bits = 0;
    for (size_t i = 0; i < packetSize; i++)
        bits += bitsSet(data[i] ^ expected_[i]);
    totals_.bitErrors += bits;
    error(&Counts::corrupted, 1);
}

void Checker::closeIntervalsBefore(uint64_t timeUs)
{
    uint64_t elapsed = timeUs - origin_;
    if (elapsed < intervalStart_ + options_.intervalUs)
        return;
    reportInterval(intervalStart_, intervalStart_ + options_.intervalUs);
    intervalStart_ += options_.intervalUs;
    uint64_t empty = (elapsed - intervalStart_) / options_.intervalUs;
    if (empty > maxEmptyLines) {
        reportInterval(intervalStart_, intervalStart_ + empty * options_.intervalUs);
        intervalStart_ += empty * options_.intervalUs;
        return;
    }
    for (; empty > 0; empty--) {
        reportInterval(intervalStart_, intervalStart_ + options_.intervalUs);
        intervalStart_ += options_.intervalUs;
    }
}

// Seconds from the first packet on: a second is given to G.826 when it ends.
// Seconds in which nothing arrived are held back, since silence at the end of
// the run is the stream's end, and given once something arrives again or once
// there are enough of them to begin unavailable time.
void Checker::closeSecondsBefore(uint64_t timeUs)
{
    if (!synced_ || timeUs - secondOrigin_ < (second_ + 1) * microsPerSecond)
        return;
    uint64_t second = (timeUs - secondOrigin_) / microsPerSecond;
    bool arrived = secondBlocks_ || secondErrored_;
    if (arrived || secondUnchecked_) {
        g826_.silentSeconds(silentSeconds_);
        silentSeconds_ = 0;
        g826_.second(secondBlocks_, secondErrored_, secondUnchecked_);
    } else {
        silentSeconds_++;
    }
    secondBlocks_ = secondErrored_ = 0;
    secondUnchecked_ = false;
    silentSeconds_ += second - second_ - 1;
    if (silentSeconds_ >= G826::switchRun || g826_.unavailableNow()) {
        g826_.silentSeconds(silentSeconds_);
        silentSeconds_ = 0;
    }
    second_ = second;
}

void Checker::finish(uint64_t timeUs, bool damaged)
{
    if (finished_)
        return;
    damaged_ = damaged;
    advance(timeUs);
    if (deferred_) {
        airtime_.learnNow();
        replayDeferred();
    }
    if (holding_) {
        holding_ = false;
        decideHeld(false, 0);
    }
    airtime_.finish();
    uint64_t elapsed = now_ - origin_;
    if (elapsed > intervalStart_ || totals_.packets != atInterval_.packets || intervalStart_ == 0)
        reportInterval(intervalStart_, elapsed);
    // The last second counts when something happened in it; silence before
    // it counts with it, silence after the last packet does not.
    if (secondBlocks_ || secondErrored_ || secondUnchecked_) {
        g826_.silentSeconds(silentSeconds_);
        g826_.second(secondBlocks_, secondErrored_, secondUnchecked_);
    }
    g826_.end();
    reportSeconds();
    reportSummary();
    finished_ = true;
}

// The JSON object of a record, to the report when it is JSON and to the records.
void Checker::emit(const char* type, const std::vector<Field>& fields)
{
    if (!options_.json && !records_)
        return;
    std::string line = jsonObject(type, fields);
    if (records_)
        records_(line);
    if (options_.json)
        sink_(line);
}

void Checker::reportInterval(uint64_t startUs, uint64_t endUs)
{
    const Counts& t = totals_;
    const Counts& a = atInterval_;
    uint64_t packets = since(t.packets, a.packets);
    double length = inSeconds(endUs - startUs);
    double packetRate = length > 0 ? double(packets) / length : 0.0;
    double bitsPerSecond = packetRate * double(bitsPerPacket);
    std::vector<Field> fields = {
        {nullptr, "   interval (s)", "", format("%7.2f-%7.2f", inSeconds(startUs), inSeconds(endUs)), 15},
        realField("start", nullptr, inSeconds(startUs), "%.6f", ""),
        realField("end", nullptr, inSeconds(endUs), "%.6f", ""),
        countField("packets", "packets", packets, 12),
        realField("packets_per_second", "pkt/s", packetRate, "%.1f", "%.0f", 10),
        {"bits_per_second", "bit/s", format("%.0f", bitsPerSecond), bitRate(bitsPerSecond), 14},
        countField("lost", "lost", since(t.lost, a.lost)),
        countField("not_sent", "not sent", since(t.notSent, a.notSent)),
        countField("duplicates", "dup", since(t.duplicates, a.duplicates)),
        countField("out_of_order", "ooo", since(t.outOfOrder, a.outOfOrder)),
        countField("corrupted", "corrupt", since(t.corrupted, a.corrupted)),
        countField("bit_errors", "bit err", since(t.bitErrors, a.bitErrors)),
        countField("capture_dropped", "cap drop", since(t.captureDropped, a.captureDropped)),
        realField("bit_error_ratio", " BER so far", ratio(t.bitErrors, t.packets * bitsPerPacket), "%.6g",
                  " %.3g", -11),
        {"unavailable", "", g826_.unavailableNow() ? "true" : "false", g826_.unavailableNow() ? "unavailable" : "",
         0},
    };
    if (options_.wallClock)
        fields.push_back(realField("time", nullptr, inSeconds(origin_ + startUs), "%.6f", ""));
    atInterval_ = totals_;
    emit("interval", fields);
    if (options_.json)
        return;
    if (!headerDone_) {
        sink_(tableHeading(fields));
        headerDone_ = true;
    }
    sink_(tableRow(fields));
}

// Seconds are given out in order once their class is final; a run of one
// class is reported when a second of another class ends it.
void Checker::finalClass(SecondClass c, uint64_t count)
{
    if (runCount_ > 0 && c != runClass_)
        reportSeconds();
    runClass_ = c;
    runCount_ += count;
}

void Checker::reportSeconds()
{
    if (runCount_ == 0)
        return;
    double first = inSeconds(secondOrigin_ - origin_) + double(runFirst_);
    std::vector<Field> fields = {
        realField("start", nullptr, first, "%.6f", ""),
        realField("end", nullptr, first + double(runCount_), "%.6f", ""),
        countField("seconds", nullptr, runCount_),
        {"class", nullptr, format("\"%s\"", secondClassName(runClass_)), "", 0},
    };
    if (options_.wallClock)
        fields.push_back(realField("time", nullptr, inSeconds(secondOrigin_) + double(runFirst_), "%.6f", ""));
    emit("seconds", fields);
    runFirst_ += runCount_;
    runCount_ = 0;
}

void Checker::reportSummary()
{
    const Counts& t = totals_;
    G826Counts s = g826_.counts();
    const LossBursts& b = bursts_;
    std::vector<Field> totals = {
        realField("duration", nullptr, inSeconds(now_ - origin_), "%.6f", ""),
        countField("packets", "packets", t.packets),
        countField("lost", "lost", t.lost),
        countField("not_sent", "not sent", t.notSent),
        countField("duplicates", "duplicates", t.duplicates),
        countField("out_of_order", "out of order", t.outOfOrder),
        countField("corrupted", "corrupted", t.corrupted),
        countField("bit_errors", "bit errors", t.bitErrors),
        realField("bit_error_ratio", "bit-error ratio", ratio(t.bitErrors, t.packets * bitsPerPacket), "%.6g",
                  "%.3g"),
    };
    std::vector<Field> other = {
        countField("foreign", "foreign", t.foreign),
        countField("framing_errors", "framing errors", t.framingErrors),
        countField("capture_dropped", "capture dropped", t.captureDropped),
    };
    std::vector<Field> bursts = {
        countField("longest_loss_burst", "longest", b.longest),
        {"loss_bursts", nullptr,
         format("{\"1\":%llu,\"2-15\":%llu,\"16-63\":%llu,\"64+\":%llu}", (unsigned long long)b.buckets[0],
                (unsigned long long)b.buckets[1], (unsigned long long)b.buckets[2], (unsigned long long)b.buckets[3]),
         "", 0},
        countField(nullptr, "1:", b.buckets[0]),
        countField(nullptr, "2-15:", b.buckets[1]),
        countField(nullptr, "16-63:", b.buckets[2]),
        countField(nullptr, "64+:", b.buckets[3]),
    };
    std::vector<Field> seconds = {
        {"seconds", "", format("%llu", (unsigned long long)(s.available + s.unavailable)),
         format("%llu s", (unsigned long long)(s.available + s.unavailable)), 0},
        countField("error_free_seconds", "error-free", s.errorFree),
        countField("errored_seconds", "errored", s.errored),
        realField("errored_second_ratio", "ESR", s.erroredRatio(), "%.6g", "%.3g"),
        countField("severely_errored_seconds", "severely errored", s.severelyErrored),
        realField("severely_errored_second_ratio", "SESR", s.severelyErroredRatio(), "%.6g", "%.3g"),
        countField("background_block_errors", "background block errors", s.backgroundBlockErrors),
        realField("background_block_error_ratio", "BBER", s.backgroundBlockErrorRatio(), "%.6g", "%.3g"),
        countField("available_seconds", "available", s.available),
        countField("unavailable_seconds", "unavailable", s.unavailable),
        countField("unchecked_seconds", "unchecked", s.unchecked),
    };
    std::vector<Field> all = {countField("version", nullptr, jsonVersion)};
    for (const auto* group : {&totals, &other, &bursts, &seconds})
        all.insert(all.end(), group->begin(), group->end());
    all.push_back(countField("exit_status", nullptr, uint64_t(exitStatus())));
    emit("summary", all);
    if (options_.json)
        return;
    sink_(textList(format("summary over %.2f s", inSeconds(now_ - origin_)), totals));
    sink_(textList("other frames", other));
    sink_(textList("loss bursts", bursts));
    sink_(textList("G.826 on packets", seconds));
}

int Checker::exitStatus() const
{
    if (totals_.packets == 0 && totals_.framingErrors == 0)
        return 3;
    bool incomplete = totals_.captureDropped > 0 || damaged_;
    return totals_.errors() || g826_.counts().unavailable || incomplete ? 1 : 0;
}

void TsSplitter::feed(uint64_t timeUs, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        if (!synced_) {
            if (data[i] != TEST_PACKET_SYNC) {
                skipping_ = true;
                continue;
            }
            if (skipping_)
                checker_.framingError(timeUs);
            skipping_ = false;
            synced_ = true;
            filled_ = 0;
        }
        unit_[filled_++] = data[i];
        if (filled_ < packetSize)
            continue;
        filled_ = 0;
        missedSyncs_ = unit_[0] == TEST_PACKET_SYNC ? 0 : missedSyncs_ + 1;
        if (missedSyncs_ == 3) {
            synced_ = false;
            missedSyncs_ = 0;
        }
        checker_.frame(timeUs, unit_, packetSize);
    }
}

void TsSplitter::finish(uint64_t timeUs)
{
    if (filled_ > 0 || skipping_)
        checker_.framingError(timeUs);
    filled_ = 0;
    skipping_ = false;
}

}  // namespace patterncheck
