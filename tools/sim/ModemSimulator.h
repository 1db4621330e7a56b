#pragma once

#include "SessionMessage.h"

#include <functional>
#include <optional>
#include <map>
#include <string>
#include <vector>

// A stand-in for the modem's UI session server: answers every request frame
// with one reply frame, "alarm leds" from an LED text that a script or a typed
// directive changes while it runs. The tests drive it in-process or as the
// modem-sim program; people run the program by hand.
class ModemSimulator {
public:
    // What the simulator does with one request, or from one request on.
    struct Action {
        enum Kind {
            Leds,    // from this request on, "alarm leds" answers with text
            Reply,   // answer this request with text and success
            Raw,     // answer this request with these octets instead of a frame
            Close,   // close the connection instead of answering
            Reset,   // reset the connection instead of answering
            Stall,   // hold the request, unanswered, until released from the input
            Twice,   // answer as usual, twice: two replies to one request
        };
        // What a Raw answer does after its octets.
        enum Then {
            Nothing,
            CloseAfter,   // close the connection
            StallAfter,   // hold the request until released, as Stall does
        };
        Kind kind = Leds;
        std::string text;            // Leds, Reply: the text; Raw: the octets
        ACE_CDR::ULong success = 1;  // Reply
        Then then = Nothing;         // Raw
    };

    struct Options {
        unsigned short port = 6700;   // 0 takes any free port
        // The loopback addresses listened on: 127.0.0.1 and ::1, or one of
        // them alone, as a modem's own service may do.
        enum Family { Both, IPv4Only, IPv6Only };
        Family family = Both;
        int byteOrder = 0;            // ACE_CDR byte order of the replies: 0 big-endian
        std::string leds = "LEDs Green,Off";
        std::map<unsigned long, Action> script;   // by request number, from 1
        std::map<std::string, Action> table;      // Reply actions by command text
        // Holds each request until a line comes on the input ("next", or a
        // directive for it), so that a test decides when a client goes on.
        bool step = false;
    };

    // Parses one directive, as typed or as a script line without its number:
    // "leds TEXT", "reply SUCCESS TEXT", "raw HEX... [close|stall]", "close",
    // "reset", "stall", "twice". Typed, "next" also releases a held request.
    // Throws std::invalid_argument with a message for a line it cannot read.
    static Action parseAction(const std::string& line);
    // Reads a script: one "NUMBER DIRECTIVE" a line; '#' starts a comment.
    static std::map<unsigned long, Action> parseScript(const std::string& text);
    // Reads a table of answers: one "COMMAND | SUCCESS | REPLY" a line.
    static std::map<std::string, Action> parseTable(const std::string& text);

    // Listens on 127.0.0.1 and ::1 (where the machine has it), or on the one
    // family that the options name; throws std::runtime_error when it cannot
    // listen.
    explicit ModemSimulator(Options options);
    ~ModemSimulator();
    ModemSimulator(const ModemSimulator&) = delete;
    ModemSimulator& operator=(const ModemSimulator&) = delete;

    unsigned short port() const { return port_; }

    // Serves until stop() is called, logging one line per event. Lines read
    // from the input descriptor (if not -1) are directives for the next request,
    // or release the held one. A request held by a stall logs "holding request N".
    void run(int input, const std::function<void(const std::string&)>& log);
    // Makes run() return; may be called from another thread.
    void stop();

private:
    struct Connection;
    struct Request {
        unsigned long number = 0;
        SessionMessage message;
        bool decoded = false;
    };
    struct Held {
        int fd;
        Request request;
        bool stalled;   // by a stall: its scripted directive is spent
    };
    void accept(int listener);
    bool serve(Connection& connection);         // false when it is to be closed
    bool answerWhole(Connection& connection);   // the whole requests received
    Request receive(const std::string& frame);  // decodes and logs a request
    // Answers the request; `scripted`: the script's directive for it applies.
    void respond(Connection& connection, const Request& request, bool scripted);
    void hold(Connection& connection, const Request& request);
    void releaseHeld();
    void drop(Connection* connection);
    void readInput(int input);

    Options options_;
    unsigned short port_ = 0;
    std::vector<int> listeners_;
    std::vector<Connection*> connections_;
    int wake_[2] = {-1, -1};   // stop() writes here
    unsigned long requests_ = 0;
    std::optional<Action> typed_;   // a directive typed for the next request
    std::optional<Held> held_;      // in step mode, the request not answered yet
    std::string inputBuffer_;
    std::function<void(const std::string&)> log_;
};
