#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One JSON object on one line, as patterncheck's JSON report writes them: its
// members' keys and the text of their values, read without copying (the text
// must outlive the object). A nested object or array is kept whole as text,
// so that it can be read by another JsonObject.
namespace patterncheck {

class JsonObject {
public:
    // False when the text is not one JSON object (blanks around it allowed),
    // or has more members than it keeps, or nests deeper than it follows.
    bool parse(std::string_view text);

    // The value's text under the key: a number, a quoted string with its
    // quotes, true, false, null, or a nested object or array. Empty when absent.
    std::string_view value(const char* key) const;
    bool has(const char* key) const { return !value(key).empty(); }
    // A number; fallback when absent or not a number.
    double number(const char* key, double fallback = 0) const;
    // A count (digits only); fallback when absent or not one.
    uint64_t count(const char* key, uint64_t fallback = 0) const;
    // A string without its quotes, escapes left as they stand; empty when absent.
    std::string_view text(const char* key) const;

    static constexpr size_t maxMembers = 64;
    static constexpr int maxDepth = 8;

private:
    struct Member {
        std::string_view key, value;
    };
    Member members_[maxMembers];
    size_t count_ = 0;
};

}  // namespace patterncheck
