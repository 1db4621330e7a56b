// Fuzz target: the picture drawn from a saved run (patterncheck --from-json).
// The input is the file's text, split into lines as the program splits them;
// whatever the lines hold, the picture is one well-formed SVG document made
// of the drawing's own elements only, with no script, link or event handler.
#include "FuzzCheck.h"
#include "Picture.h"
#include "Xml.h"

#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <string_view>

namespace {

bool wellFormedDrawing(const std::string& document)
{
    static const std::set<std::string> drawn = {"svg",  "title", "defs", "pattern", "g",    "rect",
                                                 "path", "line",  "text", "circle"};
    std::unique_ptr<XmlElement> root;
    try {
        root = parseXml(document);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    std::vector<const XmlElement*> strangers;
    root->collect(
        [](const XmlElement& e) {
            bool stranger = drawn.count(e.name) == 0;
            for (const auto& attribute : e.attributes)
                stranger |= attribute.first.rfind("on", 0) == 0 || attribute.first.find("href") != std::string::npos;
            return stranger;
        },
        strangers);
    return root->name == "svg" && strangers.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    patterncheck::Picture picture;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.size() <= patterncheck::Picture::maxLine)
            picture.take(line);
        start = end + 1;
    }
    if (!picture.empty())
        FUZZ_CHECK(wellFormedDrawing(picture.svg({"a saved run", 0, "UTC"})));
    return 0;
}
