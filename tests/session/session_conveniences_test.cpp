// The client from a name, connect() from command-line options and query(),
// against the UI session simulator.
#include "GoldenFrames.h"
#include "Legend.h"
#include "Netns.h"
#include "SimulatorThread.h"
#include "UISessionClientBase.h"

#include <ace/ACE.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The clientId that the simulator logs for the first request of a client.
std::string loggedIdentity(UISessionClientBase& client, SimulatorThread& server)
{
    // The client has to connect and send its query before the log is read, because the line looked
    // for below is the one that this request leaves. The reply itself is dropped.
    client.connect(server.port(), "127.0.0.1", nullptr);
    client.query("alarm leds");
    // Searching with rfind from position 0 is a test for a prefix, so other kinds of log line are
    // passed over. The result runs from "clientId=" to the end of the line and so takes in the tag
    // and the quoted text too.
    for (const auto& line : server.log())
        if (line.rfind("request ", 0) == 0)
            return line.substr(line.find("clientId="));
    return "no request logged";
}

struct NameCase {
    const char* legend;
    std::string name;
    std::string sameAs;   // a name that must give the same identity
    ACE_INT32 tag;
    std::string logged;   // "" when not pinned
};

class SessionClientName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SessionClientName, GivesTheIdentityWordsOnTheWire)
{
    const NameCase& c = GetParam();
    // One simulator for each client, so that the first request in a log can only be that client's.
    SimulatorThread first, second;
    UISessionClientBase named(first.port(), "127.0.0.1", c.name, c.tag);
    UISessionClientBase reference(second.port(), "127.0.0.1", c.sameAs, c.tag);
    const std::string logged = loggedIdentity(named, first);
    EXPECT_EQ(logged, loggedIdentity(reference, second));
    if (!c.logged.empty()) {
        EXPECT_EQ(logged, c.logged);
    }
}

// The explicit length 11 (6 + 1 + 4) keeps the NUL and the tail in the name; built from the bare
// literal, the string would stop at "bridge" and the row would compare a name with itself. The
// hash is taken over the 9 characters of "uisession" and cast to ACE_INT32, so a value with its
// top bit set is expected as a negative decimal.
INSTANTIATE_TEST_SUITE_P(
    Names, SessionClientName,
    ::testing::Values(
        NameCase{"empty name is identity 0", "", "", 0, "clientId=0 clientTag=0 text=\"alarm leds\""},
        NameCase{"a NUL ends the name", std::string("bridge\0tail", 11), "bridge", 5, ""},
        NameCase{"the tag is kept as given", "x", "x", -3, ""},
        NameCase{"the PJW hash of the name", "uisession", "uisession", 0,
                 "clientId=" + std::to_string(ACE_INT32(ACE::hash_pjw("uisession", 9))) +
                     " clientTag=0 text=\"alarm leds\""}),
    ByLegend());

// The third argument picks the constructor: a std::string is a name, a plain 0 is the identity
// number itself. The sameAs clients of the table are built from names, so this test is what ties
// the two ways together.
TEST(SessionClientName, EmptyNameIsTheSameAsIdentityZero)
{
    SimulatorThread first, second;
    UISessionClientBase named(first.port(), "127.0.0.1", std::string(), 0);
    UISessionClientBase numbered(second.port(), "127.0.0.1", 0, 0);
    EXPECT_EQ(loggedIdentity(named, first), loggedIdentity(numbered, second));
}

// Two simulators in a private network namespace: the fixed one on port 6700
// and another on 6800; the LED text tells which one answered.
class SessionClientOptions : public ::testing::Test {
protected:
    static ModemSimulator::Options on(unsigned short port, const char* leds)
    {
        ModemSimulator::Options options;
        options.port = port;
        options.leds = leds;
        return options;
    }
    // Connects a client built for the other server with these arguments and
    // says which server answers: "6700", "6800" or "Not Connected".
    std::string answeringServer(std::vector<std::string> arguments)
    {
        // The pointers lead into the strings of the by-value parameter, which is writable and
        // outlives the call to connect(). Nothing may be added to arguments once they are taken.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        // Ends the array with a null pointer as main() receives it; the count passed to connect()
        // leaves it out.
        argv.push_back(nullptr);
        // Built for 6800 while the options default to 6700, so an answer from 6700 shows that
        // connect() did not fall back on the constructor's port.
        UISessionClientBase client(6800, "127.0.0.1", 0, 0);
        try {
            client.connect(int(arguments.size()), argv.data());
            // The first four characters of the LED text are the port: "6700 Green" gives "6700".
            return client.query("alarm leds").substr(0, 4);
        } catch (const NotConnectedException& e) {
            return e.what();
        }
    }

    // Must stay the first member: members are constructed in order of declaration, and both
    // simulators have to open their fixed ports inside the namespace. Destruction runs the other
    // way, so they are gone before it is.
    PrivateNetworkNamespace network;
    SimulatorThread standard{on(6700, "6700 Green")};
    SimulatorThread other{on(6800, "6800 Green")};
};

struct OptionCase {
    const char* legend;
    std::vector<std::string> arguments;
    std::string server;
};

// The base fixture is already a ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class SessionClientOptionTable : public SessionClientOptions, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(SessionClientOptionTable, ConnectsWhereTheOptionsSay)
{
    EXPECT_EQ(answeringServer(GetParam().arguments), GetParam().server);
}

// Most rows ask for 6800 because 6700 is also what ignored options would give. In the 16-bit row
// 6800 + 65536 = 72336, whose low 16 bits are 6800 again. The unresolvable host leaves the port at
// 6700, where a server does listen, so the failure comes from the host alone.
INSTANTIATE_TEST_SUITE_P(
    Options, SessionClientOptionTable,
    ::testing::Values(
        OptionCase{"program name alone is 6700 on localhost", {"prog"}, "6700"},
        OptionCase{"p with a separate value", {"prog", "-p", "6800"}, "6800"},
        OptionCase{"p with a joined value", {"prog", "-p6800"}, "6800"},
        OptionCase{"a with a separate value", {"prog", "-a", "127.0.0.1", "-p", "6800"}, "6800"},
        OptionCase{"a with a joined value", {"prog", "-a127.0.0.1", "-p6800"}, "6800"},
        OptionCase{"a host name", {"prog", "-a", "localhost", "-p", "6800"}, "6800"},
        OptionCase{"p last without a value is ignored", {"prog", "-p", "6800", "-p"}, "6800"},
        OptionCase{"an option after a non-option counts", {"prog", "word", "-p", "6800"}, "6800"},
        OptionCase{"unknown options are passed over", {"prog", "-x", "-p", "6800", "-y"}, "6800"},
        OptionCase{"a later option overrides an earlier one", {"prog", "-p", "1", "-p", "6800"}, "6800"},
        OptionCase{"a port above 16 bits keeps its low 16 bits", {"prog", "-p", std::to_string(6800 + 65536)}, "6800"},
        OptionCase{"a port that is a word is port 0", {"prog", "-p", "http"}, "Not Connected"},
        OptionCase{"a host that does not resolve", {"prog", "-a", "no-such-host.invalid"}, "Not Connected"}),
    ByLegend());

struct QueryCase {
    const char* legend;
    std::string directive;   // the server's answer
    std::string result;
};

class SessionClientQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(SessionClientQuery, MarksFailureWithAnExclamationMark)
{
    SimulatorThread server(SimulatorThread::firstAnswer(GetParam().directive));
    UISessionClientBase client(server.port(), "127.0.0.1", "test", 0);
    client.connect(server.port(), "127.0.0.1", nullptr);
    EXPECT_EQ(client.query("status"), GetParam().result);
}

// An unreadable or undecodable payload gives the same "!" as a failure with an empty text, not an
// exception. The mark is not escaped: a success with the text "!odd" comes back unchanged, just as
// a failure with the text "odd" would look.
INSTANTIATE_TEST_SUITE_P(
    Replies, SessionClientQuery,
    ::testing::Values(QueryCase{"success with text", "reply 1 all well", "all well"},
                      QueryCase{"success with an empty text", "reply 1", ""},
                      QueryCase{"failure with text", "reply 0 busy", "!busy"},
                      QueryCase{"failure with an empty text", "reply 0", "!"},
                      QueryCase{"payload not readable after its header", raw(golden::payloadLength0), "!"},
                      QueryCase{"payload that does not decode",
                                raw(golden::payloadThatDoesNotDecode), "!"},
                      QueryCase{"success beginning with an exclamation mark", "reply 1 !odd", "!odd"}),
    ByLegend());

// The constructor is given a port and a host but makes no connection that query() could use; only
// connect() does. The client is built outside EXPECT_THROW, so the exception has to come from
// query().
TEST(SessionClientQuery, NeverConnectedRaisesNotConnected)
{
    UISessionClientBase client(6700, "localhost", "test", 0);
    EXPECT_THROW(client.query("status"), NotConnectedException);
}

}  // namespace
