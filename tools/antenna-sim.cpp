// antenna-sim: plays an antenna controller for one bridge. See the usage text
// below and antenna-sim(1).
#include "AntennaController.h"
#include "CommandLine.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <getopt.h>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/time.h>
#include <unistd.h>

namespace {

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
    "Ends with status 0 when the link ends.\n";

int usageError(const std::string& message)
{
    std::fprintf(stderr, "antenna-sim: %s\n%s", message.c_str(), usage);
    return 2;
}

void say(const std::string& line)
{
    std::printf("%s  %s\n", timeOfDay().c_str(), line.c_str());
    std::fflush(stdout);
}

// Carries out one directive; false when the link has ended.
bool perform(AntennaController& controller, const std::string& directive)
{
    say(controller.perform(directive));
    return controller.connection() >= 0;
}

std::multimap<double, std::string> readScript(const std::string& file)
{
    std::multimap<double, std::string> script;
    std::istringstream lines(fileText(file));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        char* end;
        double seconds = std::strtod(line.c_str(), &end);
        if (end == line.c_str() || *end != ' ')
            throw std::runtime_error("script line wants SECONDS and a directive: " + line);
        script.emplace(seconds, std::string(end + 1));
    }
    return script;
}

int run(AntennaController& controller, std::multimap<double, std::string> script)
{
    say("listening on port " + std::to_string(controller.port()));
    controller.accept(-1);
    say("bridge connected");
    const auto start = std::chrono::steady_clock::now();
    std::string typed;
    bool input = true;
    for (;;) {
        int timeoutMs = -1;
        if (!script.empty()) {
            auto due = start + std::chrono::duration<double>(script.begin()->first);
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            timeoutMs = wait.count() < 0 ? 0 : int(wait.count());
        }
        pollfd fds[2] = {{controller.connection(), POLLIN, 0}, {input ? 0 : -1, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        while (!script.empty() &&
               std::chrono::steady_clock::now() >= start + std::chrono::duration<double>(script.begin()->first)) {
            std::string directive = script.begin()->second;
            script.erase(script.begin());
            if (!perform(controller, directive))
                return 0;
        }
        if (fds[0].revents) {
            std::string line;
            while (controller.readLine(line, 0))
                say("< " + line);
            if (controller.ended()) {
                say("link closed by the bridge");
                return 0;
            }
        }
        if (fds[1].revents) {
            char buffer[4096];
            ssize_t n = read(0, buffer, sizeof buffer);
            if (n <= 0) {
                input = false;
                continue;
            }
            typed.append(buffer, size_t(n));
            size_t end;
            while ((end = typed.find('\n')) != std::string::npos) {
                std::string directive = typed.substr(0, end);
                typed.erase(0, end + 1);
                if (!perform(controller, directive))
                    return 0;
            }
        }
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    std::string address = "127.0.0.1", scriptFile;
    unsigned short port = 0;
    const option longOptions[] = {{"address", required_argument, nullptr, 'a'},
                                  {"port", required_argument, nullptr, 'p'},
                                  {"script", required_argument, nullptr, 's'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":a:p:s:h", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'a':
            address = optarg;
            break;
        case 'p':
            if (!readPort(optarg, port))
                return usageError(std::string("not a port: ") + optarg);
            break;
        case 's':
            scriptFile = optarg;
            break;
        case 'h':
            std::fputs(usage, stdout);
            return 0;
        case ':':
            return usageError(std::string("option needs a value: ") + argv[optind - 1]);
        default:
            return usageError(std::string("unknown option: ") + argv[optind - 1]);
        }
    }
    if (optind < argc)
        return usageError(std::string("unexpected argument: ") + argv[optind]);
    try {
        std::multimap<double, std::string> script;
        if (!scriptFile.empty())
            script = readScript(scriptFile);
        AntennaController controller(address, port);
        return run(controller, script);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "antenna-sim: %s\n", e.what());
        return 1;
    }
}
