// The session client against a real TCP peer: the UI session simulator on a
// free port of the loopback.
#include "GoldenFrames.h"
#include "Legend.h"
#include "SimulatorThread.h"
#include "UISessionClientBase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>

namespace {

// What the private base guarantees, at compile time; the test
// RuntimeErrorHandlerDoesNotCatchIt shows it through real handlers.
static_assert(!std::is_convertible_v<NotConnectedException*, std::runtime_error*>,
              "a runtime_error handler must not catch NotConnectedException");

// A port on which nothing listens: bound, so no one else takes it, but not listening.
class UnusedPort {
public:
    UnusedPort() : fd_(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in);
        socklen_t length = sizeof in;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &length);
        port_ = ntohs(in.sin_port);
    }
    ~UnusedPort() { close(fd_); }
    unsigned short port() const { return port_; }

private:
    int fd_;
    unsigned short port_;
};

bool countsLine(const std::vector<std::string>& log, const std::string& text)
{
    for (const auto& line : log)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// A simulator on a free port and a client connected to it over the loopback,
// where most of the exchanges below start.
class ConnectedClient : public ::testing::Test {
protected:
    void start(ModemSimulator::Options options = SimulatorThread::portZero())
    {
        server = std::make_unique<SimulatorThread>(std::move(options));
        client = std::make_unique<UISessionClientBase>(server->port(), "127.0.0.1", 0, 0);
        client->connect(server->port(), "127.0.0.1", nullptr);
    }

    std::unique_ptr<SimulatorThread> server;        // made first, gone last
    std::unique_ptr<UISessionClientBase> client;
};

using SessionClient = ConnectedClient;
using SessionClientStall = ConnectedClient;

TEST_F(SessionClient, NeverConnectedRaisesNotConnected)
{
    UISessionClientBase client(6700, "localhost", 0, 0);
    std::string reply;
    try {
        client.sendCommand("alarm leds", reply, nullptr);
        FAIL() << "no exception";
    } catch (const NotConnectedException& e) {
        EXPECT_STREQ(e.what(), "Not Connected");
    }
}

TEST_F(SessionClient, RefusedConnectRaisesNotConnected)
{
    UnusedPort unused;
    UISessionClientBase client(unused.port(), "127.0.0.1", 0, 0);
    EXPECT_THROW(client.connect(unused.port(), "127.0.0.1", nullptr), NotConnectedException);
    std::string reply;
    EXPECT_THROW(client.sendCommand("alarm leds", reply, nullptr), NotConnectedException);
}

TEST_F(SessionClient, RuntimeErrorHandlerDoesNotCatchIt)
{
    UISessionClientBase client(6700, "localhost", 0, 0);
    std::string reply;
    bool caughtAsRuntimeError = false, caughtAsItself = false;
    try {
        try {
            client.sendCommand("alarm leds", reply, nullptr);
        } catch (const std::exception&) {
            caughtAsRuntimeError = true;
        }
    } catch (const NotConnectedException&) {
        caughtAsItself = true;
    }
    EXPECT_FALSE(caughtAsRuntimeError);
    EXPECT_TRUE(caughtAsItself);
}

TEST_F(SessionClient, ExchangesWithIdentityWordsInEitherByteOrder)
{
    for (int byteOrder : {0, 1}) {
        ModemSimulator::Options options = SimulatorThread::portZero();
        options.byteOrder = byteOrder;
        SimulatorThread server(options);
        UISessionClientBase client(server.port(), "localhost", 1234, -5);
        ASSERT_EQ(client.connect(server.port(), "localhost", nullptr), 0);
        std::string reply = "old";
        EXPECT_TRUE(client.sendCommand("alarm leds", reply, nullptr));
        EXPECT_EQ(reply, "LEDs Green,Off");
        EXPECT_TRUE(countsLine(server.log(), "request 1 clientId=1234 clientTag=-5 text=\"alarm leds\""));
    }
}

TEST_F(SessionClient, CommandIsSentUpToItsFirstNul)
{
    start();
    std::string reply;
    client->sendCommand(std::string("alarm\0leds", 10), reply, nullptr);
    EXPECT_TRUE(countsLine(server->log(), "text=\"alarm\""));
}

TEST_F(SessionClient, LongCommandArrivesWhole)
{
    start();
    const std::string command(200000, 'c');
    std::string reply;
    // The simulator names an unknown command in its refusal: all of it came.
    EXPECT_FALSE(client->sendCommand(command, reply, nullptr));
    EXPECT_EQ(reply, "unknown command: " + command);
}

struct ReplyCase {
    const char* legend;
    std::string directive;   // how the server answers the first request
    bool raises;
    bool result;
    const char* reply;       // the reply string afterwards; it starts as "before"
};

class SessionClientReply : public ConnectedClient, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SessionClientReply, GivesTheOutcomeOfTheExchange)
{
    const ReplyCase& c = GetParam();
    start(SimulatorThread::firstAnswer(c.directive));
    std::string reply = "before";
    if (c.raises) {
        EXPECT_THROW(client->sendCommand("alarm leds", reply, nullptr), NotConnectedException);
    } else {
        EXPECT_EQ(client->sendCommand("alarm leds", reply, nullptr), c.result);
    }
    EXPECT_EQ(reply, c.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SessionClientReply,
    ::testing::Values(
        ReplyCase{"success 1", "reply 1 LEDs Green", false, true, "LEDs Green"},
        ReplyCase{"success 0 keeps the text", "reply 0 busy", false, false, "busy"},
        ReplyCase{"any nonzero success", "reply 0x80000000 ok", false, true, "ok"},
        ReplyCase{"server closed", "close", true, false, "before"},
        ReplyCase{"server reset", "reset", true, false, "before"},
        ReplyCase{"header cut short", raw(golden::headerCutShort, "close"), true, false, "before"},
        ReplyCase{"payloadLength 0", raw(golden::payloadLength0), false, false, "before"},
        ReplyCase{"payload cut short", raw(golden::payloadCutShort, "close"), false, false, "before"},
        ReplyCase{"payload that does not decode", raw(golden::payloadThatDoesNotDecode),
                  false, false, ""},
        ReplyCase{"oversize, big-endian", raw(golden::oneOverTheBound), true, false, "before"},
        ReplyCase{"oversize, all ones, little-endian", raw(golden::allOnesLittleEndian), true, false, "before"},
        ReplyCase{"oversize, all ones, big-endian", raw(golden::allOnesBigEndian), true, false, "before"},
        ReplyCase{"string length larger than the payload",
                  raw(golden::stringLongerThanThePayload), false, false, ""},
        ReplyCase{"string without its NUL ends at its length",
                  raw(golden::stringWithoutItsNul), false, true,
                  "Green"}),
    ByLegend());

TEST_F(SessionClient, OversizeReplyClosesTheConnection)
{
    start(SimulatorThread::firstAnswer(raw(golden::allOnesBigEndian)));
    std::string reply;
    EXPECT_THROW(client->sendCommand("alarm leds", reply, nullptr), NotConnectedException);
    // Nothing of the unread payload is taken for a reply: the connection is gone.
    EXPECT_THROW(client->sendCommand("alarm leds", reply, nullptr), NotConnectedException);
    // connect brings the client back.
    client->connect(server->port(), "127.0.0.1", nullptr);
    EXPECT_TRUE(client->sendCommand("alarm leds", reply, nullptr));
}

TEST_F(SessionClient, ExchangeAfterAnUnreadablePayloadGoesOn)
{
    start(SimulatorThread::firstAnswer(raw(golden::payloadLength0)));
    std::string reply;
    EXPECT_FALSE(client->sendCommand("alarm leds", reply, nullptr));
    EXPECT_TRUE(client->sendCommand("alarm leds", reply, nullptr));
    EXPECT_EQ(reply, "LEDs Green,Off");
}

TEST_F(SessionClient, FailedSecondConnectDropsTheFirstConnection)
{
    UnusedPort unused;
    start();
    std::string reply;
    ASSERT_TRUE(client->sendCommand("alarm leds", reply, nullptr));
    EXPECT_THROW(client->connect(unused.port(), "127.0.0.1", nullptr), NotConnectedException);
    EXPECT_THROW(client->sendCommand("alarm leds", reply, nullptr), NotConnectedException);
}

TEST_F(SessionClient, ServerGoneMidRunRaisesAtTheNextExchange)
{
    auto options = SimulatorThread::portZero();
    options.script[2] = parseModemAction("close");
    start(options);
    std::string reply;
    EXPECT_TRUE(client->sendCommand("alarm leds", reply, nullptr));
    EXPECT_THROW(client->sendCommand("alarm leds", reply, nullptr), NotConnectedException);
    // The server has reset nothing; the peer has gone: sending again must fail, not kill us.
    EXPECT_THROW(client->sendCommand("alarm leds", reply, nullptr), NotConnectedException);
}

TEST_F(SessionClient, TwoRepliesToOneRequestPutEveryLaterReplyOneBehind)
{
    start(SimulatorThread::firstAnswer("twice"));
    std::string reply;
    EXPECT_TRUE(client->sendCommand("alarm leds", reply, nullptr));
    EXPECT_EQ(reply, "LEDs Green,Off");
    // Replies are matched to requests by their order alone.
    EXPECT_TRUE(client->sendCommand("show version", reply, nullptr));
    EXPECT_EQ(reply, "LEDs Green,Off");
    EXPECT_FALSE(client->sendCommand("show version", reply, nullptr));
    EXPECT_EQ(reply, "unknown command: show version");
}

// A sendCommand("alarm leds") on a thread of its own, so that the test can look
// on while it waits. Should the test end while it still waits, the server
// resets the connection, which ends it.
class PendingExchange {
public:
    PendingExchange(SimulatorThread& server, UISessionClientBase& client, const ACE_Time_Value* timeout)
        : server_(server),
          result_(std::async(std::launch::async,
                             [this, &client, timeout] { return client.sendCommand("alarm leds", reply_, timeout); }))
    {
    }
    ~PendingExchange()
    {
        if (result_.valid()) {
            server_.type("reset");
            result_.wait();
        }
    }
    bool waiting() const { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::timeout; }
    // Whether the exchange ends by itself; the bound is a guard against a
    // hang, no measurement.
    bool ends() const { return result_.wait_for(std::chrono::seconds(60)) == std::future_status::ready; }
    bool result() { return result_.get(); }   // raises what the exchange raised
    const std::string& reply() const { return reply_; }

private:
    SimulatorThread& server_;
    std::string reply_;
    std::future<bool> result_;
};

TEST_F(SessionClientStall, WithoutALimitTheExchangeWaitsUntilTheServerAnswers)
{
    start(SimulatorThread::firstAnswer("stall"));
    PendingExchange exchange(*server, *client, nullptr);
    server->awaitLine("holding request 1");
    EXPECT_TRUE(exchange.waiting());
    server->type("next");
    EXPECT_TRUE(exchange.result());
    EXPECT_EQ(exchange.reply(), "LEDs Green,Off");
}

// A time limit covers the whole reply. When it runs out, wherever in the
// reply, the exchange breaks and the connection is closed: nothing that comes
// late is taken for a later reply.
struct TimeOutCase {
    const char* legend;
    std::string directive;   // how the server answers the first request
};

class SessionClientTimeOut : public ConnectedClient, public ::testing::WithParamInterface<TimeOutCase> {};

TEST_P(SessionClientTimeOut, BreaksTheExchangeAndClosesTheConnection)
{
    start(SimulatorThread::firstAnswer(GetParam().directive));
    const ACE_Time_Value limit(0, 20000);
    PendingExchange exchange(*server, *client, &limit);
    ASSERT_TRUE(exchange.ends()) << "the exchange waits past its limit";
    EXPECT_THROW(exchange.result(), NotConnectedException);
    EXPECT_EQ(exchange.reply(), "");
    server->awaitLine("holding request 1");
    // The late answer meets a closed connection.
    server->type("next");
    server->awaitLine("connection closed");
    std::string reply;
    EXPECT_THROW(client->sendCommand("alarm leds", reply, nullptr), NotConnectedException);
    // connect brings the client back.
    client->connect(server->port(), "127.0.0.1", nullptr);
    EXPECT_TRUE(client->sendCommand("alarm leds", reply, nullptr));
    EXPECT_EQ(reply, "LEDs Green,Off");
}

INSTANTIATE_TEST_SUITE_P(Stalls, SessionClientTimeOut,
                         ::testing::Values(TimeOutCase{"before the header", "stall"},
                                           TimeOutCase{"inside the header", "cut 4 stall"},
                                           TimeOutCase{"inside the payload", "cut 20 stall"}),
                         ByLegend());

// The first reply ("first") comes with the second reply's header and 4 octets
// of its payload behind it, in one send; the second request is held, so the
// rest of its reply comes when the test types it.
ModemSimulator::Options secondReplyInTwoParts()
{
    auto options = SimulatorThread::portZero();
    options.script[1] = parseModemAction(
        "raw 00000000 0000001c 00000000 00000000 00000005 00000006 66697273 74000000 00000001"   // "first"
        "    00000000 0000001c 00000000 00000000 00000004");   // the next reply's header and 4 octets
    options.script[2] = parseModemAction("stall");
    return options;
}
const char* const restOfTheSecondReply = "raw 00000005 6c617465 00000000 00000001";   // "late"

// A limit of zero is past as soon as anything must be waited for: here the
// header is there at once, and the wait comes inside the payload.
TEST_F(SessionClientStall, TheLimitCoversThePayload)
{
    start(secondReplyInTwoParts());
    std::string reply;
    ASSERT_TRUE(client->sendCommand("alarm leds", reply, nullptr));
    ASSERT_EQ(reply, "first");
    {
        PendingExchange exchange(*server, *client, &ACE_Time_Value::zero);
        ASSERT_TRUE(exchange.ends()) << "the exchange waits past its limit inside the payload";
        EXPECT_THROW(exchange.result(), NotConnectedException);
        EXPECT_EQ(exchange.reply(), "");
    }
    server->awaitLine("holding request 2");
    server->type(restOfTheSecondReply);
    server->awaitLine("connection closed");
    EXPECT_THROW(client->sendCommand("alarm leds", reply, nullptr), NotConnectedException);
}

// A server that is slow, inside the limit, is waited for: the reply in two
// parts with a pause between them is read whole.
TEST_F(SessionClientStall, InsideTheLimitAReplyInPartsIsReceived)
{
    start(secondReplyInTwoParts());
    std::string reply;
    ASSERT_TRUE(client->sendCommand("alarm leds", reply, nullptr));
    const ACE_Time_Value generous(60);   // far beyond the test's own pace
    PendingExchange exchange(*server, *client, &generous);
    server->awaitLine("holding request 2");
    EXPECT_TRUE(exchange.waiting());
    server->type(restOfTheSecondReply);
    EXPECT_TRUE(exchange.result());
    EXPECT_EQ(exchange.reply(), "late");
}

}  // namespace
