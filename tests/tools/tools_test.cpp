// The tools as processes: the simulators' and link-relay's command lines,
// antenna-sim as pointlink's controller, the simulators' standard input at its
// end and on a terminal, and link-relay as the far end of a looped link.
#include "Legend.h"
#include "Netns.h"
#include "Process.h"
#include "TerminalJob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct CommandLineCase {
    const char* legend;
    const char* program;
    std::vector<std::string> arguments;
    int status;
    std::string text;   // what standard output or error contains
};

class ToolCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(ToolCommandLine, AnswersWithUsageAndStatus)
{
    const CommandLineCase& c = GetParam();
    Process tool(c.program, c.arguments);
    EXPECT_EQ(tool.wait(), c.status);
    EXPECT_NE((tool.output() + tool.errors()).find(c.text), std::string::npos) << tool.output() << tool.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Usage, ToolCommandLine,
    ::testing::Values(
        CommandLineCase{"modem-sim help", "modem-sim", {"--help"}, 0, "Usage: modem-sim"},
        CommandLineCase{"modem-sim unknown option", "modem-sim", {"--bogus"}, 2, "Usage: modem-sim"},
        CommandLineCase{"modem-sim bad port", "modem-sim", {"-p", "70000"}, 2, "not a port: 70000"},
        CommandLineCase{"modem-sim delay past an hour", "modem-sim", {"--delay", "3600001"}, 2,
                        "not a delay in milliseconds up to an hour: 3600001"},
        CommandLineCase{"modem-sim delay that is no number", "modem-sim", {"--delay", "3s"}, 2,
                        "not a delay in milliseconds up to an hour: 3s"},
        CommandLineCase{"modem-sim unreadable script", "modem-sim", {"-s", "/nonexistent"}, 1,
                        "cannot read /nonexistent: No such file or directory"},
        CommandLineCase{"modem-sim script that is a directory", "modem-sim", {"-p", "0", "-s", "/"}, 1,
                        "cannot read /: it is a directory"},
        CommandLineCase{"antenna-sim script that is a directory", "antenna-sim", {"-p", "0", "-s", "/"}, 1,
                        "cannot read /: it is a directory"},
        CommandLineCase{"antenna-sim address that is none", "antenna-sim", {"-a", "999.0.0.1"}, 2,
                        "not an IPv4 address: 999.0.0.1"},
        CommandLineCase{"antenna-sim help", "antenna-sim", {"-h"}, 0, "Usage: antenna-sim"},
        CommandLineCase{"antenna-sim unknown option", "antenna-sim", {"-q"}, 2, "Usage: antenna-sim"},
        CommandLineCase{"antenna-sim missing value", "antenna-sim", {"-p"}, 2, "option needs a value"},
        CommandLineCase{"link-relay help", "link-relay", {"--help"}, 0,
                        "Usage: link-relay [--delay MS] [--drop N] [--flip N] [--dup N] IFACE [BURST_AT]"},
        CommandLineCase{"link-relay rate that is no number", "link-relay", {"--drop", "half", "hdlc0"}, 2,
                        "--drop wants a whole number of frames, 0 or more, not half"},
        CommandLineCase{"link-relay negative rate", "link-relay", {"--dup", "-3", "hdlc0"}, 2,
                        "--dup wants a whole number of frames, 0 or more, not -3"},
        CommandLineCase{"link-relay unknown long option", "link-relay", {"--loss", "3", "hdlc0"}, 2,
                        "unknown option --loss"},
        CommandLineCase{"link-relay delay that is no number", "link-relay", {"--delay", "1s", "hdlc0"}, 2,
                        "--delay wants milliseconds from 0 to 60000, not 1s"},
        CommandLineCase{"link-relay delay past a minute", "link-relay", {"--delay", "60001", "hdlc0"}, 2,
                        "--delay wants milliseconds from 0 to 60000, not 60001"},
        CommandLineCase{"link-relay delay without its value", "link-relay", {"--delay"}, 2,
                        "--delay wants milliseconds from 0 to 60000, not nothing"},
        CommandLineCase{"link-relay without an interface", "link-relay", {}, 2, "no interface given"},
        CommandLineCase{"link-relay burst that is no number", "link-relay", {"hdlc0", "4s"}, 2,
                        "not a number of seconds: 4s"},
        CommandLineCase{"link-relay negative burst", "link-relay", {"hdlc0", "-1"}, 2, "not a number of seconds: -1"},
        CommandLineCase{"link-relay too many arguments", "link-relay", {"hdlc0", "4", "5"}, 2, "too many arguments"},
        CommandLineCase{"link-relay option for a name", "link-relay", {"-x"}, 2, "not an interface name: -x"},
        CommandLineCase{"link-relay name too long", "link-relay", {"an-interface-name"}, 2,
                        "not an interface name: an-interface-name"}),
    ByLegend());

// antenna-sim as a person uses it: it shows the bridge's lines and sends what
// is typed, here a close.
TEST(AntennaSim, ShowsTheBridgesLinesAndSendsWhatIsTyped)
{
    PrivateNetworkNamespace network;
    Process modemSim("modem-sim", {"--step"});
    modemSim.readLineContaining("listening");
    Process antennaSim("antenna-sim", {});
    std::string listening = antennaSim.readLineContaining("listening on port");
    Process pointlink("pointlink", {"127.0.0.1", listening.substr(listening.rfind(' ') + 1)});
    antennaSim.readLineContaining("< I Verimond Z-Tarn");
    modemSim.readLineContaining("request 1 ");
    antennaSim.write("a 0\n");
    modemSim.write("next\n");
    antennaSim.readLineContaining("< L 1 1");
    modemSim.readLineContaining("request 2 ");
    antennaSim.write("/close\n");
    modemSim.write("next\n");
    EXPECT_EQ(antennaSim.wait(), 0);
    EXPECT_EQ(pointlink.wait(), 0);
    EXPECT_EQ(pointlink.errors(), "Client close\n");
}

// Standard input from a file: fd 0 of the new process, opened there.
std::function<void()> inputFrom(const std::string& path)
{
    return [path] {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0)
            _exit(126);
        close(fd);
    };
}

// A file of the test's with the text, removed at the end; "" is /dev/null.
class InputFile {
public:
    explicit InputFile(const std::string& text)
    {
        if (text.empty())
            return;
        char path[] = "/tmp/simulator-input.XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()))
            throw std::runtime_error("cannot write the simulator's input");
        close(fd);
        path_ = path;
    }
    ~InputFile()
    {
        if (path_ != "/dev/null")
            unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_ = "/dev/null";
};

// Waits until the kernel shows the process asleep in a wait, which a process
// that spins never is. The bound guards against a hang; it measures nothing.
bool fallsAsleep(Process& process)
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < guard) {
        if (process.state() == 'S')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string alarmLeds()
{
    Process uisession("uisession", {"alarm", "leds"});
    uisession.wait();
    return uisession.output();
}

// A simulator whose standard input ends (/dev/null or a file, as a script's
// &, nohup or a unit file leaves it) reads it to its end, acts on what it
// read, and then goes on serving without looking at it again: asleep while
// nothing happens.
struct EndedInputCase {
    const char* legend;
    std::string input;     // the text of standard input; "" is /dev/null
    std::string logged;    // what the simulator logs of it
    std::string reply;     // uisession alarm leds afterwards, for modem-sim
};

class ModemSimEndedInput : public ::testing::TestWithParam<EndedInputCase> {
protected:
    PrivateNetworkNamespace network;
};

TEST_P(ModemSimEndedInput, ServesOnAndSleeps)
{
    const EndedInputCase& c = GetParam();
    InputFile input(c.input);
    Process modemSim("modem-sim", {}, {}, inputFrom(input.path()));
    modemSim.readLineContaining("listening");
    if (!c.logged.empty())
        modemSim.readLineContaining(c.logged);
    ASSERT_TRUE(fallsAsleep(modemSim)) << "it never waits: it spins on its input's end";
    EXPECT_EQ(alarmLeds(), c.reply);
    EXPECT_EQ(alarmLeds(), c.reply);
    EXPECT_TRUE(fallsAsleep(modemSim)) << "it never waits: it spins on its input's end";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ModemSimEndedInput,
    ::testing::Values(EndedInputCase{"dev null", "", "", "LEDs Green,Off\n"},
                      EndedInputCase{"a file", "leds LEDs Red,Off\n", "leds now \"LEDs Red,Off\"", "LEDs Red,Off\n"}),
    ByLegend());

class AntennaSimEndedInput : public ::testing::TestWithParam<EndedInputCase> {
protected:
    PrivateNetworkNamespace network;
};

TEST_P(AntennaSimEndedInput, ServesOnAndSleeps)
{
    const EndedInputCase& c = GetParam();
    InputFile input(c.input);
    Process modemSim("modem-sim", {});
    modemSim.readLineContaining("listening");
    Process antennaSim("antenna-sim", {}, {}, inputFrom(input.path()));
    const std::string listening = antennaSim.readLineContaining("listening on port");
    Process pointlink("pointlink", {"127.0.0.1", listening.substr(listening.rfind(' ') + 1)});
    antennaSim.readLineContaining("bridge connected");
    if (!c.logged.empty())
        antennaSim.readLineContaining(c.logged);
    ASSERT_TRUE(fallsAsleep(antennaSim)) << "it never waits: it spins on its input's end";
    // Two more probes: it goes on showing the bridge's lines.
    const std::string seen = modemSim.readLineContaining("request ");
    modemSim.readLineContaining("request " + std::to_string(std::stoul(seen.substr(8)) + 2) + " ");
    EXPECT_TRUE(fallsAsleep(antennaSim)) << "it never waits: it spins on its input's end";
    EXPECT_TRUE(antennaSim.running());
}

INSTANTIATE_TEST_SUITE_P(Inputs, AntennaSimEndedInput,
                         ::testing::Values(EndedInputCase{"dev null", "", "", ""},
                                           EndedInputCase{"a file", "a 0\n", "> a 0", ""}),
                         ByLegend());

// Started with & from an interactive shell, a simulator leaves the terminal
// alone: it is not stopped by SIGTTIN and goes on serving; what is typed
// meanwhile is read once it is brought to the foreground.
TEST(ModemSimOnATerminal, ReadsOnlyInTheForeground)
{
    PrivateNetworkNamespace network;
    TerminalJob modemSim("modem-sim", {});
    modemSim.process().readLineContaining("listening");
    modemSim.type("leds LEDs Red,Off\n");
    // A stopped simulator would never answer.
    EXPECT_EQ(alarmLeds(), "LEDs Green,Off\n");
    EXPECT_NE(modemSim.process().state(), 'T');
    modemSim.foreground();
    modemSim.process().readLineContaining("leds now \"LEDs Red,Off\"");
    EXPECT_EQ(alarmLeds(), "LEDs Red,Off\n");
}

TEST(AntennaSimOnATerminal, ReadsOnlyInTheForeground)
{
    PrivateNetworkNamespace network;
    Process modemSim("modem-sim", {});
    modemSim.readLineContaining("listening");
    TerminalJob antennaSim("antenna-sim", {});
    const std::string listening = antennaSim.process().readLineContaining("listening on port");
    Process pointlink("pointlink", {"127.0.0.1", listening.substr(listening.rfind(' ') + 1)});
    antennaSim.process().readLineContaining("< I Verimond Z-Tarn");
    antennaSim.type("a 0\n");
    // Two status lines after the typing: a stopped simulator would show none.
    antennaSim.process().readLineContaining("< L 1 1");
    antennaSim.process().readLineContaining("< L 1 1");
    EXPECT_NE(antennaSim.process().state(), 'T');
    antennaSim.foreground();
    antennaSim.process().readLineContaining("> a 0");
    EXPECT_TRUE(pointlink.running());
}

// link-relay as demo-link runs it, without a burst: every frame that
// patterngen sends on the tap comes back as an arriving frame, untouched. The
// tap's queue may drop frames of patterngen's when the relay falls behind
// (steps never sent, by the counter), so only what the relay could spoil is
// compared: nothing corrupted, duplicated, reordered or foreign.
TEST(LinkRelay, HandsTheFramesBackUntouched)
{
    // The target's programs run under the user-mode emulator, which does not
    // pass patterncheck's live capture through.
    if (!Process::emulator().empty())
        GTEST_SKIP() << "live capture does not run under the emulator (" << Process::emulator() << ")";
    PrivateNetworkNamespace network;
    Process relay("link-relay", {"hdlc0"});
    EXPECT_EQ(relay.readErrorLine(), "link-relay: relaying on hdlc0");
    Process checker("patterncheck", {"-i", "hdlc0", "-c", "2000", "--json"});
    EXPECT_NE(checker.readErrorLine().find("listening on hdlc0"), std::string::npos);
    Process patterngen("patterngen", {});
    checker.wait();
    const std::string& output = checker.output();
    const size_t summary = output.find("\"type\":\"summary\"");
    ASSERT_NE(summary, std::string::npos) << output << checker.errors();
    for (const char* figure : {"\"packets\":2000,", "\"duplicates\":0,", "\"out_of_order\":0,",
                               "\"corrupted\":0,", "\"bit_errors\":0,", "\"foreign\":0,",
                               "\"framing_errors\":0,"})
        EXPECT_NE(output.find(figure, summary), std::string::npos) << figure << " not in " << output.substr(summary);
    EXPECT_TRUE(relay.running());
}

// What link-relay printed at its end: read, forwarded, dropped, duplicated, corrupted.
struct RelayCounts {
    size_t read = 0, forwarded = 0, dropped = 0, duplicated = 0, corrupted = 0;
};

// A burst through link-relay from its start, with patterngen sending into it
// for a second and a half, ended by SIGINT; what it says it did. patterngen
// is started first, so that frames flow from the moment the relay's interface
// is up: the burst is the relay's first second, which a sender started after
// the relay, on a loaded machine, could miss most of.
RelayCounts relayBurst(const std::vector<std::string>& rates)
{
    PrivateNetworkNamespace network;
    std::vector<std::string> arguments = rates;
    arguments.insert(arguments.end(), {"hdlc0", "0"});
    // Its lines for the interface that is not there yet go nowhere: nothing
    // reads them while the run lasts, and a full pipe would stop it.
    Process patterngen("patterngen", {}, {"sh", "-c", "exec \"$@\" 2>/dev/null", "sh"});
    Process relay("link-relay", arguments);
    EXPECT_EQ(relay.readErrorLine(), "link-relay: relaying on hdlc0");
    {
        // The checker only times the run: it ends 1.5 s after it started.
        Process checker("patterncheck", {"-i", "hdlc0", "-d", "1.5", "--json"});
        checker.wait();
    }
    patterngen.kill(SIGKILL);
    patterngen.wait();
    relay.kill(SIGINT);
    EXPECT_EQ(relay.wait(), 0);
    RelayCounts c;
    std::string line = relay.errors().substr(relay.errors().rfind("link-relay: read"));
    EXPECT_EQ(std::sscanf(line.c_str(), "link-relay: read %zu, forwarded %zu, dropped %zu, duplicated %zu, corrupted %zu",
                          &c.read, &c.forwarded, &c.dropped, &c.duplicated, &c.corrupted),
              5)
        << relay.errors();
    EXPECT_EQ(c.read, c.forwarded + c.dropped) << line;
    return c;
}

// Rates chosen on the command line: none dropped or corrupted, every second
// frame of the burst duplicated.
TEST(LinkRelay, TakesItsRatesFromTheCommandLine)
{
    if (!Process::emulator().empty())
        GTEST_SKIP() << "the sender's packet socket does not run under the emulator (" << Process::emulator() << ")";
    RelayCounts c = relayBurst({"--drop", "0", "--flip", "0", "--dup", "2"});
    EXPECT_EQ(c.dropped, 0u);
    EXPECT_EQ(c.corrupted, 0u);
    EXPECT_GT(c.duplicated, 100u);
}

// A burst through link-relay, ended by SIGINT: its last line says what it
// did, and its counts keep the rules of its usage text: of the frames in the
// burst every 8th dropped, every 20th duplicated unless dropped (so 1 in 40),
// every 3rd corrupted unless dropped (7 in 24).
TEST(LinkRelay, SaysWhatItDidAndKeepsItsRules)
{
    if (!Process::emulator().empty())
        GTEST_SKIP() << "the sender's packet socket does not run under the emulator (" << Process::emulator() << ")";
    {
        PrivateNetworkNamespace network;
        Process relay("link-relay", {"hdlc0"});
        EXPECT_EQ(relay.readErrorLine(), "link-relay: relaying on hdlc0");
        Process second("link-relay", {"hdlc0"});
        EXPECT_EQ(second.wait(), 1);
        EXPECT_EQ(second.errors(), "link-relay: there is an interface hdlc0 already; link-relay makes its own\n");
    }
    RelayCounts c = relayBurst({});
    ASSERT_GT(c.dropped, 100u);
    EXPECT_NEAR(double(c.duplicated) / double(c.dropped), 8.0 / 40, 0.05);
    EXPECT_NEAR(double(c.corrupted) / double(c.dropped), 8.0 * 7 / 24, 0.3);
}

}  // namespace
