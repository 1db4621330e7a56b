// patterncheck: checks the stream that patterngen sends, live on an interface
// or from a capture file or a plain transport stream, and reports loss,
// duplicates, reordering, bit errors and errored seconds per interval and in
// a summary.

#include "Capture.h"
#include "Checker.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <unistd.h>

using patterncheck::Checker;

namespace {

enum Status { usageError = 2 };

struct Settings {
    std::string interface = "hdlc0";
    bool interfaceGiven = false, outgoing = false;
    std::string captureFile, streamFile;
    bool captureGiven = false, streamGiven = false;
    uint64_t count = 0;        // 0: no limit
    uint64_t durationUs = 0;   // 0: no limit
    Checker::Options report;
};

volatile sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

const char usage[] =
    "usage: patterncheck [-i IFACE] [-o] [OPTIONS]     check what arrives on IFACE (default hdlc0)\n"
    "       patterncheck -r FILE [OPTIONS]             check a pcap or pcapng capture (- for stdin)\n"
    "       patterncheck --ts FILE [OPTIONS]           check a plain transport stream (- for stdin)\n"
    "options: -c COUNT  stop after COUNT packets     -d SECONDS  stop after SECONDS\n"
    "         -t SECONDS, --interval SECONDS  report interval (default 1)\n"
    "         -o, --outgoing  take the interface's outgoing frames too\n"
    "         --json  one JSON object per line       -h, --help  this text\n";

[[noreturn]] void usageFailure(const std::string& why)
{
    std::fprintf(stderr, "patterncheck: %s\n%s", why.c_str(), usage);
    std::exit(usageError);
}

// A positive number of seconds, in microseconds.
uint64_t parseSeconds(const char* text, const char* option)
{
    char* end;
    errno = 0;
    double value = std::strtod(text, &end);
    if (errno || end == text || *end || !(value > 0) || value > 1e9)
        usageFailure(std::string(option) + " wants a positive number of seconds, not \"" + text + "\"");
    uint64_t micros = uint64_t(value * 1e6);
    return micros ? micros : 1;
}

uint64_t parseCount(const char* text)
{
    char* end;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno || end == text || *end || text[0] == '-' || value == 0)
        usageFailure(std::string("-c wants a positive number of packets, not \"") + text + "\"");
    return value;
}

Settings parseArguments(int argc, char** argv)
{
    enum { tsOption = 256, jsonOption };
    static const option longOptions[] = {
        {"interface", required_argument, nullptr, 'i'}, {"outgoing", no_argument, nullptr, 'o'},
        {"read", required_argument, nullptr, 'r'},      {"ts", required_argument, nullptr, tsOption},
        {"count", required_argument, nullptr, 'c'},     {"duration", required_argument, nullptr, 'd'},
        {"interval", required_argument, nullptr, 't'},  {"json", no_argument, nullptr, jsonOption},
        {"help", no_argument, nullptr, 'h'},            {nullptr, 0, nullptr, 0},
    };
    Settings settings;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":i:or:c:d:t:h", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'i': settings.interface = optarg; settings.interfaceGiven = true; break;
        case 'o': settings.outgoing = true; break;
        case 'r': settings.captureFile = optarg; settings.captureGiven = true; break;
        case tsOption: settings.streamFile = optarg; settings.streamGiven = true; break;
        case 'c': settings.count = parseCount(optarg); break;
        case 'd': settings.durationUs = parseSeconds(optarg, "-d"); break;
        case 't': settings.report.intervalUs = parseSeconds(optarg, "--interval"); break;
        case jsonOption: settings.report.json = true; break;
        case 'h': std::fputs(usage, stdout); std::exit(0);
        case ':': usageFailure(std::string("option ") + argv[optind - 1] + " wants a value");
        default: usageFailure(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind < argc)
        usageFailure(std::string("unexpected argument \"") + argv[optind] + "\"");
    if (settings.captureGiven + settings.streamGiven + settings.interfaceGiven > 1)
        usageFailure("-i, -r and --ts choose the source: give one of them");
    if (settings.outgoing && (settings.captureGiven || settings.streamGiven))
        usageFailure("-o is for a live interface");
    return settings;
}

void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = requestStop;   // no SA_RESTART: a waiting poll returns at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

uint64_t wallClockUs()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

// Whether the run has reached its end by count or duration.
bool limitReached(const Settings& settings, const Checker& checker)
{
    return stopRequested || (settings.count && checker.totals().packets >= settings.count) ||
           (settings.durationUs && checker.elapsedUs() >= settings.durationUs);
}

int checkCaptureFile(const Settings& settings, Checker& checker)
{
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* capture = pcap_open_offline(settings.captureFile.c_str(), error);
    if (!capture) {
        std::fprintf(stderr, "patterncheck: cannot read %s: %s\n", settings.captureFile.c_str(), error);
        return usageError;
    }
    std::string refused = patterncheck::refusedLinkType(pcap_datalink(capture));
    if (!refused.empty()) {
        std::fprintf(stderr, "patterncheck: %s: %s\n", settings.captureFile.c_str(), refused.c_str());
        pcap_close(capture);
        return usageError;
    }
    patterncheck::ReadResult result =
        patterncheck::readCapture(capture, checker, [&] { return limitReached(settings, checker); });
    pcap_close(capture);
    if (result.cut) {
        std::fprintf(stderr, "patterncheck: %s: %s\n", settings.captureFile.c_str(), result.message.c_str());
        return usageError;
    }
    if (result.damaged)
        std::fprintf(stderr, "patterncheck: %s is damaged (%s); the summary covers what was read before it\n",
                     settings.captureFile.c_str(), result.message.c_str());
    checker.finish(0);
    return checker.exitStatus(result.damaged);
}

int checkPlainStream(const Settings& settings, Checker& checker)
{
    const std::string& name = settings.streamFile;
    int fd = name == "-" ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "patterncheck: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
        return usageError;
    }
    patterncheck::TsSplitter splitter(checker);
    bool damaged = false;
    static uint8_t buffer[64 * patterncheck::packetSize];
    checker.start(wallClockUs());
    while (!limitReached(settings, checker)) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::fprintf(stderr, "patterncheck: reading %s: %s; the summary covers what was read before it\n",
                         name.c_str(), std::strerror(errno));
            damaged = true;
        }
        if (n <= 0)
            break;
        // A packet's worth at a time, so that -c stops at its packet.
        for (size_t at = 0; at < size_t(n) && !limitReached(settings, checker); at += patterncheck::packetSize) {
            size_t piece = std::min(patterncheck::packetSize, size_t(n) - at);
            splitter.feed(wallClockUs(), buffer + at, piece);
        }
    }
    if (fd != STDIN_FILENO)
        close(fd);
    splitter.finish(wallClockUs());
    checker.finish(wallClockUs());
    return checker.exitStatus(damaged);
}

int checkLive(const Settings& settings, Checker& checker)
{
    const std::string& interface = settings.interface;
    std::string failure;
    pcap_t* capture = patterncheck::openLive(interface, settings.outgoing, failure);
    if (!capture) {
        std::fprintf(stderr, "patterncheck: %s: %s\n", interface.c_str(), failure.c_str());
        return usageError;
    }
    const char* linkName = pcap_datalink_val_to_name(pcap_datalink(capture));
    std::fprintf(stderr, "patterncheck: listening on %s, link type %s, %s frames\n", interface.c_str(),
                 linkName ? linkName : "?", settings.outgoing ? "incoming and outgoing" : "incoming");
    patterncheck::ReadResult result = patterncheck::readLive(
        capture, checker, [&] { return limitReached(settings, checker); }, wallClockUs);
    pcap_close(capture);
    if (result.damaged)
        std::fprintf(stderr, "patterncheck: %s: %s; the summary covers what was read before it\n",
                     interface.c_str(), result.message.c_str());
    checker.finish(wallClockUs());
    uint64_t dropped = checker.totals().captureDropped;
    if (dropped)
        std::fprintf(stderr,
                     "patterncheck: the capture dropped %llu frames before they were read, so part of the "
                     "stream was not checked; the seconds they touched are left out\n",
                     (unsigned long long)dropped);
    return checker.exitStatus(result.damaged);
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings = parseArguments(argc, argv);
    catchStopSignals();
    bool live = !settings.captureGiven && !settings.streamGiven;
    if (live)
        setvbuf(stdout, nullptr, _IOLBF, 0);   // each line as it is made
    settings.report.wallClock = live;
    // A plain stream's arrival times are its reads', which say nothing of a line.
    settings.report.airtime = !settings.streamGiven;
    Checker checker(settings.report, [](const std::string& line) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
    });
    if (settings.captureGiven)
        return checkCaptureFile(settings, checker);
    if (settings.streamGiven)
        return checkPlainStream(settings, checker);
    return checkLive(settings, checker);
}
