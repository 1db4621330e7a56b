/*
 * Parses a small, strict part of XML into a tree of XmlElement and answers lookups on that tree.
 * parseXml hands the text to a Reader, whose single position moves forward as element() calls
 * itself for each child. Whatever the Reader does not accept ends in a std::runtime_error that
 * names the octet reached, so a caller gets a whole tree or none. Comments, CDATA sections,
 * doctypes and single-quoted attributes are among the things refused.
 */
#include "Xml.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    std::unique_ptr<XmlElement> document()
    {
        blanks();
        if (s_.compare(at_, 5, "<?xml") == 0) {
            size_t end = s_.find("?>", at_);
            if (end == std::string::npos)
                fail("an unfinished XML declaration");
            at_ = end + 2;
            blanks();
        }
        auto root = element(0);
        blanks();
        if (at_ != s_.size())
            fail("text after the root element");
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& why) const
    {
        throw std::runtime_error("not well-formed XML at octet " + std::to_string(at_) + ": " + why);
    }
    void blanks()
    {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\t' || s_[at_] == '\r'))
            at_++;
    }
    void expect(char c)
    {
        if (at_ >= s_.size() || s_[at_] != c)
            fail(std::string("expected '") + c + "'");
        at_++;
    }
    static bool nameChar(char c)
    {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
    }
    std::string name()
    {
        size_t start = at_;
        while (at_ < s_.size() && nameChar(s_[at_]))
            at_++;
        if (at_ == start || std::isdigit(static_cast<unsigned char>(s_[start])) || s_[start] == '-')
            fail("expected a name");
        return s_.substr(start, at_ - start);
    }
    // Text up to the stop character, its references replaced.
    std::string characters(char stop)
    {
        // Leaves the stop character unread, and also returns when the input ends, so the callers
        // check which of the two happened.
        std::string out;
        while (at_ < s_.size() && s_[at_] != stop) {
            char c = s_[at_];
            // In element text '<' is the stop character and ends the loop first, so this test
            // matters for attribute values; '>' is let through in text.
            if (c == '<' || (c == '>' && stop == '"'))
                fail("a bare '<' in text or '>' in an attribute");
            if (c != '&') {
                out += c;
                at_++;
                continue;
            }
            size_t end = s_.find(';', at_);
            // At most nine characters may stand between '&' and ';', so a stray '&' is not paired
            // with a distant semicolon.
            if (end == std::string::npos || end - at_ > 10)
                fail("an unfinished reference");
            std::string ref = s_.substr(at_ + 1, end - at_ - 1);
            at_ = end + 1;
            if (ref == "amp") out += '&';
            else if (ref == "lt") out += '<';
            else if (ref == "gt") out += '>';
            else if (ref == "quot") out += '"';
            else if (ref == "apos") out += '\'';
            else if (ref.size() > 1 && ref[0] == '#') {
                // "&#x41;" gives ref "#x41", read from its third character as hexadecimal 65, 'A';
                // "&#65;" is read from its second as decimal. Without digits strtol gives 0, which
                // is refused below.
                long code = ref[1] == 'x' ? std::strtol(ref.c_str() + 2, nullptr, 16) : std::strtol(ref.c_str() + 1, nullptr, 10);
                if (code <= 0 || code > 0x7f)
                    fail("a character reference beyond ASCII");   // none is expected in these documents
                out += char(code);
            } else
                fail("an unknown entity &" + ref + ";");
        }
        return out;
    }
    std::unique_ptr<XmlElement> element(int depth)
    {
        // Bounds the recursion, and with it the stack: the root is at depth 0, so 65 levels pass
        // and the next one fails.
        if (depth > 64)
            fail("nested too deep");
        expect('<');
        if (at_ < s_.size() && (s_[at_] == '!' || s_[at_] == '?'))
            fail("a comment, declaration or processing instruction");
        auto e = std::make_unique<XmlElement>();
        e->name = name();
        for (;;) {
            // Remembered to tell whether blanks() moved: a="1"b="2" is refused, while the tag's
            // end needs no blank before it.
            size_t before = at_;
            blanks();
            if (at_ < s_.size() && (s_[at_] == '/' || s_[at_] == '>'))
                break;
            if (at_ == before)
                fail("attributes without blanks between them");
            std::string key = name();
            expect('=');
            expect('"');
            std::string value = characters('"');
            expect('"');
            // emplace keeps the first value and reports false when the key is already there.
            if (!e->attributes.emplace(key, value).second)
                fail("attribute " + key + " twice");
        }
        // The loop above is left only with at_ on '/' or '>', so this index is within the text.
        if (s_[at_] == '/') {
            at_++;
            expect('>');
            return e;
        }
        expect('>');
        for (;;) {
            // Text around the children is joined into one string: <a>x<b>y</b>z</a> gives a the
            // text "xz" and b the text "y".
            e->text += characters('<');
            if (at_ >= s_.size())
                fail("element " + e->name + " not closed");
            if (s_.compare(at_, 2, "</") == 0) {
                at_ += 2;
                if (name() != e->name)
                    fail("element " + e->name + " closed by another name");
                blanks();
                expect('>');
                return e;
            }
            // Here at_ is on a '<' that opens no closing tag, so it must begin a child.
            e->children.push_back(element(depth + 1));
        }
    }

    // A reference, not a copy: the text must outlive the Reader.
    const std::string& s_;
    // Next octet to read; it never passes the text's size, which the compare() calls rely on, as
    // they throw beyond it.
    size_t at_ = 0;
};

}  // namespace

const std::string& XmlElement::attribute(const std::string& key) const
{
    auto found = attributes.find(key);
    if (found == attributes.end())
        throw std::runtime_error("element " + name + " has no attribute " + key);
    return found->second;
}

double XmlElement::number(const std::string& key) const
{
    const std::string& value = attribute(key);
    char* end;
    double n = std::strtod(value.c_str(), &end);
    // strtod leaves end at the first character it did not use, so "12px" is refused at 'p'. An
    // empty value has its terminator there and needs its own test.
    if (value.empty() || *end)
        throw std::runtime_error("attribute " + key + " of " + name + " is not a number: " + value);
    return n;
}

// Depth first, the element itself before its children, so the first match in document order wins;
// null if there is none. The tree keeps ownership of the result.
const XmlElement* XmlElement::byId(const std::string& id) const
{
    auto found = attributes.find("id");
    if (found != attributes.end() && found->second == id)
        return this;
    for (const auto& child : children)
        if (const XmlElement* e = child->byId(id))
            return e;
    return nullptr;
}

std::string XmlElement::allText() const
{
    // An element's own text comes before that of its children, wherever they stood:
    // <a>x<b>y</b>z</a> gives "xzy".
    std::string all = text;
    for (const auto& child : children)
        all += child->allText();
    return all;
}

std::unique_ptr<XmlElement> parseXml(const std::string& document)
{
    return Reader(document).document();
}
