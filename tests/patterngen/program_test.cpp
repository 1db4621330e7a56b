// The patterngen program as a whole, started as a process in a private network
// namespace where "hdlc0" is a tap interface that the test creates (or not).

#include "Legend.h"
#include "Netns.h"
#include "Octets.h"
#include "Process.h"
#include "Tap.h"
#include "TestPacket.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

const char program[] = "patterngen";

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Starts a command as an unprivileged user with no groups: "nobody".
const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups"};

// A copy of the program, owned by root with the given mode bits, in a folder
// of its own that every user can reach (a build folder may not be).
class ProgramCopy {
public:
    explicit ProgramCopy(mode_t mode)
    {
        char folder[] = "/tmp/patterngen-test-XXXXXX";
        if (!mkdtemp(folder))
            fail("mkdtemp");
        folder_ = folder;
        path_ = folder_ + "/" + program;
        if (chmod(folder, 0755) != 0)
            fail("chmod " + folder_);
        copyFile(Process::programPath(program), path_);
        // chown clears the set-user-id bit, so the mode comes after it.
        if (chown(path_.c_str(), 0, 0) != 0 || chmod(path_.c_str(), mode) != 0)
            fail("setting owner and mode of " + path_);
    }
    ~ProgramCopy()
    {
        unlink(path_.c_str());
        rmdir(folder_.c_str());
    }
    const std::string& path() const { return path_; }
    // Whether its file system honours set-user-id (it is not mounted nosuid).
    bool setUserIdHonoured() const
    {
        struct statvfs fs;
        if (statvfs(path_.c_str(), &fs) != 0)
            fail("statvfs " + path_);
        return !(fs.f_flag & ST_NOSUID);
    }

private:
    static void copyFile(const std::string& from, const std::string& to)
    {
        int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
        int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        char buffer[65536];
        ssize_t n = 0;
        while (in >= 0 && out >= 0 && (n = read(in, buffer, sizeof buffer)) > 0)
            if (write(out, buffer, size_t(n)) != n)
                n = -1;
        bool ok = in >= 0 && out >= 0 && n == 0;
        int saved = errno;
        close(in);
        if (out >= 0 && close(out) != 0)
            ok = false;
        errno = saved;
        if (!ok)
            fail("copying " + from + " to " + to);
    }

    std::string folder_, path_;
};

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The whole lines of a killed program's standard error. The C library writes a
// report line in pieces, so a kill can cut the last one short: what follows
// the last line end must be the start of the line expected there.
std::vector<std::string> reportLines(const std::string& text, const std::string& expectedLast)
{
    size_t end = text.rfind('\n');
    size_t whole = end == std::string::npos ? 0 : end + 1;
    std::string rest = text.substr(whole);
    EXPECT_EQ(rest, expectedLast.substr(0, rest.size())) << "the line cut short";
    return linesOf(text.substr(0, whole));
}

// Frames read in a row cover the continuity counter once and a bit (0 to 15,
// then 0 to 3 again).
constexpr int framesToRead = 20;
// Report lines read before a program that only reports is stopped.
constexpr int linesToRead = 3;

enum class Launch { Root, Nobody, SetUserIdRootByNobody };

struct ProgramCase {
    const char* legend;
    Launch launch;
    bool interfaceUp;
    std::vector<std::string> args;
    const char* report;   // the message of every attempt, or "" when packets flow
};

std::ostream& operator<<(std::ostream& out, const ProgramCase& c)
{
    return out << c.legend;
}

const ProgramCase programCases[] = {
    {"root, hdlc0 up", Launch::Root, true, {}, ""},
    {"arguments change nothing", Launch::Root, true, {"-i", "eth0", "--help", "%s%n"}, ""},
    {"hdlc0 down", Launch::Root, false, {}, "Interface hdlc0 is down"},
    // Were the check skipped, the socket could not be opened without root, and
    // "Error: Could not open socket!" lines would show.
    {"not root", Launch::Nobody, true, {}, "Sorry but need the su rights!"},
    {"set user id root, started by nobody", Launch::SetUserIdRootByNobody, true, {}, ""},
};

class Patterngen : public testing::TestWithParam<ProgramCase> {};

// Either the packets flow, octet for octet and with the counter walking from 0
// on, and nothing is reported; or every attempt reports the same line and
// nothing reaches the wire. In both, only a signal ends the program.
TEST_P(Patterngen, PacketsOrReports)
{
    const ProgramCase& c = GetParam();
    enterPrivateNetworkNamespace();
    Tap tap("hdlc0");
    setInterfaceUp("hdlc0", c.interfaceUp);

    std::unique_ptr<ProgramCopy> copy;
    std::unique_ptr<Process> process;
    switch (c.launch) {
    case Launch::Root:
        process = std::make_unique<Process>(program, c.args);
        break;
    case Launch::Nobody:
        copy = std::make_unique<ProgramCopy>(0755);
        process = std::make_unique<Process>(copy->path(), c.args, asNobody);
        break;
    case Launch::SetUserIdRootByNobody:
        if (!Process::emulator().empty())
            GTEST_SKIP() << "set-user-id has no effect under the emulator ("
                         << Process::emulator() << "): the emulator is what the kernel starts";
        copy = std::make_unique<ProgramCopy>(04755);
        if (!copy->setUserIdHonoured())
            GTEST_SKIP() << "the temporary folder's file system is mounted nosuid";
        process = std::make_unique<Process>(copy->path(), c.args, asNobody);
        break;
    }
    const std::string reportLine =
        Process::programPath(copy ? copy->path() : program) + ": " + c.report;

    if (*c.report) {
        for (int i = 0; i < linesToRead; ++i)
            EXPECT_EQ(process->readErrorLine(), reportLine);
    } else {
        for (int i = 0; i < framesToRead; ++i) {
            std::vector<uint8_t> frame = tap.readFrame();
            auto expected = testPacket(i % 16);
            ASSERT_EQ(frame, std::vector<uint8_t>(expected.begin(), expected.end()))
                << "frame " << i;
        }
    }

    ASSERT_TRUE(process->running());
    process->kill(SIGTERM);
    EXPECT_EQ(process->wait(), 128 + SIGTERM);
    EXPECT_EQ(process->output(), "");
    if (*c.report) {
        for (const std::string& line : reportLines(process->errors(), reportLine))
            ASSERT_EQ(line, reportLine);
        EXPECT_FALSE(tap.framePending());
    } else {
        EXPECT_EQ(process->errors(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Patterngen, testing::ValuesIn(programCases), ByLegend());

// Attempts on a missing interface are reported one line each and still
// advance the counter; once the interface is there and up, packets flow
// without a restart, starting from the counter that the failures reached.
TEST(PatterngenInterfaceAppears, PacketsFlowFromTheCounterReached)
{
    enterPrivateNetworkNamespace();
    Process process(program, {});
    const std::string prefix = Process::programPath(program) + ": ";
    const std::string absent = prefix + "No such interface: hdlc0";
    const std::string down = prefix + "Interface hdlc0 is down";
    for (int i = 0; i < linesToRead; ++i)
        EXPECT_EQ(process.readErrorLine(), absent);

    Tap tap("hdlc0");
    setInterfaceUp("hdlc0", true);
    std::vector<uint8_t> first = tap.readFrame();
    process.kill(SIGTERM);
    process.wait();

    // Between the interface's creation and its coming up, attempts find it down.
    std::vector<std::string> failures = linesOf(process.errors());
    for (const std::string& line : failures)
        ASSERT_TRUE(line == absent || line == down) << line;
    auto expected = testPacket(int(failures.size() % 16));
    EXPECT_EQ(first, std::vector<uint8_t>(expected.begin(), expected.end()))
        << "after " << failures.size() << " failed attempts";
}

// Output of a command of the build machine, with its standard error.
std::string commandOutput(const std::string& command, int* status)
{
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        fail("popen " + command);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    *status = pclose(pipe);
    return text;
}

// A pcap file, written little-endian, whose frames are transport-stream
// packets (link type 243, MPEG-2 TS).
std::string pcapOf(const std::vector<std::vector<uint8_t>>& frames)
{
    std::string file;
    putLittleEndian(file, 0xA1B2C3D4);   // magic, microsecond time stamps
    putLittleEndian(file, 2, 2);         // format version 2.4
    putLittleEndian(file, 4, 2);
    putLittleEndian(file, 0);            // time zone offset
    putLittleEndian(file, 0);            // time stamp accuracy
    putLittleEndian(file, 65535);        // snapshot length
    putLittleEndian(file, 243);          // link type MPEG-2 TS
    for (const auto& frame : frames) {
        putLittleEndian(file, 0);        // seconds
        putLittleEndian(file, 0);        // microseconds
        putLittleEndian(file, uint32_t(frame.size()));   // octets saved
        putLittleEndian(file, uint32_t(frame.size()));   // octets on the wire
        file.append(frame.begin(), frame.end());
    }
    return file;
}

// An independent decoder, tshark, reads the captured packets as a transport
// stream: null packets whose continuity counter counts 0 to 15 and round again.
// It does not judge continuity on null packets itself, so the counters it
// decodes are compared here.
TEST(PatterngenDecoded, TsharkReadsNullPacketsWithCountingCounter)
{
    enterPrivateNetworkNamespace();
    Tap tap("hdlc0");
    setInterfaceUp("hdlc0", true);
    Process process(program, {});
    const int count = 33;   // the counter twice round, and into a third
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(tap.readFrame());
    process.kill(SIGTERM);
    process.wait();

    char path[] = "/tmp/patterngen-capture-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string file = pcapOf(frames);
    bool written = write(fd, file.data(), file.size()) == ssize_t(file.size());
    close(fd);
    ASSERT_TRUE(written);
    int status;
    std::string decoded = commandOutput(
        std::string("tshark -r ") + path + " -T fields -e mp2t.pid -e mp2t.cc", &status);
    unlink(path);
    ASSERT_EQ(status, 0) << decoded;

    // One "pid<TAB>counter" line a packet; other lines are tshark's remarks.
    std::vector<std::pair<unsigned long, unsigned long>> fields;
    for (const std::string& line : linesOf(decoded)) {
        unsigned long pid, counter;
        char end;
        if (std::sscanf(line.c_str(), "%lx\t%lu%c", &pid, &counter, &end) == 2)
            fields.emplace_back(pid, counter);
    }
    ASSERT_EQ(fields.size(), size_t(count)) << decoded;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(fields[i].first, 0x1FFFul) << "packet " << i;
        EXPECT_EQ(fields[i].second, unsigned(i % 16)) << "packet " << i;
    }
}

// The program links against the C library and nothing else. A sanitizer build
// adds the sanitizers' own run-time libraries, which are all that is let pass.
TEST(PatterngenLinking, NeedsOnlyTheCLibrary)
{
    int status;
    std::string dynamic = commandOutput("readelf -d " + Process::programPath(program), &status);
    ASSERT_EQ(status, 0) << dynamic;
    std::set<std::string> needed;
    for (const std::string& line : linesOf(dynamic)) {
        size_t open = line.find("(NEEDED)");
        size_t start = line.find('[');
        size_t end = line.find(']');
        if (open != std::string::npos && start != std::string::npos && end > start)
            needed.insert(line.substr(start + 1, end - start - 1));
    }
    std::set<std::string> others;
    for (const std::string& library : needed) {
        bool sanitizerRuntime = TEST_SANITIZED && library.find("san.so") != std::string::npos;
        if (library.rfind("libc.so.", 0) != 0 && !sanitizerRuntime)
            others.insert(library);
    }
    EXPECT_EQ(needed.count("libc.so.6"), 1u) << dynamic;
    EXPECT_TRUE(others.empty()) << dynamic;
}

}  // namespace

namespace {

// Packets given to the interface for sending: sent or dropped.
unsigned long transmittedPackets(const char* name)
{
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        fail("getifaddrs");
    unsigned long packets = ~0ul;
    for (ifaddrs* a = all; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_PACKET && std::strcmp(a->ifa_name, name) == 0 && a->ifa_data)
            packets = static_cast<rtnl_link_stats*>(a->ifa_data)->tx_packets +
                      static_cast<rtnl_link_stats*>(a->ifa_data)->tx_dropped;
    freeifaddrs(all);
    return packets;
}

// The interface is deleted between the flags request and the index request
// that follows it, while an interface whose index equals the flags word
// exists: the index field then still holds the flags, and the packet must not
// go out there.
TEST(PatterngenInterfaceGoes, BetweenTheRequestsNothingGoesOutElsewhere)
{
    enterPrivateNetworkNamespace();
    // A veth end whose peer stays down: up, without carrier, so its flags
    // word does not change while the test runs.
    runCommand("ip link add hdlc0 type veth peer name hdlc0peer && ip link set hdlc0 up");
    const unsigned short flags = static_cast<unsigned short>(interfaceFlags("hdlc0"));
    // Without IPv6, so that the kernel sends nothing of its own on it.
    runCommand("ip link add elsewhere index " + std::to_string(flags) +
        " type veth peer name elsewherepeer && echo 1 > /proc/sys/net/ipv6/conf/elsewhere/disable_ipv6"
        " && ip link set elsewhere up && ip link set elsewherepeer up");
    Process process(program, {},
                    {"env", std::string("LD_PRELOAD=") + TEST_REMOVE_AFTER_FLAGS, "ASAN_OPTIONS=verify_asan_link_order=0"});
    const std::string report = Process::programPath(program) + ": No such interface: hdlc0";
    // The first attempt meets the deletion; the second finds no hdlc0.
    EXPECT_EQ(process.readErrorLine(), report);
    EXPECT_EQ(process.readErrorLine(), report);
    process.kill(SIGTERM);
    process.wait();
    EXPECT_EQ(transmittedPackets("elsewhere"), 0u);
}

}  // namespace
