#pragma once

#include <ace/CDR_Stream.h>

#include <map>
#include <string>

// The modem simulator's directive language: what it does with one request, or
// from one request on, as a script line or a typed line says.
struct ModemAction {
    enum Kind {
        Leds,    // from this request on, "alarm leds" answers with text
        Reply,   // answer this request with text and success
        Raw,     // answer this request with these octets instead of a frame
        Close,   // close the connection instead of answering
        Reset,   // reset the connection instead of answering
        Stall,   // hold the request, unanswered, until released from the input
        Twice,   // answer as usual, twice: two replies to one request
        Cut,     // send the first octets of the usual answer alone
    };
    // What a Raw or Cut answer does after its octets.
    enum Then {
        Nothing,
        CloseAfter,   // close the connection
        StallAfter,   // hold the request until released, as Stall does
    };
    Kind kind = Leds;
    std::string text;            // Leds, Reply: the text; Raw: the octets
    ACE_CDR::ULong success = 1;  // Reply
    size_t octets = 0;           // Cut: how many octets of the usual answer go out
    Then then = Nothing;         // Raw, Cut
};

// Directives by request number, from 1.
using ModemScript = std::map<unsigned long, ModemAction>;
// Reply actions by command text.
using AnswerTable = std::map<std::string, ModemAction>;

// Parses one directive, as typed or as a script line without its number:
// "leds TEXT", "reply SUCCESS TEXT", "raw HEX... [close|stall]",
// "cut OCTETS [close|stall]", "close", "reset", "stall", "twice". Throws std::invalid_argument with a message for a
// line it cannot read.
ModemAction parseModemAction(const std::string& line);
// Reads a script: one "NUMBER DIRECTIVE" a line; '#' starts a comment.
ModemScript parseModemScript(const std::string& text);
// Reads a table of answers: one "COMMAND | SUCCESS | REPLY" a line.
AnswerTable parseAnswerTable(const std::string& text);

// The text without white space at either end.
std::string trimmed(const std::string& text);
