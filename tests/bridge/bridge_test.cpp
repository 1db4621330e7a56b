// pointlink as a process, against the UI session simulator and a controller
// played by the test, each test in a private network namespace.
#include "BridgeHarness.h"
#include "GoldenFrames.h"
#include "Legend.h"
#include "ReportingCases.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const Lines identification = {"I Verimond Z-Tarn"};

// A listener on the UI session port that only tells whether anyone knocked:
// a connection is complete in the kernel before the connecting side goes on.
class SessionPortWatch {
public:
    SessionPortWatch()
    {
        v4_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(6700);
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(v4_, reinterpret_cast<sockaddr*>(&in), sizeof in);
        listen(v4_, 4);
        v6_ = socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(6700);
        in6.sin6_addr = in6addr_loopback;
        int on = 1;
        setsockopt(v6_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        bind(v6_, reinterpret_cast<sockaddr*>(&in6), sizeof in6);
        listen(v6_, 4);
    }
    ~SessionPortWatch()
    {
        close(v4_);
        close(v6_);
    }
    bool knocked() const { return pending(v4_) || pending(v6_); }
    static bool pending(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

private:
    int v4_, v6_;
};

TEST(BridgeStart, UsageWithFewerThanTwoArgumentsContactsNobody)
{
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"127.0.0.1"}}) {
        BridgeHarness bridge;
        SessionPortWatch session;
        Process pointlink("pointlink", arguments);
        EXPECT_EQ(pointlink.wait(), 255);
        EXPECT_EQ(pointlink.output(), "Usage: pointlink <ip addr> <port>\n");
        EXPECT_EQ(pointlink.errors(), "");
        EXPECT_FALSE(session.knocked());
        EXPECT_FALSE(SessionPortWatch::pending(bridge.controller().listener()));
    }
}

TEST(BridgeStart, NoSessionServerEndsWithStatusOneAndSilence)
{
    BridgeHarness bridge;
    Process pointlink("pointlink", bridge.controllerArguments());
    EXPECT_EQ(pointlink.wait(), 1);
    EXPECT_EQ(pointlink.output(), "");
    EXPECT_EQ(pointlink.errors(), "");
    EXPECT_FALSE(SessionPortWatch::pending(bridge.controller().listener()));
}

struct AddressCase {
    const char* legend;
    std::string address;   // "" is the controller's own
    std::string port;      // "" is the controller's own; "+65536" adds that to it
    bool connects;
};

class BridgeControllerAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(BridgeControllerAddress, ConnectsOrSaysWhyNot)
{
    const AddressCase& c = GetParam();
    BridgeHarness bridge;
    bridge.startModemSim();
    std::string address = c.address.empty() ? "127.0.0.1" : c.address;
    std::string port = std::to_string(bridge.controller().port());
    if (c.port == "+65536")
        port = std::to_string(bridge.controller().port() + 65536);
    else if (!c.port.empty())
        port = c.port;
    if (c.connects) {
        bridge.startPointlink({address, port});
        bridge.cycle("x");
        EXPECT_EQ(bridge.linesOf(0), identification);
    } else {
        Process pointlink("pointlink", {address, port});
        EXPECT_EQ(pointlink.wait(), 255);
        EXPECT_EQ(pointlink.errors(), "Cannot connect to " + address + ":" + port + "\n");
        EXPECT_EQ(pointlink.output(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, BridgeControllerAddress,
    ::testing::Values(AddressCase{"a host name is not looked up", "localhost", "", false},
                      AddressCase{"an address that is no address", "127.0.0.1.5", "", false},
                      AddressCase{"a port that is no number", "", "http", false},
                      AddressCase{"nothing listening", "", "1", false},
                      AddressCase{"a port above 16 bits keeps its low 16 bits", "", "+65536", true},
                      AddressCase{"a third argument is ignored", "", "", true}),
    ByLegend());

TEST(Bridge, IdentifiesThenReportsEveryCycleWhileTheControllerIsSilent)
{
    BridgeHarness bridge;
    bridge.startModemSim();
    bridge.startPointlink();
    bridge.cycle("");
    bridge.cycle("");
    bridge.cycle("");
    EXPECT_EQ(bridge.linesOf(0), identification);
    EXPECT_EQ(bridge.linesOf(1), green);
    EXPECT_EQ(bridge.linesOf(2), green);
}

class BridgeReporting : public ::testing::TestWithParam<ReportingCase> {};

TEST_P(BridgeReporting, SendsStatusLinesByTheRule)
{
    const ReportingCase& c = GetParam();
    BridgeHarness bridge;
    bridge.startModemSim(c.script);
    bridge.startPointlink();
    for (const Step& step : c.steps)
        bridge.cycle(step.chunk.empty() ? "x" : step.chunk);
    bridge.cycle("x");
    for (size_t k = 0; k < c.steps.size(); ++k)
        EXPECT_EQ(bridge.linesOf(k + 1), c.steps[k].lines) << "cycle " << k + 1 << ", chunk '" << c.steps[k].chunk << "'";
}

INSTANTIATE_TEST_SUITE_P(Rule, BridgeReporting, ::testing::ValuesIn(reportingCases()), ByLegend());

struct ReplyCase {
    const char* legend;
    std::string directive;   // the simulator's answer to "alarm leds"
    int status;
};

// All replies in one run: request k is answered by row k, and with the
// interval at 1 every cycle reports the status it found.
TEST(Bridge, AlarmLedsRepliesGiveTheStatus)
{
    const std::vector<ReplyCase> replies = {
        {"second word Green", "reply 1 LEDs Green,Off", 1},
        {"comma separates words", "reply 1 LEDs,Green", 1},
        {"white space runs", "reply 1 LEDs \t  Green", 1},
        {"success word not looked at", "reply 0 LEDs Green", 1},
        {"Green alone", "reply 1 Green", 0},
        {"Green first", "reply 1 Green Off", 0},
        {"case matters", "reply 1 LEDs green", 0},
        {"punctuation sticks to the word", "reply 1 LEDs Green;", 0},
        {"a longer word", "reply 1 LEDs Greenish", 0},
        {"empty reply", "reply 1", 0},
        {"back to Green", "reply 1 A Green B", 1},
    };
    std::string script;
    for (size_t k = 0; k < replies.size(); ++k)
        script += std::to_string(k + 1) + " " + replies[k].directive + "\n";
    BridgeHarness bridge;
    bridge.startModemSim(script);
    bridge.startPointlink();
    for (size_t k = 0; k <= replies.size(); ++k)
        bridge.cycle("x");
    for (size_t k = 0; k < replies.size(); ++k)
        EXPECT_EQ(bridge.linesOf(k + 1), Lines{"L " + std::to_string(replies[k].status) + " 1"}) << replies[k].legend;
}

TEST(Bridge, MoreThan999OctetsAreReadAsSeveralChunks)
{
    BridgeHarness bridge;
    bridge.startModemSim();
    bridge.startPointlink();
    bridge.cycle("x");
    // The second read begins at octet 999 with an interval command.
    std::string text = std::string(999, 'x') + "a 0 " + std::string(1200, 'y');
    bridge.cycle(text);
    bridge.cycle("");   // the rest is still there: these cycles do not wait
    bridge.cycle("");
    bridge.cycle("x");
    EXPECT_EQ(bridge.linesOf(2), green);
    EXPECT_EQ(bridge.linesOf(3), none);
    EXPECT_EQ(bridge.linesOf(4), none);
}

// What the controller does to the link while the bridge's probe of cycle 1 is
// held, and how the bridge ends.
struct ControllerFaultCase {
    const char* legend;
    std::vector<std::string> directives;   // AntennaController::perform, in order
    std::string errors;
    unsigned long probes;   // the probes the bridge made in all
};

class BridgeControllerFault : public ::testing::TestWithParam<ControllerFaultCase> {};

TEST_P(BridgeControllerFault, EndsTheBridgeWithStatusZero)
{
    const ControllerFaultCase& c = GetParam();
    BridgeHarness bridge;
    bridge.startModemSim();
    bridge.startPointlink();
    bridge.cycle("x");
    for (const std::string& directive : c.directives)
        bridge.controller().perform(directive);
    // Status 141 would be death by SIGPIPE from a send to the reset link.
    EXPECT_EQ(bridge.awaitEnd(), 0);
    EXPECT_EQ(bridge.pointlink().errors(), c.errors);
    EXPECT_EQ(bridge.lastRequest(), c.probes);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BridgeControllerFault,
    ::testing::Values(
        // The cycle that reads the end stops before its probe.
        ControllerFaultCase{"orderly close", {"/close"}, "Client close\n", 1},
        // "a" is read as a chunk of its own and changes nothing; the next read sees the end.
        ControllerFaultCase{"close in the middle of an interval command", {"/close a"}, "Client close\n", 2},
        // The bridge sends the status line of cycle 1 into the reset link: the
        // send fails quietly, and the next read sees the end.
        ControllerFaultCase{"reset while the bridge is about to send", {"/reset"}, "Client close\n", 1},
        // The "a" that came before the reset is still read, as a chunk of its own.
        ControllerFaultCase{"reset in the middle of an interval command", {"/reset a"}, "Client close\n", 2},
        ControllerFaultCase{"urgent data", {"/urgent"}, "Exception close\n", 1},
        // The cycle that sees both ends before it reads the ordinary data.
        ControllerFaultCase{"urgent data behind ordinary data", {"/raw a 0\\n", "/urgent"}, "Exception close\n", 1}),
    ByLegend());

// A flood is read 999 octets at a time, a cycle with its probe each, and the
// close behind it is seen once all of it has been read.
TEST(BridgeControllerFlood, IsReadInChunksOfACycleEach)
{
    const size_t flood = 30000;
    BridgeHarness bridge;
    bridge.startModemSim();
    bridge.startPointlink();
    bridge.cycle("x");
    bridge.controller().flood(flood);
    bridge.controller().close();
    EXPECT_EQ(bridge.awaitEnd(), 0);
    EXPECT_EQ(bridge.pointlink().errors(), "Client close\n");
    EXPECT_GE(bridge.lastRequest(), 1 + (flood + 998) / 999);
}

// What the UI session server does to the probe of cycle 2, and what the
// bridge makes of it. Every run ends with "Session close" and status 1: at
// the fault, or where the script closes the session later.
struct SessionFaultCase {
    const char* legend;
    std::string script;   // the simulator's directives; the fault is at request 2
    Lines lines;          // all that the bridge sends from cycle 2 on
};

class BridgeSessionFault : public ::testing::TestWithParam<SessionFaultCase> {};

TEST_P(BridgeSessionFault, GivesItsLinesThenSessionClose)
{
    const SessionFaultCase& c = GetParam();
    BridgeHarness bridge;
    bridge.startModemSim(c.script);
    bridge.startPointlink();
    bridge.cycle("x");
    bridge.cycle("x");   // the probe of cycle 2 is held
    // Text for the cycles left, so that none waits its second out.
    bridge.controller().flood(5000);
    EXPECT_EQ(bridge.awaitEnd(), 1);
    EXPECT_EQ(bridge.pointlink().errors(), "Session close\n");
    EXPECT_EQ(bridge.linesSince(2), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BridgeSessionFault,
    ::testing::Values(
        SessionFaultCase{"closes before the header", "2 close", none},
        SessionFaultCase{"closes in the middle of the header", "2 " + raw(golden::headerCutShort, "close"), none},
        SessionFaultCase{"resets the connection", "2 reset", none},
        SessionFaultCase{"payloadLength 0xFFFFFFFF, big-endian", "2 " + raw(golden::allOnesBigEndian), none},
        SessionFaultCase{"payloadLength 0xFFFFFFFF, little-endian", "2 " + raw(golden::allOnesLittleEndian), none},
        // The probe gives 0 with an empty reply; the next one finds the connection closed.
        SessionFaultCase{"closes in the middle of the payload", "2 " + raw(golden::payloadCutShort, "close"), red},
        // These give status 0 and the bridge goes on, until the close of request 4.
        SessionFaultCase{"payloadLength 0", "2 " + raw(golden::payloadLength0) + "\n4 close", {"L 0 1", "L 1 1"}},
        SessionFaultCase{"string length larger than the payload",
                         "2 " + raw(golden::stringLongerThanThePayload) + "\n4 close",
                         {"L 0 1", "L 1 1"}},
        SessionFaultCase{"payload that does not decode",
                         "2 " + raw(golden::payloadThatDoesNotDecode) + "\n4 close", {"L 0 1", "L 1 1"}},
        // Every later probe reads the reply to the probe before: the red of
        // request 3 shows a cycle late, and the close of request 4 ends the
        // bridge a cycle late.
        SessionFaultCase{"two replies to one request", "2 twice\n3 leds LEDs Red,Off\n4 close",
                         {"L 1 1", "L 1 1", "L 0 1"}}),
    ByLegend());

// All that the controller has received, and whether its link has ended.
Lines receivedLines(AntennaController& controller)
{
    Lines lines;
    std::string line;
    while (controller.readLine(line, 0))
        lines.push_back(line);
    return lines;
}

// A modem whose control software hangs after three answers: it never answers
// the fourth probe, or stops in the middle of its reply. The probe's time
// limit ends the bridge as a lost session does, and the controller's link
// with it, so that a supervisor starts a fresh bridge.
struct HangCase {
    const char* legend;
    std::string script;
};

class BridgeSessionHangs : public ::testing::TestWithParam<HangCase> {};

TEST_P(BridgeSessionHangs, EndsTheBridgeWithSessionClose)
{
    BridgeHarness bridge;
    // Unstepped, with nothing ever typed: the held request stays unanswered.
    bridge.startModemSim(GetParam().script, {}, false);
    bridge.startPointlink();
    bridge.modemSim().readLineContaining("holding request 4");
    // The probe's limit ends it; the wait's own bound is a guard against a hang.
    EXPECT_EQ(bridge.pointlink().wait(), 1);
    EXPECT_EQ(bridge.pointlink().errors(), "Session close\n");
    EXPECT_EQ(receivedLines(bridge.controller()), (Lines{"I Verimond Z-Tarn", "L 1 1", "L 1 1", "L 1 1"}));
    EXPECT_TRUE(bridge.controller().ended()) << "the controller's link is still open";
}

INSTANTIATE_TEST_SUITE_P(Hangs, BridgeSessionHangs,
                         ::testing::Values(HangCase{"silent after three answers", "4 stall"},
                                           // The header and 12 octets of the payload.
                                           HangCase{"stalls inside the payload", "4 cut 20 stall"}),
                         ByLegend());

// A busy modem that takes seconds over every answer, well inside the probe's
// limit, is served as a quick one: the probes go on, a status line a cycle,
// no message, until the controller ends the link.
TEST(BridgeSessionSlow, IsServedAsAQuickOne)
{
    BridgeHarness bridge;
    bridge.startModemSim("", {"--delay", "3000"}, false);
    bridge.startPointlink();
    // Three slow answers behind it: the lines of cycles 1 to 3 have gone out.
    bridge.modemSim().readLineContaining("request 4 ");
    EXPECT_TRUE(bridge.pointlink().running());
    EXPECT_EQ(receivedLines(bridge.controller()), (Lines{"I Verimond Z-Tarn", "L 1 1", "L 1 1", "L 1 1"}));
    bridge.controller().close();
    EXPECT_EQ(bridge.pointlink().wait(), 0);
    EXPECT_EQ(bridge.pointlink().errors(), "Client close\n");
}

// A probe that the server holds keeps the whole cycle waiting: the
// controller's text sent meanwhile is read only in the cycle after the reply.
TEST(BridgeSessionStall, HoldsTheCycleUntilTheReplyComes)
{
    BridgeHarness bridge;
    bridge.startModemSim("2 stall");
    bridge.startPointlink();
    bridge.cycle("x");
    bridge.cycle("x");
    bridge.releaseProbe();   // request 2 is answered by a stall
    bridge.modemSim().readLineContaining("holding request 2");
    bridge.controller().send("a 0");
    bridge.cycle("");   // "next" ends the stall
    bridge.cycle("x");
    EXPECT_EQ(bridge.linesOf(2), green);
    EXPECT_EQ(bridge.linesOf(3), none);
}

}  // namespace
