// The programs as processes, each beside a floor program that makes the same
// system calls in a plain loop (bench/floor-*.c) or does the least of the same
// work (bench/minimal.cpp). Project and floor runs alternate, and medians of
// the repetitions are compared, so that load from elsewhere falls on both.
#include "Bench.h"

#include "AntennaController.h"
#include "Netns.h"
#include "Process.h"
#include "Tap.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Only a fault makes a program keep its peer waiting this long.
constexpr int safetyLimitMs = 10000;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A file for a tool's report, removed with the object.
class ReportFile {
public:
    ReportFile()
    {
        char name[] = "/tmp/pointlink-bench.XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            throw std::runtime_error("cannot make a temporary file");
        ::close(fd);
        path_ = name;
    }
    ~ReportFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    std::string text() const { return fileText(path_); }

private:
    std::string path_;
};

// pointlink, or a floor program with the same arguments, linked to a
// controller played here: started (through a launcher such as /usr/bin/time,
// if given), connected and identified.
class BridgeRun {
public:
    explicit BridgeRun(const std::string& program, const std::vector<std::string>& launcher = {})
        : process_(program, {"127.0.0.1", std::to_string(controller_.port())}, launcher)
    {
        std::string line;
        if (!controller_.accept(safetyLimitMs) || !controller_.readLine(line, safetyLimitMs))
            throw std::runtime_error(program + " did not connect and identify itself");
    }
    // Waits for the status line that ends a cycle.
    void awaitStatusLine()
    {
        std::string line;
        if (!controller_.readLine(line, safetyLimitMs) || line.compare(0, 2, "L ") != 0)
            throw std::runtime_error("no status line from the bridge");
    }
    void send(const std::string& chunk) { controller_.send(chunk); }
    // Ends the link as a controller does and waits for the program to end.
    void end()
    {
        controller_.close();
        if (process_.wait() != 0)
            throw std::runtime_error("the bridge ended badly: " + process_.errors());
    }
    pid_t pid() const { return process_.pid(); }

private:
    AntennaController controller_;   // first: its port is one of the program's arguments
    Process process_;
};

// CPU time that the process has used, in ns (the scheduler's own account,
// which /usr/bin/time rounds to hundredths of a second).
double cpuNanoseconds(pid_t pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double onCpu = -1;
    schedstat >> onCpu;
    if (onCpu < 0)
        throw std::runtime_error("cannot read the CPU time of process " + std::to_string(pid));
    return onCpu;
}

// An interval command that keeps the interval at one cycle: every cycle reads
// a chunk and sends a status line.
const char drivingChunk[] = "a 1\n";

// Drives the bridge as fast as it goes: the controller answers each status
// line with a chunk at once, so no cycle waits for its second. Measures
// `cycles` cycles after a warm-up: their rate, and the CPU time that the
// bridge's process used per cycle, in us.
struct Driven {
    double perSecond, cpuPerCycle;
};
Driven driveCycles(BridgeRun& run, int cycles)
{
    run.send(drivingChunk);
    for (int i = 0; i < 200; ++i) {
        run.awaitStatusLine();
        run.send(drivingChunk);
    }
    const Clock::time_point start = Clock::now();
    const double cpuBefore = cpuNanoseconds(run.pid());
    for (int i = 0; i < cycles; ++i) {
        run.awaitStatusLine();
        run.send(drivingChunk);
    }
    const double seconds = secondsSince(start);
    const double cpu = cpuNanoseconds(run.pid()) - cpuBefore;
    run.awaitStatusLine();   // the last chunk's cycle: the bridge then waits in select
    return {cycles / seconds, cpu / 1000 / cycles};
}

// Peak resident size, in KiB, from the report of /usr/bin/time -v.
double maxResidentKiB(const ReportFile& report)
{
    const std::string text = report.text();
    const std::string label = "Maximum resident set size (kbytes): ";
    size_t at = text.find(label);
    if (at == std::string::npos)
        throw std::runtime_error("no resident size in the report of /usr/bin/time: " + text);
    return std::atof(text.c_str() + at + label.size());
}

// A report of strace -c: calls and seconds by system call.
struct CallCount {
    double calls = 0, seconds = 0;
};
std::map<std::string, CallCount> straceSummary(const std::string& report)
{
    std::map<std::string, CallCount> summary;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        // "% time  seconds  usecs/call  calls  [errors]  syscall"
        if (w.size() >= 5 && w.back() != "total" && w.back() != "syscall" && std::isdigit(w[3][0]))
            summary[w.back()] = {std::atof(w[3].c_str()), std::atof(w[1].c_str())};
    }
    return summary;
}

// Counts of the system calls that a run with a silent controller makes.
std::map<std::string, CallCount> idleSystemCalls(const std::string& program, int cycles)
{
    ReportFile report;
    BridgeRun run(program, {"/usr/bin/strace", "-f", "-c", "-o", report.path()});
    for (int i = 0; i < cycles; ++i)
        run.awaitStatusLine();
    run.end();
    return straceSummary(report.text());
}

// CPU time, in ns, of `cycles` cycles with a silent controller: each waits
// its second in select, probes the modem and sends a status line.
double idleCpu(const std::string& program, int cycles)
{
    BridgeRun run(program);
    run.awaitStatusLine();   // the first cycle's: start-up is behind
    const double before = cpuNanoseconds(run.pid());
    for (int i = 0; i < cycles; ++i)
        run.awaitStatusLine();
    const double used = cpuNanoseconds(run.pid()) - before;
    run.end();
    return used;
}

// System calls per idle cycle: a long run's calls less a short run's, over
// the difference of their cycles, so that start-up and end cancel out.
std::map<std::string, double> callsPerCycle(const std::map<std::string, CallCount>& longRun,
                                            const std::map<std::string, CallCount>& shortRun, int cycles)
{
    std::map<std::string, double> perCycle;
    for (const auto& [name, count] : longRun)
        perCycle[name] += count.calls / cycles;
    for (const auto& [name, count] : shortRun)
        perCycle[name] -= count.calls / cycles;
    return perCycle;
}

// Frames that hdlc0 of this namespace has taken in. Nobody reads the tap: once
// its queue is full, it drops every frame that comes and counts it at once
// (a queued frame counts only when read). /proc/net/dev shows the namespace
// of the reader.
double framesOnHdlc0()
{
    std::ifstream dev("/proc/net/dev");
    std::string line;
    while (std::getline(dev, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || line.substr(0, colon).find("hdlc0") == std::string::npos)
            continue;
        std::istringstream fields(line.substr(colon + 1));
        double f[12];
        for (double& value : f)
            fields >> value;
        return f[9] + f[11];   // transmitted packets, transmit drops
    }
    throw std::runtime_error("no hdlc0 in /proc/net/dev");
}

double packetsPerSecond(const std::string& program, const std::vector<std::string>& args, double seconds)
{
    Process sender(program, args);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // past its start-up
    const double before = framesOnHdlc0();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double packets = framesOnHdlc0() - before;
    const double elapsed = secondsSince(start);
    sender.kill(SIGKILL);
    sender.wait();
    return packets / elapsed;
}

// Calls and the time spent in each, by system call, from strace -c -w (wall
// time from entry to return) over some seconds of a running process.
std::map<std::string, CallCount> traceSystemCalls(pid_t pid, double seconds)
{
    ReportFile report;
    Process strace("/usr/bin/strace", {"-c", "-f", "-w", "-o", report.path(), "-p", std::to_string(pid)});
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    strace.kill(SIGINT);
    strace.wait();
    std::map<std::string, CallCount> summary = straceSummary(report.text());
    if (summary["sendto"].calls == 0)
        throw std::runtime_error("strace saw no sendto: " + report.text());
    return summary;
}

std::string strippedFile(const BenchOptions& options, const std::string& machine, const std::string& program)
{
    return options.strippedDir + "/" + machine + "/" + program;
}

double fileKiB(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_size / 1024.0 : -1;
}

}  // namespace

double peakResidentKiBOf(const std::string& program, const std::vector<std::string>& args)
{
    ReportFile report;
    Process run(program, args, {"/usr/bin/time", "-v", "-o", report.path()});
    if (run.wait() > 1)
        throw std::runtime_error(program + " failed: " + run.errors());
    return maxResidentKiB(report);
}

std::vector<Figure> measureCycles(const BenchOptions& options)
{
    std::fprintf(stderr, "pointlink-bench: pointlink's cycles, driven by the controller\n");
    const int repetitions = options.quick ? 3 : 9;
    const int cycles = options.quick ? 2000 : 10000;
    std::vector<double> rate[2], cpu[2];   // pointlink, its floor
    for (int i = 0; i < repetitions; ++i) {
        for (int k : {0, 1}) {
            BridgeRun run(k == 0 ? "pointlink" : "bench-floor-cycle");
            Driven driven = driveCycles(run, cycles);
            run.end();
            rate[k].push_back(driven.perSecond);
            cpu[k].push_back(driven.cpuPerCycle);
        }
    }
    return {{"pointlink: cycles/s, a chunk every cycle (goal 1.25)", median(rate[0]), median(rate[1]), true, 0},
            {"pointlink: CPU time per cycle, a chunk every cycle, us", median(cpu[0]), median(cpu[1]), false, 1}};
}

std::vector<Figure> measureFootprint(const BenchOptions& options)
{
    std::fprintf(stderr, "pointlink-bench: footprint\n");
    const std::vector<std::string> timeV = {"/usr/bin/time", "-v", "-o"};
    std::vector<double> project, floor;
    for (int i = 0; i < (options.quick ? 1 : 3); ++i) {
        ReportFile pointlinkReport, minimalReport;
        std::vector<std::string> launcher = timeV;
        launcher.push_back(pointlinkReport.path());
        BridgeRun run("pointlink", launcher);
        driveCycles(run, 1000 - 201);   // 1,000 cycles with the warm-up and the last
        run.end();
        project.push_back(maxResidentKiB(pointlinkReport));

        launcher = timeV;
        launcher.push_back(minimalReport.path());
        Process minimal("bench-minimal", {}, launcher);
        if (minimal.wait() != 0)
            throw std::runtime_error("bench-minimal failed: " + minimal.errors());
        floor.push_back(maxResidentKiB(minimalReport));
    }
    std::vector<Figure> figures = {
        {"pointlink: peak RSS after 1,000 cycles, KiB (goal 1.1)", median(project), median(floor), false, 0}};
    if (options.strippedDir.empty())
        return figures;
    for (const char* machine : {"native", "target"}) {
        double pointlink = fileKiB(strippedFile(options, machine, "pointlink"));
        double minimal = fileKiB(strippedFile(options, machine, "bench-minimal"));
        if (pointlink > 0 && minimal > 0)
            figures.push_back({std::string("pointlink: stripped binary, ") + machine + ", KiB", pointlink, minimal,
                               false, 1});
    }
    return figures;
}

std::vector<Figure> measureIdle(const BenchOptions& options)
{
    const int cycles = options.quick ? 5 : 60;
    const int shortRun = 2;   // the calls of start-up and end, subtracted
    std::fprintf(stderr, "pointlink-bench: %d idle cycles (%d s)\n", cycles, cycles + 3);
    // Each idle cycle waits its second, so the runs go side by side, each
    // started at its own moment within the second: runs whose cycles woke
    // together would queue at the simulator and measure each other. The CPU
    // time of an idle cycle varies much from run to run: the median of several.
    const int copies = options.quick ? 3 : 5;
    const int runs = 2 * copies + 4;
    int slot = 0;
    auto staggered = [&](auto measure, const char* program, int n) {
        const auto offset = std::chrono::milliseconds(1000 * slot++ / runs);
        return std::async(std::launch::async, [=] {
            std::this_thread::sleep_for(offset);
            return measure(std::string(program), n);
        });
    };
    std::vector<std::future<double>> projectRuns, floorRuns;
    for (int i = 0; i < copies; ++i) {
        projectRuns.push_back(staggered(idleCpu, "pointlink", cycles));
        floorRuns.push_back(staggered(idleCpu, "bench-floor-cycle", cycles));
    }
    auto projectLong = staggered(idleSystemCalls, "pointlink", cycles);
    auto projectShort = staggered(idleSystemCalls, "pointlink", shortRun);
    auto floorLong = staggered(idleSystemCalls, "bench-floor-cycle", cycles);
    auto floorShort = staggered(idleSystemCalls, "bench-floor-cycle", shortRun);

    std::vector<double> projectCpu, floorCpu;
    for (auto& run : projectRuns)
        projectCpu.push_back(run.get() / 1000);
    for (auto& run : floorRuns)
        floorCpu.push_back(run.get() / 1000);
    std::vector<Figure> figures = {
        {"idle: CPU time over " + std::to_string(cycles) + " cycles, us", median(projectCpu), median(floorCpu), false, 0}};
    std::map<std::string, double> project = callsPerCycle(projectLong.get(), projectShort.get(), cycles - shortRun);
    std::map<std::string, double> floor = callsPerCycle(floorLong.get(), floorShort.get(), cycles - shortRun);
    for (const auto& [name, n] : floor)
        project[name] += 0;   // every call that either makes
    double projectTotal = 0, floorTotal = 0;
    for (const auto& [name, n] : project) {
        if (std::abs(n) < 0.05 && std::abs(floor[name]) < 0.05)
            continue;   // start-up's and end's calls, cancelled out
        figures.push_back({"idle cycle: " + name + " calls (strace -c)", n, floor[name], false, 2});
        projectTotal += n;
        floorTotal += floor[name];
    }
    figures.push_back({"idle cycle: system calls (strace -c)", projectTotal, floorTotal, false, 2});
    return figures;
}

std::vector<Figure> measurePatterngen(const BenchOptions& options)
{
    std::fprintf(stderr, "pointlink-bench: patterngen on a tap hdlc0\n");
    Tap tap("hdlc0");
    setInterfaceUp("hdlc0", true);
    // Many short windows, so that a change of load elsewhere falls on every
    // sender alike; a window still holds some 80 packets.
    const int repetitions = options.quick ? 3 : 11;
    const double seconds = 1;
    struct Sender {
        const char* program;
        std::vector<std::string> args;
        std::vector<double> rates;
    };
    Sender senders[] = {{"patterngen", {}, {}},
                        {"bench-floor-patterngen", {"seven"}, {}},
                        {"bench-floor-patterngen", {"one"}, {}}};
    // The tap's queue is filled first, so that every frame of the figures counts.
    packetsPerSecond("bench-floor-patterngen", {"one"}, 0.1);
    for (int i = 0; i < repetitions; ++i)
        for (int k = 0; k < 3; ++k) {   // each repetition starts with another sender
            Sender& s = senders[(i + k) % 3];
            s.rates.push_back(packetsPerSecond(s.program, s.args, seconds));
        }

    // Where a packet's time goes: in close, and in the other calls together,
    // the tracer's own cost per call included.
    auto traced = [&](const char* program, const std::vector<std::string>& args) {
        Process sender(program, args);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::map<std::string, CallCount> summary = traceSystemCalls(sender.pid(), options.quick ? 1 : 2);
        sender.kill(SIGKILL);
        sender.wait();
        return summary;
    };
    auto project = traced("patterngen", {}), floor = traced("bench-floor-patterngen", {"seven"});

    std::vector<Figure> figures = {
        {"patterngen: packets/s, 7-call floor (goal 1.05)", median(senders[0].rates), median(senders[1].rates), true, 0},
        {"patterngen: packets/s, floor: one socket, sendto only", median(senders[0].rates),
         median(senders[2].rates), true, 0},
    };
    auto usPerPacket = [](std::map<std::string, CallCount>& summary, std::initializer_list<const char*> calls) {
        double seconds = 0;
        for (const char* call : calls)
            seconds += summary[call].seconds;
        return seconds * 1e6 / summary["sendto"].calls;
    };
    const auto others = {"getuid", "socket", "ioctl", "sendto"};
    figures.push_back({"patterngen: us per packet in close (strace -c -w)", usPerPacket(project, {"close"}),
                       usPerPacket(floor, {"close"}), false, 1});
    figures.push_back({"patterngen: us per packet in the other 6 calls (strace -c -w)", usPerPacket(project, others),
                       usPerPacket(floor, others), false, 1});
    return figures;
}
