#pragma once

#include "Directives.h"
#include "SessionMessage.h"

#include <cstdint>
#include <optional>
#include <string>

// How the modem simulator answers one request, apart from the sockets: a
// function of the request, the directive that applies to it and the state
// that directives leave behind.

// What directives leave for the requests after theirs.
struct AnswerState {
    std::string leds;                  // what "alarm leds" answers
    std::optional<ModemAction> typed;  // a directive typed for the next request
};

// What to do with one request.
struct Answer {
    enum Kind {
        Frame,   // send the reply frame, `copies` times, or its first `cutAfter` octets; then do `then`
        Raw,     // send the octets instead of a frame, then do `then`
        Hold,    // hold the request unanswered until released
        Close,   // close the connection instead of answering
        Reset,   // reset the connection instead of answering
    };
    Kind kind = Frame;
    SessionMessage reply;                           // Frame
    int copies = 1;                                 // Frame
    size_t cutAfter = SIZE_MAX;                     // Frame: no more octets than this go out
    std::string octets;                             // Raw
    ModemAction::Then then = ModemAction::Nothing;  // Frame, Raw
};

// The answer to the request. `scripted` is the script's directive for it, or
// null; a typed directive in the state goes before it and is used up. Leds,
// Twice and Cut change how the request is answered, not what answers it: "alarm leds"
// answers the LED text, another command its row of the table, or is refused
// as "unknown command: ...". Changes nothing but the state.
Answer answerFor(const SessionMessage& request, const ModemAction* scripted, const AnswerTable& table,
                 AnswerState& state);
