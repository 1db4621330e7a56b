/*
 * Collects consecutive test packets from a tap and applies chosen faults to a list of frames.
 */
#include "Relay.h"

#include "test_packet.h"

FrameList readUnbrokenRun(Tap& tap, size_t count)
{
    FrameList run;
    while (run.size() < count) {
        std::vector<uint8_t> frame = tap.readFrame();
        // The counter is the low four bits, so 15 is followed by 0: (15 + 1) & 0x0F.
        bool follows = frame.size() == TEST_PACKET_SIZE &&
                       (run.empty() || (frame[COUNTER_BYTE] & 0x0F) == ((run.back()[COUNTER_BYTE] + 1) & 0x0F));
        if (!follows)
            run.clear();
        // A test packet that breaks the run becomes the first of a new one; a frame of another
        // size only clears it.
        if (frame.size() == TEST_PACKET_SIZE)
            run.push_back(frame);
    }
    return run;
}

FrameList impair(const FrameList& frames, const std::vector<RelayImpairment>& impairments)
{
    FrameList out;
    for (size_t i = 0; i < frames.size(); i++) {
        std::vector<uint8_t> frame = frames[i];
        // Copies are made after all impairments, so a duplicate carries the flipped bits too. Of
        // several Drop and Duplicate entries for one frame, the last decides.
        int copies = 1;
        for (const RelayImpairment& impairment : impairments) {
            if (impairment.frame != i)
                continue;
            switch (impairment.kind) {
            case RelayImpairment::Kind::Drop: copies = 0; break;
            case RelayImpairment::Kind::Duplicate: copies = 2; break;
            case RelayImpairment::Kind::FlipBit:
                frame.at(impairment.offset) ^= uint8_t(1u << impairment.bit);
                break;
            }
        }
        for (int k = 0; k < copies; k++)
            out.push_back(frame);
    }
    return out;
}
