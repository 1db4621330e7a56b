// G.826 on synthetic seconds: the rules of unavailable time, and the counts
// corrected when a run of ten switches the state.

#include "G826.h"
#include "Legend.h"

#include <gtest/gtest.h>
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

struct Expected {
    uint64_t available, unavailable, errorFree, errored, severelyErrored, backgroundBlockErrors, unchecked;
};

std::string text(const G826Counts& c)
{
    return "available=" + std::to_string(c.available) + " unavailable=" + std::to_string(c.unavailable) +
           " error-free=" + std::to_string(c.errorFree) + " errored=" + std::to_string(c.errored) +
           " severely=" + std::to_string(c.severelyErrored) + " bbe=" + std::to_string(c.backgroundBlockErrors) +
           " unchecked=" + std::to_string(c.unchecked);
}

std::string text(const Expected& e)
{
    G826Counts c;
    c.available = e.available;
    c.unavailable = e.unavailable;
    c.errorFree = e.errorFree;
    c.errored = e.errored;
    c.severelyErrored = e.severelyErrored;
    c.backgroundBlockErrors = e.backgroundBlockErrors;
    c.unchecked = e.unchecked;
    return text(c);
}

struct SecondsCase {
    const char* legend;
    const char* seconds;
    Expected expected;
};

std::ostream& operator<<(std::ostream& out, const SecondsCase& c)
{
    return out << c.legend;
}

const SecondsCase secondsCases[] = {
    {"clean", "..........", {10, 0, 10, 0, 0, 0, 0}},
    {"errored seconds and their background block errors", ".e.e.", {5, 0, 3, 2, 0, 2, 0}},
    {"30 percent errored is severely errored", ".S.", {3, 0, 2, 1, 1, 0, 0}},
    {"a second without blocks is severely errored", ".0.", {3, 0, 2, 1, 1, 0, 0}},
    {"nine severely errored seconds stay available", ".SSSSSSSSS.", {11, 0, 2, 9, 9, 0, 0}},
    {"ten begin unavailable time and are unavailable", ".SSSSSSSSSS", {1, 10, 1, 0, 0, 0, 0}},
    {"ten silent seconds too", ".0000000000", {1, 10, 1, 0, 0, 0, 0}},
    // The good seconds after them are unavailable until ten have come.
    {"fewer than ten good seconds do not end it", "SSSSSSSSSS.........", {0, 19, 0, 0, 0, 0, 0}},
    {"ten good seconds end it and are available", "SSSSSSSSSS..........", {10, 10, 10, 0, 0, 0, 0}},
    {"errored seconds end it too, counted as available", "SSSSSSSSSSeeeeeeeeee", {10, 10, 0, 10, 0, 10, 0}},
    {"a severely errored second restarts the count", "SSSSSSSSSS.........S..........", {10, 20, 10, 0, 0, 0, 0}},
    {"errors in unavailable time are not counted", "SSSSSSSSSSeeSee", {0, 15, 0, 0, 0, 0, 0}},
    {"an unchecked second is left out and breaks no run", "SSSSSuSSSSS", {0, 10, 0, 0, 0, 0, 1}},
    {"unchecked seconds count nowhere else", ".uu.", {2, 0, 2, 0, 0, 0, 2}},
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
