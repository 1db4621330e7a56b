// The session frame octet for octet, and the decoding of reply frames in both
// byte orders.
#include "GoldenFrames.h"
#include "Legend.h"
#include "Octets.h"
#include "SessionMessage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <string>
#include <vector>

namespace {

using Octets = std::vector<unsigned char>;

// The frame that the encoder produces for a record, header first.
Octets encodeFrame(const std::string& text, int byteOrder = ACE_CDR::BYTE_ORDER_BIG_ENDIAN,
                   ACE_CDR::Long clientId = 0, ACE_CDR::Long clientTag = 0, ACE_CDR::ULong success = 0)
{
    SessionMessage message;
    message.clientId = clientId;
    message.clientTag = clientTag;
    message.text = text.c_str();
    message.success = success;
    // The frame comes as a string of char; copying it into unsigned octets lets values from 0x80
    // up compare equal to the literals in the tests.
    const std::string frame = SessionFrame::frameOctets(message, byteOrder);
    return Octets(frame.begin(), frame.end());
}

// Positions whose value the format leaves open: padding, a request's success.
void blankOut(Octets& frame, std::initializer_list<size_t> offsets)
{
    // An offset past the end makes at() throw, so a frame that is too short fails the test instead
    // of being written beyond its end.
    for (size_t i : offsets)
        frame.at(i) = 0;
}

TEST(SessionFrameEncoding, AlarmLedsRequestIsTheFortyOctetFrame)
{
    // The payload is four words (16 octets), then 11 octets of string with its NUL, which makes
    // 27, padded to 28, then 4 of success: 32. With the 8 octets of header the frame has 40.
    const Octets expected = {
        0x00, 0, 0, 0, 0x00, 0x00, 0x00, 0x20,                   // big-endian; payloadLength 32
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,          // clientId 0, clientTag 0
        0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x0b,          // textLength 10, string length 11
        0x61, 0x6c, 0x61, 0x72, 0x6d, 0x20, 0x6c, 0x65,          // "alarm le"
        0x64, 0x73, 0x00, 0, 0, 0, 0, 0,                         // "ds", NUL, padding, success
    };
    Octets frame = encodeFrame("alarm leds");
    // Octets 1 to 3 fill up the header's first word, 35 is the padding after the string (8 + 16 +
    // 11), and 36 to 39 are the success word.
    blankOut(frame, {1, 2, 3, 35, 36, 37, 38, 39});
    EXPECT_EQ(frame, expected);
}

TEST(SessionFrameEncoding, IdentityWordsAndSuccessAreBigEndian)
{
    // Every octet of the identity and of success differs, so a swapped order shows. The tag -2
    // must appear as its two's complement, 0xfffffffe. The text "x" and its NUL end at payload
    // octet 18, and padding moves success to 20.
    Octets frame = encodeFrame("x", ACE_CDR::BYTE_ORDER_BIG_ENDIAN, 0x01020304, -2, 0x0a0b0c0d);
    EXPECT_EQ(bigEndian32At(frame, 8), 0x01020304u);
    EXPECT_EQ(bigEndian32At(frame, 12), 0xfffffffeu);
    EXPECT_EQ(bigEndian32At(frame, 8 + 20), 0x0a0b0c0du);
}

struct LengthCase {
    const char* legend;
    std::string text;
    ACE_CDR::ULong payloadLength;
    // The end of the string with its NUL, 16 + length + 1, rounded up to a multiple of 4. The
    // payload length is this plus 4.
    size_t successOffset;   // in the payload
};

class SessionFrameLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(SessionFrameLength, PayloadLengthStringLengthAndSuccessPosition)
{
    const LengthCase& c = GetParam();
    // Success gets a value that is easy to recognise, so that finding it at successOffset proves
    // the position and the padding before it.
    Octets frame = encodeFrame(c.text, ACE_CDR::BYTE_ORDER_BIG_ENDIAN, 0, 0, 0x11223344);
    EXPECT_EQ(frame.size(), 8 + c.payloadLength);
    EXPECT_EQ(bigEndian32At(frame, 4), c.payloadLength);
    // Two lengths precede the text: the first leaves out the terminating NUL, the second counts
    // it. For "abc" they are 3 and 4.
    EXPECT_EQ(bigEndian32At(frame, 8 + 8), c.text.size());
    EXPECT_EQ(bigEndian32At(frame, 8 + 12), c.text.size() + 1);
    EXPECT_EQ(std::string(frame.begin() + 8 + 16, frame.begin() + 8 + 16 + c.text.size()), c.text);
    EXPECT_EQ(frame.at(8 + 16 + c.text.size()), 0);
    EXPECT_EQ(bigEndian32At(frame, 8 + c.successOffset), 0x11223344u);
}

// "abc" with its NUL ends at 20, already a multiple of 4, so success follows at once and the
// payload is 24. One octet more ends at 21, is padded to 24 and gives 28. The two long texts check
// that the same sum holds for big frames: 16 + 3001 = 3017, padded to 3020, plus 4 is 3024.
INSTANTIATE_TEST_SUITE_P(
    Texts, SessionFrameLength,
    ::testing::Values(LengthCase{"empty", "", 24, 20},
                      LengthCase{"three octets need no padding", "abc", 24, 20},
                      LengthCase{"four octets", "abcd", 28, 24},
                      LengthCase{"longer than the stream's first buffer", std::string(3000, 'q'), 3024, 3020},
                      LengthCase{"far longer, over many buffers", std::string(300000, 'z'), 300024, 300020}),
    ByLegend());

// A reply frame put together octet by octet, as a server in either byte order sends it.
struct ReplyBuilder {
    bool little;
    Octets frame;

    explicit ReplyBuilder(bool littleEndian) : little(littleEndian) {}
    void u32(ACE_CDR::ULong v) { little ? putLittleEndian(frame, v) : putBigEndian(frame, v); }
    // The filler is 0xee and not 0, so a decoder that took padding for data would give a visibly
    // wrong value. Counting from the start of the frame is the same as counting from the payload,
    // because the 8 octets of header are a multiple of 4.
    void pad() { while (frame.size() % 4) frame.push_back(0xee); }
    // Header, then a payload of the record; the string length may be given apart.
    Octets reply(ACE_CDR::Long id, ACE_CDR::Long tag, const std::string& text, ACE_CDR::ULong success,
                 ACE_CDR::ULong textLength, ACE_CDR::ULong stringLength)
    {
        // The first octet tells the byte order, 1 for little-endian. Assigning the frame afresh
        // also lets one builder be used again.
        frame = {static_cast<unsigned char>(little ? 1 : 0), 0xee, 0xee, 0xee};
        u32(0);   // payloadLength, filled in below
        u32(ACE_CDR::ULong(id));
        u32(ACE_CDR::ULong(tag));
        u32(textLength);
        u32(stringLength);
        // The octets written depend on the text alone, embedded NULs included, followed by one
        // NUL. textLength and stringLength are only written down, so a test can make them disagree
        // with what is there.
        frame.insert(frame.end(), text.begin(), text.end());
        frame.push_back(0);
        pad();
        u32(success);
        // u32() can only append, so the length is put in by cutting the frame back to its first 4
        // octets, appending the real value and then adding the rest again from this copy. For
        // "Green" the frame has 36 octets and the length becomes 28.
        Octets length = frame;
        ACE_CDR::ULong payload = ACE_CDR::ULong(frame.size() - 8);
        frame.resize(4);
        u32(payload);
        frame.insert(frame.end(), length.begin() + 8, length.end());
        return frame;
    }
};

// Decodes a frame as the client does, from one block that holds it all.
bool decode(const Octets& frame, SessionMessage& message, ACE_CDR::ULong* announced = nullptr)
{
    ACE_Message_Block block(frame.size() + SessionFrame::aceAlignmentAllowance);
    // copy() advances the block's write pointer by the frame's size, so the extra room in the
    // block does not count as data.
    block.copy(reinterpret_cast<const char*>(frame.data()), frame.size());
    int byteOrder;
    ACE_CDR::ULong payloadLength;
    // The header has to be decoded first, since it supplies the byte order that the payload is
    // read with.
    SessionFrame::decodeHeader(block, byteOrder, payloadLength);
    if (announced)
        *announced = payloadLength;
    // The announced length is not passed on, so a frame with fewer octets than it announces still
    // reaches the payload decoder. The tests of cut frames rely on this.
    return SessionFrame::decodePayload(block, byteOrder, message);
}

// A frame and the record that it decodes to, or false and the record as new.
struct DecodeCase {
    const char* legend;
    Octets frame;
    bool decodes;
    ACE_CDR::Long clientId;
    ACE_CDR::Long clientTag;
    std::string text;
    ACE_CDR::ULong success;
};

class SessionFrameDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SessionFrameDecoding, GivesTheRecord)
{
    const DecodeCase& c = GetParam();
    SessionMessage message;
    ACE_CDR::ULong payloadLength = 0;
    // Stops here on a wrong result, as the field checks below would then only add noise. A row
    // that must fail expects 0, 0, "" and 0, the values of a new record.
    ASSERT_EQ(decode(c.frame, message, &payloadLength), c.decodes);
    // Holds for the failing row too, because the builder computes the length from the octets that
    // it really wrote, whatever string length it was given.
    EXPECT_EQ(payloadLength, c.frame.size() - 8);
    EXPECT_EQ(message.clientId, c.clientId);
    EXPECT_EQ(message.clientTag, c.clientTag);
    EXPECT_EQ(std::string(message.text.c_str()), c.text);
    EXPECT_EQ(message.success, c.success);
}

// "Green" suits the rows without a NUL because success stays in place: a string length of 5 ends
// at 21 and one of 6 at 22, and both are padded to 24. The row with text length 999 still decodes,
// so the string length alone decides where the text ends.
INSTANTIATE_TEST_SUITE_P(
    Frames, SessionFrameDecoding,
    ::testing::Values(
        DecodeCase{"big-endian", ReplyBuilder(false).reply(0x01020304, -7, "LEDs Green,Off", 1, 14, 15), true,
                   0x01020304, -7, "LEDs Green,Off", 1},
        DecodeCase{"little-endian", ReplyBuilder(true).reply(0x01020304, -7, "LEDs Green,Off", 1, 14, 15), true,
                   0x01020304, -7, "LEDs Green,Off", 1},
        DecodeCase{"the encoder's frame, big-endian", encodeFrame("alarm leds", ACE_CDR::BYTE_ORDER_BIG_ENDIAN, 42, -42, 7),
                   true, 42, -42, "alarm leds", 7},
        DecodeCase{"the encoder's frame, little-endian",
                   encodeFrame("alarm leds", ACE_CDR::BYTE_ORDER_LITTLE_ENDIAN, 42, -42, 7), true, 42, -42,
                   "alarm leds", 7},
        DecodeCase{"the text length is not looked at", ReplyBuilder(false).reply(0, 0, "Green", 1, 999, 6), true, 0,
                   0, "Green", 1},
        DecodeCase{"the text ends at its first NUL", ReplyBuilder(false).reply(0, 0, std::string("ab\0cd", 5), 1, 5, 6),
                   true, 0, 0, "ab", 1},
        // The string's octets without a NUL among them: the text is all of
        // them, and nothing behind the string is read into it. String length 5
        // takes "Green" alone; the builder's NUL becomes padding.
        DecodeCase{"a string without its NUL ends at its length, big-endian",
                   ReplyBuilder(false).reply(0, 0, "Green", 1, 5, 5), true, 0, 0, "Green", 1},
        DecodeCase{"a string without its NUL ends at its length, little-endian",
                   ReplyBuilder(true).reply(0, 0, "Green", 1, 5, 5), true, 0, 0, "Green", 1},
        DecodeCase{"a string longer than the payload fails", ReplyBuilder(true).reply(0, 0, "Green", 1, 5, 0x7fffffff),
                   false, 0, 0, "", 0}),
    ByLegend());

struct CutCase {
    const char* legend;
    size_t keep;   // payload octets left
};

class SessionFrameCutShort : public ::testing::TestWithParam<CutCase> {};

// A payload cut short leaves the record as it was.
TEST_P(SessionFrameCutShort, LeavesTheRecordUnchanged)
{
    // The whole payload is 32 octets: the string ends at 16 + 11 = 27, is padded to 28, and
    // success fills 28 to 31. The cuts at 6, 20, 28 and 30 are measured against this layout.
    Octets frame = ReplyBuilder(false).reply(5, 6, "LEDs Green", 1, 10, 11);
    // Only octets are removed; the header goes on announcing 32.
    frame.resize(8 + GetParam().keep);
    SessionMessage message;
    // Values that the frame does not hold. In the later cuts clientId 5 is readable before the
    // decoding fails, so 99 still being there shows that no field is stored until the whole record
    // has been decoded.
    message.text = "before";
    message.clientId = 99;
    EXPECT_FALSE(decode(frame, message));
    EXPECT_STREQ(message.text.c_str(), "before");
    EXPECT_EQ(message.clientId, 99);
}

INSTANTIATE_TEST_SUITE_P(Cuts, SessionFrameCutShort,
                         ::testing::Values(CutCase{"inside the identity words", 6},
                                           CutCase{"inside the string", 20},
                                           CutCase{"before success", 28},
                                           CutCase{"inside success", 30}),
                         ByLegend());

struct ReadCase {
    const char* legend;
    Octets frame;   // all that the server sends
    SessionFrame::ReplyOutcome outcome;
};

class SessionFrameRead : public ::testing::TestWithParam<ReadCase> {};

// Reading a reply frame as the client does, from octets that end where the
// server's sending ends.
TEST_P(SessionFrameRead, EndsInItsOutcome)
{
    const ReadCase& c = GetParam();
    SessionMessage message;
    message.text = "before";
    EXPECT_EQ(SessionFrame::readReply(reinterpret_cast<const char*>(c.frame.data()), c.frame.size(), message),
              c.outcome);
    // Each outcome but Decoded must leave the caller's record alone. For a decoded frame only the
    // outcome is checked here; the contents are the business of the decoding tests above.
    if (c.outcome != SessionFrame::ReplyOutcome::Decoded) {
        EXPECT_STREQ(message.text.c_str(), "before");
    }
}

using Outcome = SessionFrame::ReplyOutcome;
const Octets wholeReply = ReplyBuilder(false).reply(0, 0, "LEDs Green,Off", 1, 14, 15);

// PayloadUnreadable means that fewer octets follow than the header announces, Undecodable that
// they are all there but do not make a record. So 0x00100000, exactly 1 MiB, passes the size check
// and fails only for want of a payload, while a payload of 4 octets is complete but holds just the
// first word of a record.
INSTANTIATE_TEST_SUITE_P(
    Frames, SessionFrameRead,
    ::testing::Values(
        ReadCase{"nothing", {}, Outcome::HeaderIncomplete},
        ReadCase{"header cut short", {0, 0, 0, 0, 0, 0, 0}, Outcome::HeaderIncomplete},
        ReadCase{"payloadLength 0", octetsOf(golden::payloadLength0), Outcome::PayloadUnreadable},
        ReadCase{"payload cut short", octetsOf(golden::payloadCutShort), Outcome::PayloadUnreadable},
        ReadCase{"1 MiB announced, big-endian, within the bound", {0, 0, 0, 0, 0x00, 0x10, 0x00, 0x00},
                 Outcome::PayloadUnreadable},
        ReadCase{"1 MiB announced, little-endian, within the bound", {1, 0, 0, 0, 0x00, 0x00, 0x10, 0x00},
                 Outcome::PayloadUnreadable},
        ReadCase{"one octet over the bound", octetsOf(golden::oneOverTheBound), Outcome::TooLarge},
        ReadCase{"all ones, big-endian", octetsOf(golden::allOnesBigEndian), Outcome::TooLarge},
        ReadCase{"all ones, little-endian", octetsOf(golden::allOnesLittleEndian), Outcome::TooLarge},
        ReadCase{"any nonzero byte-order octet is little-endian", {0x80, 0, 0, 0, 0x01, 0x00, 0x10, 0x00},
                 Outcome::TooLarge},
        ReadCase{"string longer than the payload", ReplyBuilder(true).reply(0, 0, "Green", 1, 5, 0x7fffffff),
                 Outcome::Undecodable},
        ReadCase{"payload too short for its record", {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1}, Outcome::Undecodable},
        ReadCase{"a payload that does not decode", octetsOf(golden::payloadThatDoesNotDecode), Outcome::Undecodable},
        ReadCase{"the string longer than the payload, big-endian", octetsOf(golden::stringLongerThanThePayload),
                 Outcome::Undecodable},
        ReadCase{"the header cut short to 3 octets", octetsOf(golden::headerCutShort), Outcome::HeaderIncomplete},
        ReadCase{"a whole reply", wholeReply, Outcome::Decoded},
        ReadCase{"a whole reply and more behind it", [] {
                     // Octets behind the announced payload must not disturb the reply. The second
                     // copy is inserted from wholeReply because a vector may not insert a range of
                     // itself.
                     Octets twice = wholeReply;
                     twice.insert(twice.end(), wholeReply.begin(), wholeReply.end());
                     return twice;
                 }(),
                 Outcome::Decoded}),
    ByLegend());

struct SeedCase {
    // Also the last part of the path that is opened, so it must change together with the file.
    const char* legend;   // the seed's file name in fuzz/corpus/reply_frame
    const char* frame;
};

class ReplyFrameSeed : public ::testing::TestWithParam<SeedCase> {};

// The fuzzer starts from the frames that the tests use.
TEST_P(ReplyFrameSeed, IsTheGoldenFrame)
{
    // TEST_SOURCE_DIR has to be a string literal, as it is joined to the path by the compiler.
    // Binary mode keeps the octets from being translated as line ends.
    std::ifstream file(std::string(TEST_SOURCE_DIR "/fuzz/corpus/reply_frame/") + GetParam().legend,
                       std::ios::binary);
    // Without this stop a missing file would read as an empty seed, and the failure would look
    // like a wrong frame.
    ASSERT_TRUE(file);
    // istreambuf_iterator takes the octets raw, where istream_iterator would skip those that count
    // as white space, such as 0x20 or 0x0a. The braces keep the line from being parsed as a
    // function declaration.
    const Octets seed{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(seed, octetsOf(GetParam().frame));
}

// A change to one of these golden frames needs the same change in its seed file. A frame that is
// not listed here is not compared with the corpus.
INSTANTIATE_TEST_SUITE_P(Seeds, ReplyFrameSeed,
                         ::testing::Values(SeedCase{"header_cut_short", golden::headerCutShort},
                                           SeedCase{"payload_length_0", golden::payloadLength0},
                                           SeedCase{"payload_cut_short", golden::payloadCutShort},
                                           SeedCase{"payload_that_does_not_decode", golden::payloadThatDoesNotDecode},
                                           SeedCase{"oversize_big_endian", golden::oneOverTheBound},
                                           SeedCase{"all_ones_big_endian", golden::allOnesBigEndian},
                                           SeedCase{"all_ones_little_endian", golden::allOnesLittleEndian}),
                         ByLegend());

}  // namespace
