// Long runs: the session client through 100,000 command exchanges and
// pointlink through 10,000 cycles. Resident memory at the end must be within a
// small fixed margin of what it was after the first thousand, and no
// descriptor may be left behind.
#include "BridgeHarness.h"
#include "SimulatorThread.h"
#include "UISessionClientBase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>

namespace {

// A leak of even a few octets per exchange or cycle adds up past this over
// the runs; allocator noise stays well within it.
constexpr long marginKiB = 256;
constexpr unsigned long warmUp = 1000;

// VmRSS of /proc/<process>/status, in KiB.
long residentKiB(const std::string& process)
{
    std::ifstream status("/proc/" + process + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    ADD_FAILURE() << "no VmRSS for process " << process;
    return -1;
}

size_t openDescriptors(const std::string& process)
{
    DIR* fds = opendir(("/proc/" + process + "/fd").c_str());
    if (!fds) {
        ADD_FAILURE() << "no descriptors for process " << process;
        return 0;
    }
    size_t count = 0;
    while (const dirent* entry = readdir(fds))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(fds);
    return count - 1;   // the one that reads the folder
}

struct Sample {
    long residentKiB;
    size_t descriptors;
};

Sample sample(const std::string& process)
{
    return {residentKiB(process), openDescriptors(process)};
}

TEST(LongRun, ClientKeepsItsMemoryAndDescriptorsOverManyExchanges)
{
    const size_t before = openDescriptors("self");
    {
        SimulatorThread server;
        UISessionClientBase client(server.port(), "127.0.0.1", 0, 0);
        client.connect(server.port(), "127.0.0.1", nullptr);
        const unsigned long exchanges = 100000;
        Sample first{};
        std::string reply;
        for (unsigned long k = 1; k <= exchanges; ++k) {
            reply.clear();
            ASSERT_TRUE(client.sendCommand("alarm leds", reply, nullptr)) << "exchange " << k;
            ASSERT_EQ(reply, "LEDs Green,Off") << "exchange " << k;
            if (k == warmUp)
                first = sample("self");
        }
        const Sample last = sample("self");
        std::cout << exchanges << " exchanges: VmRSS " << first.residentKiB << " KiB after " << warmUp << ", "
                  << last.residentKiB << " KiB at the end; descriptors " << first.descriptors << ", "
                  << last.descriptors << "\n";
        EXPECT_LE(last.residentKiB, first.residentKiB + marginKiB);
        EXPECT_EQ(last.descriptors, first.descriptors);
    }
    EXPECT_EQ(openDescriptors("self"), before);
}

// The controller clocks the cycles: it sends a chunk, and the cycle that reads
// it sends its status line (the interval is 1) after its probe, which the
// simulator answers at once and logs.
TEST(LongRun, PointlinkKeepsItsMemoryAndDescriptorsOverManyCycles)
{
    BridgeHarness bridge;
    bridge.startModemSim("", {}, false);
    bridge.startPointlink();
    const std::string process = std::to_string(bridge.pointlink().pid());
    std::string line;
    // A guard against a hang only; a cycle takes far less.
    constexpr int lineLimitMs = 60000;
    ASSERT_TRUE(bridge.controller().readLine(line, lineLimitMs));
    ASSERT_EQ(line, "I Verimond Z-Tarn");

    const unsigned long cycles = 10000;
    Sample first{};
    for (unsigned long k = 1; k <= cycles; ++k) {
        bridge.controller().send("x");
        ASSERT_TRUE(bridge.controller().readLine(line, lineLimitMs)) << "cycle " << k;
        ASSERT_EQ(line, "L 1 1") << "cycle " << k;
        // Its log is read as it goes, so that the simulator never blocks on it.
        bridge.modemSim().readLineContaining("request " + std::to_string(k) + " ");
        if (k == warmUp)
            first = sample(process);
    }
    const Sample last = sample(process);
    std::cout << cycles << " cycles: VmRSS " << first.residentKiB << " KiB after " << warmUp << ", "
              << last.residentKiB << " KiB at the end; descriptors " << first.descriptors << ", "
              << last.descriptors << "\n";
    EXPECT_LE(last.residentKiB, first.residentKiB + marginKiB);
    EXPECT_EQ(last.descriptors, first.descriptors);

    bridge.controller().close();
    EXPECT_EQ(bridge.awaitEnd(), 0);
    EXPECT_EQ(bridge.pointlink().errors(), "Client close\n");
}

}  // namespace
