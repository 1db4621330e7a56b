/*
 * Turns a record into the octets of one frame and back. On the way out the payload is encoded
 * first, because the header carries its length, and frameOctets then joins the two streams. On the
 * way in both readReply overloads share one path: receive the header, decode it, check the length,
 * receive the payload behind it in the same block and decode the whole. The header's first octet
 * decides the byte order for everything after it.
 */
#include "SessionFrame.h"

#include "CdrNumbers.h"
#include "SessionMessage.h"

#include <cstring>
#include <new>
#include <string>

namespace SessionFrame {

namespace {

// GIOP 1.2 and the payload's copy threshold, as the server's other clients use.
constexpr size_t memcpyTradeoff = 256;
constexpr ACE_CDR::Octet giopMajor = 1;
constexpr ACE_CDR::Octet giopMinor = 2;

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
    // 1 marks little-endian, 0 big-endian. The length that follows is aligned to 4, so it lands in
    // octets 4 to 7 and the header comes to 8 octets.
    header.write_boolean(header.byte_order() != ACE_CDR::BYTE_ORDER_BIG_ENDIAN);
    writeULongInStreamOrder(header, payloadLength);
    // The stream's good bit stays false after a failed write, so this one test covers both writes
    // above.
    return header.good_bit();
}

std::string frameOctets(const SessionMessage& message, int byteOrder)
{
    HeaderStream header(byteOrder);
    PayloadStream payload(byteOrder);
    if (!encode(message, header, payload))
        throw std::bad_alloc();
    std::string frame(header.begin()->rd_ptr(), headerSize);
    // A long payload may lie in several chained blocks.
    for (const ACE_Message_Block* b = payload.begin(); b != payload.end(); b = b->cont())
        frame.append(b->rd_ptr(), b->length());
    return frame;
}

void decodeHeader(const ACE_Message_Block& block, int& byteOrder, ACE_CDR::ULong& payloadLength)
{
    // A single octet reads alike in either order, so the order given here matters only until the
    // reset below.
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
    // The payload was encoded with its alignment counted from 0; behind 8 header octets each
    // offset keeps its remainder modulo 8, so the padding still agrees.
    ACE_InputCDR in(&frame, byteOrder, giopMajor, giopMinor);
    ACE_CDR::Boolean littleEndian;
    ACE_CDR::ULong payloadLength;   // also skips the header's padding
    in.read_boolean(littleEndian);
    in.read_ulong(payloadLength);
    return in >> message;
}

ReplyOutcome readReply(const Receive& receive, SessionMessage& message, ACE_CDR::ULong* announced)
{
    ACE_CDR::ULong ignored;
    ACE_CDR::ULong& payloadLength = announced ? *announced : ignored;
    payloadLength = 0;
    ACE_Message_Block block(initialBlockSize);
    if (!receive(block.wr_ptr(), headerSize))
        return ReplyOutcome::HeaderIncomplete;
    // Receiving fills memory only; the block's length, which decoding goes by, grows here.
    block.wr_ptr(headerSize);

    int byteOrder;
    decodeHeader(block, byteOrder, payloadLength);
    if (payloadLength > maxPayloadLength)
        return ReplyOutcome::TooLarge;
    if (payloadLength == 0)
        return ReplyOutcome::PayloadUnreadable;
    // Growing may move the data to another buffer, so the write pointer is fetched anew
    // afterwards.
    if (ACE_CDR::grow(&block, payloadLength + aceAlignmentAllowance) != 0)
        throw std::bad_alloc();
    if (!receive(block.wr_ptr(), payloadLength))
        return ReplyOutcome::PayloadUnreadable;
    block.wr_ptr(payloadLength);
    return decodePayload(block, byteOrder, message) ? ReplyOutcome::Decoded : ReplyOutcome::Undecodable;
}

ReplyOutcome readReply(const char* octets, size_t size, SessionMessage& message, ACE_CDR::ULong* payloadLength)
{
    size_t read = 0;
    return readReply(
        [&](char* into, size_t count) {
            // read never exceeds size, so the subtraction cannot wrap. With 20 octets, 12 remain
            // after the header, and an announced 13 gives PayloadUnreadable.
            if (count > size - read)
                return false;
            std::memcpy(into, octets + read, count);
            read += count;
            return true;
        },
        message, payloadLength);
}

}  // namespace SessionFrame
