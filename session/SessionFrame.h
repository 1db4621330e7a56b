#pragma once

#include <ace/CDR_Stream.h>
#include <ace/Message_Block.h>

#include <functional>
#include <string>

struct SessionMessage;

// A session frame: an 8-octet CDR header (byte-order octet, 3 padding octets,
// payload length) followed by the CDR payload of one record. The reading and
// writing of frames lives here, for the client and the simulator alike.
namespace SessionFrame {

constexpr size_t headerSize = 8;
// The largest payload that is received. Texts are short; a larger length is
// taken as a broken peer, never as a size to allocate.
constexpr ACE_CDR::ULong maxPayloadLength = 1024 * 1024;
// Octets the receive block starts with.
constexpr size_t initialBlockSize = 512;
// Room beyond the frame in a block that holds one: ACE_CDR::grow and the
// input streams align a block's data to ACE_CDR::MAX_ALIGNMENT, which may take
// up to that many octets at its start; twice that leaves room whatever the
// alignment.
constexpr size_t aceAlignmentAllowance = 2 * ACE_CDR::MAX_ALIGNMENT;

// Output stream for a frame's payload, in the given byte order
// (ACE_CDR::BYTE_ORDER_BIG_ENDIAN or ACE_CDR::BYTE_ORDER_LITTLE_ENDIAN).
struct PayloadStream : ACE_OutputCDR {
    explicit PayloadStream(int byteOrder);
};
// Output stream for a frame's header.
struct HeaderStream : ACE_OutputCDR {
    explicit HeaderStream(int byteOrder);
};

// Encodes the record into the payload stream and then the header (byte-order
// octet and the payload's total length) into the header stream, both in the
// byte order the streams were made with. False when memory ran out.
bool encode(const SessionMessage& message, HeaderStream& header, PayloadStream& payload);

// The whole frame of a record as one run of octets, header first, in the
// given byte order; throws std::bad_alloc when memory ran out.
std::string frameOctets(const SessionMessage& message, int byteOrder);

// Reads the byte order and payload length from the block's first 8 octets.
void decodeHeader(const ACE_Message_Block& block, int& byteOrder, ACE_CDR::ULong& payloadLength);

// Decodes the record from a block that holds a whole frame, header first.
// False when the payload does not decode; the record is then unchanged.
bool decodePayload(const ACE_Message_Block& frame, int byteOrder, SessionMessage& message);

// What reading one frame came to.
enum class ReplyOutcome {
    HeaderIncomplete,    // fewer than the header's 8 octets came
    TooLarge,            // the header announces more than maxPayloadLength; nothing more was read
    PayloadUnreadable,   // the header announces no payload, or fewer octets came than it announces
    Undecodable,         // the payload came whole but does not decode; the record is unchanged
    Decoded,             // the record holds the frame's
};

// Receives exactly count octets into `into`; false when not all of them came.
using Receive = std::function<bool(char* into, size_t count)>;

// The one frame reader: the header, then the payload that it announces into
// a block that holds all of it (never more than maxPayloadLength octets), then
// the record. payloadLength, when given, gets the length that the header
// announces (0 when no whole header came). The client reads its replies from
// its connection this way.
ReplyOutcome readReply(const Receive& receive, SessionMessage& message, ACE_CDR::ULong* payloadLength = nullptr);
// The same from octets already received: what lies beyond them never comes.
// The simulator reads its requests this way.
ReplyOutcome readReply(const char* octets, size_t size, SessionMessage& message,
                       ACE_CDR::ULong* payloadLength = nullptr);

}  // namespace SessionFrame
