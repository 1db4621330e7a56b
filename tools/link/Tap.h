#pragma once

#include <cstdint>
#include <vector>

// A tap interface, created in the caller's network namespace (by a test, or
// by link-relay). Every frame that the kernel sends on the interface is read
// back whole from the tap's file descriptor, and a frame written to it arrives
// on the interface. It is created down, with IPv6 turned off, so that the
// kernel sends nothing of its own on it; it disappears with the object.
class Tap {
public:
    explicit Tap(const char* name);
    ~Tap();
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

    // Next frame sent on the interface. Throws std::runtime_error when none
    // comes within a safety limit that only a fault reaches.
    std::vector<uint8_t> readFrame();
    // Whether a frame is waiting to be read, after waiting up to waitMs for
    // one (a negative wait: for as long as it takes).
    bool framePending(int waitMs = 0);
    // The same to the microsecond, for a caller that keeps frames to a timetable.
    bool framePendingWithinUs(long waitUs);
    // Hands a frame to the kernel as if it had arrived on the interface.
    void writeFrame(const std::vector<uint8_t>& frame);

private:
    int fd_ = -1;
};
