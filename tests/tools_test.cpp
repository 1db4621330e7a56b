// The command-line tools as processes: uisession against modem-sim, the
// simulators' own command lines, and antenna-sim as pointlink's controller.
#include "Legend.h"
#include "Netns.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// These tests run the command-line tools as child processes and judge them by exit status, by what
// they print and by what their peers log. The first suite starts a modem-sim with a small table
// for each case and runs uisession against it once. The second runs each tool with one command
// line and needs no peer. The last test joins modem-sim, pointlink and antenna-sim and moves them
// forward by typing into the simulators. A server must have said that it is listening before its
// client starts, so the order of the reads and starts matters.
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
    // gtest builds a new fixture for each case, so this exists before the body starts a process
    // and goes away after both have been destroyed.
    PrivateNetworkNamespace network;
};

TEST_P(Uisession, ExitsWithTheOutcome)
{
    const UisessionCase& c = GetParam();
    // mkstemp overwrites the six X's in place, so this must be a writable array; afterwards it
    // holds the name that --table is given.
    char table[] = "/tmp/modem-sim-table.XXXXXX";
    int fd = mkstemp(table);
    const std::string rows = "show version | 1 | Verimond Z-Tarn 2.3\nshow odd | 1 | !odd but fine\n";
    // ASSERT ends the test at once: without its rows the "show" cases would fail for a reason that
    // has nothing to do with uisession.
    ASSERT_EQ(write(fd, rows.data(), rows.size()), ssize_t(rows.size()));
    close(fd);
    Process modemSim("modem-sim", {"--table", table});
    // Without this wait uisession could try to connect before the port is open and end with status
    // 3.
    modemSim.readLineContaining("listening");

    Process uisession("uisession", c.arguments);
    EXPECT_EQ(uisession.wait(), c.status);
    EXPECT_EQ(uisession.output(), c.output);
    // Only a part of the message is looked for, and an empty text is found in any string, so such
    // a case does not check standard error.
    EXPECT_NE(uisession.errors().find(c.errors), std::string::npos) << uisession.errors();
    if (!c.logged.empty())
        modemSim.readLineContaining(c.logged);
    unlink(table);
}

// Status 2 cases are decided by the command line alone, and status 3 by port 1, where nothing
// listens. Options end at the first command word: {"alarm", "-p", "1"} sends "alarm -p 1" and
// leaves the port alone.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Uisession,
    ::testing::Values(
        UisessionCase{"a command that succeeds", {"alarm", "leds"}, 0, "LEDs Green,Off\n", "", "text=\"alarm leds\""},
        UisessionCase{"words joined by blanks", {"show", "version"}, 0, "Verimond Z-Tarn 2.3\n", "", ""},
        UisessionCase{"a refused command", {"reboot", "now"}, 1, "!unknown command: reboot now\n", "", ""},
        UisessionCase{"a success that begins with !", {"show", "odd"}, 1, "!odd but fine\n", "", ""},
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
        UisessionCase{"no server there", {"-p", "1", "alarm", "leds"}, 3, "", "Not Connected\n", ""}),
    ByLegend());

struct CommandLineCase {
    const char* legend;
    const char* program;
    std::vector<std::string> arguments;
    int status;
    std::string text;   // what standard output or error contains
};

// No network member here: each case is expected to end by itself, at its help text or its error.
class ToolCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(ToolCommandLine, AnswersWithUsageAndStatus)
{
    const CommandLineCase& c = GetParam();
    Process tool(c.program, c.arguments);
    EXPECT_EQ(tool.wait(), c.status);
    // The two streams are joined, so a row need not say which of them carries its text.
    EXPECT_NE((tool.output() + tool.errors()).find(c.text), std::string::npos) << tool.output() << tool.errors();
}

// A wrong command line gives 2, as port 70000 does for being above 65535; a well-formed one naming
// a file that cannot be read gives 1.
INSTANTIATE_TEST_SUITE_P(
    Usage, ToolCommandLine,
    ::testing::Values(
        CommandLineCase{"modem-sim help", "modem-sim", {"--help"}, 0, "Usage: modem-sim"},
        CommandLineCase{"modem-sim unknown option", "modem-sim", {"--bogus"}, 2, "Usage: modem-sim"},
        CommandLineCase{"modem-sim bad port", "modem-sim", {"-p", "70000"}, 2, "not a port: 70000"},
        CommandLineCase{"modem-sim unreadable script", "modem-sim", {"-s", "/nonexistent"}, 1, "cannot read"},
        CommandLineCase{"antenna-sim help", "antenna-sim", {"-h"}, 0, "Usage: antenna-sim"},
        CommandLineCase{"antenna-sim unknown option", "antenna-sim", {"-q"}, 2, "Usage: antenna-sim"},
        CommandLineCase{"antenna-sim missing value", "antenna-sim", {"-p"}, 2, "option needs a value"},
        CommandLineCase{"uisession help", "uisession", {"-h"}, 0, "Usage: uisession"}),
    ByLegend());

// antenna-sim as a person uses it: it shows the bridge's lines and sends what
// is typed, here a close.
TEST(AntennaSim, ShowsTheBridgesLinesAndSendsWhatIsTyped)
{
    PrivateNetworkNamespace network;
    Process modemSim("modem-sim", {"--step"});
    modemSim.readLineContaining("listening");
    Process antennaSim("antenna-sim", {});
    // With no -p antenna-sim listens on a free port, so the number has to be taken from the end of
    // this line: everything after the last blank.
    std::string listening = antennaSim.readLineContaining("listening on port");
    Process pointlink("pointlink", {"127.0.0.1", listening.substr(listening.rfind(' ') + 1)});
    antennaSim.readLineContaining("< I Verimond Z-Tarn");
    modemSim.readLineContaining("request 1 ");
    antennaSim.write("a 0\n");
    // With --step the test releases the modem's answers one at a time. Typing "a 0" before this
    // "next" puts it in while request 1 is still open.
    modemSim.write("next\n");
    antennaSim.readLineContaining("< L 1 1");
    modemSim.readLineContaining("request 2 ");
    antennaSim.write("/close\n");
    modemSim.write("next\n");
    // The close was typed while request 2 was open. Both ends must treat it as a normal end, and
    // pointlink names the reason on standard error.
    EXPECT_EQ(antennaSim.wait(), 0);
    EXPECT_EQ(pointlink.wait(), 0);
    EXPECT_EQ(pointlink.errors(), "Client close\n");
}

}  // namespace
