// link-relay: a looped link for patterngen and patterncheck on one machine,
// with a burst of errors on demand. See the usage text below and link-relay(1).
#include "Interface.h"
#include "Relay.h"
#include "Tap.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <net/if.h>
#include <string>

namespace {

// The program makes a tap interface and writes each frame read from it back to it, after a set
// delay and, during a burst of one second, with losses, flipped bits and copies. main checks the
// arguments, sets up the tap and runs a single loop: wait for a frame or for the next one due,
// impair and count what was read, queue it with its due time, then write what is due. The signal
// handlers only set a flag that the loop looks at on every turn. The counts are printed on a
// normal end and after a failure in the loop.
const char usage[] =
    "Usage: link-relay [--delay MS] [--drop N] [--flip N] [--dup N] IFACE [BURST_AT]\n"
    "Creates the tap interface IFACE in this network namespace, brings it up and\n"
    "hands every frame sent on it back as an arriving frame: patterngen sending on\n"
    "IFACE and patterncheck listening on it see a link looped at its far end.\n"
    "From BURST_AT seconds after the start, for one second, frames longer than\n"
    "100 octets are spoiled: every 8th dropped, every 3rd with a bit flipped,\n"
    "every 20th duplicated (the rates --drop, --flip and --dup change); a frame\n"
    "both dropped and duplicated by the rules is dropped. Without BURST_AT the\n"
    "loop stays clean.\n"
    "Runs until SIGINT or SIGTERM, then prints what it did: frames read,\n"
    "forwarded, dropped, duplicated (extra copies) and corrupted. Needs root\n"
    "(CAP_NET_ADMIN).\n"
    "  --delay MS   hand each frame back MS milliseconds after it was sent, as a\n"
    "               satellite hop does (250 for a geostationary one); default 0\n"
    "  --drop N     in the burst, drop every Nth frame (default 8; 0: none)\n"
    "  --flip N     in the burst, flip a bit in every Nth frame (default 3; 0: none)\n"
    "  --dup N      in the burst, duplicate every Nth frame (default 20; 0: none)\n"
    "  -h, --help   this text\n"
    "Exit status: 0 ended by SIGINT or SIGTERM, 1 the tap cannot be made or used\n"
    "or the interface exists already, 2 usage error.\n";

// Every how many frames of the burst each impairment falls; 0: never.
struct Rates {
    // The usage text states the same defaults, so the two must be changed together.
    unsigned long drop = 8, flip = 3, duplicate = 20;
};

// Returns the exit status, so that main can print the message and leave in one statement.
int usageError(const std::string& message)
{
    std::fprintf(stderr, "link-relay: %s\n%s", message.c_str(), usage);
    return 2;
}

// A number of seconds, 0 or more, and nothing else.
bool parseSeconds(const char* text, double& seconds)
{
    char* end = nullptr;
    seconds = std::strtod(text, &end);
    // The first test refuses text with no number, the second anything after it, as in "5s"; a NaN
    // fails the comparisons. The upper bound keeps the later conversion to whole milliseconds
    // within a long: under 1e6 seconds is under 1e9 ms.
    return end != text && *end == '\0' && seconds >= 0 && seconds < 1e6;
}

// A rate: a whole number of frames, 0 to a million.
bool parseRate(const char* text, unsigned long& rate)
{
    char* end = nullptr;
    // strtoul reports overflow only through errno and never clears it, so an old value would look
    // like an error.
    errno = 0;
    rate = std::strtoul(text, &end, 10);
    // strtoul accepts a minus sign and wraps the value round, hence the test of the first
    // character.
    return end != text && *end == '\0' && text[0] != '-' && errno == 0 && rate <= 1000000;
}

std::vector<RelayImpairment> burstImpairments(size_t index, const Rates& rates)
{
    std::vector<RelayImpairment> burst;
    // The rate is tested first because 0 means never and would otherwise be a division by zero.
    // The index counts all frames read, not those of the burst. With the default rates frame 24
    // gets both drop and flip, frame 60 flip and duplicate, and frame 120 all three.
    if (rates.drop && index % rates.drop == 0)
        burst.push_back({RelayImpairment::Kind::Drop, index});
    // The last value runs through 0 to 7 with the index, so the flipped bit varies: frame 27 gives
    // 3.
    if (rates.flip && index % rates.flip == 0)
        burst.push_back({RelayImpairment::Kind::FlipBit, index, 100, int(index % 8)});
    if (rates.duplicate && index % rates.duplicate == 0)
        burst.push_back({RelayImpairment::Kind::Duplicate, index});
    return burst;
}

// The one type, with volatile, that the language lets a signal handler set and the main loop read.
volatile sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

void catchStopSignals()
{
    // The empty braces also zero sa_flags; without SA_RESTART a signal can break off a blocking
    // call instead of having it resumed.
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// What the relay did, printed at the end: the truth a receiver's report is
// compared with. Frames handed back are every frame read but the dropped
// ones, and the copies.
struct Counts {
    size_t read = 0, dropped = 0, duplicated = 0, corrupted = 0;
    void add(const std::vector<uint8_t>& frame, const FrameList& out)
    {
        // An empty list means the frame was dropped, and each entry beyond the first is an extra
        // copy. Corruption is judged by the first entry alone, so a frame both flipped and
        // duplicated adds one to each count.
        read++;
        dropped += out.empty();
        duplicated += out.size() > 1 ? out.size() - 1 : 0;
        corrupted += !out.empty() && out[0] != frame;
    }
    void print() const
    {
        // The copies are not part of "forwarded": 100 frames read, 12 dropped and 5 duplicated
        // print as forwarded 88.
        std::fprintf(stderr, "link-relay: read %zu, forwarded %zu, dropped %zu, duplicated %zu, corrupted %zu\n",
                     read, read - dropped, dropped, duplicated, corrupted);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // All arguments are searched before any is parsed, so help is given even beside a wrong
    // option.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    double delayMs = 0;
    Rates rates;
    // The options come first, each with its value.
    while (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0) {
        const std::string option = argv[1];
        // Null when the option is the last argument; the branches below test for that before they
        // parse.
        const char* value = argc >= 3 ? argv[2] : nullptr;
        if (option == "--delay") {
            if (!value || !parseSeconds(value, delayMs) || delayMs > 60000)
                return usageError("--delay wants milliseconds from 0 to 60000, not " +
                                  std::string(value ? value : "nothing"));
        } else if (option == "--drop" || option == "--flip" || option == "--dup") {
            // A reference to the chosen field, so parseRate stores straight into rates.
            unsigned long& rate = option == "--drop" ? rates.drop : option == "--flip" ? rates.flip : rates.duplicate;
            if (!value || !parseRate(value, rate))
                return usageError(option + " wants a whole number of frames, 0 or more, not " +
                                  std::string(value ? value : "nothing"));
        } else {
            return usageError("unknown option " + option);
        }
        // Reached only when the option had a value, so argc was at least 3 and stays at 1 or more.
        // argv[1] is then the next option or the interface name.
        argv += 2;
        argc -= 2;
    }
    if (argc < 2 || argc > 3)
        return usageError(argc < 2 ? "no interface given" : "too many arguments");
    const char* name = argv[1];
    // IFNAMSIZ counts the closing null: with its 16 on Linux a name may have 15 characters.
    if (name[0] == '-' || std::strlen(name) >= IFNAMSIZ)
        return usageError(std::string("not an interface name: ") + name);
    // Below zero stands for no burst; parseSeconds accepts no negative number, so the user cannot
    // give this value.
    double burstAt = -1;
    if (argc == 3 && !parseSeconds(argv[2], burstAt))
        return usageError(std::string("not a number of seconds: ") + argv[2]);
    // Microseconds keep fractions of a millisecond: --delay 0.5 becomes 500.
    const auto delay = std::chrono::microseconds(long(delayMs * 1000));

    if (if_nametoindex(name) != 0) {
        std::fprintf(stderr, "link-relay: there is an interface %s already; link-relay makes its own\n", name);
        return 1;
    }
    // Set before the tap is made, so that a signal during the set-up also leads to the normal end
    // with its counts.
    catchStopSignals();
    Counts counts;
    try {
        Tap tap(name);
        setInterfaceUp(name, true);
        // The burst is timed from here, with the interface already up, on a clock that changes of
        // the system time do not move.
        const auto start = std::chrono::steady_clock::now();
        const auto burstStart = start + std::chrono::milliseconds(long(burstAt * 1000));
        const auto burstEnd = burstStart + std::chrono::seconds(1);
        std::fprintf(stderr, "link-relay: relaying on %s\n", name);
        // Frames on their way back, in the order they came, each when it is due.
        std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<uint8_t>>> onTheWay;
        for (size_t index = 0; !stopRequested;) {
            // However long the line stays quiet (a sender may start any time),
            // with a look at the stop signal now and then.
            long waitUs = 200000;
            // The wait is cut to the moment the oldest frame is due: 30 ms ahead gives 30000, one
            // already late gives 0, and one 5 s ahead leaves 200000, so the stop flag is still
            // seen.
            if (!onTheWay.empty())
                waitUs = std::clamp(long(std::chrono::duration_cast<std::chrono::microseconds>(
                                             onTheWay.front().first - std::chrono::steady_clock::now())
                                             .count()),
                                    0L, waitUs);
            const bool pending = tap.framePendingWithinUs(waitUs);
            // Taken after the wait, since it stands for the arrival: it decides whether the frame
            // falls in the burst and when it is due back.
            const auto now = std::chrono::steady_clock::now();
            if (pending) {
                std::vector<uint8_t> frame = tap.readFrame();
                const bool spoiled = burstAt >= 0 && now >= burstStart && now < burstEnd && frame.size() > 100;
                FrameList out = impairFrame(frame, index, spoiled ? burstImpairments(index, rates) : std::vector<RelayImpairment>{});
                // Must come before the loop below, which moves the frames out of the list and
                // would leave nothing to compare.
                counts.add(frame, out);
                // Every frame gets the same delay on a clock that never runs back, so appending
                // keeps the queue sorted and its front is the next one due.
                for (auto& copy : out)
                    onTheWay.emplace_back(now + delay, std::move(copy));
                // Counts frames read, not turns of the loop, so quiet periods do not shift which
                // frames are hit.
                index++;
            }
            // Runs on turns without a new frame too, as that is when delayed ones fall due. With a
            // delay of 0 a frame goes back in the turn that read it.
            while (!onTheWay.empty() && onTheWay.front().first <= std::chrono::steady_clock::now()) {
                tap.writeFrame(onTheWay.front().second);
                onTheWay.pop_front();
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "link-relay: %s\n", e.what());
        counts.print();
        return 1;
    }
    counts.print();
    return 0;
}
