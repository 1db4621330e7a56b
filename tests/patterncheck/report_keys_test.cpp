// The man page's list of the JSON report's keys against what the program
// writes, both ways: a key added to the report and not to the page, or named
// by the page and gone from the report, fails.

#include "BothEndsFiles.h"
#include "CaptureFile.h"
#include "Files.h"
#include "Legend.h"
#include "LineModel.h"
#include "Process.h"
#include "Report.h"

#include <fstream>
#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <pcap/pcap.h>
#include <set>
#include <sstream>
#include <string>

namespace {

using KeySets = std::map<std::string, std::set<std::string>>;

// The keys of one JSON object line at its own level; an object under a key
// ("delay") gives its keys under that name as well.
void collectKeys(const std::string& line, const std::string& type, KeySets& keys)
{
    int depth = 0;
    std::string nested;
    size_t nestedStart = 0;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (c == '"') {
            size_t close = line.find('"', i + 1);
            std::string word = line.substr(i + 1, close - i - 1);
            bool isKey = close + 1 < line.size() && line[close + 1] == ':';
            if (isKey && depth == 1 && word != "type") {
                keys[type].insert(word);
                nested = word;
            }
            i = close;
        } else if (c == '{') {
            if (++depth == 2)
                nestedStart = i;
        } else if (c == '}') {
            if (depth-- == 2 && nested != "loss_bursts")
                collectKeys(line.substr(nestedStart, i - nestedStart + 1), nested, keys);
        }
    }
}

KeySets programKeys(const std::vector<std::string>& outputs)
{
    KeySets keys;
    for (const std::string& output : outputs)
        for (const std::string& line : outputLines(output)) {
            size_t at = line.find("\"type\":\"");
            if (at == std::string::npos)
                continue;
            std::string type = line.substr(at + 8, line.find('"', at + 8) - at - 8);
            collectKeys(line, type, keys);
        }
    return keys;
}

// The page's list under --json: ".TP", the object's name, then its keys,
// comma-separated, with notes in parentheses and the keys that only some runs
// have after "also".
KeySets pageKeys(std::string& unreadable)
{
    std::ifstream in(PROJECT_SOURCE "/man/patterncheck.1");
    std::stringstream page;
    page << in.rdbuf();
    std::string text = page.str();
    size_t from = text.find(".B \\-\\-json\n"), to = text.find(".RE", from);
    std::istringstream list(text.substr(from, to - from).substr(text.substr(from, to - from).find(".RS")));
    KeySets keys;
    std::string object, words;
    auto flush = [&] {
        if (object.empty())
            return;
        std::string plain;
        int depth = 0;
        for (char c : words) {
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            if (depth == 0 && c != ')')
                plain += c;
        }
        for (char& c : plain)
            if (c == ';' || c == '.')
                c = ',';
        for (size_t at; (at = plain.find(" and ")) != std::string::npos;)
            plain.replace(at, 5, ",");
        std::istringstream items(plain);
        for (std::string item; std::getline(items, item, ',');) {
            size_t also = item.find(" also ");
            if (also != std::string::npos)
                item = item.substr(also + 6);
            std::istringstream tokens(item);
            std::vector<std::string> found;
            for (std::string token; tokens >> token;)
                found.push_back(token);
            if (found.size() == 1)
                keys[object].insert(found[0]);
            else if (!found.empty())
                unreadable += object + ": \"" + item + "\"\n";
        }
        object.clear();
        words.clear();
    };
    bool nameNext = false;
    for (std::string line; std::getline(list, line);) {
        if (line == ".TP") {
            flush();
            nameNext = true;
        } else if (nameNext) {
            object = line;
            nameNext = false;
        } else if (line.empty() || line[0] != '.') {
            words += " " + line;
        }
    }
    flush();
    return keys;
}

std::string listed(const std::set<std::string>& keys)
{
    std::string text;
    for (const std::string& key : keys)
        text += key + " ";
    return text;
}

TEST(ManPage, NamesEveryKeyOfTheJsonReportAndNoOther)
{
    // Every kind of record: one end with clock times; both ends compared.
    TemporaryFolder folder;
    LineConditions c;
    c.rates = {{0, 40000}};
    c.durationS = 3;
    c.delayS = 0.25;
    c.drops = {30};
    LineRun run = runLine(c);
    Process both("patterncheck", bothEndsFiles(folder, run, {"--json"}));
    both.wait();
    Process one("patterncheck", {"-r", folder.file("far.pcap"), "--json", "--clock"});
    one.wait();
    KeySets program = programKeys({one.output(), both.output()});
    ASSERT_EQ(program.count("summary"), 1u) << one.output() << one.errors();

    std::string unreadable;
    KeySets page = pageKeys(unreadable);
    EXPECT_EQ(unreadable, "") << "items of the page's key list that are not one key";
    for (const char* type : {"interval", "summary", "seconds", "delay"})
        EXPECT_EQ(listed(page[type]), listed(program[type])) << type << ": the page's keys, then the program's";
}

}  // namespace

namespace {

// A picture keeps a column's counts of the stream in an array of the table's
// counts: a count added to the table beyond it would be dropped unseen.
TEST(Figures, EveryCountOfTheStreamHasItsPlaceInAColumn)
{
    for (const patterncheck::Figure& f : patterncheck::figures()) {
        if (f.count) {
            EXPECT_LT(patterncheck::streamCountIndex(f.count), patterncheck::maxStreamCounts) << f.key;
        }
    }
}

}  // namespace

namespace {

// A run's length in words, with its hours and minutes once it has them.
TEST(Figures, DurationsInWordsHaveHoursAndMinutes)
{
    struct Row {
        double seconds;
        const char* words;
    };
    for (const Row& row : {Row{0, "0.00 s"}, Row{10.52, "10.52 s"}, Row{61.5, "1 min 01.50 s"},
                           Row{3599.99, "59 min 59.99 s"}, Row{21600.4, "6 h 00 min 00.40 s"},
                           Row{90061.25, "25 h 01 min 01.25 s"},
                           // A saved run's file may say anything: no whole seconds beyond any run's.
                           Row{2e19, "2e+19 s"}, Row{HUGE_VAL, "inf s"}})
        EXPECT_EQ(patterncheck::durationText(row.seconds), row.words) << row.seconds;
}

// The verdict from the summary's figures, as the text's last line and the
// picture's badge say it: the link's errors first, and steps not told apart
// always said, with their causes; a run that has them is never clean.
struct VerdictRow {
    const char* legend;
    int status;
    std::map<std::string, double> figures;   // by the table's path; the others 0
    const char* words;
};

const VerdictRow verdictRows[] = {
    {"clean", 0, {{"packets", 2000}, {"error_free_seconds", 2}}, "clean: 2000 packets, 2 seconds error-free"},
    {"steps not told apart, nothing else", 1,
     {{"packets", 500}, {"undecided", 12}, {"undecided_silence", 10}, {"undecided_restart", 2}},
     "incomplete: 12 steps not told apart as lost or not sent (10 across silences, 2 after a sender that started "
     "afresh); what was seen was clean"},
    {"capture drops and a step not told apart", 1,
     {{"packets", 500}, {"capture_dropped", 3}, {"undecided", 1}, {"undecided_too_close", 1}},
     "incomplete: 3 frames dropped by the capture, 1 step not told apart as lost or not sent (1 between frames too "
     "close in time to tell a hole); what was seen was clean"},
    {"losses beside steps not told apart", 1,
     {{"packets", 500}, {"lost", 4}, {"loss_bursts.all", 2}, {"errored_seconds", 2}, {"undecided", 5},
      {"undecided_short_run", 5}},
     "errors: 4 lost in 2 bursts, 2 errored seconds; 5 steps not told apart as lost or not sent (5 in a run too "
     "short to learn the line)"},
    {"corruption before duplicates", 1, {{"packets", 500}, {"duplicates", 1}, {"corrupted", 2}},
     "errors: 2 corrupted, 1 duplicate"},
    {"no stream", 3, {}, "no stream: no packet of the test stream"},
};

std::ostream& operator<<(std::ostream& out, const VerdictRow& row)
{
    return out << row.legend;
}

class VerdictWords : public testing::TestWithParam<VerdictRow> {};

TEST_P(VerdictWords, NameWhatMadeIt)
{
    const VerdictRow& row = GetParam();
    for (const auto& named : row.figures)
        ASSERT_NE(patterncheck::figureOf(named.first.c_str()), nullptr) << named.first;
    patterncheck::Verdict verdict = patterncheck::verdictOf(row.status, [&](const patterncheck::Figure& f) {
        auto found = row.figures.find(patterncheck::pathOf(f));
        return found == row.figures.end() ? 0.0 : found->second;
    });
    EXPECT_EQ(std::string(verdict.word) + ": " + verdict.figures, row.words);
}

INSTANTIATE_TEST_SUITE_P(Table, VerdictWords, testing::ValuesIn(verdictRows), ByLegend());

}  // namespace
