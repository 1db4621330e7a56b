// link-relay: the impairing relay as a program, for scripts/demo-link. It
// creates a tap IFACE in the current network namespace, brings it up, and hands
// every frame sent on it back as an arriving frame, so that patterngen sending
// on IFACE and patterncheck listening on it (incoming frames) see a link with
// a loop at its far end. From BURST_AT seconds on, for one second, it spoils
// the link: every 8th frame dropped, every 3rd with a bit flipped, every 20th
// duplicated. It runs until a signal ends it.
// Usage: link-relay IFACE BURST_AT

#include "Netns.h"
#include "Relay.h"
#include "Tap.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: link-relay IFACE BURST_AT\n");
        return 2;
    }
    try {
        Tap tap(argv[1]);
        setInterfaceUp(argv[1], true);
        const auto start = std::chrono::steady_clock::now();
        const auto burstStart = start + std::chrono::milliseconds(long(std::atof(argv[2]) * 1000));
        const auto burstEnd = burstStart + std::chrono::seconds(1);
        std::fprintf(stderr, "link-relay: relaying on %s\n", argv[1]);
        for (size_t index = 0;; index++) {
            std::vector<uint8_t> frame = tap.readFrame();
            auto now = std::chrono::steady_clock::now();
            std::vector<RelayImpairment> burst;
            if (now >= burstStart && now < burstEnd && frame.size() > 100) {
                if (index % 8 == 0)
                    burst.push_back({RelayImpairment::Kind::Drop, index});
                if (index % 3 == 0)
                    burst.push_back({RelayImpairment::Kind::FlipBit, index, 100, int(index % 8)});
                if (index % 20 == 0)
                    burst.push_back({RelayImpairment::Kind::Duplicate, index});
            }
            for (const auto& out : impairFrame(frame, index, burst))
                tap.writeFrame(out);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "link-relay: %s\n", e.what());
        return 1;
    }
}
