// patterncheck's picture rendered by a real browser engine: headless Chromium
// from Debian's packages turns the synthetic runs' pictures into PNG files,
// and the pixels where the band puts an unavailable period and an isolated
// severely errored second must have those classes' colours; the program's
// picture of an impaired capture has its marks' and bars' colours where they
// stand; and in every picture, as the browser lays out its text, no two
// texts overlap and none is cut off at the picture's edge.

#include "BothEndsFiles.h"
#include "CaptureFile.h"
#include "Files.h"
#include "Legend.h"
#include "LineModel.h"
#include "Picture.h"
#include "Process.h"
#include "Report.h"
#include "SyntheticRun.h"
#include "Xml.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <png.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using patterncheck::SecondClass;

struct Image {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // The colour of a pixel as "#rrggbb".
    std::string at(double x, double y) const
    {
        unsigned column = unsigned(x), row = unsigned(y);
        if (column >= width || row >= height)
            return "outside";
        const uint8_t* p = &rgba[(size_t(row) * width + column) * 4];
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", p[0], p[1], p[2]);
        return text;
    }
};

Image readPng(const std::string& path)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        throw std::runtime_error("reading " + path + ": " + png.message);
    png.format = PNG_FORMAT_RGBA;
    Image image;
    image.width = png.width;
    image.height = png.height;
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr))
        throw std::runtime_error("decoding " + path + ": " + png.message);
    return image;
}

// Whether two "#rrggbb" colours differ by at most a little in each channel.
bool near(const std::string& a, const std::string& b)
{
    if (a.size() != 7 || b.size() != 7)
        return false;
    for (int i = 1; i < 7; i += 2)
        if (std::abs(std::stoi(a.substr(i, 2), nullptr, 16) - std::stoi(b.substr(i, 2), nullptr, 16)) > 6)
            return false;
    return true;
}


// The document rendered at its own size, one pixel a unit, by headless
// Chromium with a new, empty profile and nothing that reaches the network.
Image render(const TemporaryFolder& folder, const std::string& document, int width, int height)
{
    std::string svg = folder.file("picture.svg"), png = folder.file("picture.png");
    FILE* file = std::fopen(svg.c_str(), "wb");
    if (!file || std::fwrite(document.data(), 1, document.size(), file) != document.size() || std::fclose(file) != 0)
        throw std::runtime_error("writing " + svg);
    Process chromium("/usr/bin/chromium",
                     {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                      "--disable-background-networking", "--disable-component-update", "--disable-sync",
                      "--hide-scrollbars", "--force-device-scale-factor=1",
                      "--user-data-dir=" + folder.file("profile"), "--screenshot=" + png,
                      "--window-size=" + std::to_string(width) + "," + std::to_string(height), "file://" + svg});
    int status = chromium.wait();
    if (status != 0)
        throw std::runtime_error("chromium ended with status " + std::to_string(status) + ": " + chromium.errors());
    return readPng(png);
}

class Rendered : public testing::TestWithParam<SyntheticRun> {};

TEST_P(Rendered, BandHasTheClassesColoursWhereTheyStand)
{
    TemporaryFolder folder;
    std::string document = drawSyntheticRun(GetParam());
    std::unique_ptr<XmlElement> svg = parseXml(document);
    int width = int(svg->number("width")), height = int(svg->number("height"));
    Image image = render(folder, document, width, height);
    ASSERT_EQ(image.width, unsigned(width));
    ASSERT_EQ(image.height, unsigned(height));

    std::vector<const XmlElement*> rects;
    svg->byId("seconds")->collect([](const XmlElement& e) { return e.name == "rect" && e.has("class"); }, rects);
    ASSERT_FALSE(rects.empty());
    size_t marked = 0;
    for (const XmlElement* rect : rects) {
        SecondClass c = SecondClass::errorFree;
        for (unsigned i = 0; i < patterncheck::secondClasses; i++)
            if (rect->attribute("class") == patterncheck::secondClassName(SecondClass(i)))
                c = SecondClass(i);
        double x = rect->number("x") + rect->number("width") / 2;
        double y = rect->number("y") + rect->number("height") / 2;
        // An error-free stretch is looked at away from its ends, where a
        // narrow neighbour may be drawn over it.
        if (c == SecondClass::errorFree)
            x = rect->number("x") + std::min(10.0, rect->number("width") / 2);
        marked += c != SecondClass::errorFree;
        EXPECT_TRUE(near(image.at(x, y), patterncheck::Picture::classColour(c)))
            << rect->attribute("class") << " at " << x << "," << y << " is " << image.at(x, y);
    }
    EXPECT_EQ(marked, GetParam().marked.size());
    // The rest of the picture rendered too: the verdict's white words on its badge.
    const XmlElement* verdict = svg->byId("verdict");
    ASSERT_NE(verdict, nullptr);
    EXPECT_NE(image.at(verdict->number("x") - 60, verdict->number("y") - 6), "#ffffff");
}

INSTANTIATE_TEST_SUITE_P(Synthetic, Rendered, testing::ValuesIn(syntheticRuns()), ByLegend());

// 20.02 s of a stream at 1000 packets a second with what a line does to it:
// in second 3 every 50th packet copied, in second 5 every 10th with a bit
// flipped, in second 7 a burst of 30 packets lost and three single ones, from
// 10 s to 13 s a fade (3000 undecided steps), in second 15 two packets
// swapped, in second 17 100 steps not sent (the counter skips, the line's
// slots do not), and a last 20 ms.
std::vector<CapturedFrame> impairedStream()
{
    std::vector<CapturedFrame> frames;
    unsigned counter = 0;
    for (unsigned i = 0; i < 20020; i++) {
        const uint64_t timeUs = uint64_t(i) * 1000;
        const unsigned c = counter;
        counter += i >= 17000 && i < 17100 ? 2 : 1;
        if ((i >= 10000 && i < 13000) || (i >= 7000 && i < 7030) || i == 7100 || i == 7300 || i == 7500)
            continue;
        frames.push_back({timeUs, testPacketWithCounter(c)});
        if (i >= 5000 && i < 6000 && i % 10 == 0)
            frames.back().octets[100] ^= 0x10;
        if (i >= 3000 && i < 4000 && i % 50 == 0)
            frames.push_back(frames.back());
        if (i == 15001)
            std::swap(frames[frames.size() - 2].octets, frames.back().octets);
    }
    return frames;
}

// The program's picture of the impaired capture and its JSON report.
struct ProgramRun {
    std::string document, json;
};

const ProgramRun& impairedRun()
{
    static const ProgramRun run = [] {
        TemporaryFolder folder;
        writeCaptureFile(folder.file("impaired.pcap"), DLT_EN10MB, impairedStream());
        Process checker("patterncheck",
                        {"-r", folder.file("impaired.pcap"), "--json", "--svg", folder.file("impaired.svg")});
        checker.wait();
        return ProgramRun{contentsOf(folder.file("impaired.svg")), checker.output()};
    }();
    return run;
}

// Both ends of a modelled 40 kbit/s line compared, two clocks, a hop of
// 250 ms, drops, a fade, copies and flips, frames the near end missed: the
// program's picture with its delay panel, and a fourth line in its header.
std::string bothEndsRun()
{
    LineConditions c;
    c.durationS = 12;
    c.delayS = 0.25;
    c.farClockOffsetS = 3600;
    c.drops = {60, 61, 62, 150};
    c.fades = {{6, 1.5}};
    c.duplicates = {100};
    c.flips = {{120, 3}};
    c.nearMissed = {40, 41, 42};
    LineRun line = runLine(c);
    TemporaryFolder folder;
    Process checker("patterncheck", bothEndsFiles(folder, line, {"--svg", folder.file("both.svg")}));
    checker.wait();
    return contentsOf(folder.file("both.svg"));
}

// The same run as far as its summary: the program killed before its end.
std::string withoutSummary()
{
    patterncheck::Picture picture;
    std::istringstream lines(impairedRun().json);
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"summary\"") == std::string::npos)
            picture.take(line);
    patterncheck::PictureLabels labels;
    labels.source = "a run killed before its summary";
    return picture.svg(labels);
}

// Each mark of duplicates, packets out of order and corrupted packets, the
// lost packets' bar and the undecided steps' hatch have their colours where
// the document puts them, and the counts are the capture's.
TEST(RenderedImpaired, MarksAndBarsHaveTheirColours)
{
    const ProgramRun& run = impairedRun();
    std::vector<std::string> summaries = objectsOfType(run.json, "summary");
    ASSERT_EQ(summaries.size(), 1u) << run.json;
    struct Count {
        const char* key;
        double n;
    };
    for (const Count& c : {Count{"lost", 33}, Count{"not_sent", 100}, Count{"undecided", 3000},
                           Count{"duplicates", 20}, Count{"out_of_order", 1}, Count{"corrupted", 100}})
        EXPECT_EQ(jsonNumber(summaries[0], c.key), c.n) << c.key;
    TemporaryFolder folder;
    std::unique_ptr<XmlElement> svg = parseXml(run.document);
    Image image = render(folder, run.document, int(svg->number("width")), int(svg->number("height")));
    std::vector<const XmlElement*> marks;
    svg->byId("marked-packets")->collect([](const XmlElement& e) { return e.name == "rect" && e.has("class"); }, marks);
    ASSERT_EQ(marks.size(), 3u);
    for (const XmlElement* mark : marks) {
        double x = mark->number("x") + mark->number("width") / 2, y = mark->number("y") + mark->number("height") / 2;
        EXPECT_TRUE(near(image.at(x, y), mark->attribute("fill")))
            << mark->attribute("class") << " at " << x << "," << y << " is " << image.at(x, y);
    }
    // A bar's path: "Mx,yh w V base ...": its middle.
    auto middleOf = [&](const char* id, double& x, double& y) {
        double x0, y0, w, base;
        const std::string& d = svg->byId(id)->attribute("d");
        ASSERT_EQ(std::sscanf(d.c_str(), "M%lf,%lfh%lfV%lf", &x0, &y0, &w, &base), 4) << d;
        x = x0 + w / 2;
        y = (y0 + base) / 2;
    };
    double x, y;
    middleOf("lost", x, y);
    EXPECT_TRUE(near(image.at(x, y), svg->byId("lost")->attribute("fill"))) << image.at(x, y);
    // The hatch: some pixels across the bar have the stripes' colour, the rest the ground's.
    middleOf("undecided", x, y);
    int striped = 0;
    for (int dx = -6; dx <= 6; dx++)
        striped += near(image.at(x + dx, y), svg->byId("undecided")->attribute("stroke"));
    EXPECT_GT(striped, 0);
    EXPECT_LT(striped, 13);
}

// The texts of a document as the browser lays them out: a page that holds
// the document and a script that writes each text's box into the page,
// which --dump-dom prints once the page has loaded.
struct TextBox {
    double x, y, width, height;
    std::string text;
};

std::vector<TextBox> textBoxes(const TemporaryFolder& folder, const std::string& document)
{
    const std::string page = folder.file("boxes.html");
    const std::string html =
        "<!DOCTYPE html><html><body style=\"margin:0\">" + document +
        "<pre id=\"boxes\"></pre><script>"
        "const lines = [];"
        "for (const t of document.querySelectorAll('svg text')) {"
        "  const b = t.getBoundingClientRect();"
        "  lines.push([b.x, b.y, b.width, b.height].join(' ') + ' ' + t.textContent);"
        "}"
        "document.getElementById('boxes').textContent = lines.join('\\n');"
        "</script></body></html>";
    FILE* file = std::fopen(page.c_str(), "wb");
    if (!file || std::fwrite(html.data(), 1, html.size(), file) != html.size() || std::fclose(file) != 0)
        throw std::runtime_error("writing " + page);
    Process chromium("/usr/bin/chromium",
                     {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                      "--disable-background-networking", "--disable-component-update", "--disable-sync",
                      "--force-device-scale-factor=1", "--user-data-dir=" + folder.file("profile"),
                      "--window-size=1200,1200", "--dump-dom", "file://" + page});
    if (int status = chromium.wait(); status != 0)
        throw std::runtime_error("chromium ended with status " + std::to_string(status) + ": " + chromium.errors());
    const std::string dom = chromium.output();
    const size_t from = dom.find("<pre id=\"boxes\">"), to = dom.find("</pre>", from);
    if (from == std::string::npos || to == std::string::npos)
        throw std::runtime_error("no boxes in the page: " + dom.substr(0, 200));
    std::istringstream lines(dom.substr(from + 17, to - from - 17));
    std::vector<TextBox> boxes;
    for (std::string line; std::getline(lines, line);) {
        TextBox box;
        int used = 0;
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %n", &box.x, &box.y, &box.width, &box.height, &used) != 4)
            throw std::runtime_error("a box not understood: " + line);
        box.text = line.substr(size_t(used));
        boxes.push_back(box);
    }
    return boxes;
}

struct PictureCase {
    const char* legend;
    std::string (*document)();
};

std::ostream& operator<<(std::ostream& out, const PictureCase& row)
{
    return out << row.legend;
}

const PictureCase pictureCases[] = {
    {"a clean hour", [] { return drawSyntheticRun(syntheticRuns()[0]); }},
    {"a day with one unavailable period", [] { return drawSyntheticRun(syntheticRuns()[1]); }},
    {"a week with one isolated severely errored second", [] { return drawSyntheticRun(syntheticRuns()[2]); }},
    {"an impaired capture drawn by the program", [] { return impairedRun().document; }},
    {"a run without its summary", withoutSummary},
    {"both ends of a modelled line compared", bothEndsRun},
};

class Laid : public testing::TestWithParam<PictureCase> {};

// No text overlaps another (a pixel of their boxes' edges aside) and every
// text lies within the picture.
TEST_P(Laid, TextsStandApartWithinThePicture)
{
    TemporaryFolder folder;
    const std::string document = GetParam().document();
    std::unique_ptr<XmlElement> svg = parseXml(document);
    const double width = svg->number("width"), height = svg->number("height");
    std::vector<TextBox> boxes = textBoxes(folder, document);
    std::vector<const XmlElement*> texts;
    svg->collect([](const XmlElement& e) { return e.name == "text"; }, texts);
    ASSERT_EQ(boxes.size(), texts.size());
    for (const TextBox& b : boxes) {
        EXPECT_GE(b.x, 0) << b.text;
        EXPECT_GE(b.y, 0) << b.text;
        EXPECT_LE(b.x + b.width, width) << b.text;
        EXPECT_LE(b.y + b.height, height) << b.text;
    }
    for (size_t i = 0; i < boxes.size(); i++) {
        for (size_t j = i + 1; j < boxes.size(); j++) {
            const TextBox& a = boxes[i];
            const TextBox& b = boxes[j];
            bool apart = a.x + a.width <= b.x + 1 || b.x + b.width <= a.x + 1 || a.y + a.height <= b.y + 1 ||
                         b.y + b.height <= a.y + 1;
            EXPECT_TRUE(apart) << "\"" << a.text << "\" at " << a.x << "," << a.y << " and \"" << b.text << "\" at "
                               << b.x << "," << b.y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, Laid, testing::ValuesIn(pictureCases), ByLegend());

}  // namespace
