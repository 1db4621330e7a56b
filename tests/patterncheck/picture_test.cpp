// patterncheck's picture of a run: synthetic runs of an hour, a day and a week
// drawn in-process and read back as XML (the marked seconds where the time
// axis puts their times, the legend, the size), and the program drawing a
// capture's run at its end and again from its saved JSON, the same picture.

#include "CaptureFile.h"
#include "Checker.h"
#include "Files.h"
#include "Legend.h"
#include "Picture.h"
#include "Process.h"
#include "Report.h"
#include "SyntheticRun.h"
#include "Xml.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using patterncheck::SecondClass;

// The time that a tick's label names, in seconds: "3 s", "2 d", "1:30",
// "14:10", "14:10:05" (clock labels count from midnight).
double tickTime(const std::string& label)
{
    double n;
    char unit[4];
    if (label.find(':') == std::string::npos && std::sscanf(label.c_str(), "%lf %3s", &n, unit) == 2)
        return std::string(unit) == "d" ? n * 86400 : n;
    unsigned a, b, c;
    int fields = std::sscanf(label.c_str(), "%u:%u:%u", &a, &b, &c);
    if (fields == 3)
        return a * 3600.0 + b * 60.0 + c;
    if (fields == 2)
        return a * 3600.0 + b * 60.0;
    throw std::runtime_error("a tick labelled \"" + label + "\"");
}

// The time axis as the picture's ticks give it: x of a time in seconds from
// the run's start (clock labels of a run that began at midnight).
struct AxisReading {
    std::vector<std::pair<double, double>> ticks;   // time, x
    double x(double t) const
    {
        const auto& a = ticks.at(0);
        const auto& b = ticks.at(1);
        return a.second + (t - a.first) * (b.second - a.second) / (b.first - a.first);
    }
};

AxisReading readAxis(const XmlElement& svg)
{
    const XmlElement* axis = svg.byId("time-axis");
    if (!axis)
        throw std::runtime_error("no time axis");
    AxisReading reading;
    std::vector<const XmlElement*> ticks;
    axis->collect([](const XmlElement& e) { return e.has("class") && e.attribute("class") == "tick"; }, ticks);
    for (const XmlElement* tick : ticks)
        for (const auto& child : tick->children)
            if (child->name == "text")
                reading.ticks.push_back({tickTime(child->text), child->number("x")});
    return reading;
}

std::vector<const XmlElement*> bandRects(const XmlElement& svg)
{
    std::vector<const XmlElement*> rects;
    const XmlElement* band = svg.byId("seconds");
    if (band)
        band->collect([](const XmlElement& e) { return e.name == "rect" && e.has("class"); }, rects);
    return rects;
}

class Drawn : public testing::TestWithParam<SyntheticRun> {};

// Well-formed, self-contained, at most about a megabyte, with the verdict.
TEST_P(Drawn, IsOneSelfContainedDocument)
{
    std::string document = drawSyntheticRun(GetParam());
    EXPECT_LE(document.size(), 1000000u);
    std::unique_ptr<XmlElement> svg = parseXml(document);
    EXPECT_EQ(svg->name, "svg");
    EXPECT_EQ(svg->attribute("xmlns"), "http://www.w3.org/2000/svg");
    EXPECT_GT(svg->number("width"), 0);
    std::vector<const XmlElement*> outside;
    svg->collect(
        [](const XmlElement& e) {
            bool foreign = e.name == "script" || e.name == "style" || e.name == "image" ||
                           e.name == "foreignObject" || e.name == "a";
            for (const auto& a : e.attributes)
                foreign |= a.first != "xmlns" && (a.second.find("//") != std::string::npos || a.first.find("href") != std::string::npos ||
                                                  a.first.rfind("on", 0) == 0);
            return foreign;
        },
        outside);
    EXPECT_TRUE(outside.empty()) << outside.front()->name;
    const XmlElement* verdict = svg->byId("verdict");
    ASSERT_NE(verdict, nullptr);
    EXPECT_EQ(verdict->text, GetParam().marked.empty() ? "clean" : "errors");
}

// Ticks on round times, evenly spaced, a handful of them.
TEST_P(Drawn, TicksFallOnRoundTimes)
{
    std::unique_ptr<XmlElement> svg = parseXml(drawSyntheticRun(GetParam()));
    AxisReading axis = readAxis(*svg);
    ASSERT_GE(axis.ticks.size(), 4u);
    EXPECT_LE(axis.ticks.size(), 12u);
    double step = axis.ticks[1].first - axis.ticks[0].first;
    EXPECT_EQ(std::fmod(step, GetParam().seconds >= 3600 ? 600 : 1), 0) << step;
    EXPECT_EQ(std::fmod(axis.ticks[0].first, step), 0);
    for (size_t i = 2; i < axis.ticks.size(); i++)
        EXPECT_NEAR(axis.ticks[i].second - axis.ticks[i - 1].second, axis.ticks[1].second - axis.ticks[0].second, 0.2);
}

// Each run of marked seconds is a rect of its class, where the axis puts its
// times, with a shape under it; the rest of the run is error-free.
TEST_P(Drawn, MarkedSecondsStandWhereTheAxisPutsThem)
{
    const SyntheticRun& run = GetParam();
    std::unique_ptr<XmlElement> svg = parseXml(drawSyntheticRun(run));
    AxisReading axis = readAxis(*svg);
    std::vector<const XmlElement*> rects = bandRects(*svg);
    // Within a column of 1024 (a thousand-odd pixels) and the widening of a narrow run.
    double slack = (axis.x(double(run.seconds)) - axis.x(0)) / 512 + 2;
    size_t marked = 0;
    for (const XmlElement* rect : rects) {
        if (rect->attribute("class") == patterncheck::secondClassName(SecondClass::errorFree))
            continue;
        marked++;
        ASSERT_LE(marked, run.marked.size()) << rect->attribute("class") << " at x " << rect->number("x");
        const MarkedSeconds& m = run.marked[marked - 1];
        EXPECT_EQ(rect->attribute("class"), patterncheck::secondClassName(m.c));
        EXPECT_NEAR(rect->number("x"), axis.x(double(m.start)), slack);
        EXPECT_NEAR(rect->number("x") + rect->number("width"), axis.x(double(m.start + m.count)), slack);
        EXPECT_GE(rect->number("width"), 3);
        std::vector<const XmlElement*> shapes;
        svg->byId("marks")->collect(
            [&](const XmlElement& e) { return e.has("class") && e.attribute("class") == rect->attribute("class"); },
            shapes);
        EXPECT_EQ(shapes.size(), 1u);
    }
    EXPECT_EQ(marked, run.marked.size());
    std::vector<const XmlElement*> clean;
    for (const XmlElement* rect : rects)
        if (rect->attribute("class") == patterncheck::secondClassName(SecondClass::errorFree))
            clean.push_back(rect);
    ASSERT_EQ(clean.size(), run.marked.size() + 1);
    EXPECT_NEAR(clean.front()->number("x"), axis.x(0), 0.5);
    EXPECT_NEAR(clean.back()->number("x") + clean.back()->number("width"), axis.x(double(run.seconds)), 0.5);
}

// The legend names each class, with its count of seconds, and each series.
TEST_P(Drawn, LegendNamesEveryClassAndSeries)
{
    std::unique_ptr<XmlElement> svg = parseXml(drawSyntheticRun(GetParam()));
    struct Entry {
        const char* id;
        const char* words;
    };
    uint64_t unavailable = 0;
    for (const MarkedSeconds& m : GetParam().marked)
        unavailable += m.c == SecondClass::unavailable ? m.count : 0;
    std::string unavailableWords = "unavailable (" + std::to_string(unavailable) + " s)";
    const Entry entries[] = {
        {"legend-error_free", "error-free"},
        {"legend-errored", "errored"},
        {"legend-severely_errored", "severely errored"},
        {"legend-unavailable", unavailableWords.c_str()},
        {"legend-unchecked", "not checked"},
        {"legend-packets", "packets per second"},
        {"legend-lost", "lost"},
        {"legend-not-sent", "not send"},
        {"legend-ber", "bit-error ratio"},
    };
    const XmlElement* legend = svg->byId("legend");
    ASSERT_NE(legend, nullptr);
    for (const Entry& e : entries) {
        const XmlElement* entry = legend->byId(e.id);
        ASSERT_NE(entry, nullptr) << e.id;
        EXPECT_NE(entry->allText().find(e.words), std::string::npos) << entry->allText();
    }
}

INSTANTIATE_TEST_SUITE_P(Synthetic, Drawn, testing::ValuesIn(syntheticRuns()), ByLegend());

// The worst for the size: a week whose every column changes class, a shape
// under every other one, loss and bit errors everywhere.
TEST(Drawn, AWeekOfChangesStaysUnderAMegabyte)
{
    SyntheticRun run{"a week with a severely errored second every 1500 s", 7 * 86400, 60, 0, {}};
    for (uint64_t s = 700; s < run.seconds; s += 1500)
        run.marked.push_back({s, 1, s % 3000 == 700 ? SecondClass::severelyErrored : SecondClass::errored});
    std::string document = drawSyntheticRun(run);
    EXPECT_LE(document.size(), 1000000u);
    EXPECT_GT(bandRects(*parseXml(document)).size(), 400u);
}

// A picture that no record reached still draws, and says why it is empty.
TEST(Drawn, ARunWithoutSummarySaysSo)
{
    patterncheck::Picture picture;
    ASSERT_TRUE(picture.take("{\"type\":\"interval\",\"start\":0,\"end\":1,\"packets\":10,\"lost\":0,\"not_sent\":0,"
                             "\"bit_errors\":0}"));
    for (const char* refused : {"", "patterncheck: listening on hdlc0", "{\"type\":\"interval\",\"start\":\"x\"}",
                                "{\"type\":\"seconds\",\"start\":3,\"seconds\":1,\"class\":\"purple\"}",
                                "{\"type\":\"interval\",\"start\":0,\"end\":1e300}", "[1,2]", "{\"type\":1}"})
        EXPECT_FALSE(picture.take(refused)) << refused;
    std::unique_ptr<XmlElement> svg = parseXml(picture.svg({}));
    EXPECT_EQ(svg->byId("verdict")->text, "unfinished");
    EXPECT_NE(svg->allText().find("no summary"), std::string::npos);
    EXPECT_NE(svg->allText().find("no second of the stream was classified"), std::string::npos);
}



// A saved run is a file from anywhere: a summary whose figures are text,
// markup included, draws them as unknown, never as part of the document.
TEST(Drawn, ASummaryOfMarkupDrawsNoMarkup)
{
    patterncheck::Picture picture;
    ASSERT_TRUE(picture.take("{\"type\":\"interval\",\"start\":0,\"end\":1,\"packets\":10,\"lost\":0,\"not_sent\":0,"
                             "\"bit_errors\":0}"));
    picture.take("{\"type\":\"summary\",\"version\":3,\"duration\":1,\"packets\":\"<script>alert(1)</script>\","
                 "\"lost\":\"</text><script>x</script><text>\",\"seconds\":\"&amp;\",\"foreign\":\"a&b\","
                 "\"longest_loss_burst\":\"<g onload='x'>\",\"exit_status\":1}");
    const std::string document = picture.svg({});
    std::unique_ptr<XmlElement> svg = parseXml(document);   // throws unless well-formed
    std::vector<const XmlElement*> scripts;
    svg->collect([](const XmlElement& e) { return e.name == "script" || e.has("onload"); }, scripts);
    EXPECT_TRUE(scripts.empty());
    for (const char* text : {"script", "alert", "onload"})
        EXPECT_EQ(document.find(text), std::string::npos) << text;
}

// The lines of a document without those that name its source.
std::string withoutLinesNaming(const std::string& document, const std::string& words)
{
    std::istringstream in(document);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.find(words) == std::string::npos)
            kept += line + "\n";
    return kept;
}

// 45 s of a stream at 1000 packets a second: second 5 has a third of its
// packets corrupted (severely errored), and 15 s of silence after second 20
// are unavailable until the ten good seconds after them end it.
TEST(Program, DrawsTheRunAndTheSameFromItsJson)
{
    TemporaryFolder folder;
    std::vector<CapturedFrame> frames = testStream(30000, 1000);
    for (size_t i = 5000; i < 6000; i += 3)
        frames[i].octets[100] ^= 0x10;
    for (size_t i = 20000; i < frames.size(); i++)
        frames[i].timeUs += 15000000;
    writeCaptureFile(folder.file("a.pcap"), DLT_EN10MB, frames);

    Process checker("patterncheck", {"-r", folder.file("a.pcap"), "--json", "--svg", folder.file("a.svg")});
    EXPECT_EQ(checker.wait(), 1) << checker.errors();
    std::vector<std::string> summaries = objectsOfType(checker.output(), "summary");
    ASSERT_EQ(summaries.size(), 1u) << checker.output();
    EXPECT_EQ(jsonNumber(summaries[0], "version"), patterncheck::Checker::jsonVersion);
    EXPECT_EQ(jsonNumber(summaries[0], "exit_status"), 1);
    EXPECT_EQ(jsonNumber(summaries[0], "severely_errored_seconds"), 1);
    EXPECT_EQ(jsonNumber(summaries[0], "unavailable_seconds"), 15);
    // The seconds objects, in order, cover every second counted, each once.
    std::string classes;
    double next = 0, seconds = 0;
    for (const std::string& line : objectsOfType(checker.output(), "seconds")) {
        EXPECT_EQ(jsonNumber(line, "start"), next) << line;
        next = jsonNumber(line, "end");
        seconds += jsonNumber(line, "seconds");
        classes += line.substr(line.find("\"class\":")) + " ";
    }
    EXPECT_EQ(seconds, jsonNumber(summaries[0], "seconds"));
    EXPECT_EQ(classes, "\"class\":\"error_free\"} \"class\":\"severely_errored\"} \"class\":\"error_free\"} "
                       "\"class\":\"unavailable\"} \"class\":\"error_free\"} ");

    std::string drawn = contentsOf(folder.file("a.svg"));
    std::vector<const XmlElement*> rects = bandRects(*parseXml(drawn));
    EXPECT_EQ(rects.size(), 5u);

    writeFile(folder.file("run.jsonl"), checker.output());
    Process redraw("patterncheck", {"--svg", folder.file("b.svg"), "--from-json", folder.file("run.jsonl")});
    EXPECT_EQ(redraw.wait(), 0) << redraw.errors();
    EXPECT_EQ(redraw.output(), "");
    std::string redrawn = contentsOf(folder.file("b.svg"));
    EXPECT_EQ(withoutLinesNaming(redrawn, "run.jsonl"), withoutLinesNaming(drawn, "a.pcap"));
}

// A text report is not JSON; a file of nothing has no run: status 2, a line
// that says why, and no picture.
TEST(Program, RefusesWhatIsNoSavedRun)
{
    TemporaryFolder folder;
    struct Row {
        const char* legend;
        std::string contents;
        const char* message;
    };
    const Row rows[] = {
        {"a text report", "   interval (s)      packets\n", "line 1 is not an object of patterncheck's JSON report"},
        {"nothing", "", "it holds no interval of a run"},
        {"a line too long", std::string(patterncheck::Picture::maxLine + 10, ' ') + "\n", "line 1 is longer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        writeFile(folder.file("run.jsonl"), row.contents);
        Process redraw("patterncheck", {"--svg", folder.file("b.svg"), "--from-json", folder.file("run.jsonl")});
        EXPECT_EQ(redraw.wait(), 2);
        EXPECT_NE(redraw.errors().find(row.message), std::string::npos) << redraw.errors();
        EXPECT_NE(access(folder.file("b.svg").c_str(), F_OK), 0) << "a picture was left";
    }
}

}  // namespace
