#pragma once

#include "AnswerPolicy.h"
#include "Directives.h"
#include "ServerDefaults.h"
#include "SessionMessage.h"
#include "TypedInput.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A stand-in for the modem's UI session server: answers every request frame
// with one reply frame, "alarm leds" from an LED text that a script or a typed
// directive changes while it runs. The tests drive it in-process or as the
// modem-sim program; people run the program by hand.
class ModemSimulator {
public:
    struct Options {
        unsigned short port = SessionServer::defaultPort;   // 0 takes any free port
        // The loopback addresses listened on: 127.0.0.1 and ::1, or one of
        // them alone, as a modem's own service may do.
        enum Family { Both, IPv4Only, IPv6Only };
        Family family = Both;
        int byteOrder = 0;            // ACE_CDR byte order of the replies: 0 big-endian
        std::string leds = "LEDs Green,Off";
        ModemScript script;   // by request number, from 1
        AnswerTable table;    // Reply actions by command text
        // Holds each request until a line comes on the input ("next", or a
        // directive for it), so that a test decides when a client goes on.
        bool step = false;
        // Answers each request this many milliseconds after it has come
        // whole, as a busy modem does; nothing else is answered meanwhile.
        unsigned long delayMs = 0;
    };

    // Listens on 127.0.0.1 and ::1 (where the machine has it), or on the one
    // family that the options name; throws std::runtime_error when it cannot
    // listen.
    explicit ModemSimulator(Options options);
    ~ModemSimulator();
    ModemSimulator(const ModemSimulator&) = delete;
    ModemSimulator& operator=(const ModemSimulator&) = delete;

    unsigned short port() const { return port_; }

    // Serves until stop() is called, logging one line per event. Lines read
    // from the input descriptor (if not -1; see TypedInput for when it is
    // read) are directives for the next request (see Directives.h; "next"
    // only releases a held request), or release the one that a stall or
    // stepping holds. A request held by a stall logs "holding request N".
    void run(int input, const std::function<void(const std::string&)>& log);
    // Makes run() return; may be called from another thread.
    void stop();

private:
    struct Connection;
    // A request as held until it is answered: its fields, not the record
    // itself (copying ACE's string draws a false stringop-overflow warning
    // from GCC 12 at -O3 for the target).
    struct Request {
        unsigned long number = 0;
        ACE_CDR::Long clientId = 0, clientTag = 0;
        std::string text;
        bool decoded = false;
    };
    using Clock = std::chrono::steady_clock;
    struct Held {
        int fd;
        Request request;
        bool stalled;   // by a stall: its scripted directive is spent
        // Delayed: answered at this moment, not released by the input.
        std::optional<Clock::time_point> due;
    };
    void accept(int listener);
    bool serve(Connection& connection);         // false when it is to be closed
    bool answerWhole(Connection& connection);   // the whole requests received
    Request receive(const SessionMessage& message, bool decoded);  // numbers and logs a request
    // Answers the request; `scripted`: the script's directive for it applies.
    void respond(Connection& connection, const Request& request, bool scripted);
    void hold(Connection& connection, const Request& request);
    void releaseHeld();
    void drop(Connection* connection);
    void readInput(TypedInput& input);
    int msUntilDue() const;   // -1 when no held request is due by itself

    Options options_;
    unsigned short port_ = 0;
    std::vector<int> listeners_;
    std::vector<Connection*> connections_;
    int wake_[2] = {-1, -1};   // stop() writes here
    unsigned long requests_ = 0;
    AnswerState state_;   // the LED text and a directive typed for the next request
    std::optional<Held> held_;      // in step mode, the request not answered yet
    std::string inputBuffer_;
    std::function<void(const std::string&)> log_;
};
