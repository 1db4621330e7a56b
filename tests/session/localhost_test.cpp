// "localhost" as machines lay it out, each row in private network and mount
// namespaces with its own /etc/hosts: the session client, and pointlink as a
// process, reach a UI session server that listens on one family or both
// whenever the hosts file names an address of a family that it listens on,
// IPv4 first. A name that does not resolve fails without a word.
#include "BridgeHarness.h"
#include "Legend.h"
#include "Netns.h"
#include "SimulatorThread.h"
#include "UISessionClientBase.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <tuple>

namespace {

struct HostsCase {
    const char* legend;
    const char* text;
    bool v4, v6;   // localhost has an address of that family
};

struct ServerCase {
    const char* legend;
    ModemSimulator::Options::Family family;
    const char* option;   // modem-sim's
    bool v4, v6;          // listens on that family
};

const HostsCase hostsFiles[] = {
    {"localhost both", "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n", true, true},
    {"localhost IPv4", "127.0.0.1 localhost\n::1 ip6-localhost ip6-loopback\n", true, false},
    {"localhost IPv6", "::1 localhost ip6-localhost ip6-loopback\n", false, true},
    {"no localhost", "127.0.0.1 somewhere\n::1 ip6-localhost\n", false, false},
};

const ServerCase servers[] = {
    {"server IPv4 only", ModemSimulator::Options::IPv4Only, "-4", true, false},
    {"server IPv6 only", ModemSimulator::Options::IPv6Only, "-6", false, true},
    {"server on both", ModemSimulator::Options::Both, "", true, true},
};

using Row = std::tuple<HostsCase, ServerCase>;

bool reached(const Row& row)
{
    const auto& [hosts, server] = row;
    return (hosts.v4 && server.v4) || (hosts.v6 && server.v6);
}

std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    return legendName(std::string(std::get<0>(info.param).legend) + " " + std::get<1>(info.param).legend);
}

class Localhost : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        enterPrivateNetworkNamespace();
        if (!usePrivateHostsFile(std::get<0>(GetParam()).text))
            GTEST_SKIP() << privateHostsFileMissing;
    }
};

TEST_P(Localhost, TheClientReachesTheServerByName)
{
    ModemSimulator::Options options = SimulatorThread::portZero();
    options.family = std::get<1>(GetParam()).family;
    options.leds = "LEDs Green,Off";
    SimulatorThread server(options);
    UISessionClientBase client(server.port(), "localhost", 0, 0);
    if (reached(GetParam())) {
        client.connect(server.port(), "localhost", nullptr);
        EXPECT_EQ(client.query("alarm leds"), "LEDs Green,Off");
    } else {
        EXPECT_THROW(client.connect(server.port(), "localhost", nullptr), NotConnectedException);
    }
}

INSTANTIATE_TEST_SUITE_P(HostsFiles, Localhost,
                         ::testing::Combine(::testing::ValuesIn(hostsFiles), ::testing::ValuesIn(servers)), rowName);

// pointlink connects to "localhost" port 6700 at start; the namespaces are
// the harness's, which enters its own network namespace first.
class PointlinkLocalhost : public ::testing::TestWithParam<Row> {};

TEST_P(PointlinkLocalhost, ReachesTheServerOrEndsSilently)
{
    const auto& [hosts, server] = GetParam();
    BridgeHarness bridge;
    if (!usePrivateHostsFile(hosts.text))
        GTEST_SKIP() << privateHostsFileMissing;
    std::vector<std::string> options;
    if (*server.option)
        options.push_back(server.option);
    bridge.startModemSim("", options);
    if (reached(GetParam())) {
        bridge.startPointlink();
        bridge.cycle("");
        EXPECT_EQ(bridge.linesOf(0), std::vector<std::string>{"I Verimond Z-Tarn"});
        EXPECT_EQ(bridge.lastRequest(), 1u);
    } else {
        Process pointlink("pointlink", bridge.controllerArguments());
        EXPECT_EQ(pointlink.wait(), 1);
        EXPECT_EQ(pointlink.output(), "");
        EXPECT_EQ(pointlink.errors(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(HostsFiles, PointlinkLocalhost,
                         ::testing::Combine(::testing::ValuesIn(hostsFiles), ::testing::ValuesIn(servers)), rowName);

// An IPv6 literal still names the server directly.
TEST(UisessionLocalhost, AnIPv6LiteralReachesAServerOnIPv6Only)
{
    enterPrivateNetworkNamespace();
    ModemSimulator::Options options = SimulatorThread::portZero();
    options.family = ModemSimulator::Options::IPv6Only;
    SimulatorThread server(options);
    Process uisession("uisession", {"-a", "::1", "-p", std::to_string(server.port()), "alarm", "leds"});
    EXPECT_EQ(uisession.wait(), 0);
    EXPECT_EQ(uisession.output(), "LEDs Green,Off\n");
}

// uisession says in one line of its own that the name does not resolve.
TEST(UisessionLocalhost, AnUnresolvableNameGivesOnlyItsOwnMessage)
{
    enterPrivateNetworkNamespace();
    if (!usePrivateHostsFile(hostsFiles[3].text))
        GTEST_SKIP() << privateHostsFileMissing;
    Process uisession("uisession", {"alarm", "leds"});
    EXPECT_EQ(uisession.wait(), 3);
    EXPECT_EQ(uisession.output(), "");
    const std::string& errors = uisession.errors();
    EXPECT_EQ(errors.rfind("uisession: cannot reach localhost: ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

}  // namespace
