// Fuzz target: the extraction of a SessionMessage from a CDR stream. The first
// input octet picks the byte order (0 big-endian, else little-endian); the
// rest is the encoded record.
#include "FuzzCheck.h"
#include "SessionMessage.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int byteOrder = data[0] ? ACE_CDR::BYTE_ORDER_LITTLE_ENDIAN : ACE_CDR::BYTE_ORDER_BIG_ENDIAN;
    const size_t length = size - 1;
    // A block of exactly the record's octets, as aligned as a received frame's payload.
    ACE_Message_Block block(length);
    block.copy(reinterpret_cast<const char*>(data + 1), length);
    ACE_InputCDR in(&block, byteOrder);

    SessionMessage message;
    message.clientId = 11;
    message.clientTag = 22;
    message.text = "unchanged";
    message.success = 33;
    if (in >> message) {
        // Two identity words, textLength, string length and success take 20 octets.
        FUZZ_CHECK(message.text.length() + 20 <= length);
    } else {
        // A record that does not decode keeps every field.
        FUZZ_CHECK(message.clientId == 11 && message.clientTag == 22 && message.text == "unchanged"
                   && message.success == 33);
    }
    return 0;
}
