// pointlink in a field installation's conditions: a controller that stops
// reading or vanishes without a word, closed standard streams, a socket
// numbered past select's limit, a standard error nobody reads, little memory.
#include "BridgeHarness.h"
#include "Legend.h"
#include "Netns.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

namespace {

using Lines = std::vector<std::string>;

// Every line is one that the bridge sends, whole.
void expectOnlyProtocolLines(const Lines& lines)
{
    const std::regex protocolLine("I Verimond Z-Tarn|L [01] 1");
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, protocolLine)) << "the controller received \"" << line << "\"";
}

// Status lines go out without waiting on the controller: one that stops
// reading leaves the probes going, its lines dropped while they do not fit.
TEST(BridgeControllerStopsReading, TheCyclesGoOnAndNoLineGoesOutInPart)
{
    BridgeHarness bridge;
    // Small buffers on both sides of the link, so that a few thousand lines fill them.
    std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << "4096 4096 4096";
    const int small = 2048;
    setsockopt(bridge.controller().listener(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    bridge.startModemSim("", {}, false);
    bridge.startPointlink();
    // Each chunk of 999 octets is a cycle with its probe and, at the interval
    // of 1, its status line: 6 octets, 30,000 of them in all.
    const unsigned long chunks = 5000;
    std::thread flood([&] {
        try {
            bridge.controller().flood(chunks * 999);
        } catch (const std::exception&) {
            // The bridge ended before it read everything: the test fails below.
        }
    });
    // Without a line read by the controller, the bridge reads the whole flood
    // and probes once for each chunk.
    bool readAll = true;
    try {
        bridge.modemSim().readLineContaining("request " + std::to_string(chunks) + " ");
    } catch (const std::exception&) {
        readAll = false;
        bridge.pointlink().kill(SIGKILL);   // lets the flood's send end
    }
    flood.join();
    ASSERT_TRUE(readAll) << "the bridge stopped probing while the controller did not read";
    EXPECT_TRUE(bridge.pointlink().running());

    std::string line;
    Lines lines;
    while (bridge.controller().readLine(line, 0))
        lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "I Verimond Z-Tarn");
    expectOnlyProtocolLines(lines);
    EXPECT_LT(lines.size(), chunks) << "the buffers never filled: the test shows nothing";

    bridge.controller().close();
    EXPECT_EQ(bridge.pointlink().wait(), 0);
    EXPECT_EQ(bridge.pointlink().errors(), "Client close\n");
}

// A controller behind a cable that is pulled: neither FIN nor RST ever comes.
// The link ends by keep-alive when the bridge is silent (interval 0, status
// steady) and by the limit on unacknowledged data when status lines flow.
struct VanishCase {
    const char* legend;
    const char* interval;   // the command sent first
};

class BridgeControllerVanishes : public ::testing::TestWithParam<VanishCase> {};

TEST_P(BridgeControllerVanishes, EndsTheLinkAsAClosedOne)
{
    BridgeHarness bridge;
    PeerNamespace peer("10.9.0.1/24", "10.9.0.2/24");
    std::unique_ptr<AntennaController> controller;
    peer.inside([&] { controller = std::make_unique<AntennaController>("10.9.0.2", 0); });
    bridge.startModemSim("", {}, false);
    Process pointlink("pointlink", {"10.9.0.2", std::to_string(controller->port())});
    ASSERT_TRUE(controller->accept(60000));
    std::string line;
    ASSERT_TRUE(controller->readLine(line, 60000));
    EXPECT_EQ(line, "I Verimond Z-Tarn");
    controller->send(std::string(GetParam().interval) + "\n");
    // Two probes after the command: it has been read.
    const std::string seen = bridge.modemSim().readLineContaining("request ");
    const unsigned long first = std::stoul(seen.substr(8));
    bridge.modemSim().readLineContaining("request " + std::to_string(first + 2) + " ");

    peer.cut();
    // The kernel's timers end it; this bound is a guard against a hang only.
    EXPECT_EQ(pointlink.wait(std::chrono::seconds(240)), 0);
    EXPECT_EQ(pointlink.errors(), "Client close\n");
}

INSTANTIATE_TEST_SUITE_P(Links, BridgeControllerVanishes,
                         ::testing::Values(VanishCase{"silent at interval 0", "a 0"},
                                           VanishCase{"status lines flowing", "a 1"}),
                         ByLegend());

// Launched with standard streams closed, the bridge's messages go nowhere,
// never into a peer's link.
struct ClosedStreamsCase {
    const char* legend;
    const char* redirections;   // for the launching shell
    bool sessionEnds;           // else the controller ends the link
};

class BridgeClosedStreams : public ::testing::TestWithParam<ClosedStreamsCase> {};

TEST_P(BridgeClosedStreams, MessagesNeverReachAPeer)
{
    const ClosedStreamsCase& c = GetParam();
    BridgeHarness bridge;
    bridge.startModemSim(c.sessionEnds ? "3 close" : "");
    bridge.startPointlink({}, {"sh", "-c", std::string("exec \"$@\" ") + c.redirections, "launcher"});
    bridge.cycle("");
    bridge.cycle("");
    if (!c.sessionEnds)
        bridge.controller().close();
    EXPECT_EQ(bridge.awaitEnd(), c.sessionEnds ? 1 : 0);
    if (!c.sessionEnds)
        return;   // the controller's end is closed; the session's log is below
    expectOnlyProtocolLines(bridge.linesSince(0));
}

TEST_P(BridgeClosedStreams, TheSessionServerReadsOnlyRequests)
{
    const ClosedStreamsCase& c = GetParam();
    BridgeHarness bridge;
    bridge.startModemSim("", {}, false);
    bridge.startPointlink({}, {"sh", "-c", std::string("exec \"$@\" ") + c.redirections, "launcher"});
    bridge.modemSim().readLineContaining("request 2 ");
    bridge.controller().close();
    EXPECT_EQ(bridge.pointlink().wait(), 0);
    bridge.modemSim().readLineContaining("connection closed");
    bridge.modemSim().kill(SIGTERM);
    bridge.modemSim().wait();
    EXPECT_EQ(bridge.modemSim().output().find("too large"), std::string::npos) << bridge.modemSim().output();
    EXPECT_EQ(bridge.modemSim().output().find("undecodable"), std::string::npos) << bridge.modemSim().output();
}

INSTANTIATE_TEST_SUITE_P(
    Streams, BridgeClosedStreams,
    ::testing::Values(ClosedStreamsCase{"standard error closed, session ends", "2>&-", true},
                      ClosedStreamsCase{"output and error closed, session ends", ">&- 2>&-", true},
                      ClosedStreamsCase{"all three closed, session ends", "<&- >&- 2>&-", true},
                      ClosedStreamsCase{"output and error closed, controller ends", ">&- 2>&-", false}),
    ByLegend());

// Descriptors up to 1100 taken by the launcher: the controller's socket is
// numbered past the 1024 that select's descriptor sets hold.
TEST(BridgeManyDescriptors, AControllerSocketPast1024IsWatched)
{
    BridgeHarness bridge;
    bridge.startModemSim();
    bridge.startPointlink({}, {"bash", "-c",
                               "ulimit -n 2048 && for ((fd = 3; fd <= 1100; fd++)); do eval \"exec $fd</dev/null\"; "
                               "done && exec \"$@\"",
                               "launcher"});
    bridge.cycle("");
    bridge.cycle("a 2");   // read in cycle 2, which sends nothing
    bridge.cycle("");
    bridge.cycle("");
    bridge.controller().close();
    EXPECT_EQ(bridge.awaitEnd(), 0);
    EXPECT_EQ(bridge.pointlink().errors(), "Client close\n");
    EXPECT_EQ(bridge.linesSince(0), (Lines{"I Verimond Z-Tarn", "L 1 1", "L 1 1"}));
}

// Standard error on a pipe whose reader has gone, as when a logger died.
TEST(BridgeBrokenStandardError, TheLastMessageDoesNotKillIt)
{
    BridgeHarness bridge;
    bridge.startModemSim();
    // A FIFO opened for reading and writing, standard error opened on it for
    // writing, then the reading end closed: a pipe that no one will ever read.
    bridge.startPointlink({}, {"bash", "-c",
                               "f=$(mktemp -u) && mkfifo \"$f\" && exec 3<>\"$f\" 2>\"$f\" 3>&- && rm \"$f\" && "
                               "exec \"$@\"",
                               "launcher"});
    bridge.cycle("");
    bridge.controller().close();
    EXPECT_EQ(bridge.awaitEnd(), 0) << "128 + 13 is death by SIGPIPE";
}

// A reply that announces 1 MiB to a bridge whose address space has no room
// for it: std::bad_alloc ends the session like a lost one.
TEST(BridgeOutOfMemory, ALargeReplyEndsTheSessionWithAMessage)
{
#if TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve address space that a limit on it breaks";
#endif
    if (!Process::emulator().empty())
        GTEST_SKIP() << "the emulator's own address space is what a limit would bind";
    BridgeHarness bridge;
    // The header of a reply with a payload of 1 MiB, which never comes.
    bridge.startModemSim("3 raw 00000000 00100000 stall");
    bridge.startPointlink();
    bridge.cycle("");
    bridge.cycle("");
    bridge.cycle("");   // request 3, held, is the one answered with the header
    std::ifstream status("/proc/" + std::to_string(bridge.pointlink().pid()) + "/status");
    unsigned long sizeKiB = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            sizeKiB = std::stoul(line.substr(7));
    ASSERT_GT(sizeKiB, 0u);
    // Room for a little more, not for a megabyte.
    const rlimit limit = {rlim_t(sizeKiB + 256) * 1024, rlim_t(sizeKiB + 256) * 1024};
    ASSERT_EQ(prlimit(bridge.pointlink().pid(), RLIMIT_AS, &limit, nullptr), 0);
    bridge.releaseProbe();
    EXPECT_EQ(bridge.pointlink().wait(), 1);
    EXPECT_EQ(bridge.pointlink().errors(), "Session close: out of memory\n");
}

}  // namespace
