/*
 * Checks a text as one JSON object and notes where each top-level member's key and value lie,
 * leaving the values undecoded. A cursor walks the text once, and nested objects and arrays are
 * checked for form but kept as a single value. The accessors then look a key up in those members
 * and convert its raw text on each call, giving the fallback or an empty view where the type does
 * not fit. They therefore depend on a parse that has returned true.
 */
#include "JsonObject.h"

#include <cstdlib>
#include <cmath>
#include <cstring>

namespace patterncheck {

namespace {

// A reader over the text that moves on only over what it recognises.
struct Cursor {
    const char* at;
    const char* end;

    void skipBlanks()
    {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n'))
            at++;
    }
    bool take(char c)
    {
        skipBlanks();
        if (at == end || *at != c)
            return false;
        at++;
        return true;
    }
    // A string from its opening quote to its closing one, escapes passed over.
    bool string()
    {
        if (at == end || *at != '"')
            return false;
        for (at++; at < end; at++) {
            // The character after a backslash is skipped unread, so an escaped quote does not end
            // the string.
            if (*at == '\\') {
                if (++at == end)
                    return false;
            } else if (*at == '"') {
                at++;
                return true;
            } else if (static_cast<unsigned char>(*at) < 0x20) {
                return false;
            }
        }
        return false;
    }
    bool word(const char* w)
    {
        size_t n = std::strlen(w);
        if (size_t(end - at) < n || std::memcmp(at, w, n) != 0)
            return false;
        at += n;
        return true;
    }
    bool number()
    {
        const char* start = at;
        // Takes any run of these characters: "1-2" passes here and is refused only when number()
        // or count() converts it.
        while (at < end && ((*at >= '0' && *at <= '9') || *at == '-' || *at == '+' || *at == '.' || *at == 'e' ||
                            *at == 'E'))
            at++;
        return at > start;
    }
    // Any value; objects and arrays to the given depth.
    bool value(int depth)
    {
        skipBlanks();
        if (at == end)
            return false;
        char c = *at;
        if (c == '"')
            return string();
        // The depth bounds the recursion: with 1 left, [1] passes and [[1]] fails.
        if (c == '{' || c == '[')
            return depth > 0 && nested(depth - 1);
        if (c == 't')
            return word("true");
        if (c == 'f')
            return word("false");
        if (c == 'n')
            return word("null");
        return number();
    }
    // Expects the cursor on the opening bracket. An empty pair is taken first, since after that
    // each round, also one after a comma, must find a value.
    bool nested(int depth)
    {
        char close = *at == '{' ? '}' : ']';
        bool object = close == '}';
        at++;
        if (take(close))
            return true;
        do {
            skipBlanks();
            if (object && !(string() && take(':')))
                return false;
            if (!value(depth))
                return false;
        } while (take(','));
        return take(close);
    }
};

}  // namespace

bool JsonObject::parse(std::string_view text)
{
    count_ = 0;
    Cursor c{text.data(), text.data() + text.size()};
    if (!c.take('{'))
        return false;
    if (!c.take('}')) {
        do {
            c.skipBlanks();
            const char* key = c.at;
            if (!c.string())
                return false;
            // The cursor stands past the closing quote: "ab" spans 4 characters, less 2 quotes.
            std::string_view unquoted(key + 1, size_t(c.at - key) - 2);
            if (!c.take(':'))
                return false;
            c.skipBlanks();
            const char* value = c.at;
            // Exactly maxMembers members fit; one more fails the parse.
            if (!c.value(maxDepth) || count_ == maxMembers)
                return false;
            members_[count_++] = {unquoted, std::string_view(value, size_t(c.at - value))};
        } while (c.take(','));
        if (!c.take('}'))
            return false;
    }
    c.skipBlanks();
    return c.at == c.end;
}

// A linear search in which the first of duplicate keys wins. A parsed value has at least one
// character, so an empty view means the key is absent.
std::string_view JsonObject::value(const char* key) const
{
    for (size_t i = 0; i < count_; i++)
        if (members_[i].key == key)
            return members_[i].value;
    return {};
}

namespace {

// A plain decimal, [-]digits[.digits] with at most 18 digits, as the report
// writes its numbers: read without strtod, which costs several times more.
bool plainDecimal(std::string_view v, double& result)
{
    size_t i = v.size() > 0 && v[0] == '-' ? 1 : 0;
    uint64_t mantissa = 0;
    int digits = 0, decimals = 0;
    bool point = false;
    for (; i < v.size(); i++) {
        char c = v[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        // A second point fails here too, and 18 digits cannot overflow the mantissa.
        if (c < '0' || c > '9' || ++digits > 18)
            return false;
        mantissa = mantissa * 10 + uint64_t(c - '0');
        decimals += point;
    }
    static const double powers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
                                    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    if (digits == 0)
        return false;
    // For -12.50 the mantissa is 1250 with 2 decimals: 1250 / 100 = 12.5, then negated.
    result = double(mantissa) / powers[decimals];
    if (v[0] == '-')
        result = -result;
    return true;
}

}  // namespace

double JsonObject::number(const char* key, double fallback) const
{
    std::string_view v = value(key);
    double plain;
    if (plainDecimal(v, plain))
        return plain;
    char digits[64];
    if (v.empty() || v.size() >= sizeof digits || !(v[0] == '-' || (v[0] >= '0' && v[0] <= '9')))
        return fallback;
    // strtod needs a terminated string, which a view into the text is not.
    std::memcpy(digits, v.data(), v.size());
    digits[v.size()] = '\0';
    char* end;
    double d = std::strtod(digits, &end);
    // No JSON number is infinite or not a number (strtod reads "-inf",
    // "-nan" and what overflows a double as such).
    return *end || !std::isfinite(d) ? fallback : d;
}

uint64_t JsonObject::count(const char* key, uint64_t fallback) const
{
    std::string_view v = value(key);
    // The largest number of 19 digits still fits in 64 bits, so the sum below cannot wrap.
    if (v.empty() || v.size() > 19)
        return fallback;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return fallback;
        n = n * 10 + uint64_t(c - '0');
    }
    return n;
}

// Escapes stay as written. An empty string, a missing key and a value that is not a string all
// give an empty view.
std::string_view JsonObject::text(const char* key) const
{
    std::string_view v = value(key);
    if (v.size() < 2 || v.front() != '"')
        return {};
    return v.substr(1, v.size() - 2);
}

}  // namespace patterncheck
