// patterncheck: checks the stream that patterngen sends, live on an interface
// or from a capture file or a plain transport stream, and reports loss,
// duplicates, reordering, bit errors and errored seconds per interval and in
// a summary; and draws a run as a picture, at its end or from its saved JSON.

#include "Capture.h"
#include "Checker.h"
#include "TsSplitter.h"
#include "Comparison.h"
#include "Picture.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <limits>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

using patterncheck::Checker;
using patterncheck::Picture;
using patterncheck::format;

namespace {

// Exit status 2 of the usage text, also returned when a source cannot be used or the picture
// cannot be written. The other statuses of a check come from exitStatus() of the Checker or the
// Comparison.
enum Status { usageError = 2 };

// The Given flags record that an option was present, which the value alone cannot show: "-i hdlc0"
// equals the default and must still clash with -r. parseArguments fills in what the options say;
// main adds the report fields that depend on the chosen source.
struct Settings {
    std::string interface = "hdlc0";
    bool interfaceGiven = false, outgoing = false;
    std::string captureFile, streamFile;
    bool captureGiven = false, streamGiven = false;
    uint64_t count = 0;        // 0: no limit
    // Held here for limitReached and again in report.durationUs for the report; the -d case sets
    // both, and they must stay equal.
    uint64_t durationUs = 0;   // 0: no limit
    bool intervalGiven = false;
    Checker::Options report;
    std::string pictureFile, savedRun;   // --svg, --from-json
    bool pictureGiven = false, savedRunGiven = false;
    std::string near;                    // --near: the near end's capture (with -r) or interface
    bool nearGiven = false;
    bool clock = false;                  // --clock: a capture's times as clock times
};

// Written by the signal handler and read by the loops, hence this type, which a handler may store
// to. Nothing sets it back to 0, so a stop holds for the rest of the run, including a second file
// read after the first.
volatile sig_atomic_t stopRequested = 0;

// Sets the flag and does nothing else, as little more is allowed in a handler. The reading loops
// see it and leave in the normal way, so an interrupted run still gets its summary.
void requestStop(int)
{
    stopRequested = 1;
}

// Goes to stdout with status 0 for -h and to stderr after a usage failure. Options are spelled out
// three times, here, in the short option string and in longOptions, and a change has to reach each
// place that names them.
const char usage[] =
    "usage: patterncheck [-i IFACE] [-o] [OPTIONS]     check what arrives on IFACE (default hdlc0)\n"
    "       patterncheck -r FILE [OPTIONS]             check a pcap or pcapng capture (- for stdin)\n"
    "       patterncheck --ts FILE [OPTIONS]           check a plain transport stream (- for stdin)\n"
    "       patterncheck -r FAR --near NEAR [OPTIONS]  compare the far end's capture with the near end's\n"
    "       patterncheck [-i FAR] --near IFACE [OPTIONS]  both ends on this machine: compare them live\n"
    "       patterncheck --svg FILE --from-json RUN    draw a run saved with --json (- for stdin)\n"
    "options: -c COUNT  stop after COUNT packets     -d SECONDS  stop after SECONDS\n"
    "         -t SECONDS, --interval SECONDS  report interval (default 1)\n"
    "         -o, --outgoing  take the interface's outgoing frames too\n"
    "         --near NEAR  the near end's record: its capture (with -r) or the interface that\n"
    "                  sends (live; the same as -i for a loop on one interface)\n"
    "         --clock  a capture's times as clock times (live: always)\n"
    "         --json  one JSON object per line       -h, --help  this text\n"
    "         --svg FILE  at the end, draw the run as a picture in FILE (SVG)\n"
    "exit status: 0 every packet clean, 1 errors, unavailable time or part of the stream\n"
    "         not checked, 2 usage error or a source that cannot be used, 3 no packet of\n"
    "         the stream\n";

// The parsers rely on this not returning: they go on to use their value without a further test. It
// is called only while arguments are parsed, before the picture's file is opened, so a bad command
// line leaves an existing picture untouched.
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
    // "!(value > 0)" is written this way round so that NaN, which strtod accepts, fails too. The
    // upper limit refuses infinity and keeps the product below at 1e15 or less, well within 64
    // bits. A non-zero *end catches trailing text, as in "5s".
    if (errno || end == text || *end || !(value > 0) || value > 1e9)
        usageFailure(std::string(option) + " wants a positive number of seconds, not \"" + text + "\"");
    // Fractions of a microsecond are cut off: 0.5 gives 500000, while 0.0000001 gives 0 and is
    // raised to 1. A result of 0 must not leave here, because a duration of 0 means no limit.
    uint64_t micros = uint64_t(value * 1e6);
    return micros ? micros : 1;
}

// Returns at least 1, so that 0 in Settings can stand for "no limit" and also for "-c was not
// given".
uint64_t parseCount(const char* text)
{
    char* end;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    // The minus sign needs its own test because strtoull accepts it and wraps the value round:
    // "-1" would become the largest count instead of an error.
    if (errno || end == text || *end || text[0] == '-' || value == 0)
        usageFailure(std::string("-c wants a positive number of packets, not \"") + text + "\"");
    return value;
}

Settings parseArguments(int argc, char** argv)
{
    // Options with no short letter are numbered from 256, above any character value, so they
    // cannot collide with the letters in the switch.
    enum { tsOption = 256, jsonOption, svgOption, fromJsonOption, nearOption, clockOption };
    static const option longOptions[] = {
        {"interface", required_argument, nullptr, 'i'}, {"outgoing", no_argument, nullptr, 'o'},
        {"read", required_argument, nullptr, 'r'},      {"ts", required_argument, nullptr, tsOption},
        {"count", required_argument, nullptr, 'c'},     {"duration", required_argument, nullptr, 'd'},
        {"interval", required_argument, nullptr, 't'},  {"json", no_argument, nullptr, jsonOption},
        {"svg", required_argument, nullptr, svgOption}, {"from-json", required_argument, nullptr, fromJsonOption},
        {"near", required_argument, nullptr, nearOption}, {"clock", no_argument, nullptr, clockOption},
        {"help", no_argument, nullptr, 'h'},            {nullptr, 0, nullptr, 0},
    };
    Settings settings;
    // getopt's own messages are turned off, since usageFailure writes them in this program's form.
    // The leading colon in the option string below belongs to this: it makes a missing value come
    // back as ':' and not as '?', so the two failures get different messages.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":i:or:c:d:t:h", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'i': settings.interface = optarg; settings.interfaceGiven = true; break;
        case 'o': settings.outgoing = true; break;
        case 'r': settings.captureFile = optarg; settings.captureGiven = true; break;
        case tsOption: settings.streamFile = optarg; settings.streamGiven = true; break;
        case 'c': settings.count = parseCount(optarg); break;
        case 'd': settings.report.durationUs = settings.durationUs = parseSeconds(optarg, "-d"); break;
        case 't':
            settings.report.intervalUs = parseSeconds(optarg, "--interval");
            settings.intervalGiven = true;
            break;
        case jsonOption: settings.report.json = true; break;
        case svgOption: settings.pictureFile = optarg; settings.pictureGiven = true; break;
        case fromJsonOption: settings.savedRun = optarg; settings.savedRunGiven = true; break;
        case nearOption: settings.near = optarg; settings.nearGiven = true; break;
        case clockOption: settings.clock = true; break;
        // Help ends the program as soon as it is met: a faulty value before it on the command line
        // is still reported, but what follows it, and the combinations checked below, are not
        // looked at.
        case 'h': std::fputs(usage, stdout); std::exit(0);
        case ':': usageFailure(std::string("option ") + argv[optind - 1] + " wants a value");
        default: usageFailure(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind < argc)
        usageFailure(std::string("unexpected argument \"") + argv[optind] + "\"");
    // The flags add up as integers, so -i with -r gives 2 and is refused. --near is left out of
    // the sum because it goes along with a source: the far end is still named by -r or -i.
    if (settings.captureGiven + settings.streamGiven + settings.interfaceGiven > 1)
        usageFailure("-i, -r and --ts choose the source: give one of them");
    if (settings.outgoing && (settings.captureGiven || settings.streamGiven))
        usageFailure("-o is for a live interface");
    if (settings.nearGiven && settings.streamGiven)
        usageFailure("--near compares frames with their times: give the far end's capture with -r, not --ts");
    if (settings.nearGiven && settings.outgoing)
        usageFailure("-o takes one end's frames both ways; with --near the near end's are the outgoing ones");
    if (settings.nearGiven && settings.near.empty())
        usageFailure("--near wants the near end's capture or interface");
    if (settings.savedRunGiven) {
        if (!settings.pictureGiven)
            usageFailure("--from-json draws a saved run: give --svg FILE for the picture");
        // The count and the duration serve as their own flags, because their parsers never return
        // 0. The interval has a default other than 0, so only intervalGiven tells whether -t was
        // there.
        bool checking = settings.captureGiven || settings.streamGiven || settings.interfaceGiven ||
                        settings.outgoing || settings.count || settings.durationUs || settings.intervalGiven ||
                        settings.report.json || settings.nearGiven;
        if (checking)
            usageFailure("--from-json draws a saved run and checks nothing: give it with --svg only");
    }
    return settings;
}

// Installed by main only when something is to be checked. Drawing a saved run keeps the default
// action, and a signal ends it at once.
void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = requestStop;   // no SA_RESTART: a waiting poll returns at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Microseconds since 1970 by the system clock, so a clock that is set during a run moves these
// times too. The seconds are widened before they are multiplied. With 2 s and 5999 ns the result
// is 2000005, the rest of the microsecond being cut off.
uint64_t wallClockUs()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

// Where the run ends by count or duration, or by a signal.
patterncheck::ReadLimits limitsOf(const Settings& settings)
{
    return {settings.count, settings.durationUs, &stopRequested};
}

bool limitReached(const Settings& settings, const Checker& checker)
{
    return limitsOf(settings).reached(checker);
}

// A capture file, opened: null after saying why not, naming the file once
// (libpcap's own message names it too).
pcap_t* openCaptureFile(const std::string& name)
{
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* capture = pcap_open_offline(name.c_str(), error);
    if (!capture) {
        std::string why = error;
        if (why.compare(0, name.size() + 2, name + ": ") == 0)
            why.erase(0, name.size() + 2);
        std::fprintf(stderr, "patterncheck: cannot read %s: %s\n", name.c_str(), why.c_str());
        return nullptr;
    }
    std::string refused = patterncheck::refusedLinkType(pcap_datalink(capture), false);
    if (!refused.empty()) {
        std::fprintf(stderr, "patterncheck: %s: %s\n", name.c_str(), refused.c_str());
        pcap_close(capture);
        return nullptr;
    }
    return capture;
}

int checkCaptureFile(const Settings& settings, Checker& checker)
{
    pcap_t* capture = openCaptureFile(settings.captureFile);
    if (!capture)
        return usageError;
    patterncheck::ReadResult result =
        patterncheck::readCapture(capture, checker, limitsOf(settings));
    pcap_close(capture);
    if (result.cut) {
        std::fprintf(stderr, "patterncheck: %s: %s\n", settings.captureFile.c_str(), result.message.c_str());
        return usageError;
    }
    if (result.damaged)
        std::fprintf(stderr, "patterncheck: %s is damaged (%s); the summary covers what was read before it\n",
                     settings.captureFile.c_str(), result.message.c_str());
    checker.finish(0, result.damaged);
    return checker.exitStatus();
}

// Reads the stream in blocks and hands it to the splitter, which feeds the checker. The bytes
// carry no times of their own, so the clock at the moment of feeding is their arrival time.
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
    // Comes before the first read, so time spent waiting for the first bytes lies after the start
    // of the run.
    checker.start(wallClockUs());
    while (!limitReached(settings, checker)) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read leads back to the loop's condition, which sees the
        // stop request. Treating it as a failure would mark an ordinary stop as damage.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::fprintf(stderr, "patterncheck: reading %s: %s; the summary covers what was read before it\n",
                         name.c_str(), std::strerror(errno));
            damaged = true;
        }
        // The end of the stream (0) and a failed read (-1) both leave the loop here and still
        // reach the summary; only the failure has set the damaged flag.
        if (n <= 0)
            break;
        // A packet's worth at a time, so that -c stops at its packet.
        for (size_t at = 0; at < size_t(n) && !limitReached(settings, checker); at += patterncheck::packetSize) {
            // The last piece is whatever remains: a read of two packets and 10 bytes is fed as
            // packet, packet, 10 bytes. A read may end anywhere, so pieces need not line up with
            // the packets of the stream.
            size_t piece = std::min(patterncheck::packetSize, size_t(n) - at);
            splitter.feed(wallClockUs(), buffer + at, piece);
        }
    }
    if (fd != STDIN_FILENO)
        close(fd);
    // The splitter must finish first, because it passes on to the checker, and the checker's
    // finish closes the report.
    splitter.finish(wallClockUs());
    checker.finish(wallClockUs(), damaged);
    return checker.exitStatus();
}

int checkLive(const Settings& settings, Checker& checker)
{
    const std::string& interface = settings.interface;
    std::string failure;
    pcap_t* capture = patterncheck::openLive(
        interface, settings.outgoing ? patterncheck::Direction::both : patterncheck::Direction::incoming, failure);
    if (!capture) {
        std::fprintf(stderr, "patterncheck: %s: %s\n", interface.c_str(), failure.c_str());
        return usageError;
    }
    const char* linkName = pcap_datalink_val_to_name(pcap_datalink(capture));
    std::fprintf(stderr, "patterncheck: listening on %s, link type %s, %s frames\n", interface.c_str(),
                 linkName ? linkName : "?", settings.outgoing ? "incoming and outgoing" : "incoming");
    patterncheck::ReadResult result = patterncheck::readLive(
        capture, checker, limitsOf(settings), wallClockUs);
    pcap_close(capture);
    if (result.damaged)
        std::fprintf(stderr, "patterncheck: %s: %s; the summary covers what was read before it\n",
                     interface.c_str(), result.message.c_str());
    checker.finish(wallClockUs(), result.damaged);
    uint64_t dropped = checker.totals().captureDropped;
    if (dropped)
        std::fprintf(stderr,
                     "patterncheck: the capture dropped %llu frames before they were read, so part of the "
                     "stream was not checked; the seconds they touched are left out\n",
                     (unsigned long long)dropped);
    return checker.exitStatus();
}

// Whether a comparison has reached its end by count or duration.
bool limitReached(const Settings& settings, const patterncheck::Comparison& comparison)
{
    return limitsOf(settings).reached(comparison.farPackets(), comparison.elapsedUs());
}

// Whether one end's capture can be used, once its reading has ended; false
// after saying why not. A damaged capture is read up to the damage.
bool endUsable(const std::string& name, const patterncheck::ReadResult& result, bool& damaged)
{
    if (result.cut) {
        std::fprintf(stderr, "patterncheck: %s: %s\n", name.c_str(), result.message.c_str());
        return false;
    }
    if (result.damaged) {
        std::fprintf(stderr, "patterncheck: %s is damaged (%s); the comparison covers what was read before it\n",
                     name.c_str(), result.message.c_str());
        damaged = true;
    }
    return true;
}

// Whether two names are one file (the same path, a link, or a copy's name
// given twice): a record compared with itself shows a clean link of no delay
// whatever the link did.
bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first, second;
    return a != "-" && stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// One end's capture file, read a stretch at a time into the comparison.
class EndReading : public patterncheck::FrameTaker {
public:
    explicit EndReading(const std::string& name) : capture(openCaptureFile(name)) {}
    pcap_t* capture;
    bool ended = false;
    patterncheck::ReadResult result;

    // Reads while more() says so (asked every 16 frames: a few more are
    // harmless either way) until the file ends.
    void readWhile(const std::function<bool()>& more)
    {
        more_ = &more;
        frames_ = 0;
        result = patterncheck::readCapture(capture, *this);
        ended = !result.stopped || stopRequested;
    }
    bool stop() override { return stopRequested != 0 || (++frames_ % 16 == 0 && !(*more_)()); }

protected:
    ~EndReading() = default;

private:
    const std::function<bool()>* more_ = nullptr;
    unsigned frames_ = 0;
};

// The near end's frames go to the comparison as they are.
class NearReading final : public EndReading {
public:
    NearReading(const std::string& name, patterncheck::Comparison& comparison)
        : EndReading(name), comparison_(comparison)
    {
    }
    void frame(uint64_t t, const uint8_t* d, size_t n) override { comparison_.near(t, d, n); }

private:
    patterncheck::Comparison& comparison_;
};

// The far end's within -c and -d, which count its packets and time, as for
// one end (a signal ends the reading itself).
class FarReading final : public EndReading {
public:
    FarReading(const std::string& name, patterncheck::Comparison& comparison, const patterncheck::ReadLimits& limits)
        : EndReading(name), comparison_(comparison), limits_(limits)
    {
        limits_.interrupted = nullptr;
    }
    void frame(uint64_t t, const uint8_t* d, size_t n) override
    {
        if (!any_)
            firstUs_ = t;
        any_ = true;
        if (!limits_.reached(comparison_.farPackets(), t - std::min(t, firstUs_)))
            comparison_.far(t, d, n);
    }

private:
    patterncheck::Comparison& comparison_;
    patterncheck::ReadLimits limits_;
    uint64_t firstUs_ = 0;
    bool any_ = false;
};

// The far end's capture against the near end's, read side by side: the near
// record ahead of the far one by what the comparison needs, so that only a
// window of each is held.
int compareCaptures(const Settings& settings, patterncheck::Comparison& comparison)
{
    if (sameFile(settings.captureFile, settings.near)) {
        std::fprintf(stderr, "patterncheck: cannot compare %s with %s: they are one file, not the two ends' records\n",
                     settings.captureFile.c_str(), settings.near.c_str());
        return usageError;
    }
    NearReading nearEnd(settings.near, comparison);
    if (!nearEnd.capture)
        return usageError;
    FarReading farEnd(settings.captureFile, comparison, limitsOf(settings));
    if (!farEnd.capture) {
        pcap_close(nearEnd.capture);
        return usageError;
    }
    comparison.fromFiles();
    // The near record is read on a second past what the far frames held
    // need, so that the two files are not taken a frame at a time; a
    // capture that cuts the stream's frames ends the comparison at once.
    constexpr uint64_t readAheadUs = 1000000;
    auto cut = [&] { return nearEnd.result.cut || farEnd.result.cut; };
    while (!farEnd.ended && !cut()) {
        if (!nearEnd.ended && comparison.nearWanted()) {
            nearEnd.readWhile([&] { return comparison.nearWanted(readAheadUs); });
            if (nearEnd.ended)
                comparison.nearComplete();
        } else
            farEnd.readWhile([&] { return nearEnd.ended || !comparison.nearWanted(); });
    }
    comparison.farComplete();
    while (!nearEnd.ended && !cut() && comparison.nearWanted())
        nearEnd.readWhile([&] { return comparison.nearWanted(); });
    if (nearEnd.ended)
        comparison.nearComplete();
    pcap_close(nearEnd.capture);
    pcap_close(farEnd.capture);
    bool damaged = false;
    if (!endUsable(settings.near, nearEnd.result, damaged) || !endUsable(settings.captureFile, farEnd.result, damaged))
        return usageError;
    std::string failure;
    if (!comparison.finish(0, damaged, failure)) {
        std::fprintf(stderr, "patterncheck: cannot compare %s with %s: %s\n", settings.captureFile.c_str(),
                     settings.near.c_str(), failure.c_str());
        return usageError;
    }
    return comparison.exitStatus();
}

// Hands over every block a live capture holds (64 at most, so that the
// other end is read in between); false on an error.
template <typename Handler, typename User>
bool readAll(pcap_t* capture, Handler handler, User* user)
{
    constexpr int mostBlocks = 64;
    for (int block = 0; block < mostBlocks; block++) {
        int n = pcap_dispatch(capture, -1, handler, reinterpret_cast<u_char*>(user));
        if (n == PCAP_ERROR)
            return false;
        if (n == 0)
            break;
    }
    return true;
}

// Both ends on this machine: the near interface's outgoing frames against
// the far interface's incoming ones, on one clock.
int compareLive(const Settings& settings, patterncheck::Comparison& comparison)
{
    std::string failure;
    pcap_t* near = patterncheck::openLive(settings.near, patterncheck::Direction::outgoing, failure);
    if (!near) {
        std::fprintf(stderr, "patterncheck: %s: %s\n", settings.near.c_str(), failure.c_str());
        return usageError;
    }
    pcap_t* far = patterncheck::openLive(settings.interface, patterncheck::Direction::incoming, failure);
    if (!far) {
        std::fprintf(stderr, "patterncheck: %s: %s\n", settings.interface.c_str(), failure.c_str());
        pcap_close(near);
        return usageError;
    }
    std::fprintf(stderr, "patterncheck: listening on %s and %s, comparing what leaves %s with what arrives on %s\n",
                 settings.near.c_str(), settings.interface.c_str(), settings.near.c_str(), settings.interface.c_str());
    struct Ends {
        patterncheck::Comparison* comparison;
    } ends{&comparison};
    auto onNear = [](u_char* user, const pcap_pkthdr* h, const u_char* d) {
        reinterpret_cast<Ends*>(user)->comparison->near(patterncheck::timeOf(*h), d, h->caplen);
    };
    auto onFar = [](u_char* user, const pcap_pkthdr* h, const u_char* d) {
        reinterpret_cast<Ends*>(user)->comparison->far(patterncheck::timeOf(*h), d, h->caplen);
    };
    pollfd ready[2] = {{pcap_get_selectable_fd(near), POLLIN, 0}, {pcap_get_selectable_fd(far), POLLIN, 0}};
    comparison.start(wallClockUs());
    uint64_t nearReadEndedUs = wallClockUs(), farReadEndedUs = nearReadEndedUs;
    bool damaged = false;
    std::string why;
    while (!limitReached(settings, comparison)) {
        if (poll(ready, 2, 100) < 0 && errno != EINTR) {
            why = std::string("poll: ") + std::strerror(errno);
            damaged = true;
            break;
        }
        // Each capture read to its end (a dispatch hands over one block of
        // its ring): the comparison decides by the clock, and a far frame
        // left in the ring would find its near frame already called lost.
        // The near end's frames first: a far frame's own is read by then.
        // What both held when the near read began has been read once both
        // are: the comparison decides up to then, not up to the end of the
        // reads, which a checker that falls behind makes seconds later.
        // A count's drops fell during the read before it or after the ring
        // filled again: each count is told when that read ended.
        uint64_t readFromUs = wallClockUs();
        pcap_stat nearStatistics;
        if (pcap_stats(near, &nearStatistics) == 0)
            comparison.nearCaptureDrops(nearStatistics.ps_drop, readFromUs, nearReadEndedUs);
        if (!readAll(near, onNear, &ends)) {
            why = settings.near + ": " + pcap_geterr(near);
            damaged = true;
            break;
        }
        nearReadEndedUs = wallClockUs();
        pcap_stat statistics;
        if (pcap_stats(far, &statistics) == 0)
            comparison.farCaptureDrops(statistics.ps_drop, nearReadEndedUs, farReadEndedUs);
        if (!readAll(far, onFar, &ends)) {
            why = settings.interface + ": " + pcap_geterr(far);
            damaged = true;
            break;
        }
        farReadEndedUs = wallClockUs();
        comparison.advance(readFromUs);
    }
    pcap_close(near);
    pcap_close(far);
    if (damaged)
        std::fprintf(stderr, "patterncheck: %s; the summary covers what was read before it\n", why.c_str());
    if (!comparison.finish(wallClockUs(), damaged, failure)) {
        std::fprintf(stderr, "patterncheck: cannot compare %s with %s: %s\n", settings.interface.c_str(),
                     settings.near.c_str(), failure.c_str());
        return usageError;
    }
    return comparison.exitStatus();
}

// The picture's file, opened before the run so that a run of hours does not
// end in a file that cannot be written; null when no picture is asked for.
FILE* openPicture(const Settings& settings)
{
    if (!settings.pictureGiven)
        return nullptr;
    // Mode "w" empties an existing file at once. From here on the file must end in writePicture or
    // dropPicture, each of which closes it.
    FILE* file = std::fopen(settings.pictureFile.c_str(), "w");
    if (!file) {
        std::fprintf(stderr, "patterncheck: cannot write %s: %s\n", settings.pictureFile.c_str(),
                     std::strerror(errno));
        std::exit(usageError);
    }
    return file;
}

// Nothing to draw (no run, or a source that could not be used): the file
// opened for the picture goes.
void dropPicture(const Settings& settings, FILE* file)
{
    std::fclose(file);
    std::remove(settings.pictureFile.c_str());
}

// Draws the picture into its file and closes it: the run's status, or the
// usage error's when the file cannot be written.
int writePicture(const Settings& settings, FILE* file, const Picture& picture, const std::string& source,
                 int status)
{
    patterncheck::PictureLabels labels;
    labels.source = source;
    double start;
    // clockStart tells whether the run has clock times at all; without them the labels keep their
    // defaults. The upper bound protects the conversion, which is undefined for a double too large
    // for time_t.
    if (picture.clockStart(start) && start < double(std::numeric_limits<time_t>::max())) {
        // The clock times are shown in the local time of the run's start.
        time_t whole = time_t(start);
        tm local;
        localtime_r(&whole, &local);
        // One offset serves the whole picture: a run that passes a change to or from summer time
        // is still labelled with the offset of its start.
        labels.utcOffsetSeconds = local.tm_gmtoff;
        labels.zone = local.tm_zone ? local.tm_zone : "";
    }
    std::string document = picture.svg(labels);
    bool written = std::fwrite(document.data(), 1, document.size(), file) == document.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // as well: buffered data may reach the disk only here, and a full disk shows up now.
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "patterncheck: cannot write %s: %s\n", settings.pictureFile.c_str(),
                     std::strerror(errno));
        return usageError;
    }
    return status;
}

// --from-json: the picture of a run saved with --json, one object a line.
int drawSavedRun(const Settings& settings, FILE* pictureFile)
{
    const std::string& name = settings.savedRun;
    FILE* in = name == "-" ? stdin : std::fopen(name.c_str(), "r");
    if (!in) {
        std::fprintf(stderr, "patterncheck: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
        dropPicture(settings, pictureFile);
        return usageError;
    }
    auto picture = std::make_unique<Picture>();
    // Two characters above the longest line: one for the line feed and one for the terminating
    // zero that fgets adds.
    static char line[Picture::maxLine + 2];
    std::string refused;
    for (unsigned long number = 1; refused.empty() && std::fgets(line, sizeof line, in); number++) {
        size_t length = std::strlen(line);
        bool whole = length > 0 && line[length - 1] == '\n';
        // No line feed before the end of the file means that the buffer filled up first. A last
        // line that merely lacks its line feed is accepted.
        if (!whole && !std::feof(in)) {
            refused = format("line %lu is longer than a report's line", number);
            break;
        }
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            length--;
        // Empty lines are skipped but still counted, so the number in a message matches the file.
        // A carriage return is stripped above, so a file with CRLF line ends is read as well.
        if (length > 0 && !picture->take(std::string_view(line, length)))
            refused = format("line %lu is not an object of patterncheck's JSON report", number);
    }
    // fgets returns null for a read error as it does for the end, so the two are told apart here.
    // A refusal already found is kept, as it names the line.
    if (refused.empty() && std::ferror(in))
        refused = std::strerror(errno);
    if (refused.empty() && picture->empty())
        refused = "it holds no interval of a run";
    if (in != stdin)
        std::fclose(in);
    if (!refused.empty()) {
        std::fprintf(stderr, "patterncheck: %s: %s\n", name.c_str(), refused.c_str());
        dropPicture(settings, pictureFile);
        return usageError;
    }
    // The status is 0 once the picture is written, whatever the saved run found: this mode draws
    // and does not judge.
    return writePicture(settings, pictureFile, *picture, "run " + name, 0);
}

// Used for the report's first line and for the picture's label. --near is tested first because it
// comes with a capture or an interface: far.pcap and near.pcap give "capture far.pcap against the
// near end's capture near.pcap".
std::string sourceInWords(const Settings& settings)
{
    if (settings.nearGiven)
        return (settings.captureGiven ? "capture " + settings.captureFile : "live on " + settings.interface) +
               " against the near end's " + (settings.captureGiven ? "capture " : "") + settings.near;
    if (settings.captureGiven)
        return "capture " + settings.captureFile;
    if (settings.streamGiven)
        return "transport stream " + settings.streamFile;
    return "live on " + settings.interface + (settings.outgoing ? ", incoming and outgoing frames" : "");
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings = parseArguments(argc, argv);
    FILE* pictureFile = openPicture(settings);
    if (settings.savedRunGiven)
        return drawSavedRun(settings, pictureFile);
    catchStopSignals();
    bool live = !settings.captureGiven && !settings.streamGiven;
    if (live)
        setvbuf(stdout, nullptr, _IOLBF, 0);   // each line as it is made
    settings.report.wallClock = live || settings.clock;
    settings.report.capture = settings.captureGiven;
    settings.report.source = sourceInWords(settings);
    settings.report.notice = [](const std::string& line) { std::fprintf(stderr, "patterncheck: %s\n", line.c_str()); };
    // A plain stream's arrival times are its reads', which say nothing of a line.
    settings.report.airtime = !settings.streamGiven;
    // The picture, when asked for, is drawn from the run's JSON objects.
    std::unique_ptr<Picture> picture(pictureFile ? new Picture : nullptr);
    Checker::Sink records;
    if (picture)
        records = [&picture](const std::string& line) { picture->take(line); };
    auto print = [](const std::string& line) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
    };
    int status;
    bool finished;
    if (settings.nearGiven) {
        // Both ends: two captures on two clocks, or live on this machine's one.
        patterncheck::Comparison comparison(settings.report, live, print, records);
        status = live ? compareLive(settings, comparison) : compareCaptures(settings, comparison);
        finished = comparison.finished();
    } else {
        Checker checker(settings.report, print, records);
        status = settings.captureGiven  ? checkCaptureFile(settings, checker)
                 : settings.streamGiven ? checkPlainStream(settings, checker)
                                        : checkLive(settings, checker);
        finished = checker.finished();
    }
    // A source that could not be used was not checked: nothing to draw.
    if (!picture)
        return status;
    if (!finished) {
        dropPicture(settings, pictureFile);
        return status;
    }
    return writePicture(settings, pictureFile, *picture, sourceInWords(settings), status);
}
