/*
 * Turns a stream of test packets into what an imperfect line would deliver, either on whole lists
 * of frames or live between two taps. The live path is one thread's loop: wait on the near tap,
 * hand the frame to the line model, which counts it and gives it a due time, then write what has
 * come due to the far tap. A mutex guards the model and its record, which other threads may copy
 * while the loop runs.
 */
#include "Relay.h"

#include "pattern_packet.h"

#include <algorithm>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>

uint64_t realtimeUs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

// A frame of another size empties the run; a test packet with an unexpected counter also empties
// it but becomes the first of the new one. A count of 0 reads nothing.
FrameList readUnbrokenRun(Tap& tap, size_t count)
{
    FrameList run;
    while (run.size() < count) {
        std::vector<uint8_t> frame = tap.readFrame();
        bool follows = frame.size() == TEST_PACKET_SIZE &&
                       (run.empty() || packet_counter(frame.data()) == next_counter(packet_counter(run.back().data())));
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
    bool dropped = false;   // a drop wins over a copy, whatever their order
    for (const RelayImpairment& impairment : impairments) {
        if (impairment.frame != index)
            continue;
        switch (impairment.kind) {
        case RelayImpairment::Kind::Drop: dropped = true; break;
        case RelayImpairment::Kind::Duplicate: copies = 2; break;
        case RelayImpairment::Kind::FlipBit:
            // Bit 3 XORs the octet with 8, so the same flip listed twice cancels out. An offset
            // past the frame's end throws std::out_of_range, which stops a running relay.
            frame.at(impairment.offset) ^= uint8_t(1u << impairment.bit);
            break;
        }
    }
    return FrameList(dropped ? 0 : size_t(copies), frame);
}

FrameList impair(const FrameList& frames, const std::vector<RelayImpairment>& impairments)
{
    FrameList out;
    for (size_t i = 0; i < frames.size(); i++)
        for (auto& frame : impairFrame(frames[i], i, impairments))
            out.push_back(std::move(frame));
    return out;
}

ImpairedLine::ImpairedLine(LineImpairment line) : line_(std::move(line)), random_(line_.seed)
{
    // With 0 the test in release would pass on an empty batch and stamp lastWrittenUs with nothing
    // written.
    if (line_.batch == 0)
        line_.batch = 1;
}

void ImpairedLine::take(const std::vector<uint8_t>& frame, uint64_t nowUs)
{
    record_.read++;
    if (frame.size() != TEST_PACKET_SIZE)
        return;
    // Counted before any loss, so a faded or dropped frame still uses up its index.
    const size_t index = record_.taken++;
    if (index == 0)
        firstUs_ = nowUs;
    if (line_.keepTakenTimes)
        record_.takenUs.push_back(nowUs);
    uint64_t late = line_.lateUpToUs ? std::uniform_int_distribution<uint64_t>(0, line_.lateUpToUs)(random_) : 0;
    // A line delivers in order: a frame is never due before the one ahead of it.
    lastDueUs_ = std::max(lastDueUs_, nowUs + line_.delayUs + late);
    const uint64_t since = nowUs - firstUs_;
    // From 1000 for 500 loses frames at 1000 to 1499.
    if (since >= line_.fadeFromUs && since - line_.fadeFromUs < line_.fadeForUs) {
        record_.fadedDueUs.push_back(lastDueUs_);
        return;
    }
    FrameList out = impairFrame(frame, index, line_.table);
    if (out.empty()) {
        record_.droppedDueUs.push_back(lastDueUs_);
        return;
    }
    record_.forwarded++;
    record_.duplicated += out.size() - 1;
    if (out[0] != frame)
        record_.corrupted++;
    for (auto& copy : out)
        timed_.push_back({std::move(copy), lastDueUs_});
    record_.waiting += out.size();
}

uint64_t ImpairedLine::nextDueUs() const
{
    return timed_.empty() ? UINT64_MAX : timed_.front().dueUs;
}

FrameList ImpairedLine::release(uint64_t nowUs)
{
    while (!timed_.empty() && timed_.front().dueUs <= nowUs) {
        batch_.push_back(std::move(timed_.front().frame));
        timed_.pop_front();
    }
    FrameList out;
    // All that is held goes out together, which can exceed the batch: with a batch of 4, three
    // held and two newly due make five.
    if (batch_.size() >= line_.batch) {
        out.swap(batch_);
        record_.waiting -= out.size();
        record_.written += out.size();
        record_.lastWrittenUs = nowUs;
    }
    return out;
}

// thread_ is declared last, so the lock, fault and stop flag exist before run starts.
LineRelay::LineRelay(Tap& near, Tap& far, LineImpairment line)
    : near_(near), far_(far), line_(std::move(line)), thread_([this] { run(); })
{
}

LineRelay::~LineRelay()
{
    stop_ = true;
    thread_.join();
}

RelayRecord LineRelay::record() const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!fault_.empty())
        throw std::runtime_error("the relay stopped: " + fault_);
    return line_.record();
}

void LineRelay::run()
{
    // The relay stands for the line: its frames must arrive when they are
    // due, also on a machine busy with other tests.
    sched_param priority{};
    priority.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    // Short enough for the destructor to be answered soon.
    const long longestWaitUs = 20000;
    try {
        while (!stop_) {
            uint64_t next;
            {
                std::lock_guard<std::mutex> hold(lock_);
                next = line_.nextDueUs();
            }
            uint64_t now = realtimeUs();
            // The wait is capped before the cast because next is UINT64_MAX when nothing is timed.
            long waitUs = next <= now ? 0 : long(std::min<uint64_t>(next - now, longestWaitUs));
            if (near_.framePendingWithinUs(waitUs)) {
                std::vector<uint8_t> frame = near_.readFrame();
                std::lock_guard<std::mutex> hold(lock_);
                line_.take(frame, realtimeUs());
            }
            FrameList due;
            {
                // The lock is released before the write, so record() need not wait on the tap.
                std::lock_guard<std::mutex> hold(lock_);
                due = line_.release(realtimeUs());
            }
            for (const auto& frame : due)
                far_.writeFrame(frame);
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> hold(lock_);
        fault_ = e.what();
    }
}
