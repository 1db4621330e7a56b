#include "Relay.h"

#include "pattern_packet.h"

FrameList readUnbrokenRun(Tap& tap, size_t count)
{
    FrameList run;
    while (run.size() < count) {
        std::vector<uint8_t> frame = tap.readFrame();
        bool follows = frame.size() == TEST_PACKET_SIZE &&
                       (run.empty() || (frame[COUNTER_BYTE] & 0x0F) == ((run.back()[COUNTER_BYTE] + 1) & 0x0F));
        if (!follows)
            run.clear();
        if (frame.size() == TEST_PACKET_SIZE)
            run.push_back(frame);
    }
    return run;
}

FrameList impairFrame(const std::vector<uint8_t>& original, size_t index,
                      const std::vector<RelayImpairment>& impairments)
{
    std::vector<uint8_t> frame = original;
    int copies = 1;
    for (const RelayImpairment& impairment : impairments) {
        if (impairment.frame != index)
            continue;
        switch (impairment.kind) {
        case RelayImpairment::Kind::Drop: copies = 0; break;
        case RelayImpairment::Kind::Duplicate: copies = 2; break;
        case RelayImpairment::Kind::FlipBit:
            frame.at(impairment.offset) ^= uint8_t(1u << impairment.bit);
            break;
        }
    }
    return FrameList(size_t(copies), frame);
}

FrameList impair(const FrameList& frames, const std::vector<RelayImpairment>& impairments)
{
    FrameList out;
    for (size_t i = 0; i < frames.size(); i++)
        for (auto& frame : impairFrame(frames[i], i, impairments))
            out.push_back(std::move(frame));
    return out;
}
