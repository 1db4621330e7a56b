// The bridge's parts in-process: reading the controller's chunks, the
// reporting rule, the replies to "alarm leds", numbers as the target reads them.
#include "Legend.h"
#include "DecimalText.h"
#include "ControllerProtocol.h"
#include "ModemProbe.h"
#include "ReportingCases.h"

#include "AnswerPolicy.h"

#include <gtest/gtest.h>

namespace {

// The interval of a row counts only when command is true. Rows that are no command carry 0 there
// as a filler, which the test doesn't compare.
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
    // No row expects 77, so a value that was left alone can be told from one that was written,
    // even from the 0 of "a 0".
    uint32_t interval = 77;
    EXPECT_EQ(readIntervalCommand(c.chunk, interval), c.command);
    // A chunk that is no command must leave the caller's interval as it was: after "x a 5" it is
    // still 77, not 5 or 0.
    EXPECT_EQ(interval, c.command ? c.interval : 77u);
}

// The first word must be exactly "a", and line ends count as white space, so "a\n9" gives 9. A
// minus sign negates modulo 2 to the 32: "a -1" gives 4294967295 and "a -4294967295" gives 1. The
// bound applies before the sign, so "a -4294967296" gives 4294967295 where plain wrapping would
// give 0.
INSTANTIATE_TEST_SUITE_P(
    Chunks, IntervalCommand,
    ::testing::Values(ChunkCase{"a 5", "a 5", true, 5},
                      ChunkCase{"a 0", "a 0\n", true, 0},
                      ChunkCase{"a -1 wraps", "a -1", true, 4294967295u},
                      ChunkCase{"largest", "a 4294967295", true, 4294967295u},
                      // Beyond 32 bits the number stays at the largest, on
                      // every host as on the 32-bit target.
                      ChunkCase{"2 to the 32", "a 4294967296", true, 4294967295u},
                      ChunkCase{"2 to the 32 plus 1", "a 4294967297", true, 4294967295u},
                      ChunkCase{"eleven digits", "a 99999999999", true, 4294967295u},
                      ChunkCase{"minus 2 to the 32", "a -4294967296", true, 4294967295u},
                      ChunkCase{"minus 4294967295 wraps to 1", "a -4294967295", true, 1},
                      ChunkCase{"plus sign", "a +3", true, 3},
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

class ReportingRule : public ::testing::TestWithParam<ReportingCase> {};

// The rule of bridge_test's BridgeReporting table against the Reporting object
// alone: each cycle applies its chunk, then counts the status that the
// simulator's directives give its probe.
TEST_P(ReportingRule, DecidesTheStatusLinesByTheRule)
{
    const ReportingCase& c = GetParam();
    const ModemScript script = parseModemScript(c.script);
    // The modem's state and the Reporting object outlive the cycles of a case, because an interval
    // set by one chunk must still hold in later steps. Made inside the loop, each cycle would
    // start afresh.
    AnswerState modem{"LEDs Green,Off", {}};
    Reporting reporting;
    for (size_t k = 0; k < c.steps.size(); ++k) {
        const Step& step = c.steps[k];
        // Applied before due() is asked, so a command in this chunk already governs this cycle's
        // status line.
        reporting.apply(step.chunk.c_str());
        SessionMessage probe;
        probe.text = "alarm leds";
        // The script numbers cycles from 1 while k starts at 0, so steps[0] looks up directive 1.
        // A cycle without a directive passes a null pointer.
        const auto directive = script.find(k + 1);
        const Answer answer =
            answerFor(probe, directive == script.end() ? nullptr : &directive->second, {}, modem);
        const int status = modemStatusFromReply(answer.reply.text.c_str());
        // due() is asked once in each cycle, silent ones included, since the rule counts cycles.
        // An empty list stands for silence, so an unexpected line fails the comparison just as a
        // missing one does.
        const Lines lines = reporting.due(status) ? Lines{statusLine(status)} : Lines{};
        EXPECT_EQ(lines, step.lines) << "cycle " << k + 1 << ", chunk '" << step.chunk << "'";
    }
}

INSTANTIATE_TEST_SUITE_P(Rule, ReportingRule, ::testing::ValuesIn(reportingCases()), ByLegend());

// The reply is a std::string, not a literal pointer like the legend, because one row builds its
// 5000-letter word at run time.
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

// Commas and white space both separate words, and a run of them counts as one: ",,LEDs,,Green,,"
// has the words LEDs and Green and gives 1. Only the second word decides, matched whole and by
// case. A reply without a second word gives 0, the same as one with another word there.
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

// atoi as the 32-bit target reads it, for the ports on command lines.
struct IntCase {
    const char* legend;
    const char* text;
    int32_t value;
};

class DecimalInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(DecimalInt, ReadsAsTheTargetsAtoi)
{
    EXPECT_EQ(decimalInt(GetParam().text), GetParam().value);
}

// Unlike the interval, a number out of range stops at the nearer bound and doesn't wrap:
// 2147483648 gives 2147483647, while -2147483648 still fits. Text without digits gives 0, so a
// caller can't tell "word" from "0".
INSTANTIATE_TEST_SUITE_P(
    Texts, DecimalInt,
    ::testing::Values(IntCase{"port", "6700", 6700},
                      IntCase{"white space, sign, trailing text", " \t-12ab", -12},
                      IntCase{"no digits", "word", 0},
                      IntCase{"empty", "", 0},
                      IntCase{"largest int", "2147483647", 2147483647},
                      IntCase{"beyond int stays at its bound", "2147483648", 2147483647},
                      IntCase{"eleven digits", "99999999999", 2147483647},
                      IntCase{"smallest int", "-2147483648", INT32_MIN},
                      IntCase{"below int stays at its bound", "-99999999999", INT32_MIN},
                      IntCase{"many digits", "123456789012345678901234567890", 2147483647}),
    ByLegend());

}  // namespace
