/*
 * Cuts octets into packets for the checker, keeping partial packets and sync state between feed
 * calls, so pieces may split anywhere.
 */
#include "TsSplitter.h"

#include "pattern_packet.h"

namespace patterncheck {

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
        // The third miss is still handed over below; the hunt starts at the octet after it, not
        // inside it.
        if (missedSyncs_ == 3) {
            synced_ = false;
            missedSyncs_ = 0;
        }
        checker_.frame(timeUs, unit_, packetSize);
    }
}

void TsSplitter::finish(uint64_t timeUs)
{
    // One error at most: finding sync clears skipping_ before unit_ fills.
    if (filled_ > 0 || skipping_)
        checker_.framingError(timeUs);
    filled_ = 0;
    skipping_ = false;
}

}  // namespace patterncheck
