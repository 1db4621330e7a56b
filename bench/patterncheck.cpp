// patterncheck beside its floor, libpcap reading the same frames and doing
// nothing with them (bench/floor-pcap-read.c): the time per packet of a
// capture file, and the highest rate checked live on a tap without a drop.
#include "Bench.h"

#include "CaptureFile.h"
#include "Netns.h"
#include "Process.h"
#include "Tap.h"
#include "pattern_packet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <pcap/pcap.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A capture of the test stream, one packet every 10 us, removed with the object.
class StreamCapture {
public:
    explicit StreamCapture(unsigned packets)
    {
        char name[] = "/tmp/pointlink-bench-capture.XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            throw std::runtime_error("cannot make a temporary file");
        close(fd);
        path_ = name;
        CaptureWriter writer(path_, DLT_EN10MB);
        std::vector<uint8_t> packet = testPacketWithCounter(0);
        for (unsigned i = 0; i < packets; ++i) {
            set_packet_counter(packet.data(), counter_plus(0, i));
            writer.write(uint64_t(i) * 10, packet.data(), packet.size());
        }
        writer.close();
    }
    ~StreamCapture() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Both ends of a saturated 2 Mbit/s line: the near end's record, the
// counter skipping at random as the sender's queue refuses attempts, and the
// far end's a quarter of a second later on a clock an hour ahead, every
// thousandth frame lost. Removed with the object.
class PairCapture {
public:
    explicit PairCapture(unsigned packets) : near_(temporaryPath()), far_(temporaryPath())
    {
        CaptureWriter near(near_, DLT_EN10MB), far(far_, DLT_EN10MB);
        std::vector<uint8_t> packet = testPacketWithCounter(0);
        uint32_t random = 12345;
        unsigned counter = 0;
        for (unsigned i = 0; i < packets; ++i) {
            random = random * 1103515245u + 12345u;
            counter = counter_plus(counter, 1 + (random >> 16) % COUNTER_VALUES);
            set_packet_counter(packet.data(), counter);
            uint64_t sentUs = uint64_t(i) * 752;
            near.write(sentUs, packet.data(), packet.size());
            if (i % 1000 != 999)
                far.write(sentUs + 3600000000u + 250000u, packet.data(), packet.size());
        }
        near.close();
        far.close();
    }
    ~PairCapture()
    {
        std::remove(near_.c_str());
        std::remove(far_.c_str());
    }
    const std::string& near() const { return near_; }
    const std::string& far() const { return far_; }

private:
    static std::string temporaryPath()
    {
        char name[] = "/tmp/pointlink-bench-pair.XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            throw std::runtime_error("cannot make a temporary file");
        close(fd);
        return name;
    }
    std::string near_, far_;
};

double childrenCpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// The CPU time (user and system) of one run of the program to its end.
double cpuSecondsOf(const std::string& program, const std::vector<std::string>& args)
{
    double before = childrenCpuSeconds();
    Process run(program, args);
    if (run.wait() > 1)
        throw std::runtime_error(program + " failed: " + run.errors());
    return childrenCpuSeconds() - before;
}

// Frames of the test stream written into the tap, so that they arrive on its
// interface, paced to the rate; returns the rate reached.
double inject(Tap& tap, unsigned frames, double rate)
{
    std::vector<uint8_t> packet = testPacketWithCounter(0);
    const Clock::time_point start = Clock::now();
    for (unsigned sent = 0; sent < frames;) {
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        for (; sent < frames && sent < elapsed * rate + 1; ++sent) {
            set_packet_counter(packet.data(), counter_plus(0, sent));
            tap.writeFrame(packet);
        }
    }
    return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether the reader took every one of half a second's frames at the rate
// without a loss or a kernel drop; the rate reached goes to *reached.
bool cleanAt(Tap& tap, bool project, double rate, double* reached)
{
    const unsigned frames = unsigned(rate / 2);
    Process reader = project ? Process("patterncheck", {"-i", "hdlc0", "--json", "-d", "2.5"})
                             : Process("bench-floor-pcap-read", {"-i", "hdlc0", "2.5"});
    reader.readErrorLine();   // listening
    *reached = inject(tap, frames, rate);
    reader.wait();
    if (reader.errors().find("dropped") != std::string::npos)
        return false;
    if (project) {
        // The summary's counts (other keys stand between them).
        const std::string& out = reader.output();
        size_t at = out.find("{\"type\":\"summary\"");
        if (at == std::string::npos)
            return false;
        const std::string summary = out.substr(at, out.find('\n', at) - at);
        return summary.find(",\"packets\":" + std::to_string(frames) + ",") != std::string::npos &&
               summary.find(",\"lost\":0,") != std::string::npos;
    }
    return reader.output() == "frames " + std::to_string(frames) + " drops 0\n";
}

// The highest rate of the steps that the reader checks cleanly.
double highestCleanRate(Tap& tap, bool project, bool quick)
{
    double best = 0;
    for (double rate : {10000.0, 20000.0, 50000.0, 100000.0, 200000.0, 500000.0, 1000000.0}) {
        if (quick && rate > 100000)
            break;
        double reached;
        bool clean = cleanAt(tap, project, rate, &reached);
        // A writer short of the rate met its own limit, which the machine's
        // other work moves by a tenth or more from run to run: the best of
        // three tries stands for it, with either reader, and every try must
        // be clean.
        for (int tries = 1; clean && reached < rate * 0.9 && tries < 3; ++tries) {
            double again;
            clean = cleanAt(tap, project, rate, &again);
            reached = std::max(reached, again);
        }
        if (!clean)
            break;
        best = reached;
        if (reached < rate * 0.9)
            break;   // the injector's own limit
    }
    return best;
}

}  // namespace

std::vector<Figure> measurePatterncheck(const BenchOptions& options)
{
    const unsigned packets = options.quick ? 200000 : 1000000;
    std::fprintf(stderr, "pointlink-bench: patterncheck over a capture of %u packets\n", packets);
    StreamCapture capture(packets);
    std::vector<double> project, floor;
    // The machine's other work moves single runs by a few per cent: the
    // median of 21 runs of each, alternating, holds to about one.
    const int runs = options.quick ? 3 : 21;
    for (int i = 0; i < runs; ++i) {
        // Each repetition starts with the other reader.
        for (int k = 0; k < 2; ++k) {
            if ((i + k) % 2 == 0)
                project.push_back(cpuSecondsOf("patterncheck", {"-r", capture.path(), "--json"}));
            else
                floor.push_back(cpuSecondsOf("bench-floor-pcap-read", {capture.path()}));
        }
    }

    std::fprintf(stderr, "pointlink-bench: patterncheck comparing two captures of %u packets\n", packets);
    std::vector<double> compared, bothFloors;
    double comparedKb = 0, floorKb = 0;
    const int repetitions = options.quick ? 3 : 7;
    {
        PairCapture pair(packets);
        for (int i = 0; i < repetitions; ++i)
            for (int k = 0; k < 2; ++k) {
                if ((i + k) % 2 == 0)
                    compared.push_back(
                        cpuSecondsOf("patterncheck", {"-r", pair.far(), "--near", pair.near(), "--json"}));
                else
                    bothFloors.push_back(cpuSecondsOf("bench-floor-pcap-read", {pair.near()}) +
                                         cpuSecondsOf("bench-floor-pcap-read", {pair.far()}));
            }
        // The memory held: the comparison's against the null reader's of the larger file.
        comparedKb = peakResidentKiBOf("patterncheck", {"-r", pair.far(), "--near", pair.near(), "--json"});
        floorKb = std::max(peakResidentKiBOf("bench-floor-pcap-read", {pair.near()}),
                           peakResidentKiBOf("bench-floor-pcap-read", {pair.far()}));
    }

    std::fprintf(stderr, "pointlink-bench: patterncheck live on a tap hdlc0\n");
    Tap tap("hdlc0");
    setInterfaceUp("hdlc0", true);
    double liveProject = highestCleanRate(tap, true, options.quick);
    double liveFloor = highestCleanRate(tap, false, options.quick);

    char name[96];
    std::snprintf(name, sizeof name, "patterncheck: ns per packet, %u-packet capture (goal 1.15)", packets);
    char both[112];
    std::snprintf(both, sizeof both, "patterncheck --near: ns per packet pair, two %u-packet captures (goal 1.5)",
                  packets);
    char bothMemory[112];
    std::snprintf(bothMemory, sizeof bothMemory, "patterncheck --near: peak RSS, KiB, two %u-packet captures",
                  packets);
    return {
        {name, median(project) * 1e9 / packets, median(floor) * 1e9 / packets, false, 0},
        {both, median(compared) * 1e9 / packets, median(bothFloors) * 1e9 / packets, false, 0},
        {bothMemory, comparedKb, floorKb, false, 0},
        {"patterncheck: packets/s checked live on a tap, no drop", liveProject, liveFloor, true, 0},
    };
}
