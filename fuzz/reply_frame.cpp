// Fuzz target: one reply frame as the session client reads it (header, the
// bound on the payload length, payload, record), in either byte order and
// with any payload length. The input is all that the server sends.
#include "FuzzCheck.h"
#include "Octets.h"
#include "SessionMessage.h"

#include <cstdint>
#include <string>

namespace {

// The payload length the header announces, read octet by octet in the order
// its first octet names (0: big-endian, anything else: little-endian).
uint32_t announcedLength(const uint8_t* frame)
{
    return frame[0] != 0 ? littleEndian32(frame + 4) : bigEndian32(frame + 4);
}

bool same(const SessionMessage& a, const SessionMessage& b)
{
    return a.clientId == b.clientId && a.clientTag == b.clientTag && a.text == b.text && a.success == b.success;
}

SessionMessage sentinel()
{
    SessionMessage message;
    message.clientId = 11;
    message.clientTag = 22;
    message.text = "unchanged";
    message.success = 33;
    return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SessionMessage message = sentinel();
    const auto outcome = SessionFrame::readReply(reinterpret_cast<const char*>(data), size, message);
    if (outcome != SessionFrame::ReplyOutcome::Decoded) {
        FUZZ_CHECK(same(message, sentinel()));
        FUZZ_CHECK((outcome == SessionFrame::ReplyOutcome::HeaderIncomplete) == (size < SessionFrame::headerSize));
        if (outcome == SessionFrame::ReplyOutcome::HeaderIncomplete)
            return 0;
    }
    const uint32_t length = announcedLength(data);
    const size_t arrived = size - SessionFrame::headerSize;
    switch (outcome) {
    case SessionFrame::ReplyOutcome::HeaderIncomplete:
        break;
    case SessionFrame::ReplyOutcome::TooLarge:
        FUZZ_CHECK(length > SessionFrame::maxPayloadLength);
        break;
    case SessionFrame::ReplyOutcome::PayloadUnreadable:
        FUZZ_CHECK(length == 0 || arrived < length);
        break;
    case SessionFrame::ReplyOutcome::Undecodable:
        FUZZ_CHECK(length > 0 && length <= SessionFrame::maxPayloadLength && arrived >= length);
        break;
    case SessionFrame::ReplyOutcome::Decoded:
        FUZZ_CHECK(length <= SessionFrame::maxPayloadLength && arrived >= length);
        // Two identity words, textLength, string length and success take 20 octets.
        FUZZ_CHECK(message.text.length() + 20 <= length);
        // What was read encodes into a frame that reads back the same, in both orders.
        for (int order : {ACE_CDR::BYTE_ORDER_BIG_ENDIAN, ACE_CDR::BYTE_ORDER_LITTLE_ENDIAN}) {
            const std::string frame = SessionFrame::frameOctets(message, order);
            SessionMessage again;
            FUZZ_CHECK(SessionFrame::readReply(frame.data(), frame.size(), again) == SessionFrame::ReplyOutcome::Decoded);
            FUZZ_CHECK(same(again, message));
        }
        break;
    }
    return 0;
}
