#include "Checker.h"

#include "test_packet.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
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

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
    char line[512];
    va_list args;
    va_start(args, pattern);
    vsnprintf(line, sizeof line, pattern, args);
    va_end(args);
    return line;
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

double inSeconds(uint64_t micros)
{
    return double(micros) / double(microsPerSecond);
}

}  // namespace

Checker::Checker(Options options, Sink sink) : options_(options), sink_(std::move(sink))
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
}

void Checker::advance(uint64_t timeUs)
{
    if (finished_)
        return;
    start(timeUs);
    if (timeUs < now_)
        timeUs = now_;
    closeIntervalsBefore(timeUs);
    closeSecondsBefore(timeUs);
    now_ = timeUs;
}

void Checker::frame(uint64_t timeUs, const uint8_t* data, size_t length)
{
    if (finished_)
        return;
    advance(timeUs);
    if (!resemblesTestPacket(data, length)) {
        totals_.foreign++;
        return;
    }
    // A frame of the stream that is not whole packets: its octets cannot be
    // trusted as packets, so none is checked, and the counter shows the
    // packets that it carried as lost.
    if (length == 0 || length % packetSize != 0) {
        framingError(timeUs);
        return;
    }
    for (size_t at = 0; at < length; at += packetSize)
        packet(data + at);
}

void Checker::framingError(uint64_t timeUs)
{
    if (finished_)
        return;
    advance(timeUs);
    error(&Counts::framingErrors, 1);
}

void Checker::error(uint64_t Counts::*field, uint64_t n)
{
    totals_.*field += n;
    secondErrored_ += n;
    // A lost packet or a broken frame is a block that should have come.
    if (field == &Counts::lost || field == &Counts::framingErrors)
        secondBlocks_ += n;
}

// The continuity counter must advance by one from packet to packet. A packet
// that breaks the sequence is held until the next one arrives, which tells a
// packet whose counter was hit by bit errors (the next one continues the
// sequence as if it had not been broken) from two swapped packets, a
// duplicate or a loss.
void Checker::packet(const uint8_t* data)
{
    totals_.packets++;
    secondBlocks_++;
    unsigned counter = counterOf(data);
    if (!synced_) {
        synced_ = true;
        nextCounter_ = counter;
    }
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
    }
}

void Checker::decideHeld(bool haveNext, unsigned nextCounter)
{
    unsigned expected = nextCounter_, heldCounter = counterOf(held_);
    if (haveNext && nextCounter == ((expected + 1) & 0x0F)) {
        // It stood where the expected packet belongs: its counter is in error.
        take(held_, expected);
        nextCounter_ = nextCounter;
    } else if (heldCounter == ((expected + 15) & 0x0F)) {
        // The stream's own rule: a counter repeated is a duplicate.
        error(&Counts::duplicates, 1);
        take(held_, heldCounter);
    } else {
        error(&Counts::lost, (heldCounter - expected) & 0x0F);
        take(held_, heldCounter);
        nextCounter_ = (heldCounter + 1) & 0x0F;
    }
}

// Compares a packet with the test packet that carries the given counter.
void Checker::take(const uint8_t* data, unsigned counter)
{
    expected_[COUNTER_BYTE] = uint8_t((FIRST_COUNTER & 0xF0) | counter);
    if (std::memcmp(data, expected_, packetSize) == 0)
        return;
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

void Checker::closeSecondsBefore(uint64_t timeUs)
{
    uint64_t second = (timeUs - origin_) / microsPerSecond;
    if (second == second_)
        return;
    closeSecond(secondBlocks_, secondErrored_);
    secondBlocks_ = secondErrored_ = 0;
    // Seconds in which nothing arrived: no signal, a defect, so severely errored.
    uint64_t silent = second - second_ - 1;
    seconds_.seconds += silent;
    seconds_.errored += silent;
    seconds_.severelyErrored += silent;
    second_ = second;
}

void Checker::closeSecond(uint64_t blocks, uint64_t errored)
{
    seconds_.seconds++;
    seconds_.blocks += blocks;
    bool severe = blocks == 0 || errored * 10 >= blocks * 3;   // the 30 % rule
    if (severe) {
        seconds_.errored++;
        seconds_.severelyErrored++;
        return;
    }
    seconds_.backgroundBlocks += blocks;
    seconds_.backgroundBlockErrors += errored;
    if (errored)
        seconds_.errored++;
    else
        seconds_.errorFree++;
}

void Checker::finish(uint64_t timeUs)
{
    if (finished_)
        return;
    advance(timeUs);
    if (holding_) {
        holding_ = false;
        decideHeld(false, 0);
    }
    uint64_t elapsed = now_ - origin_;
    if (elapsed > intervalStart_ || totals_.packets != atInterval_.packets || intervalStart_ == 0)
        reportInterval(intervalStart_, elapsed);
    // The last second counts when something happened in it.
    if (secondBlocks_ || secondErrored_ || seconds_.seconds == 0)
        closeSecond(secondBlocks_, secondErrored_);
    reportSummary();
    finished_ = true;
}

void Checker::reportInterval(uint64_t startUs, uint64_t endUs)
{
    Counts d;
    const Counts& t = totals_;
    const Counts& a = atInterval_;
    d.packets = t.packets - a.packets;
    d.lost = t.lost - a.lost;
    d.duplicates = t.duplicates - a.duplicates;
    d.outOfOrder = t.outOfOrder - a.outOfOrder;
    d.corrupted = t.corrupted - a.corrupted;
    d.bitErrors = t.bitErrors - a.bitErrors;
    atInterval_ = totals_;
    double length = inSeconds(endUs - startUs);
    double packetRate = length > 0 ? double(d.packets) / length : 0.0;
    double bitsPerSecond = packetRate * double(bitsPerPacket);
    double ber = ratio(t.bitErrors, t.packets * bitsPerPacket);
    if (options_.json) {
        sink_(format("{\"type\":\"interval\",\"start\":%.6f,\"end\":%.6f,\"packets\":%" PRIu64
                     ",\"packets_per_second\":%.1f,\"bits_per_second\":%.0f,\"lost\":%" PRIu64
                     ",\"duplicates\":%" PRIu64 ",\"out_of_order\":%" PRIu64 ",\"corrupted\":%" PRIu64
                     ",\"bit_errors\":%" PRIu64 ",\"bit_error_ratio\":%.6g}",
                     inSeconds(startUs), inSeconds(endUs), d.packets, packetRate, bitsPerSecond, d.lost,
                     d.duplicates, d.outOfOrder, d.corrupted, d.bitErrors, ber));
        return;
    }
    if (!headerDone_) {
        sink_("   interval (s)      packets      pkt/s          bit/s     lost      dup      ooo  corrupt  bit err  BER so far");
        headerDone_ = true;
    }
    sink_(format("%7.2f-%7.2f %12" PRIu64 " %10.0f %14s %8" PRIu64 " %8" PRIu64 " %8" PRIu64
                 " %8" PRIu64 " %8" PRIu64 "  %.3g",
                 inSeconds(startUs), inSeconds(endUs), d.packets, packetRate, bitRate(bitsPerSecond).c_str(),
                 d.lost, d.duplicates, d.outOfOrder, d.corrupted, d.bitErrors, ber));
}

void Checker::reportSummary()
{
    const Counts& t = totals_;
    const SecondsCounts& s = seconds_;
    double duration = inSeconds(now_ - origin_);
    double ber = ratio(t.bitErrors, t.packets * bitsPerPacket);
    double esr = ratio(s.errored, s.seconds), sesr = ratio(s.severelyErrored, s.seconds);
    double bber = ratio(s.backgroundBlockErrors, s.backgroundBlocks);
    if (options_.json) {
        sink_(format("{\"type\":\"summary\",\"duration\":%.6f,\"packets\":%" PRIu64 ",\"lost\":%" PRIu64
                     ",\"duplicates\":%" PRIu64 ",\"out_of_order\":%" PRIu64 ",\"corrupted\":%" PRIu64
                     ",\"bit_errors\":%" PRIu64 ",\"bit_error_ratio\":%.6g,\"foreign\":%" PRIu64
                     ",\"framing_errors\":%" PRIu64 ",\"seconds\":%" PRIu64 ",\"error_free_seconds\":%" PRIu64
                     ",\"errored_seconds\":%" PRIu64 ",\"severely_errored_seconds\":%" PRIu64
                     ",\"errored_second_ratio\":%.6g,\"severely_errored_second_ratio\":%.6g"
                     ",\"background_block_error_ratio\":%.6g}",
                     duration, t.packets, t.lost, t.duplicates, t.outOfOrder, t.corrupted, t.bitErrors, ber,
                     t.foreign, t.framingErrors, s.seconds, s.errorFree, s.errored, s.severelyErrored, esr,
                     sesr, bber));
        return;
    }
    sink_(format("summary over %.2f s: packets %" PRIu64 ", lost %" PRIu64 ", duplicates %" PRIu64
                 ", out of order %" PRIu64 ", corrupted %" PRIu64 ", bit errors %" PRIu64
                 ", bit-error ratio %.3g",
                 duration, t.packets, t.lost, t.duplicates, t.outOfOrder, t.corrupted, t.bitErrors, ber));
    sink_(format("other frames: foreign %" PRIu64 ", framing errors %" PRIu64, t.foreign, t.framingErrors));
    sink_(format("G.826 on packets: %" PRIu64 " s, error-free %" PRIu64 ", errored %" PRIu64
                 " (ESR %.3g), severely errored %" PRIu64 " (SESR %.3g), background block error ratio %.3g",
                 s.seconds, s.errorFree, s.errored, esr, s.severelyErrored, sesr, bber));
}

int Checker::exitStatus(bool damaged) const
{
    if (totals_.packets == 0 && totals_.framingErrors == 0)
        return 3;
    return totals_.errors() || damaged ? 1 : 0;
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
