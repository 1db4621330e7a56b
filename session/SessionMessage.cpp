#include "SessionMessage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

// ACE's output streams swap octets only when the library is built with
// ACE_ENABLE_SWAP_ON_WRITE. Debian's is not: a stream made big-endian still
// writes in the host's order and only records that it should swap. Numbers are
// put into the stream's declared order here, so that the octets on the wire
// match the frame's byte-order octet on every host.
ACE_CDR::ULong inStreamOrder(const ACE_OutputCDR& out, ACE_CDR::ULong value)
{
#if !defined(ACE_ENABLE_SWAP_ON_WRITE)
    if (out.do_byte_swap()) {
        ACE_CDR::ULong swapped;
        ACE_CDR::swap_4(reinterpret_cast<const char*>(&value), reinterpret_cast<char*>(&swapped));
        return swapped;
    }
#endif
    return value;
}

bool writeULong(ACE_OutputCDR& out, ACE_CDR::ULong value)
{
    return out.write_ulong(inStreamOrder(out, value));
}

// Reads a CDR string: its length (the octets with the terminating NUL), then
// the octets. The text ends at its first NUL or at the string's end, whichever
// comes first. ACE's own read_string into an ACE_CString looks for the NUL
// with strlen, and so reads past the end of a string that lacks it.
bool readString(ACE_InputCDR& in, ACE_CString& text)
{
    ACE_CDR::ULong length;
    if (!in.read_ulong(length))
        return false;
    // read_char_array refuses a length beyond what remains, clearing the good
    // bit, before it copies anything: the buffer need never be larger.
    std::string octets(std::min<size_t>(length, in.length()), '\0');
    if (!in.read_char_array(&octets[0], length))
        return false;
    text = octets.c_str();
    return true;
}

// GIOP 1.2 and the payload's copy threshold, as the server's other clients use.
constexpr size_t memcpyTradeoff = 256;
constexpr ACE_CDR::Octet giopMajor = 1;
constexpr ACE_CDR::Octet giopMinor = 2;

}  // namespace

ACE_CDR::Boolean operator<<(ACE_OutputCDR& out, const SessionMessage& message)
{
    const ACE_CDR::ULong length = ACE_CDR::ULong(message.text.length());
    writeULong(out, ACE_CDR::ULong(message.clientId));
    writeULong(out, ACE_CDR::ULong(message.clientTag));
    writeULong(out, length);
    // A CDR string: its length with the terminating NUL, then its octets and the NUL.
    writeULong(out, length + 1);
    out.write_char_array(message.text.c_str(), length + 1);
    writeULong(out, message.success);
    return out.good_bit();
}

ACE_CDR::Boolean operator>>(ACE_InputCDR& in, SessionMessage& message)
{
    ACE_CDR::Long clientId, clientTag;
    ACE_CDR::ULong textLength, success;   // textLength is carried but not relied on
    ACE_CString text;
    if (in.read_long(clientId) && in.read_long(clientTag) && in.read_ulong(textLength)
        && readString(in, text) && in.read_ulong(success)) {
        message.clientId = clientId;
        message.clientTag = clientTag;
        message.text = text;
        message.success = success;
    }
    return in.good_bit();
}

namespace SessionFrame {

namespace {
// ACE skips padding octets without writing them: zeroed, they carry no stale
// memory onto the wire.
void zeroFirstBuffer(ACE_OutputCDR& out)
{
    std::memset(out.current()->wr_ptr(), 0, out.current()->space());
}
}

PayloadStream::PayloadStream(int byteOrder)
    : ACE_OutputCDR(size_t(0), byteOrder, nullptr, nullptr, nullptr, memcpyTradeoff, giopMajor, giopMinor)
{
    zeroFirstBuffer(*this);
}

HeaderStream::HeaderStream(int byteOrder)
    : ACE_OutputCDR(size_t(16), byteOrder, nullptr, nullptr, nullptr, memcpyTradeoff, giopMajor, giopMinor)
{
    zeroFirstBuffer(*this);
}

bool encode(const SessionMessage& message, HeaderStream& header, PayloadStream& payload)
{
    if (!(payload << message))
        return false;
    const ACE_CDR::ULong payloadLength = ACE_CDR::ULong(payload.total_length());
    header.write_boolean(header.byte_order() != ACE_CDR::BYTE_ORDER_BIG_ENDIAN);
    writeULong(header, payloadLength);
    return header.good_bit();
}

std::string frameOctets(const SessionMessage& message, int byteOrder)
{
    HeaderStream header(byteOrder);
    PayloadStream payload(byteOrder);
    if (!encode(message, header, payload))
        throw std::bad_alloc();
    std::string frame(header.begin()->rd_ptr(), headerSize);
    for (const ACE_Message_Block* b = payload.begin(); b != payload.end(); b = b->cont())
        frame.append(b->rd_ptr(), b->length());
    return frame;
}

void decodeHeader(const ACE_Message_Block& block, int& byteOrder, ACE_CDR::ULong& payloadLength)
{
    ACE_InputCDR in(&block, ACE_CDR::BYTE_ORDER_BIG_ENDIAN, giopMajor, giopMinor);
    ACE_CDR::Boolean littleEndian = false;
    in.read_boolean(littleEndian);
    byteOrder = littleEndian ? ACE_CDR::BYTE_ORDER_LITTLE_ENDIAN : ACE_CDR::BYTE_ORDER_BIG_ENDIAN;
    in.reset_byte_order(byteOrder);
    payloadLength = 0;
    in.read_ulong(payloadLength);
}

bool decodePayload(const ACE_Message_Block& frame, int byteOrder, SessionMessage& message)
{
    ACE_InputCDR in(&frame, byteOrder, giopMajor, giopMinor);
    ACE_CDR::Boolean littleEndian;
    ACE_CDR::ULong payloadLength;   // also skips the header's padding
    in.read_boolean(littleEndian);
    in.read_ulong(payloadLength);
    return in >> message;
}

ReplyOutcome readReply(const Receive& receive, SessionMessage& message)
{
    ACE_Message_Block block(initialBlockSize);
    if (!receive(block.wr_ptr(), headerSize, true))
        return ReplyOutcome::HeaderIncomplete;
    block.wr_ptr(headerSize);

    int byteOrder;
    ACE_CDR::ULong payloadLength;
    decodeHeader(block, byteOrder, payloadLength);
    if (payloadLength > maxPayloadLength)
        return ReplyOutcome::TooLarge;
    if (payloadLength == 0)
        return ReplyOutcome::PayloadUnreadable;
    if (ACE_CDR::grow(&block, payloadLength + 16) != 0)
        throw std::bad_alloc();
    if (!receive(block.wr_ptr(), payloadLength, false))
        return ReplyOutcome::PayloadUnreadable;
    block.wr_ptr(payloadLength);
    return decodePayload(block, byteOrder, message) ? ReplyOutcome::Decoded : ReplyOutcome::Undecodable;
}

ReplyOutcome readReply(const char* octets, size_t size, SessionMessage& message)
{
    size_t read = 0;
    return readReply(
        [&](char* into, size_t count, bool) {
            if (count > size - read)
                return false;
            std::memcpy(into, octets + read, count);
            read += count;
            return true;
        },
        message);
}

}  // namespace SessionFrame
