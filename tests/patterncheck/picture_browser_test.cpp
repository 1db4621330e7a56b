// patterncheck's picture rendered by a real browser engine: headless Chromium
// from Debian's packages turns the synthetic runs' pictures into PNG files,
// and the pixels where the band puts an unavailable period and an isolated
// severely errored second must have those classes' colours.

#include "Files.h"
#include "Legend.h"
#include "Picture.h"
#include "Process.h"
#include "SyntheticRun.h"
#include "Xml.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <png.h>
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

}  // namespace
