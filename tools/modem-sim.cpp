// modem-sim: answers session requests as the modem's UI session server does,
// logging each request. See the usage text below and modem-sim(1).
#include "CommandLine.h"
#include "ModemSimulator.h"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <stdexcept>
#include <string>

namespace {

// The defaults quoted in this text are not set in main, which changes an option only when it is
// given; they have to be kept in step with ModemSimulator::Options by hand.
const char usage[] =
    "Usage: modem-sim [-p PORT] [-4|-6] [-l] [-s SCRIPT] [-t TABLE] [--leds TEXT] [--delay MS] [--step] [-T]\n"
    "Answers UI session requests on PORT (default 6700) of 127.0.0.1 and ::1.\n"
    "  -p, --port PORT      port to listen on; 0 takes a free one\n"
    "  -4, --ipv4-only      listen on 127.0.0.1 alone\n"
    "  -6, --ipv6-only      listen on ::1 alone\n"
    "  -l, --little-endian  answer in little-endian byte order (default big-endian)\n"
    "  -s, --script FILE    directives by request number, one \"NUMBER DIRECTIVE\" a line\n"
    "  -t, --table FILE     answers to other commands, one \"COMMAND | SUCCESS | REPLY\" a line\n"
    "      --leds TEXT      the answer to \"alarm leds\" at start (default \"LEDs Green,Off\")\n"
    "      --delay MS       answer each request MS milliseconds after it came, as a busy\n"
    "                       modem does; nothing else is answered meanwhile\n"
    "      --step           hold each request until a line is typed: \"next\" or a directive\n"
    "  -T, --timestamps     begin every log line with the time of day\n"
    "  -h, --help           this text\n"
    "Directives, in a script or typed on standard input (typed ones act on the next request):\n"
    "  leds TEXT            from then on \"alarm leds\" answers TEXT (typed: at once)\n"
    "  reply SUCCESS TEXT   answer with TEXT and the success word SUCCESS\n"
    "  raw HEX... [close|stall]  answer with these octets instead of a frame, then\n"
    "                       maybe close, or hold the request as stall does\n"
    "  cut OCTETS [close|stall]  send only the first OCTETS octets of the usual answer\n"
    "                       (a frame's header is 8), then as raw does\n"
    "  close                close the connection instead of answering\n"
    "  reset                reset the connection instead of answering\n"
    "  stall                hold the request unanswered until a line is typed (\"next\"\n"
    "                       for the usual answer, or a directive); nothing else is\n"
    "                       answered meanwhile\n"
    "  twice                answer as usual, twice: two replies to one request\n"
    "Standard input is read until its end, a terminal only while modem-sim is in\n"
    "its foreground. A modem that answers 3 requests, then hangs: the script line\n"
    "\"4 stall\"; one that hangs inside its 4th reply: \"4 cut 20 stall\".\n"
    "Logs one line per event on standard output, e.g.\n"
    "  request 3 clientId=0 clientTag=0 text=\"alarm leds\"\n"
    "Runs until it is killed. Exit status: 1 it cannot listen on the port, cannot\n"
    "read its script or table, or a line of either is wrong, 2 usage error.\n";

// Binds the name and the usage text once, so that main reports each kind of error through the same
// object.
const Program program{"modem-sim", usage};

// An hour: longer is no busy modem, and the clock's sums stay small.
constexpr unsigned long maxDelayMs = 3600000;

}  // namespace

// Works in three stages: the options are gathered, the files they name are parsed, and only then
// is the simulator built and run. A wrong option therefore ends the program before a file is
// opened, and a wrong script or table before a simulator exists.
int main(int argc, char* argv[])
{
    ModemSimulator::Options options;
    std::string scriptFile, tableFile;
    bool timestamps = false;
    // Options without a short letter get values from 256 up, above the character codes, so they
    // cannot clash with a letter or with the '?' and ':' that getopt_long returns for errors.
    enum { ledsOption = 256, delayOption, stepOption };
    // The null third column makes getopt_long return the fourth, so --port and -p reach the same
    // case. The row of zeros marks the end of the table and must stay last.
    const option longOptions[] = {{"port", required_argument, nullptr, 'p'},
                                  {"ipv4-only", no_argument, nullptr, '4'},
                                  {"ipv6-only", no_argument, nullptr, '6'},
                                  {"little-endian", no_argument, nullptr, 'l'},
                                  {"script", required_argument, nullptr, 's'},
                                  {"table", required_argument, nullptr, 't'},
                                  {"leds", required_argument, nullptr, ledsOption},
                                  {"delay", required_argument, nullptr, delayOption},
                                  {"step", no_argument, nullptr, stepOption},
                                  {"timestamps", no_argument, nullptr, 'T'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    // The loop has getopt_long's shape in both simulator programs; what they do
    // alike beyond their own options is Program's (CommandLine.h).
    opterr = 0;
    // An int, because the results include 256 and above as well as -1 at the end of the options.
    int c;
    // The leading colon makes a missing argument come back as ':' instead of '?', which lets the
    // two errors be told apart. A colon after a letter means that the option takes an argument, so
    // a new short option has to be added both here and in the table above.
    while ((c = getopt_long(argc, argv, ":p:46ls:t:Th", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'p':
            if (!readPort(optarg, options.port))
                return program.usageError(std::string("not a port: ") + optarg);
            break;
        case '4':
            // -4 and -6 set the same field, so the last one given wins.
            options.family = ModemSimulator::Options::IPv4Only;
            break;
        case '6':
            options.family = ModemSimulator::Options::IPv6Only;
            break;
        case 'l':
            options.byteOrder = 1;
            break;
        case 's':
            // Only the name is kept here; the file is read after the loop. When -s is repeated,
            // the last file alone is used.
            scriptFile = optarg;
            break;
        case 't':
            tableFile = optarg;
            break;
        case ledsOption:
            options.leds = optarg;
            break;
        case delayOption:
            // The limit is passed in, so a delay that is too long is refused as a usage error in
            // the same way as text that is no number.
            if (!readNumber(optarg, maxDelayMs, options.delayMs))
                return program.usageError(std::string("not a delay in milliseconds up to an hour: ") + optarg);
            break;
        case stepOption:
            options.step = true;
            break;
        case 'T':
            timestamps = true;
            break;
        // Help, unknown options and missing arguments all arrive here, and the value returned
        // becomes the exit status.
        default:
            return program.otherOption(c, argv);
        }
    }
    // Here -1 means that no argument was left over; any other result ends the program with the
    // status for a usage error.
    if (program.extraArgument(argc, argv) != -1)
        return 2;

    try {
        // An empty name stands for an option not given, and the script then stays as Options made
        // it. The table below follows the same rule.
        if (!scriptFile.empty())
            options.script = parseModemScript(fileText(scriptFile));
        if (!tableFile.empty())
            options.table = parseAnswerTable(fileText(tableFile));
        ModemSimulator simulator(options);
        // The 0 is the descriptor of standard input, where typed directives come from. The
        // function passed along receives each log line without its line feed and adds the time
        // only when asked to.
        simulator.run(0, [timestamps](const std::string& line) {
            if (timestamps)
                std::printf("%s  ", timeOfDay().c_str());
            std::printf("%s\n", line.c_str());
            // Output to a pipe or file is buffered in blocks, and this program normally ends by
            // being killed, which would lose what is still in the buffer. Flushing each line also
            // lets a reader follow the events as they happen.
            std::fflush(stdout);
        });
    } catch (const std::exception& e) {
        // Faults in reading or parsing the files and in building or running the simulator all end
        // here, with one exit status from Program.
        return program.failure(e);
    }
    return 0;
}
