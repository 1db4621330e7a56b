// The outputs that the docs show, made by scripts/docs-examples into the
// block after each marker line, held to the program's current form: every
// JSON object's keys are the report's and its version the current one; every
// summary line names the table's figures, in its order, with its words; the
// interval lines' heading is the table's; and the verdict is the one that
// the summary's figures make. A page that shows a report's output outside
// such a block fails too, so that no example is written by hand.

#include "Figures.h"
#include "Tally.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using patterncheck::Figure;
using patterncheck::FigureGroup;

// A fenced block as shown on a page, without its two fence lines. The first test judges blocks by
// whether `name` is empty, and the second reads only the named ones.
struct Block {
    std::string page;
    std::string name;   // the marker's; empty: no marker
    std::vector<std::string> lines;
};

const char* const marker = "<!-- output of scripts/docs-examples: ";

// Every fenced block of every page of docs/, with the marker before it.
std::vector<Block> docsBlocks()
{
    std::vector<Block> blocks;
    const std::string docs = PROJECT_SOURCE "/docs/";
    std::vector<std::string> pages;
    std::istringstream list(DOCS_PAGES);
    // DOCS_PAGES holds the page names joined by colons: "a.md:b.md" gives two pages.
    for (std::string page; std::getline(list, page, ':');)
        pages.push_back(page);
    for (const std::string& page : pages) {
        std::ifstream in(docs + page);
        // Both start afresh with each page, so a marker cannot reach over into the next one.
        // `lastText` keeps the last line outside a block that is not empty, so blank lines may
        // stand between a marker and its fence.
        std::string line, lastText;
        Block* open = nullptr;
        while (std::getline(in, line)) {
            // Fences come in turn: one opens, the next closes. Only the line's start is compared,
            // so a language name behind the backticks does no harm.
            if (line.rfind("```", 0) == 0) {
                if (open) {
                    open = nullptr;
                } else {
                    std::string name;
                    // The name is what stands between the marker's 38 characters and " -->": with
                    // " -->" found at 43, it is 5 characters long.
                    if (lastText.rfind(marker, 0) == 0)
                        name = lastText.substr(std::string(marker).size(), lastText.find(" -->") -
                                                                               std::string(marker).size());
                    blocks.push_back({page, name, {}});
                    // This pointer into the vector stays good while lines are added, because the
                    // next push_back, which may move the blocks, comes only after a closing fence
                    // has set it back to null.
                    open = &blocks.back();
                }
                continue;
            }
            if (open)
                open->lines.push_back(line);
            else if (!line.empty())
                lastText = line;
        }
    }
    return blocks;
}

bool looksLikeReport(const std::string& line)
{
    return line.rfind("verdict: ", 0) == 0 || line.rfind("summary over ", 0) == 0 ||
           line.find("\"type\":\"summary\"") != std::string::npos;
}

TEST(DocsExamples, EveryShownReportIsMadeByTheScript)
{
    std::vector<Block> blocks = docsBlocks();
    // Without this, an empty page list would leave the loop below nothing to check.
    ASSERT_FALSE(blocks.empty());
    size_t marked = 0;
    for (const Block& block : blocks) {
        if (!block.name.empty()) {
            marked++;
            EXPECT_FALSE(block.lines.empty()) << block.page << ": " << block.name << " was not made";
            continue;
        }
        for (const std::string& line : block.lines)
            EXPECT_FALSE(looksLikeReport(line)) << block.page << ": written by hand: " << line;
    }
    // A marker that is lost or misspelt turns its block into an unmarked one, which the loop may
    // pass when it holds no report line. The count catches that, and has to change with the number
    // of marked blocks in the pages.
    EXPECT_EQ(marked, 7u) << "the blocks that scripts/docs-examples makes";
}

// The members of a JSON object line at its own level: key and value text.
std::vector<std::pair<std::string, std::string>> members(const std::string& object)
{
    // Reads compact JSON only, with no spaces between tokens. {"a":1,"b":{"c":2}} gives a with 1
    // and b with {"c":2}; a nested object keeps its braces, so its text can be passed in here
    // again. A line of another shape gives an empty list.
    std::vector<std::pair<std::string, std::string>> found;
    size_t i = 1;
    while (i < object.size() && object[i] == '"') {
        size_t close = object.find('"', i + 1);
        std::string key = object.substr(i + 1, close - i - 1);
        // Steps over the key's closing quote and the colon.
        size_t start = close + 2, end = start;
        int depth = 0;
        bool quoted = false;
        for (; end < object.size(); end++) {
            char c = object[end];
            if (quoted) {
                // Skips the escaped character, so that \" does not end the string.
                if (c == '\\')
                    end++;
                else if (c == '"')
                    quoted = false;
            } else if (c == '"') {
                quoted = true;
            } else if (c == '{') {
                // Commas and braces inside a nested object belong to the value. The test for '}'
                // below also lowers the depth, so the value ends only at the brace that closes the
                // object being read.
                depth++;
            } else if (c == '}' && depth-- == 0) {
                break;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        found.push_back({key, object.substr(start, end - start)});
        i = end + 1;
    }
    return found;
}

const Figure* figureWithin(const std::string& within, const std::string& key)
{
    // An empty `within` asks for a figure at the object's top level, whose own `within` is null;
    // that is tested first, so no null pointer is compared with a string.
    for (const Figure& f : patterncheck::figures())
        if (f.key == key && (within.empty() ? !f.within : f.within && within == f.within))
            return &f;
    return nullptr;
}

bool isObjectOfFigures(const std::string& key)
{
    // No list of the nested objects is kept: a key names one when some figure says that it lies
    // within it.
    for (const Figure& f : patterncheck::figures())
        if (f.within && key == f.within)
            return true;
    return false;
}

void checkJson(const std::string& where, const std::string& line)
{
    std::vector<std::pair<std::string, std::string>> all = members(line);
    ASSERT_FALSE(all.empty()) << where << line;
    ASSERT_EQ(all[0].first, "type") << where << line;
    // The value keeps its quotes, which is why the keys of `fixed` carry them too.
    const std::string type = all[0].second;
    const std::map<std::string, std::set<std::string>> fixed = {
        {"\"start\"", {"version", "source", "from", "time"}},
        {"\"seconds\"", {"start", "end", "seconds", "class", "time"}},
        {"\"interval\"", {"start", "end", "time"}},
        {"\"summary\"", {"version", "exit_status"}},
    };
    // Has to be an ASSERT: it leaves this function before fixed.at(type) could throw on an unknown
    // type. The caller still goes on to the block's next line.
    ASSERT_EQ(fixed.count(type), 1u) << where << line;
    for (size_t i = 1; i < all.size(); i++) {
        const auto& [key, value] = all[i];
        if (key == "version") {
            EXPECT_EQ(value, std::to_string(patterncheck::Tally::jsonVersion)) << where << line;
        }
        if (fixed.at(type).count(key))
            continue;
        // Only these two types may hold figures; in the others a key outside `fixed` fails.
        bool figures = type == "\"summary\"" || type == "\"interval\"";
        if (figures && isObjectOfFigures(key)) {
            for (const auto& inner : members(value))
                EXPECT_NE(figureWithin(key, inner.first), nullptr) << where << key << "." << inner.first;
            continue;
        }
        EXPECT_TRUE(figures && figureWithin("", key)) << where << "no such key: " << key << " in " << line;
    }
}

// The summary line's figures, read back by the table's words into `values`.
// False when the line is no summary line.
bool readSummaryLine(const std::string& where, const std::string& line, std::map<std::string, double>& values)
{
    // Leans on the order of FigureGroup: the groups from `totals` up to, but not including,
    // `interval` are the ones looked for as summary lines.
    for (auto group = uint8_t(FigureGroup::totals); group < uint8_t(FigureGroup::interval); group++) {
        const FigureGroup g = FigureGroup(group);
        std::vector<std::string> titles = {std::string(patterncheck::groupTitle(g)) + ": "};
        if (g == FigureGroup::totals)
            titles = {"summary over "};
        if (g == FigureGroup::delay)
            titles = {"one-way delay: ", "delay variation above the run's least (two clocks): "};
        for (const std::string& title : titles) {
            if (line.rfind(title, 0) != 0)
                continue;
            std::string rest = line.substr(title.size());
            // The totals' title is followed by words that vary, so the figures start after the
            // next ": ".
            if (g == FigureGroup::totals)
                rest = rest.substr(rest.find(": ") + 2);
            if (g == FigureGroup::undecided)
                rest = rest.substr(0, rest.find("; "));
            // A whole line in itself: it is a summary line, but leaves no values.
            if (rest == "no frame matched")
                return true;
            // Walks the table and eats the line from its front, so a figure that is missing,
            // renamed or out of order fails. With the labels "x" and "y", "x 3 s, y 4" stores 3,
            // leaves "y 4", then stores 4 and leaves nothing.
            for (const Figure& f : patterncheck::figures()) {
                if (f.group != g || !f.label)
                    continue;
                // An empty label means that the number stands without words; a null one, skipped
                // above, that the figure is not on the line.
                const std::string words = f.label[0] ? std::string(f.label) + " " : "";
                if (rest.rfind(words, 0) != 0) {
                    // The causes of undecided steps are there only when they hold any.
                    EXPECT_EQ(g, FigureGroup::undecided) << where << "\"" << words << "\" expected in: " << line;
                    continue;
                }
                size_t end = rest.find(", ", words.size());
                // strtod stops at the first character that is no part of the number, so a unit
                // behind it does not matter.
                values[patterncheck::pathOf(f)] = std::strtod(rest.c_str() + words.size(), nullptr);
                rest = end == std::string::npos ? "" : rest.substr(end + 2);
            }
            EXPECT_EQ(rest, "") << where << "words the table has not: " << line;
            return true;
        }
    }
    return false;
}

TEST(DocsExamples, HoldTheProgramsCurrentForm)
{
    for (const Block& block : docsBlocks()) {
        if (block.name.empty())
            continue;
        const std::string where = block.page + ": " + block.name + ": ";
        // Filled by the summary lines and used up by the verdict after them, so a block must show
        // its summary before its verdict.
        std::map<std::string, double> values;
        for (const std::string& line : block.lines) {
            if (line.rfind("{\"type\":\"", 0) == 0) {
                checkJson(where, line);
            } else if (line.find("interval (s)") != std::string::npos) {
                EXPECT_EQ(line.find("so far"), std::string::npos) << where << line;
                size_t at = 0;
                for (const Figure& f : patterncheck::figures()) {
                    if (!f.column || !f.column[0] || (patterncheck::bothEndsOnly(f) &&
                                                      line.find("near missed") == std::string::npos))
                        continue;
                    // Searching on from the last column found holds the headings to the table's
                    // order. The space in front keeps a name from matching the tail of a longer
                    // word. A missing column leaves `at` where it was, so the later ones are still
                    // looked for.
                    size_t found = line.find(std::string(" ") + f.column, at);
                    EXPECT_NE(found, std::string::npos) << where << "no column " << f.column << ": " << line;
                    at = found == std::string::npos ? at : found + 1;
                }
            } else if (line.rfind("verdict: ", 0) == 0) {
                const std::string rest = line.substr(9);
                const std::string word = rest.substr(0, rest.find(": "));
                // The status is taken from the shown word, then the verdict is made anew from the
                // summary's figures; a word that does not fit them shows up in the comparison
                // below.
                const int status = word == "clean" ? 0 : word == "no stream" ? 3 : 1;
                patterncheck::Verdict verdict = patterncheck::verdictOf(status, [&](const Figure& f) {
                    auto found = values.find(patterncheck::pathOf(f));
                    // A figure that the summary did not show counts as 0.
                    return found == values.end() ? 0.0 : found->second;
                });
                const std::string expected = std::string("verdict: ") + verdict.word + ": " + verdict.figures;
                // Only the line's start is compared, so text after the verdict's figures is
                // allowed.
                EXPECT_EQ(line.substr(0, expected.size()), expected) << where << "the summary makes another verdict";
                // The next report in the same block must not inherit these figures.
                values.clear();
            } else {
                // The result is not used: a line that is no summary line, such as a command,
                // passes unchecked.
                readSummaryLine(where, line, values);
            }
        }
    }
}

}  // namespace
