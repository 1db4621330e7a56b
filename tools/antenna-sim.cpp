// antenna-sim: plays an antenna controller for one bridge. See the usage text
// below and antenna-sim(1).
#include "AntennaScript.h"
#include "CommandLine.h"

#include <cstdio>
#include <arpa/inet.h>
#include <getopt.h>
#include <stdexcept>
#include <string>

namespace {

// The program listens on one address and port, accepts a bridge, and exchanges lines with it as
// typed or scripted. main turns the options into an address, a port and a script, then hands them
// to playAntennaController, which reports through say. Wrong options end the run before anything
// is opened; later failures arrive as exceptions and are turned into the exit status in one place.
const char usage[] =
    "Usage: antenna-sim [-a ADDRESS] [-p PORT] [-s SCRIPT]\n"
    "Plays an antenna controller: accepts one bridge, prints every line it sends\n"
    "with a timestamp, and sends it what is typed on standard input or scripted.\n"
    "  -a, --address ADDRESS  IPv4 address to listen on (default 127.0.0.1)\n"
    "  -p, --port PORT        port to listen on (default 0: a free one, printed at start)\n"
    "  -s, --script FILE      lines \"SECONDS DIRECTIVE\", carried out that many seconds\n"
    "                         after the bridge connected\n"
    "  -h, --help             this text\n"
    "Directives, typed or scripted:\n"
    "  TEXT           send TEXT and a line feed in one send; \\n in TEXT is a line\n"
    "                 feed, so \"a 5\\na 7\" sends two lines in one chunk\n"
    "  /raw TEXT      send TEXT without a line feed (\\n escapes as above)\n"
    "  /urgent        send one octet of urgent data\n"
    "  /flood N       send N octets of text in one send\n"
    "  /close [TEXT]  send TEXT without a line feed, if given, then close the link\n"
    "                 and end: \"/close a\" ends it in the middle of an interval command\n"
    "  /reset [TEXT]  the same, ending the link with a reset\n"
    "Standard input is read until its end, a terminal only while antenna-sim is in\n"
    "its foreground.\n"
    "Exit status: 0 the link ended, 1 it cannot listen, cannot read its script, a\n"
    "line of the script is wrong or a send to the bridge failed, 2 usage error.\n";

const Program program{"antenna-sim", usage};

// Passed to playAntennaController as its way to print, so each line it reports gets the time of
// day in front.
void say(const std::string& line)
{
    std::printf("%s  %s\n", timeOfDay().c_str(), line.c_str());
    // Standard output to a pipe is buffered in blocks; without the flush a program waiting for the
    // line with the port would not see it in time.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    std::string address = "127.0.0.1", scriptFile;
    // Port 0 makes the system choose a free port.
    unsigned short port = 0;
    // Each long option returns the letter of its short form, so one switch serves both.
    // getopt_long needs the row of zeros to find the end.
    const option longOptions[] = {{"address", required_argument, nullptr, 'a'},
                                  {"port", required_argument, nullptr, 'p'},
                                  {"script", required_argument, nullptr, 's'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    // The loop has getopt_long's shape in both simulator programs; what they do
    // alike beyond their own options is Program's (CommandLine.h).
    opterr = 0;
    // An int, because getopt_long ends with -1, which a plain char cannot hold on every platform.
    int c;
    // The leading colon makes a missing value come back as ':' instead of '?', so the two errors
    // can be told apart.
    while ((c = getopt_long(argc, argv, ":a:p:s:h", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'a': {
            in_addr parsed;
            // The parsed form serves only as a check; the text is what is kept. Names such as
            // "localhost" are refused.
            if (inet_pton(AF_INET, optarg, &parsed) != 1)
                return program.usageError(std::string("not an IPv4 address: ") + optarg);
            address = optarg;
            break;
        }
        case 'p':
            if (!readPort(optarg, port))
                return program.usageError(std::string("not a port: ") + optarg);
            break;
        case 's':
            scriptFile = optarg;
            break;
        // Help, unknown options and missing values all end here.
        default:
            return program.otherOption(c, argv);
        }
    }
    if (program.extraArgument(argc, argv) != -1)
        return 2;
    try {
        AntennaScript script;
        // The script is read before the controller exists, so a wrong line is reported before any
        // bridge can connect. Without -s the script stays empty.
        if (!scriptFile.empty())
            script = parseAntennaScript(fileText(scriptFile));
        AntennaController controller(address, port);
        playAntennaController(controller, script, 0, say);
        return 0;
    } catch (const std::exception& e) {
        return program.failure(e);
    }
}
