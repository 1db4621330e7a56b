#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The figures of a report, each once with its JSON key, its text label and
// its value in both forms, so that the text lines and the JSON objects are
// made from one list and cannot disagree. Lines grow as long as they need.
namespace patterncheck {

struct Field {
    const char* key;     // JSON key; null: text only
    const char* label;   // text label or column heading; null: JSON only
    std::string json;    // the value as JSON
    std::string text;    // the value as text
    int width = 0;       // column width in a table row; negative: left-aligned
};

// printf into a string of whatever length it takes.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

Field countField(const char* key, const char* label, uint64_t value, int width = 8);
// A number with its JSON and text formats (printf, one double).
Field realField(const char* key, const char* label, double value, const char* jsonFormat, const char* textFormat,
                int width = 0);

// Text as a JSON string, quoted, with what JSON escapes escaped.
std::string jsonString(const std::string& text);
// {"type":"TYPE",key:value,...} of the fields that have a key.
std::string jsonObject(const char* type, const std::vector<Field>& fields);
// A table row: each field with a label, right-aligned to its width, blank-separated.
std::string tableRow(const std::vector<Field>& fields);
// The table's heading line, from the same fields.
std::string tableHeading(const std::vector<Field>& fields);
// "PREFIX: label value, label value, ..." of the fields that have a label.
std::string textList(const std::string& prefix, const std::vector<Field>& fields);

}  // namespace patterncheck
