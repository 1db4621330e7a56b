#pragma once

#include <ace/CDR_Stream.h>
#include <ace/Message_Block.h>
#include <ace/SString.h>

#include <string>

// The record exchanged with the modem's UI session server: a request carries
// the command text and the client's identity words, a reply the answer text
// and the server's verdict.
struct SessionMessage {
    ACE_CDR::Long clientId = 0;
    ACE_CDR::Long clientTag = 0;
    ACE_String_Base<char> text;
    ACE_CDR::ULong success = 0;   // reply: nonzero when the server carried the command out
};

// CDR encoding of a record: clientId, clientTag, the text's length, the text as
// a CDR string (length + 1, the octets, a NUL), success. Insertion returns the
// stream's good bit; numbers come out in the byte order the stream was created
// with, on every host.
ACE_CDR::Boolean operator<<(ACE_OutputCDR& out, const SessionMessage& message);
// Extraction changes the record only when all five fields were read. The text
// ends at the string's first NUL, or at its end when it lacks one.
ACE_CDR::Boolean operator>>(ACE_InputCDR& in, SessionMessage& message);

// The frame that carries a record, header first: reading and writing it.
#include "SessionFrame.h"
