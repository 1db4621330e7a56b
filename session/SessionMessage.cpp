#include "SessionMessage.h"

#include "CdrNumbers.h"

#include <algorithm>
#include <string>

namespace {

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

}  // namespace

ACE_CDR::Boolean operator<<(ACE_OutputCDR& out, const SessionMessage& message)
{
    const ACE_CDR::ULong length = ACE_CDR::ULong(message.text.length());
    writeULongInStreamOrder(out, ACE_CDR::ULong(message.clientId));
    writeULongInStreamOrder(out, ACE_CDR::ULong(message.clientTag));
    writeULongInStreamOrder(out, length);
    // A CDR string: its length with the terminating NUL, then its octets and the NUL.
    writeULongInStreamOrder(out, length + 1);
    out.write_char_array(message.text.c_str(), length + 1);
    writeULongInStreamOrder(out, message.success);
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
