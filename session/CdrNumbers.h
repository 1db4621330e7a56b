#pragma once

#include <ace/CDR_Stream.h>

// ACE's output streams swap octets only when the library is built with
// ACE_ENABLE_SWAP_ON_WRITE. Debian's is not: a stream made big-endian still
// writes in the host's order and only records that it should swap. Numbers are
// put into the stream's declared order here, so that the octets on the wire
// match the frame's byte-order octet on every host. Used by the record's
// encoding and the frame's header alike.
inline bool writeULongInStreamOrder(ACE_OutputCDR& out, ACE_CDR::ULong value)
{
#if !defined(ACE_ENABLE_SWAP_ON_WRITE)
    if (out.do_byte_swap()) {
        ACE_CDR::ULong swapped;
        ACE_CDR::swap_4(reinterpret_cast<const char*>(&value), reinterpret_cast<char*>(&swapped));
        value = swapped;
    }
#endif
    return out.write_ulong(value);
}
