// G.826 on synthetic seconds: the rules of unavailable time, and the counts
// corrected when a run of ten switches the state.

#include "Figures.h"
#include "G826.h"
#include "Legend.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using patterncheck::G826;
using patterncheck::G826Counts;

// One second a character, 100 blocks each: '.' error-free, 'e' one block
// errored, 'S' 40 errored (severely errored), '0' nothing arrived,
// 'u' not checked (the capture dropped frames in it).
void feed(G826& g, const std::string& seconds)
{
    for (char c : seconds) {
        switch (c) {
        case '.': g.second(100, 0); break;
        case 'e': g.second(100, 1); break;
        case 'S': g.second(100, 40); break;
        case '0': g.second(0, 0); break;
        case 'u': g.second(100, 0, true); break;
        default: FAIL() << "no second '" << c << "'";
        }
    }
}

// The seconds' counts by the report's names, those of the summary's G.826
// line that count seconds or blocks: "available_seconds=10 error_free_seconds=10 ...".
std::string text(const G826Counts& c)
{
    patterncheck::RunFigures run;
    run.seconds = c;
    std::string words;
    for (const patterncheck::Figure& f : patterncheck::figures())
        if (f.group == patterncheck::FigureGroup::seconds && f.kind == patterncheck::FigureKind::count)
            words += std::string(f.key) + "=" + std::to_string(uint64_t(patterncheck::runValue(f, run))) + " ";
    return words;
}

// The same of the counts that a case names, the others 0; a name that is no
// such count stays at the end, so that the comparison fails.
std::string text(const char* named)
{
    std::map<std::string, std::string> values;
    std::istringstream in(named);
    for (std::string word; in >> word;)
        values[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
    std::string words;
    for (const patterncheck::Figure& f : patterncheck::figures())
        if (f.group == patterncheck::FigureGroup::seconds && f.kind == patterncheck::FigureKind::count) {
            words += std::string(f.key) + "=" + (values.count(f.key) ? values[f.key] : "0") + " ";
            values.erase(f.key);
        }
    for (const auto& left : values)
        words += left.first + "=" + left.second + " (no such count) ";
    return words;
}

struct SecondsCase {
    const char* legend;
    const char* seconds;
    const char* expected;   // the counts that are not 0
};

std::ostream& operator<<(std::ostream& out, const SecondsCase& c)
{
    return out << c.legend;
}

const SecondsCase secondsCases[] = {
    {"clean", "..........", "available_seconds=10 error_free_seconds=10"},
    {"errored seconds and their background block errors", ".e.e.",
     "available_seconds=5 error_free_seconds=3 errored_seconds=2 background_block_errors=2"},
    {"30 percent errored is severely errored", ".S.",
     "available_seconds=3 error_free_seconds=2 errored_seconds=1 severely_errored_seconds=1"},
    {"a second without blocks is severely errored", ".0.",
     "available_seconds=3 error_free_seconds=2 errored_seconds=1 severely_errored_seconds=1"},
    {"nine severely errored seconds stay available", ".SSSSSSSSS.",
     "available_seconds=11 error_free_seconds=2 errored_seconds=9 severely_errored_seconds=9"},
    {"ten begin unavailable time and are unavailable", ".SSSSSSSSSS",
     "available_seconds=1 unavailable_seconds=10 error_free_seconds=1"},
    {"ten silent seconds too", ".0000000000", "available_seconds=1 unavailable_seconds=10 error_free_seconds=1"},
    // The good seconds after them are unavailable until ten have come.
    {"fewer than ten good seconds do not end it", "SSSSSSSSSS.........", "unavailable_seconds=19"},
    {"ten good seconds end it and are available", "SSSSSSSSSS..........",
     "available_seconds=10 unavailable_seconds=10 error_free_seconds=10"},
    {"errored seconds end it too, counted as available", "SSSSSSSSSSeeeeeeeeee",
     "available_seconds=10 unavailable_seconds=10 errored_seconds=10 background_block_errors=10"},
    {"a severely errored second restarts the count", "SSSSSSSSSS.........S..........",
     "available_seconds=10 unavailable_seconds=20 error_free_seconds=10"},
    {"errors in unavailable time are not counted", "SSSSSSSSSSeeSee", "unavailable_seconds=15"},
    {"an unchecked second is left out and breaks no run", "SSSSSuSSSSS", "unavailable_seconds=10 unchecked_seconds=1"},
    {"unchecked seconds count nowhere else", ".uu.", "available_seconds=2 error_free_seconds=2 unchecked_seconds=2"},
};

class Seconds : public testing::TestWithParam<SecondsCase> {};

TEST_P(Seconds, ClassifiedAndCorrected)
{
    G826 g;
    feed(g, GetParam().seconds);
    EXPECT_EQ(text(g.counts()), text(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Table, Seconds, testing::ValuesIn(secondsCases), ByLegend());

// Nine severely errored seconds are shown as such while they last; the
// tenth turns all ten into unavailable time, as a test set corrects its display.
TEST(G826, CountsShownSoFarAreCorrected)
{
    G826 g;
    feed(g, ".SSSSSSSSS");
    EXPECT_EQ(g.counts().severelyErrored, 9u);
    EXPECT_FALSE(g.unavailableNow());
    feed(g, "S");
    EXPECT_EQ(g.counts().severelyErrored, 0u);
    EXPECT_EQ(g.counts().unavailable, 10u);
    EXPECT_TRUE(g.unavailableNow());
}

// Each second's final class, given out in order once the runs of ten have
// decided it: one character a second, '.' error-free, 'e' errored, 'S'
// severely errored, 'U' unavailable, 'u' not checked.
struct ClassesCase {
    const char* legend;
    const char* seconds;
    const char* classes;
};

std::ostream& operator<<(std::ostream& out, const ClassesCase& c)
{
    return out << c.legend;
}

const ClassesCase classesCases[] = {
    {"clean", "....", "...."},
    {"errored and severely errored seconds", ".eS.", ".eS."},
    {"ten severely errored seconds are unavailable", ".SSSSSSSSSS.", ".UUUUUUUUUUU"},
    {"ten good seconds end it and are available", "SSSSSSSSSS..........e", "UUUUUUUUUU..........e"},
    {"a severely errored second restarts the count", "SSSSSSSSSS.....S..........",
     "UUUUUUUUUUUUUUUU.........."},
    {"a second not checked keeps its place in a pending run", ".SSSuSSSSSSS.", ".UUUuUUUUUUUU"},
    {"seconds not checked after a run keep their place", ".SSSuu.", ".SSSuu."},
    // The end settles a pending run as the counts show it.
    {"nine severely errored seconds at the end stay severely errored", ".SSSSSSSSS", ".SSSSSSSSS"},
    {"good seconds at the end of unavailable time stay unavailable", "SSSSSSSSSS...u", "UUUUUUUUUUUUUu"},
};

class Classes : public testing::TestWithParam<ClassesCase> {};

TEST_P(Classes, GivenOutInOrderOnceFinal)
{
    std::string given;
    G826 g([&given](patterncheck::SecondClass c, uint64_t count) {
        static const char letters[] = ".ueSU";
        given.append(count, letters[unsigned(c)]);
    });
    feed(g, GetParam().seconds);
    G826Counts shown = g.counts();
    g.end();
    EXPECT_EQ(given, GetParam().classes);
    // The end changes no count: it gives the classes that were shown.
    EXPECT_EQ(text(g.counts()), text(shown));
}

INSTANTIATE_TEST_SUITE_P(Table, Classes, testing::ValuesIn(classesCases), ByLegend());

// A silence of years is given out in a few runs, not a second at a time:
// the seconds that begin unavailable time, then the rest at once.
TEST(G826, SilenceOfYearsIsOneRun)
{
    std::vector<std::pair<patterncheck::SecondClass, uint64_t>> given;
    G826 g([&given](patterncheck::SecondClass c, uint64_t count) { given.push_back({c, count}); });
    feed(g, "..");
    g.silentSeconds(100000000000ull);
    g.end();
    uint64_t unavailable = 0;
    for (const auto& run : given)
        unavailable += run.first == patterncheck::SecondClass::unavailable ? run.second : 0;
    EXPECT_EQ(unavailable, 100000000000ull);
    EXPECT_LE(given.size(), 2 + G826::switchRun + 1);
}

// A capture whose clock jumps by years gives that many silent seconds at once.
TEST(G826, SilenceOfYearsIsUnavailableAtOnce)
{
    G826 g;
    feed(g, "..");
    g.silentSeconds(100000000000ull);
    EXPECT_EQ(g.counts().unavailable, 100000000000ull);
    EXPECT_EQ(g.counts().available, 2u);
}

}  // namespace
