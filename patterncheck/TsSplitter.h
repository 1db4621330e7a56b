#pragma once

#include "Checker.h"

#include <cstddef>
#include <cstdint>

namespace patterncheck {

// A plain transport stream (188-octet packets back to back, no frames): finds
// the sync octet 0x47, then hands each packet to the checker as a frame. Three
// packets in a row without it are a loss of sync: it hunts again, and octets
// skipped count as one framing error. An unfinished packet at the end is one
// too.
class TsSplitter {
public:
    explicit TsSplitter(Checker& checker) : checker_(checker) {}
    void feed(uint64_t timeUs, const uint8_t* data, size_t length);
    void finish(uint64_t timeUs);

private:
    Checker& checker_;
    bool synced_ = false, skipping_ = false;
    int missedSyncs_ = 0;
    uint8_t unit_[packetSize];
    size_t filled_ = 0;
};

}  // namespace patterncheck
