// patterncheck's picture of a run: synthetic runs of an hour, a day and a week
// drawn in-process and read back as XML (the marked seconds where the time
// axis puts their times, the legend and its seconds adding up to the run's,
// the panels in their order and apart, the size), the logarithmic scales'
// ticks, the marks of duplicates, reordering, corruption and undecided steps
// in their columns only, a last column as wide as its time, the delay panel of
// runs that compared both ends, and the program drawing a capture's run at its
// end and again from its saved JSON, the same picture.

#include "BothEndsFiles.h"
#include "CaptureFile.h"
#include "Checker.h"
#include "Files.h"
#include "Legend.h"
#include "LineModel.h"
#include "Picture.h"
#include "PictureReading.h"
#include "Process.h"
#include "ReportFields.h"
#include "Report.h"
#include "SyntheticRun.h"
#include "Xml.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using patterncheck::SecondClass;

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

// The number that stands in a text as "(N s)" or "= N s"; -1 when none does.
double secondsIn(const std::string& text)
{
    size_t at = text.find_last_of("(=");
    double n;
    if (at == std::string::npos || std::sscanf(text.c_str() + at + 1, "%lf s", &n) != 1)
        return -1;
    return n;
}

// The legend's seconds of each class, one class a second, add up to the
// seconds that the run classified, and its total says so: a severely
// errored second is not counted among the errored ones again.
void expectLegendAddsUp(const XmlElement& svg, double runSeconds)
{
    const XmlElement* legend = svg.byId("legend");
    ASSERT_NE(legend, nullptr);
    double sum = 0;
    for (unsigned i = 0; i < patterncheck::secondClasses; i++) {
        const std::string id = std::string("legend-") + patterncheck::secondClassName(SecondClass(i));
        ASSERT_NE(legend->byId(id), nullptr) << id;
        double n = secondsIn(legend->byId(id)->allText());
        EXPECT_GE(n, 0) << legend->byId(id)->allText();
        sum += n;
    }
    EXPECT_EQ(sum, runSeconds);
    ASSERT_NE(legend->byId("legend-total"), nullptr);
    EXPECT_EQ(secondsIn(legend->byId("legend-total")->text), runSeconds) << legend->byId("legend-total")->text;
}

TEST_P(Drawn, LegendSecondsAddUpToTheRun)
{
    std::unique_ptr<XmlElement> svg = parseXml(drawSyntheticRun(GetParam()));
    expectLegendAddsUp(*svg, double(GetParam().seconds));
}

// Where an element's drawing reaches, its ancestors' translations included:
// rects, lines, the points of paths and texts (from their letters' tops to
// their descenders).
// The panels stand in the order of their table, each below the one before
// (the bursts beside the legend), nothing of one in another's room, all
// within the picture.
void expectPanelsApart(const XmlElement& svg, bool delay)
{
    std::vector<std::pair<std::string, Extent>> panels = panelExtents(svg);
    std::vector<std::string> ids, expected = {"header", "packets", "loss", "marked-packets", "seconds", "ber"};
    if (delay)
        expected.push_back("delay");
    for (const char* id : {"time-axis", "legend", "bursts"})
        expected.push_back(id);
    for (const auto& panel : panels)
        ids.push_back(panel.first);
    ASSERT_EQ(ids, expected);
    for (size_t i = 0; i < panels.size(); i++) {
        const Extent& e = panels[i].second;
        SCOPED_TRACE(panels[i].first);
        EXPECT_GE(e.top, 0);
        EXPECT_GE(e.left, 0);
        EXPECT_LE(e.bottom, svg.number("height"));
        EXPECT_LE(e.right, svg.number("width"));
        if (i == 0)
            continue;
        if (panels[i].first == "bursts") {
            EXPECT_GE(e.top, panels[i - 2].second.bottom);
            EXPECT_GT(e.left, panels[i - 1].second.right) << "the bursts stand in the legend";
        } else {
            EXPECT_GE(e.top, panels[i - 1].second.bottom) << "in the room of " << panels[i - 1].first;
        }
    }
}

TEST_P(Drawn, PanelsStandInTheirOrderApart)
{
    expectPanelsApart(*parseXml(drawSyntheticRun(GetParam())), false);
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
    for (const char* refused :
         {"", "patterncheck: listening on hdlc0", "{\"type\":\"interval\",\"start\":\"x\"}",
          "{\"type\":\"seconds\",\"start\":3,\"seconds\":1,\"class\":\"purple\"}",
          "{\"type\":\"interval\",\"start\":0,\"end\":1e300}", "[1,2]", "{\"type\":1}",
          "{\"type\":\"interval\",\"start\":1,\"end\":2,\"packets\":10,\"delay\":{\"measured\":\"sideways\","
          "\"frames\":3,\"min_ms\":1,\"median_ms\":2,\"p99_ms\":3,\"max_ms\":3}}",
          "{\"type\":\"interval\",\"start\":1,\"end\":2,\"packets\":10,\"delay\":{\"measured\":\"one_way\","
          "\"frames\":3,\"min_ms\":1,\"median_ms\":2,\"p99_ms\":3,\"max_ms\":1e300}}",
          "{\"type\":\"interval\",\"start\":1,\"end\":2,\"packets\":10,\"delay\":{\"measured\":\"one_way\","
          "\"frames\":3,\"min_ms\":1,\"median_ms\":\"<g>\",\"p99_ms\":3,\"max_ms\":3}}"})
        EXPECT_FALSE(picture.take(refused)) << refused;
    std::unique_ptr<XmlElement> svg = parseXml(picture.svg({}));
    EXPECT_EQ(svg->byId("verdict")->text, "unfinished");
    EXPECT_EQ(svg->byId("delay"), nullptr) << "a refused interval's delay was drawn";
    EXPECT_NE(svg->allText().find("no summary"), std::string::npos);
    EXPECT_NE(svg->allText().find("no second of the stream was classified"), std::string::npos);
}



// A source too long for the title's room is cut in its middle, its ends
// kept and no UTF-8 character split; the document's title has it whole.
TEST(Drawn, ALongSourceIsCutInItsMiddle)
{
    patterncheck::Picture picture;
    ASSERT_TRUE(picture.take("{\"type\":\"interval\",\"start\":0,\"end\":1,\"packets\":10}"));
    patterncheck::PictureLabels labels;
    labels.source = "capture /";
    for (int i = 0; i < 100; i++)   // of three octets each, so that the cuts fall within one
        labels.source += "\u20ac";
    labels.source += "/far.pcap";
    std::unique_ptr<XmlElement> svg = parseXml(picture.svg(labels));
    const std::string& title = svg->byId("source")->text;
    EXPECT_LE(title.size(), 136u);
    EXPECT_EQ(title.rfind("patterncheck: capture /\u20ac", 0), 0u) << title;
    EXPECT_EQ(title.substr(title.size() - 12), "\u20ac/far.pcap") << title;
    EXPECT_NE(title.find("\u2026"), std::string::npos) << title;
    for (size_t i = 0; i < title.size();) {   // whole UTF-8 characters
        unsigned char c = static_cast<unsigned char>(title[i]);
        size_t length = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
        ASSERT_NE(length, 0u) << "a character cut at " << i;
        for (size_t k = 1; k < length; k++)
            ASSERT_EQ(static_cast<unsigned char>(title.at(i + k)) & 0xc0, 0x80) << "a character cut at " << i;
        i += length;
    }
    EXPECT_NE(svg->byId("source")->attribute("font-size"), "18");
    std::vector<const XmlElement*> titles;
    svg->collect([](const XmlElement& e) { return e.name == "title"; }, titles);
    EXPECT_NE(titles.at(0)->text.find(labels.source), std::string::npos);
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

// The delay of the frames measured in an interval or a run, in milliseconds.
struct DelayFigures {
    uint64_t frames;
    double min, median, p99, max;
};

// A delay object as the intervals and the summary of a run that compared
// both ends carry it, with the comma before it.
std::string delayMember(const char* measured, const DelayFigures& d)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  ",\"delay\":{\"measured\":\"%s\",\"frames\":%" PRIu64 ",\"min_ms\":%.3f,\"median_ms\":%.3f,"
                  "\"p99_ms\":%.3f,\"max_ms\":%.3f,\"variation_ms\":%.3f}",
                  measured, d.frames, d.min, d.median, d.p99, d.max, d.max - d.min);
    return text;
}

// A synthetic run drawn with members added to its objects: to each interval
// what intervalExtra gives for its start, to the summary summaryExtra.
template <class IntervalExtra>
std::string drawWithDelays(const SyntheticRun& run, const IntervalExtra& intervalExtra, const std::string& summaryExtra)
{
    return drawSyntheticRun(run, [&](const std::string& line) {
        std::string extra;
        if (line.find("\"type\":\"interval\"") != std::string::npos)
            extra = intervalExtra(uint64_t(jsonNumber(line, "start")));
        else if (line.find("\"type\":\"summary\"") != std::string::npos)
            extra = summaryExtra;
        return line.substr(0, line.size() - 1) + extra + "}";
    });
}

// A horizontal step of a path, as the panels draw one a column.
// The milliseconds at which each column's steps stand.
struct DelayShape {
    double median, p99, min, max;
};

void expectColumns(const DelayReading& delay, size_t columns, const DelayShape& shape, double tolerance)
{
    struct Line {
        const char* legend;
        const std::vector<Step>& steps;
        std::vector<double> values;   // the ms a step may stand at
    };
    const Line lines[] = {
        {"median", delay.median, {shape.median}},
        {"99th percentile", delay.p99, {shape.p99}},
        {"range", delay.range, {shape.min, shape.max}},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.legend);
        EXPECT_EQ(line.steps.size(), columns * line.values.size());
        for (const Step& step : line.steps) {
            double ms = delay.ms(step.y);
            EXPECT_TRUE(std::any_of(line.values.begin(), line.values.end(),
                                    [&](double v) { return std::fabs(ms - v) < tolerance; }))
                << ms << " ms at x " << step.from;
        }
    }
}

// A minute at 1 s intervals: a column an interval.
const SyntheticRun aMinute{"a clean minute", 60, 1, 0, {}};

// Every interval's delay from `min` to 6 ms, median 3, 99th percentile 5.
struct DelayCase {
    const char* legend;
    const char* measured;
    double min;
    uint64_t nearMissed;
    const char* title;    // how the panel's title begins
    const char* header;   // in the header's line of the summary's delay
};

const DelayCase delayCases[] = {
    {"one-way, nothing missed", "one_way", 2, 0, "one-way delay (ms)",
     "one-way delay: frames 1800, min 2.000 ms, median 3.000 ms, 99th percentile 5.000 ms"},
    {"one-way, stamps out of order", "one_way", -0.5, 0, "one-way delay (ms)",
     "one-way delay: frames 1800, min -0.500 ms, median 3.000 ms, 99th percentile 5.000 ms"},
    {"variation, frames the near end missed", "variation", 2, 7, "delay variation above the run's least (ms)",
     "delay variation above the run's least (two clocks): frames 1800, min 2.000 ms, median 3.000 ms"},
    {"variation from the run's least", "variation", 0, 0, "delay variation above the run's least (ms)",
     "delay variation above the run's least (two clocks): frames 1800, min 0.000 ms, median 3.000 ms"},
};

std::ostream& operator<<(std::ostream& out, const DelayCase& row)
{
    return out << row.legend;
}

class DelayDrawn : public testing::TestWithParam<DelayCase> {};

std::string drawDelayCase(const DelayCase& row)
{
    const std::string summary = delayMember(row.measured, {1800, row.min, 3, 5, 6}) +
                                ",\"near_missed\":" + std::to_string(row.nearMissed);
    return drawWithDelays(
        aMinute, [&](uint64_t) { return delayMember(row.measured, {30, row.min, 3, 5, 6}); }, summary);
}

// The panel's title names what was measured; each column's median, 99th
// percentile and range stand where the scale puts them; the header gives
// the run's figures and the frames the near end missed, when it missed any.
TEST_P(DelayDrawn, ShowsWhatWasMeasured)
{
    const DelayCase& row = GetParam();
    std::unique_ptr<XmlElement> svg = parseXml(drawDelayCase(row));
    DelayReading delay = readDelay(*svg);
    EXPECT_EQ(delay.title.rfind(row.title, 0), 0u) << delay.title;
    for (const DelayCase& other : delayCases)
        EXPECT_EQ(svg->allText().find(other.title) != std::string::npos, std::string(other.title) == row.title)
            << other.title;
    expectColumns(delay, 60, {3, 5, row.min, 6}, 0.05);
    std::string header = svg->byId("header")->allText();
    EXPECT_NE(header.find(row.header), std::string::npos) << header;
    EXPECT_NE(header.find("frames the near record lacks " + std::to_string(row.nearMissed)), std::string::npos)
        << header;
    ASSERT_NE(svg->byId("legend-delay"), nullptr);
}

// The panel stands below the others, the time axis's labels below it, and
// the picture grows by its room: nothing falls outside; the scale's ticks
// are round, apart, and span what is drawn.
TEST_P(DelayDrawn, GrowsThePictureByItsRoom)
{
    std::unique_ptr<XmlElement> svg = parseXml(drawDelayCase(GetParam()));
    std::unique_ptr<XmlElement> plain = parseXml(drawSyntheticRun(aMinute));
    DelayReading delay = readDelay(*svg);
    const double height = svg->number("height");
    auto berBottomOf = [](const XmlElement& picture) {
        std::vector<const XmlElement*> ber;
        picture.byId("ber")->collect([](const XmlElement& e) { return e.name == "rect"; }, ber);
        return ber.empty() ? NAN : ber[0]->number("y") + ber[0]->number("height");
    };
    const double berBottom = berBottomOf(*svg);
    EXPECT_GT(delay.top - 20, berBottom) << "no room for the panel's title";
    // The header's lines of both ends move the panels above down as well.
    const double headerGrowth = berBottom - berBottomOf(*plain);
    EXPECT_NEAR(height - plain->number("height"), delay.bottom - berBottom + headerGrowth, 0.5);
    std::vector<const XmlElement*> ticks;
    svg->byId("time-axis")->collect([](const XmlElement& e) { return e.name == "text"; }, ticks);
    for (const XmlElement* tick : ticks)
        EXPECT_GT(tick->number("y"), delay.bottom + 8) << tick->text;
    std::vector<const XmlElement*> placed;
    svg->collect([](const XmlElement& e) { return e.has("y"); }, placed);
    for (const XmlElement* e : placed)
        EXPECT_LE(e->number("y") + (e->has("height") ? e->number("height") : 0), height) << e->name << " " << e->text;
    ASSERT_GE(delay.ticks.size(), 3u);
    EXPECT_LE(delay.ticks.size(), 6u);
    const double step = delay.ticks[1].second - delay.ticks[0].second;
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
    EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 || std::fabs(mantissa - 5) < 1e-9)
        << step;
    EXPECT_NEAR(std::remainder(delay.ticks[0].second, step), 0, 1e-9);
    for (size_t i = 1; i < delay.ticks.size(); i++) {
        EXPECT_NEAR(delay.ticks[i].second, delay.ticks[0].second + double(i) * step, 1e-9);
        EXPECT_GE(delay.ticks[i - 1].first - delay.ticks[i].first, 14);
    }
    EXPECT_GE(delay.ms(delay.top), 6);
    EXPECT_LE(delay.ms(delay.bottom), GetParam().min);
    // No scale below 0 where no delay is, and no tick labelled "-0".
    if (GetParam().min >= 0) {
        EXPECT_GE(delay.ms(delay.bottom), -1e-9);
        for (const auto& tick : delay.ticks)
            EXPECT_FALSE(std::signbit(tick.second)) << tick.second;
    }
    expectPanelsApart(*svg, true);
}

INSTANTIATE_TEST_SUITE_P(Table, DelayDrawn, testing::ValuesIn(delayCases), ByLegend());

// An interval whose delay no frame measured (its figures 0) leaves its
// column blank, not at 0; its neighbours are drawn.
TEST(DelayDrawn, AColumnWithoutFramesIsAGap)
{
    std::unique_ptr<XmlElement> svg = parseXml(drawWithDelays(
        aMinute,
        [](uint64_t start) {
            return delayMember("one_way", start == 30 ? DelayFigures{0, 0, 0, 0, 0} : DelayFigures{20, 2, 3, 5, 6});
        },
        ""));
    DelayReading delay = readDelay(*svg);
    AxisReading axis = readAxis(*svg);
    const double gapFrom = axis.x(30), gapTo = axis.x(31);
    struct Line {
        const char* legend;
        const std::vector<Step>& steps;
    };
    for (const Line& line : {Line{"median", delay.median}, Line{"99th percentile", delay.p99},
                             Line{"range", delay.range}}) {
        SCOPED_TRACE(line.legend);
        bool before = false, after = false;
        for (const Step& step : line.steps) {
            EXPECT_FALSE(step.from < gapTo - 0.5 && step.to > gapFrom + 0.5)
                << "a step from x " << step.from << " to " << step.to;
            before |= std::fabs(step.to - gapFrom) < 0.5;
            after |= std::fabs(step.from - gapTo) < 0.5;
        }
        EXPECT_TRUE(before && after);
    }
}

// A run of one end, or saved before both ends were compared, has no delay:
// no panel, and a run whose intervals all measured none draws the same.
TEST(DelayDrawn, NoDelayNoPanel)
{
    const std::string plain = drawSyntheticRun(aMinute);
    std::unique_ptr<XmlElement> svg = parseXml(plain);
    EXPECT_EQ(svg->byId("delay"), nullptr);
    EXPECT_EQ(svg->byId("legend-delay"), nullptr);
    EXPECT_EQ(svg->allText().find("delay"), std::string::npos);
    EXPECT_EQ(plain, drawWithDelays(
                         aMinute, [](uint64_t) { return delayMember("variation", {0, 0, 0, 0, 0}); }, ""));
}

// An hour's columns each merge four intervals: the lowest of their lowest,
// the highest of their highest, and the larger of their medians and of
// their 99th percentiles, each from another interval of the four.
TEST(DelayDrawn, AMergedColumnShowsTheWorstItHolds)
{
    const SyntheticRun hour{"an hour at 1 s intervals", 3600, 1, 0, {}};
    static const DelayFigures ofFour[4] = {
        {30, 1, 2, 3, 10},
        {30, 1, 8, 8.5, 8.5},
        {30, 1, 2, 9, 9},
        {30, 0.5, 2, 3, 4},
    };
    std::unique_ptr<XmlElement> svg =
        parseXml(drawWithDelays(hour, [](uint64_t start) { return delayMember("variation", ofFour[start % 4]); }, ""));
    ASSERT_NE(svg->allText().find("a column is 4 s"), std::string::npos);
    expectColumns(readDelay(*svg), 900, {8, 9, 0.5, 10}, 0.1);
}

// An interval object of the report: its times, its packets and the
// members given (",\"lost\":3,..."); the keys it lacks count 0.
std::string intervalObject(double start, double end, double packets, const std::string& members = "")
{
    char text[512];
    std::snprintf(text, sizeof text, "{\"type\":\"interval\",\"start\":%.6f,\"end\":%.6f,\"packets\":%.0f%s}", start,
                  end, packets, members.c_str());
    return text;
}

std::string drawObjects(const std::vector<std::string>& objects)
{
    patterncheck::Picture picture;
    for (const std::string& object : objects)
        if (!picture.take(object))
            throw std::runtime_error("the picture refused " + object);
    patterncheck::PictureLabels labels;
    labels.source = "objects made up";
    return picture.svg(labels);
}

// A minute of 1 s intervals at 1000 packets a second, with the members
// that membersAt gives for the second that an interval starts.
template <class MembersAt>
std::string drawMinute(const MembersAt& membersAt)
{
    std::vector<std::string> objects;
    for (uint64_t s = 0; s < 60; s++)
        objects.push_back(intervalObject(double(s), double(s + 1), 1000, membersAt(s)));
    return drawObjects(objects);
}

// The tops (or bottoms) of a path's bars or steps: each command M's y.
// The loss panel's scale, each half from 1 outwards: the ticks' lines a
// decade apart, labelled as the case says; and a column's bar of lost,
// not sent or undecided ends between the ticks of the decades around its count.
struct LossScaleCase {
    const char* legend;
    double lost, notSent, undecided;   // in second 30 of a minute
    std::vector<std::string> labels;   // of each half from 1 outwards, "" where a tick has none
};

std::ostream& operator<<(std::ostream& out, const LossScaleCase& row)
{
    return out << row.legend;
}

const LossScaleCase lossScaleCases[] = {
    {"318 lost", 318, 0, 0, {"1", "10", "100", "1k"}},
    {"1541 lost", 1541, 0, 0, {"1", "10", "100", "1k", "10k"}},
    {"8 lost, 2 not sent", 8, 2, 0, {"1", "10"}},
    {"2 lost, 8 undecided", 2, 0, 8, {"1", "10"}},
    {"27000 not sent, 5 undecided", 0, 27000, 5, {"1", "10", "100", "1k", "10k", "100k"}},
    {"a million not sent: every other decade labelled", 0, 1e6, 0, {"1", "", "100", "", "10k", "", "1M"}},
};

class LossScale : public testing::TestWithParam<LossScaleCase> {};

TEST_P(LossScale, TicksADecadeAndBarsBetweenThem)
{
    const LossScaleCase& row = GetParam();
    std::unique_ptr<XmlElement> svg = parseXml(drawMinute([&](uint64_t s) {
        return s != 30 ? std::string()
                       : patterncheck::format(",\"lost\":%.0f,\"not_sent\":%.0f,\"undecided\":%.0f", row.lost,
                                              row.notSent, row.undecided);
    }));
    const XmlElement* loss = svg->byId("loss");
    ASSERT_NE(loss, nullptr);
    const XmlElement& frame = *loss->children.at(1);   // after the time axis's grid
    ASSERT_EQ(frame.name, "rect");
    const double middle = frame.number("y") + frame.number("height") / 2;
    std::vector<LogTick> up, down;
    for (const LogTick& tick : logTicks(*loss, "loss-tick"))
        (tick.y < middle ? up : down).push_back(tick);
    auto outwards = [&](const LogTick& a, const LogTick& b) { return std::fabs(a.y - middle) < std::fabs(b.y - middle); };
    std::sort(up.begin(), up.end(), outwards);
    std::sort(down.begin(), down.end(), outwards);
    for (const auto& half : {up, down}) {
        std::vector<std::string> labels;
        for (const LogTick& tick : half)
            labels.push_back(tick.label);
        EXPECT_EQ(labels, row.labels);
        for (size_t i = 1; i < half.size(); i++)
            EXPECT_NEAR(std::fabs(half[i].y - half[i - 1].y), std::fabs(half[1].y - half[0].y), 0.2);
    }
    // A count between the decades' ticks, drawn by the path that shows it.
    struct Drawn {
        const char* path;
        double count;
        const std::vector<LogTick>& ticks;
    };
    for (const Drawn& d : {Drawn{"lost", row.lost, up}, Drawn{"not-sent-edge", row.notSent, down},
                           Drawn{"undecided", row.undecided, down}}) {
        SCOPED_TRACE(d.path);
        std::vector<std::pair<double, double>> points = pathPoints(loss->byId(d.path));
        ASSERT_EQ(points.size(), d.count > 0 ? 1u : 0u);
        if (points.empty())
            continue;
        const size_t decade = size_t(std::floor(std::log10(d.count) + 1e-9));
        const double y = std::fabs(points[0].second - middle);
        ASSERT_LT(decade, d.ticks.size());
        EXPECT_GE(y, std::fabs(d.ticks[decade].y - middle) - 0.1);
        if (decade + 1 < d.ticks.size())
            EXPECT_LT(y, std::fabs(d.ticks[decade + 1].y - middle));
        else
            EXPECT_LE(y, std::fabs(d.ticks[decade].y - middle) + 0.1) << "beyond the scale";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LossScale, testing::ValuesIn(lossScaleCases), ByLegend());

// The picture's other logarithmic scales: the bit-error ratio's and the
// loss bursts', a tick a decade with light lines, labelled.
TEST(LogScales, BitErrorRatioAndBurstsTickEachDecade)
{
    std::vector<std::string> objects;
    // As many bit errors as a packet has bits, in 1000 packets: a ratio of 1e-3.
    const std::string errors = patterncheck::format(",\"bit_errors\":%llu", (unsigned long long)patterncheck::bitsPerPacket);
    for (uint64_t s = 0; s < 60; s++)
        objects.push_back(intervalObject(double(s), double(s + 1), 1000, s == 10 ? errors : ""));
    objects.push_back("{\"type\":\"summary\",\"version\":4,\"longest_loss_burst\":70,\"loss_bursts\":"
                      "{\"1\":318,\"2-15\":12,\"16-63\":0,\"64+\":1},\"exit_status\":1}");
    std::unique_ptr<XmlElement> svg = parseXml(drawObjects(objects));
    struct Scale {
        const char* panel;
        const char* kind;
        std::vector<std::string> labels;   // from the top down
    };
    for (const Scale& scale : {Scale{"ber", "ber-tick", {"1e-3", "1e-4", "1e-5", "1e-6"}},
                               Scale{"bursts", "burst-tick", {"100", "10", "1"}}}) {
        SCOPED_TRACE(scale.panel);
        std::vector<LogTick> ticks = logTicks(*svg->byId(scale.panel), scale.kind);
        std::sort(ticks.begin(), ticks.end(), [](const LogTick& a, const LogTick& b) { return a.y < b.y; });
        std::vector<std::string> labels;
        for (const LogTick& tick : ticks)
            labels.push_back(tick.label);
        EXPECT_EQ(labels, scale.labels);
    }
    // The ratio's bar reaches its decade's tick.
    std::vector<LogTick> ber = logTicks(*svg->byId("ber"), "ber-tick");
    std::vector<std::pair<double, double>> bar = pathPoints(svg->byId("ber-bars"));
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_NEAR(bar[0].second, ber.back().y, 0.2) << "1e-3 at the top";
}

// Duplicates, packets out of order and corrupted packets each have a lane
// with a mark over each run of seconds that had any, and nothing elsewhere;
// undecided steps are hatched bars in their columns of the loss panel.
struct MarkedCase {
    const char* legend;
    const char* key;                                         // the interval's member
    std::vector<std::pair<uint64_t, uint64_t>> runs;   // seconds from, to, of a minute
};

std::ostream& operator<<(std::ostream& out, const MarkedCase& row)
{
    return out << row.legend;
}

const MarkedCase markedCases[] = {
    {"duplicates in one second and in three", "duplicates", {{3, 4}, {40, 43}}},
    {"corrupted packets in the first second", "corrupted", {{0, 1}}},
    {"packets out of order in the last second", "out_of_order", {{59, 60}}},
    {"undecided steps across a fade", "undecided", {{20, 25}}},
};

class Marked : public testing::TestWithParam<MarkedCase> {};

TEST_P(Marked, InTheColumnsThatHadThemAndNowhereElse)
{
    const MarkedCase& row = GetParam();
    auto inRun = [&](uint64_t s) {
        return std::any_of(row.runs.begin(), row.runs.end(), [&](const auto& r) { return s >= r.first && s < r.second; });
    };
    std::unique_ptr<XmlElement> svg = parseXml(drawMinute([&](uint64_t s) {
        return inRun(s) ? patterncheck::format(",\"%s\":%llu", row.key, (unsigned long long)(s + 2)) : std::string();
    }));
    AxisReading axis = readAxis(*svg);
    std::vector<const XmlElement*> marks;
    svg->byId("marked-packets")->collect([](const XmlElement& e) { return e.name == "rect" && e.has("class"); }, marks);
    const bool undecided = std::string(row.key) == "undecided";
    ASSERT_EQ(marks.size(), undecided ? 0u : row.runs.size());
    for (size_t i = 0; i < marks.size(); i++) {
        EXPECT_EQ(marks[i]->attribute("class"), row.key);
        EXPECT_NEAR(marks[i]->number("x"), axis.x(double(row.runs[i].first)), 0.2);
        EXPECT_NEAR(marks[i]->number("x") + marks[i]->number("width"), axis.x(double(row.runs[i].second)), 0.2);
        uint64_t count = 0;
        for (uint64_t s = row.runs[i].first; s < row.runs[i].second; s++)
            count += s + 2;
        EXPECT_EQ(marks[i]->children.at(0)->text.rfind(std::to_string(count) + " ", 0), 0u)
            << marks[i]->children.at(0)->text;
    }
    // The loss panel: undecided bars in exactly their columns, nothing lost or not sent.
    std::vector<std::pair<double, double>> bars = pathPoints(svg->byId("undecided"));
    std::vector<uint64_t> seconds;
    for (const auto& bar : bars)
        seconds.push_back(uint64_t(std::lround((bar.first - axis.x(0)) / (axis.x(1) - axis.x(0)))));
    std::vector<uint64_t> expected;
    for (uint64_t s = 0; s < 60 && undecided; s++)
        if (inRun(s))
            expected.push_back(s);
    EXPECT_EQ(seconds, expected);
    EXPECT_TRUE(pathPoints(svg->byId("lost")).empty());
    EXPECT_TRUE(pathPoints(svg->byId("not-sent-edge")).empty());
    ASSERT_NE(svg->byId(std::string("legend-") + row.key), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, Marked, testing::ValuesIn(markedCases), ByLegend());

// A run that ends part-way into a column: its last column is drawn as wide
// as the time its intervals cover, at the rate of that time, not as a
// whole column at a fraction of it; an interval shorter than half the run's
// draws no rate (a few frames in 20 ms would be a spike), so a column that
// holds nothing else has none.
struct PartialCase {
    const char* legend;
    uint64_t whole;        // whole intervals of 1 s at 1000 packets a second
    double last;           // and a last one this long, at that rate
    double columnSeconds;  // as the axis's title gives it
    bool drawn;            // whether the last column has a rate
};

std::ostream& operator<<(std::ostream& out, const PartialCase& row)
{
    return out << row.legend;
}

const PartialCase partialCases[] = {
    {"a minute and 20 ms: no rate of its own", 60, 0.02, 1, false},
    {"a minute and 0.6 s", 60, 0.6, 1, true},
    {"1031 s and 0.5 s, in columns of 2 s", 1031, 0.5, 2, true},
};

class PartialColumn : public testing::TestWithParam<PartialCase> {};

TEST_P(PartialColumn, IsAsWideAsItsTimeAtItsRate)
{
    const PartialCase& row = GetParam();
    std::vector<std::string> objects;
    for (uint64_t s = 0; s < row.whole; s++)
        objects.push_back(intervalObject(double(s), double(s + 1), 1000));
    const double end = double(row.whole) + row.last;
    objects.push_back(intervalObject(double(row.whole), end, 1000 * row.last));
    std::unique_ptr<XmlElement> svg = parseXml(drawObjects(objects));
    ASSERT_NE(svg->allText().find(patterncheck::format("a column is %g s", row.columnSeconds)), std::string::npos);
    AxisReading axis = readAxis(*svg);
    std::vector<Step> means = steps(svg->byId("packets-mean"));
    ASSERT_FALSE(means.empty());
    const Step& last = means.back();
    const double lastColumn = std::floor(double(row.whole) / row.columnSeconds) * row.columnSeconds;
    if (!row.drawn) {
        EXPECT_NEAR(last.to, axis.x(lastColumn), 0.15) << "the short column has no rate";
        EXPECT_NEAR(last.y, means.front().y, 0.1);
        return;
    }
    EXPECT_NEAR(last.from, axis.x(lastColumn), 0.15);
    EXPECT_NEAR(last.to, axis.x(end), 0.15);
    EXPECT_NEAR(last.to - last.from, (end - lastColumn) / row.columnSeconds * (axis.x(row.columnSeconds) - axis.x(0)),
                0.2);
    EXPECT_NEAR(last.y, means.front().y, 0.1) << "the rate of the time it covers";
}

INSTANTIATE_TEST_SUITE_P(Table, PartialColumn, testing::ValuesIn(partialCases), ByLegend());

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
    expectLegendAddsUp(*parseXml(drawn),
                       jsonNumber(summaries[0], "seconds") + jsonNumber(summaries[0], "unchecked_seconds"));

    writeFile(folder.file("run.jsonl"), checker.output());
    Process redraw("patterncheck", {"--svg", folder.file("b.svg"), "--from-json", folder.file("run.jsonl")});
    EXPECT_EQ(redraw.wait(), 0) << redraw.errors();
    EXPECT_EQ(redraw.output(), "");
    std::string redrawn = contentsOf(folder.file("b.svg"));
    EXPECT_EQ(withoutLinesNaming(redrawn, "run.jsonl"), withoutLinesNaming(drawn, "a.pcap"));
}

// Both ends' captures, two clocks, frames the near capture missed: the
// program draws the delay's variation and says what the near end missed,
// and draws the same again from its saved JSON.
TEST(Program, DrawsBothEndsDelayAndTheSameFromItsJson)
{
    LineConditions c;
    c.durationS = 6;
    c.delayS = 0.25;
    c.farClockOffsetS = 3600;
    c.nearMissed = {40, 41, 42};
    LineRun run = runLine(c);
    TemporaryFolder folder;
    Process checker("patterncheck", bothEndsFiles(folder, run, {"--json", "--svg", folder.file("a.svg")}));
    checker.wait();
    std::vector<std::string> summaries = objectsOfType(checker.output(), "summary");
    ASSERT_EQ(summaries.size(), 1u) << checker.errors();
    const double missed = jsonNumber(summaries[0], "near_missed");
    EXPECT_GT(missed, 0) << summaries[0];
    std::string drawn = contentsOf(folder.file("a.svg"));
    std::unique_ptr<XmlElement> svg = parseXml(drawn);
    DelayReading delay = readDelay(*svg);
    EXPECT_EQ(delay.title.rfind("delay variation above the run's least (ms)", 0), 0u) << delay.title;
    EXPECT_FALSE(delay.median.empty());
    std::string header = svg->byId("header")->allText();
    EXPECT_NE(header.find("delay variation above the run's least (two clocks): frames "), std::string::npos) << header;
    EXPECT_NE(header.find("frames the near record lacks " + std::to_string(uint64_t(missed))), std::string::npos)
        << header;

    writeFile(folder.file("run.jsonl"), checker.output());
    Process redraw("patterncheck", {"--svg", folder.file("b.svg"), "--from-json", folder.file("run.jsonl")});
    EXPECT_EQ(redraw.wait(), 0) << redraw.errors();
    EXPECT_EQ(withoutLinesNaming(contentsOf(folder.file("b.svg")), "run.jsonl"), withoutLinesNaming(drawn, "far.pcap"));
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
