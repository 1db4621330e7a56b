/*
 * Turns a list of figures into one line of output, either a JSON object or plain text. Each Field
 * carries its value already formatted in both forms, so the line makers only select and join: a
 * null key keeps a field out of the JSON, a null label out of the text. Rows and headings share
 * one routine, which keeps their columns in step.
 */
#include "ReportFields.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace patterncheck {

std::string format(const char* pattern, ...)
{
    char small[256];
    va_list args;
    va_start(args, pattern);
    int n = vsnprintf(small, sizeof small, pattern, args);
    va_end(args);
    if (n < 0)
        return "";
    // The count leaves out the terminating null, so 255 characters still fit here and 256 take the
    // second pass.
    if (size_t(n) < sizeof small)
        return std::string(small, size_t(n));
    std::string text(size_t(n) + 1, '\0');
    // The first pass used up the argument list, so it must be started again.
    va_start(args, pattern);
    vsnprintf(&text[0], text.size(), pattern, args);
    va_end(args);
    text.resize(size_t(n));
    return text;
}

Field countField(const char* key, const char* label, uint64_t value, int width)
{
    std::string text = format("%" PRIu64, value);
    return {key, label, text, text, width};
}

Field realField(const char* key, const char* label, double value, const char* jsonFormat, const char* textFormat,
                int width)
{
    return {key, label, format(jsonFormat, value), format(textFormat, value), width};
}

std::string jsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) < 0x20)
            quoted += format("\\u%04x", unsigned(static_cast<unsigned char>(c)));
        else
            quoted += c;
    }
    return quoted + "\"";
}

std::string jsonObject(const char* type, const std::vector<Field>& fields)
{
    std::string line = format("{\"type\":\"%s\"", type);
    // The value goes in as it stands, so a string must already have been through jsonString.
    for (const Field& f : fields)
        if (f.key)
            line += format(",\"%s\":", f.key) + f.json;
    return line + "}";
}

namespace {

std::string aligned(const std::string& text, int width)
{
    // Width -8 pads on the right to 8; longer text is never cut.
    if (width < 0)
        return format("%-*s", -width, text.c_str());
    return format("%*s", width, text.c_str());
}

// The fields that have a label, each aligned to its width, blank-separated:
// their values, or their headings.
std::string columns(const std::vector<Field>& fields, bool headings)
{
    std::string line;
    for (const Field& f : fields)
        if (f.label)
            line += (line.empty() ? "" : " ") + aligned(headings ? std::string(f.label) : f.text, f.width);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

}  // namespace

std::string tableRow(const std::vector<Field>& fields)
{
    return columns(fields, false);
}

std::string tableHeading(const std::vector<Field>& fields)
{
    return columns(fields, true);
}

std::string textList(const std::string& prefix, const std::vector<Field>& fields)
{
    std::string line = prefix + ":";
    bool first = true;
    for (const Field& f : fields) {
        if (!f.label)
            continue;
        line += first ? " " : ", ";
        // An empty label, unlike a null one, still prints the value, alone.
        line += f.label[0] ? std::string(f.label) + " " + f.text : f.text;
        first = false;
    }
    return line;
}

}  // namespace patterncheck
