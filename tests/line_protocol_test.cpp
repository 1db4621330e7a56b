// Reading the controller's chunks and the replies to "alarm leds".
#include "Legend.h"
#include "LineProtocol.h"

#include <gtest/gtest.h>

namespace {

// One chunk and what reading it must give. Where command is false, interval is unused and stands
// at 0.
struct ChunkCase {
    const char* legend;
    const char* chunk;
    bool command;
    uint32_t interval;
};

class IntervalCommand : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(IntervalCommand, IsReadFromTheChunksFirstWords)
{
    const ChunkCase& c = GetParam();
    // A start value that appears in no row, so the check below notices both a missing write and an
    // unwanted one.
    uint32_t interval = 77;
    EXPECT_EQ(readIntervalCommand(c.chunk, interval), c.command);
    // The expected value depends on the outcome: "a 5" must replace 77 with 5, while "A 5" must
    // leave 77 in place.
    EXPECT_EQ(interval, c.command ? c.interval : 77u);
}

// In " \t\na 7 and more" the leading white space is skipped, "a" is the first word, 7 is the
// number and the rest is ignored. By the same rule "a 5\na 7\n" gives 5, not the later 7. An "a"
// that isn't followed by a number is no command at all, rather than an interval of 0.
INSTANTIATE_TEST_SUITE_P(
    Chunks, IntervalCommand,
    ::testing::Values(ChunkCase{"a 5", "a 5", true, 5},
                      ChunkCase{"a 0", "a 0\n", true, 0},
                      ChunkCase{"a -1 wraps", "a -1", true, 4294967295u},
                      ChunkCase{"largest", "a 4294967295", true, 4294967295u},
                      ChunkCase{"leading white space and trailing text", " \t\na 7 and more", true, 7},
                      ChunkCase{"number on the next line", "a\n9", true, 9},
                      ChunkCase{"first command only", "a 5\na 7\n", true, 5},
                      ChunkCase{"capital A", "A 5", false, 0},
                      ChunkCase{"ab", "ab 5", false, 0},
                      ChunkCase{"a long word", "abcdefghijklmnop 5", false, 0},
                      ChunkCase{"a second word", "x a 5", false, 0},
                      ChunkCase{"no number", "a\n", false, 0},
                      ChunkCase{"a word for a number", "a b", false, 0},
                      ChunkCase{"empty", "", false, 0}),
    ByLegend());

// A reply and the status it must give, 1 or 0; there is no separate value for a malformed reply.
struct ReplyCase {
    const char* legend;
    std::string reply;
    int status;
};

class AlarmLedsReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(AlarmLedsReply, GivesTheModemStatus)
{
    EXPECT_EQ(modemStatusFromReply(GetParam().reply), GetParam().status);
}

// The position of the word matters as well as its spelling: "Green Off" gives 0 because Green
// comes first, and "LEDs Green,Off" gives 1 because the comma ends the second word. A semicolon
// doesn't end a word, so "Green;" is no match.
INSTANTIATE_TEST_SUITE_P(
    Replies, AlarmLedsReply,
    ::testing::Values(ReplyCase{"second word Green", "LEDs Green,Off", 1},
                      ReplyCase{"comma between", "LEDs,Green", 1},
                      ReplyCase{"commas everywhere", ",,LEDs,,Green,,", 1},
                      ReplyCase{"Green alone", "Green", 0},
                      ReplyCase{"Green first", "Green Off", 0},
                      ReplyCase{"lower case", "LEDs green", 0},
                      ReplyCase{"punctuation", "LEDs Green;", 0},
                      ReplyCase{"longer word", "LEDs Greenish", 0},
                      ReplyCase{"a very long second word", "LEDs " + std::string(5000, 'G'), 0},
                      ReplyCase{"empty", "", 0},
                      ReplyCase{"white space only", " \t ", 0}),
    ByLegend());

}  // namespace
