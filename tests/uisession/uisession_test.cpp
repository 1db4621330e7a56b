// uisession as a person runs it: against modem-sim, its exit status for each
// outcome of the exchange, and its command line.
#include "Legend.h"
#include "Netns.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// These tests run uisession as a child process and check its exit status, its two output streams
// and, for some cases, the request as modem-sim logged it. One suite covers single exchanges,
// including those that fail before or while connecting. A separate test uses a modem that never
// answers to check the -t limit, and the last suite checks the usage text. Where a simulator is
// used, it is given a temporary file and must report that it is listening before uisession starts.
struct UisessionCase {
    const char* legend;
    std::vector<std::string> arguments;
    int status;
    std::string output;
    std::string errors;   // a text that standard error contains
    std::string logged;   // a text that the simulator's request log contains
};

class Uisession : public ::testing::TestWithParam<UisessionCase> {
protected:
    // Every case starts its own modem-sim, and the cases rely on the same port, 6700; a network
    // per case keeps them from meeting each other's server.
    PrivateNetworkNamespace network;
};

TEST_P(Uisession, ExitsWithTheOutcome)
{
    const UisessionCase& c = GetParam();
    char table[] = "/tmp/modem-sim-table.XXXXXX";
    int fd = mkstemp(table);
    // The middle field says whether the command succeeds. "show odd" has 1, so its text is printed
    // as it stands with status 0; "show bang" has 0, so its text "!refused" gets a further "!" in
    // front and comes out as "!!refused" with status 1.
    const std::string rows =
        "show version | 1 | Verimond Z-Tarn 2.3\nshow odd | 1 | !odd but fine\nshow bang | 0 | !refused\n";
    ASSERT_EQ(write(fd, rows.data(), rows.size()), ssize_t(rows.size()));
    // write() does not buffer, so the rows are in the file before modem-sim opens it by name.
    close(fd);
    Process modemSim("modem-sim", {"--table", table});
    modemSim.readLineContaining("listening");

    Process uisession("uisession", c.arguments);
    // Waiting comes first, so the texts below are compared once uisession has ended.
    EXPECT_EQ(uisession.wait(), c.status);
    EXPECT_EQ(uisession.output(), c.output);
    EXPECT_NE(uisession.errors().find(c.errors), std::string::npos) << uisession.errors();
    // The log shows what went over the link, which the answer alone cannot: that "--" was taken
    // away and "-p 1" arrived as the command.
    if (!c.logged.empty())
        modemSim.readLineContaining(c.logged);
    unlink(table);
}

// The ports tried lie on both sides of the range 1 to 65535: 0 and 70000 are usage errors with
// status 2, while port 1 is valid and fails only on connecting, with status 3. Names under
// .invalid are reserved never to resolve, and the text expected there stops at the colon because
// the resolver's own words differ between systems.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Uisession,
    ::testing::Values(
        UisessionCase{"a command that succeeds", {"alarm", "leds"}, 0, "LEDs Green,Off\n", "", "text=\"alarm leds\""},
        UisessionCase{"words joined by blanks", {"show", "version"}, 0, "Verimond Z-Tarn 2.3\n", "", ""},
        UisessionCase{"a refused command", {"reboot", "now"}, 1, "!unknown command: reboot now\n", "", ""},
        // The status is the exchange's outcome, whatever the text begins with.
        UisessionCase{"a success that begins with !", {"show", "odd"}, 0, "!odd but fine\n", "", ""},
        UisessionCase{"a refusal that begins with !", {"show", "bang"}, 1, "!!refused\n", "", ""},
        UisessionCase{"the name identifies the client", {"-n", "", "alarm", "leds"}, 0, "LEDs Green,Off\n", "",
                      "clientId=0 clientTag=0"},
        UisessionCase{"options with joined values", {"-a127.0.0.1", "-p6700", "alarm", "leds"}, 0, "LEDs Green,Off\n",
                      "", ""},
        UisessionCase{"a double dash ends the options", {"--", "-p", "1"}, 1, "!unknown command: -p 1\n", "",
                      "text=\"-p 1\""},
        UisessionCase{"options after the command are command words", {"alarm", "-p", "1"}, 1,
                      "!unknown command: alarm -p 1\n", "", ""},
        UisessionCase{"no command", {"-p", "6700"}, 2, "", "no command given", ""},
        UisessionCase{"an unknown option", {"-x", "alarm"}, 2, "", "unknown option: -x", ""},
        UisessionCase{"an option without its value", {"-a"}, 2, "", "option needs a value", ""},
        UisessionCase{"no server there", {"-p", "1", "alarm", "leds"}, 3, "",
                      "uisession: Not Connected: localhost port 1, Connection refused\n", ""},
        UisessionCase{"a host that does not resolve", {"-a", "no.such.host.invalid", "alarm", "leds"}, 3, "",
                      "uisession: cannot reach no.such.host.invalid: ", ""},
        UisessionCase{"a limit the answer keeps", {"-t", "30", "alarm", "leds"}, 0, "LEDs Green,Off\n", "", ""},
        UisessionCase{"a port that is no number", {"-p", "notaport", "alarm"}, 2, "",
                      "uisession: not a port (1 to 65535): notaport\n", ""},
        UisessionCase{"a port past 65535", {"-p", "70000", "alarm"}, 2, "", "not a port (1 to 65535): 70000\n", ""},
        UisessionCase{"port 0", {"-p", "0", "alarm"}, 2, "", "not a port (1 to 65535): 0\n", ""},
        UisessionCase{"a limit that is no number", {"-t", "soon", "alarm"}, 2, "",
                      "not a number of seconds (up to a day): soon\n", ""},
        UisessionCase{"a limit of nothing", {"-t", "0", "alarm"}, 2, "", "not a number of seconds (up to a day): 0\n",
                      ""}),
    ByLegend());

// A modem that stops answering: without -t uisession would wait for ever;
// with it, the whole exchange ends at the limit with its own status, said
// in one line. The request reached the modem: its log is the clock.
TEST(UisessionLimit, AModemThatStallsEndsTheExchangeAtTheLimit)
{
    PrivateNetworkNamespace network;
    char script[] = "/tmp/modem-sim-script.XXXXXX";
    int fd = mkstemp(script);
    // The number is the request the line applies to, so the very first one is left without an
    // answer.
    const std::string lines = "1 stall\n";
    ASSERT_EQ(write(fd, lines.data(), lines.size()), ssize_t(lines.size()));
    close(fd);
    Process modemSim("modem-sim", {"-s", script});
    modemSim.readLineContaining("listening");
    Process uisession("uisession", {"-t", "0.5", "alarm", "leds"});
    // Seeing the request in the log proves that the connection was made and the command sent, so
    // the status below comes from the missing answer and not from a failed start.
    modemSim.readLineContaining("text=\"alarm leds\"");
    // 4 is kept apart from 3, so a script can tell a modem that went quiet from one that could not
    // be reached.
    EXPECT_EQ(uisession.wait(), 4);
    EXPECT_EQ(uisession.output(), "");
    // The whole text is compared, not a part, so any second line on standard error would fail the
    // test.
    EXPECT_EQ(uisession.errors(), "uisession: Not Connected: no whole answer from localhost port 6700 within 0.5 s\n");
    unlink(script);
}

struct UsageCase {
    const char* legend;
    std::vector<std::string> arguments;
    int status;
    std::string output;   // a text that standard output contains
    std::string errors;   // a text that standard error contains
};

class UisessionUsage : public ::testing::TestWithParam<UsageCase> {};

// The usage text comes from the table of options: every option is listed
// with its value, and a usage error prints the same text on standard error.
TEST_P(UisessionUsage, PrintsTheOptionsTable)
{
    const UsageCase& c = GetParam();
    Process uisession("uisession", c.arguments);
    EXPECT_EQ(uisession.wait(), c.status);
    EXPECT_NE(uisession.output().find(c.output), std::string::npos) << uisession.output();
    EXPECT_NE(uisession.errors().find(c.errors), std::string::npos) << uisession.errors();
    // Help that was asked for goes to standard output, and the text after a usage error to
    // standard error; the status tells which one to search.
    const std::string& usage = c.status == 0 ? uisession.output() : uisession.errors();
    // The two leading blanks and the trailing one tie each text to its own line in the list: "  -p
    // PORT " cannot be satisfied by "[-p PORT]" in the first line.
    for (const char* option : {"Usage: uisession [-a HOST] [-p PORT] [-n NAME] [-t SECONDS] [--] COMMAND WORDS...\n",
                               "  -a HOST ", "  -p PORT ", "  -n NAME ", "  -t SECONDS ", "  -h ", "  -- ",
                               "4 no whole answer within the -t limit"})
        EXPECT_NE(usage.find(option), std::string::npos) << option << " missing from:\n" << usage;
}

// Help is accepted after other options and ends the run before port 1 is tried. -h takes no value,
// so "-hx" is refused as a whole, unlike "-p6700"; of the long options tried, --help is known and
// --port is not.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, UisessionUsage,
    ::testing::Values(UsageCase{"short help", {"-h"}, 0, "Usage: uisession", ""},
                      UsageCase{"long help", {"--help"}, 0, "Usage: uisession", ""},
                      UsageCase{"help after an option", {"-p", "1", "-h"}, 0, "Usage: uisession", ""},
                      UsageCase{"help with something joined", {"-hx"}, 2, "", "unknown option: -hx"},
                      UsageCase{"a long option", {"--port", "1", "alarm"}, 2, "", "unknown option: --port"},
                      UsageCase{"a value missing after -n", {"-n"}, 2, "", "option needs a value: -n"}),
    ByLegend());

}  // namespace
